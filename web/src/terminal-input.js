// Where the terminal's input goes: keys go straight to the agent; typed text and pastes go to
// the composer, whose send reviews them first, so no prompt reaches the agent unreviewed. DOM-free.

// Keys with a meaning of their own to the agent even alone: its slash and shortcut menus.
const MENU_KEYS = new Set(["/", "?"]);
// Input that carries typed text even when it begins like a key: a line break or tab inside
// it, or the bracketed-paste markers.
const CARRIES_TEXT = /[\r\n\t]|\x1b\[20[01]~/;
// Control input: control-sequence-introducer sequences (arrow and function keys, mouse
// reports), single-shift-3 sequences and control characters, and nothing printable.
const CONTROL_ONLY = /^(?:\x1b\[[0-9;:<>?]*[ -/]*[@-~]|\x1bO[@-~]|[\x00-\x1f\x7f])+$/;

/** Whether the widget's input is keys for the agent rather than text for the composer. */
export function isControlInput(d) {
  if (d.length === 0) return false;
  if (d.length === 1) return d < "\x20" || d === "\x7f" || MENU_KEYS.has(d);
  if (CARRIES_TEXT.test(d)) return false;
  return CONTROL_ONLY.test(d);
}

/** What is done with one input of the widget. */
export const TermInput = Object.freeze({
  /** Enter while the panel offers to start the agent again: start it. */
  RESTART: "restart",
  /** Keys: to the agent as they are. */
  AGENT: "agent",
  /** Text: into the composer. */
  COMPOSER: "composer",
});

/** Where one input of the widget goes; `restartOffered` while no agent runs or starts. */
export function classifyTermInput(d, { restartOffered = false } = {}) {
  if (d === "\r" && restartOffered) return TermInput.RESTART;
  return isControlInput(d) ? TermInput.AGENT : TermInput.COMPOSER;
}
