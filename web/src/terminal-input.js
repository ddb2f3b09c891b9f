// Where the terminal's input goes: keys go straight to the agent; typed text and pastes go to
// the composer, whose send reviews them first, so no prompt reaches the agent unreviewed. DOM-free.

// Keys with a meaning of their own to the agent even alone: its slash and shortcut menus.
const MENU_KEYS = new Set(["/", "?"]);
// The marks the widget puts around a paste when the agent asked for bracketed pastes.
const PASTE_MARK = String.raw`\x1b\[20[01]~`;
// Input that carries typed text even when it begins like a key: a line break or tab inside
// it, or the bracketed-paste markers.
const CARRIES_TEXT = new RegExp(String.raw`[\r\n\t]|${PASTE_MARK}`);
// The widget's answers to what the agent asks of the terminal in strings of their own: its
// colours (operating-system commands 4, 10, 11 and 12: "ESC ] 11 ; rgb:0e0e/1111/1616 ST") and a
// setting (DECRQSS: "ESC P 1 $ r 0 m ST"). Agents ask for the background when they start, to pick
// a theme; the answer is the agent's, and holds numbers only, so no text rides in one.
const COLOUR_REPORT = String.raw`\x1b\](?:4;\d{1,3}|1[0-2]);rgb:[0-9a-fA-F]{1,4}\/[0-9a-fA-F]{1,4}\/[0-9a-fA-F]{1,4}(?:\x1b\\|\x07)`;
const SETTING_REPORT = String.raw`\x1bP[01]\$r[0-9;:]{0,64}[ "]?[A-Za-z]?\x1b\\`;
// Control input: control-sequence-introducer sequences (arrow and function keys, mouse and
// status reports), single-shift-3 sequences, the widget's colour and setting reports and control
// characters, and nothing printable.
const CONTROL_ONLY = new RegExp(
  String.raw`^(?:\x1b\[[0-9;:<>?]*[ -/]*[@-~]|\x1bO[@-~]|${COLOUR_REPORT}|${SETTING_REPORT}|[\x00-\x1f\x7f])+$`,
);

/** Whether the widget's input is keys for the agent rather than text for the composer. */
export function isControlInput(d) {
  if (d.length === 0) return false;
  if (d.length === 1) return d < "\x20" || d === "\x7f" || MENU_KEYS.has(d);
  if (CARRIES_TEXT.test(d)) return false;
  return CONTROL_ONLY.test(d);
}

// A paste's marks are the agent's framing of the text, none of it: the composer takes the text alone.
const PASTE_MARKS = new RegExp(PASTE_MARK, "g");

/** The text of an input the composer takes: without the marks of a bracketed paste. */
export function composerText(d) {
  return d.replace(PASTE_MARKS, "");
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
