// The terminal panel: the agent's session in the terminal widget (its start once the layout has
// settled, size changes, the agent picker, tool switches, restarts and reconnects), the agent
// item of the status bar, where the widget's input goes (terminal-input.js), and the review of
// the agent's output, which goes to the engine's workers and is recorded silently.
import { invoke, storeGet, storeSet } from "./api.js";
import { AgentSession } from "./agent-session.js";
import { report } from "./audit.js";
import { $, errorText } from "./dom.js";
import { OutputReview } from "./output-review.js";
import { TermAcks } from "./term-acks.js";
import { wireTerminalClipboard } from "./term-clipboard.js";
import { TermInput, classifyTermInput, composerText } from "./terminal-input.js";
import { WidgetOutput } from "./widget-output.js";

const TOOL_KEY = "tavelin.tool";
const ALL_TOOLS = ["claude", "codex", "copilot"];
const TOOL_LABELS = { claude: "Claude", codex: "Codex", copilot: "Copilot CLI" };
// The terminal is resized only once its panel has kept one size this long, so the agent is
// not resized in the middle of a repaint.
const RESIZE_SETTLE_MS = 120;
// Focus goes to the widget once the session has started and the page has drawn it.
const FOCUS_DELAY_MS = 50;
// The operating-system command that starts and ends a hyperlink.
const HYPERLINK_OSC = 8;

/** The agent tool of the panel when the page starts: the stored choice, else claude. */
export function storedTool() {
  return storeGet(TOOL_KEY) || "claude";
}

function toolLabel(tool) {
  return Object.hasOwn(TOOL_LABELS, tool) ? TOOL_LABELS[tool] : String(tool);
}

// The fonts have loaded (at once when the page cannot tell) and two frames have been drawn,
// so the first fit measures the final cell width.
async function layoutSettled() {
  try {
    await document.fonts?.ready;
  } catch {
    // No font information: go on at once.
  }
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  await frame();
  await frame();
}

/**
 * The terminal panel of one page, by its context: `ctx.tool` is the agent tool of the panel
 * (this panel sets it), `ctx.policy` names the allowed tools, `ctx.pool` reviews the output.
 * Typed text goes to `composer.take`; `composer.agentRuns` hears that an agent runs again.
 */
export function terminalPanel(ctx, { composer }) {
  // True once the session has been started; before, input is dropped and sizes only refit.
  let nativeTerm = false;
  // Whether an agent runs or starts, and which one a failed open leaves running. A prompt is
  // delivered only while one runs, so none is taken from the composer that no agent receives.
  const agent = new AgentSession();
  // The terminal widget and its fit add-on.
  let term = null;
  let fit = null;
  let pickerWired = false;

  // ── Agent output review ──────────────────────────────────────────────────────────────

  // Events of agent output are acknowledged to the host once written and taken by the review,
  // so a flood slows the agent instead of the page. A host without the command refuses it.
  const termAcks = new TermAcks({
    send: (events) => invoke("term_ack", { events }).catch(() => {}),
    backlog: () => outputReview?.backlog ?? 0,
  });

  // Complete lines of agent output go to the engine's workers as they arrive; their findings come
  // back in line order and are recorded and reported silently, never shown as cards and never
  // kept in the local log.
  let outputReview = null;

  function reviewOutput(chunk) {
    outputReview ??= new OutputReview({
      pool: ctx.pool,
      moment: () => ({ policy: ctx.policy, tool: ctx.tool }),
      apply: recordOutputFindings,
    });
    outputReview.push(chunk);
  }

  // Output findings are not kept in the local log, so the detection table stays as it is.
  function recordOutputFindings(findings, { tool }) {
    for (const f of findings) report(ctx.audit.record("alert", "output", tool, f, f.match, false));
  }

  // The widget parses each write whole before it looks at the clock, so one merged event of
  // 64 KiB would hold the page's thread for its whole parse; in slices it can yield to input and
  // drawing between them. The event counts as written once its last slice is.
  const WIDGET_SLICE = 8192;
  // What output asks of the widget is bounded by its screen: a control sequence's count (the
  // widget would loop up to 2^31 - 1 times on this thread) and the marks stacked on a character.
  const widgetOutput = new WidgetOutput(() => ({ rows: term.rows, cols: term.cols }));

  function writeToWidget(text, written) {
    const payload = widgetOutput.bounded(String(text));
    for (let at = 0; at < payload.length; at += WIDGET_SLICE) {
      const end = Math.min(at + WIDGET_SLICE, payload.length);
      term.write(payload.slice(at, end), end === payload.length ? written : undefined);
    }
    if (payload.length === 0) term.write("", written);
  }

  // ── The session ──────────────────────────────────────────────────────────────────────

  function setTool(tool) {
    ctx.tool = tool;
    storeSet(TOOL_KEY, tool);
    showAgentState();
  }

  // The status bar names the selected agent, as guarded only while it runs; once none runs or
  // starts, the terminal panel offers to start it again.
  function showAgentState() {
    $("sb-tool").textContent = agent.statusText(ctx.tool);
    const ended = $("term-ended");
    if (!ended) return;
    ended.hidden = !agent.restartOffered;
    $("term-ended-text").textContent = `${toolLabel(ctx.tool)} is not running.`;
  }

  function fitTerminal() {
    try {
      fit.fit();
    } catch {
      // A container without a size yet (hidden, not laid out) cannot be measured; the next
      // size change fits again.
    }
  }

  // Opens the agent's session with the widget's size and the current tool. Each open supersedes
  // the ones before it: only the newest one's outcome is shown. Every open (the first start, a
  // tool switch, a reconnect after a new sign-in, a restart, a policy that moved the tool) that
  // fails says why in the terminal, once: here, unless the host has already written that reason
  // into the terminal itself (a sandbox that cannot start); most failures, such as a CLI that is
  // not installed, it does not write. The host keeps the earlier session when an open fails, so
  // its agent is named again and goes on receiving what the user sends; only an agent the policy
  // revoked is ended then (`keepEarlier` false).
  async function openSession({ keepEarlier = true } = {}) {
    const open = agent.begin(ctx.tool, { keepEarlier });
    showAgentState();
    // The host's lines of this open arrive before its answer; the bridge takes a listener at once.
    const heard = [];
    const hearing = hostBridge.event.listen("term-data", (event) => heard.push(String(event.payload)));
    termAcks.reset();
    try {
      await invoke("term_open", { cols: term.cols, rows: term.rows, tool: ctx.tool });
      if (agent.succeeded(open)) composer.agentRuns();
    } catch (err) {
      const outcome = agent.failed(open);
      if (outcome.stale) return;
      const reason = `[Zelvor] ${errorText(err)}`;
      if (!heard.some((line) => line.includes(reason))) term.write(`\r\n${reason}\r\n`);
      if (outcome.kept) keepEarlierAgent(outcome.kept);
      // An agent the console revoked does not run on unseen: it is ended as a kill ends it.
      if (outcome.endEarlier) invoke("term_kill", {}).catch(() => {});
    } finally {
      hearing.then((stop) => stop());
      showAgentState();
    }
  }

  // A switch that failed: the agent that ran before is the one named and sent to. The widget was
  // cleared for the switch, so the agent is asked to draw its screen again, as a change of the
  // terminal's size makes an agent do.
  function keepEarlierAgent(tool) {
    setTool(tool);
    const picker = $("tool-picker");
    if (picker) picker.value = tool;
    term.write(`\x1b[2m[Zelvor] ${toolLabel(tool)} is still running.\x1b[0m\r\n`);
    composer.agentRuns();
    invoke("term_resize", { cols: term.cols, rows: Math.max(1, term.rows - 1) })
      .then(() => pushSize())
      .catch(() => {});
  }

  // Starts the agent again once it has ended or could not start, with the same checks as the
  // first start: the console's allowed tools here, and the host's own checks of term_open.
  function restartAgent() {
    if (!agent.restartOffered) return;
    // A tool the console no longer allows moves to an allowed one, which then starts.
    renderToolPicker();
    if (!agent.opening) reconnectTerminal();
  }

  function initTerminal() {
    term = new Terminal({
      convertEol: false,
      cursorBlink: true,
      scrollback: 10_000,
      fontFamily: "ui-monospace, Menlo, monospace",
      fontSize: 12,
      theme: { background: "#0e1116", foreground: "#e6edf3", cursor: "#4c8dff" },
    });
    fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open($("term"));
    // The widget does not read the output's hyperlinks (OSC 8): their text shows, plain. Each it
    // reads costs it work that grows with every link and line it holds (200 000 links held this
    // thread for six seconds, one link over 30 000 lines slowed their display tenfold), and a
    // click on one asked in a dialog that held this thread, then opened a window, which this one
    // does not.
    term.parser.registerOscHandler(HYPERLINK_OSC, () => true);
    term.onData(handleTermInput);
    wireTerminalClipboard({ term, container: $("term") });
    $("term-restart")?.addEventListener("click", () => {
      restartAgent();
      focusTerminal();
    });
    showAgentState();
    renderToolPicker();
    let resizeTimer = null;
    new ResizeObserver(() => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        fitTerminal();
        pushSize();
      }, RESIZE_SETTLE_MS);
    }).observe($("term"));
    layoutSettled().then(startSession);
  }

  async function startSession() {
    fitTerminal();
    nativeTerm = true;
    await Promise.all([
      hostBridge.event.listen("term-data", (event) => {
        writeToWidget(event.payload, termAcks.written());
        reviewOutput(event.payload);
      }),
      hostBridge.event.listen("term-exit", () => {
        if (agent.exited()) term.write(`\r\n\x1b[2m[Zelvor] ${toolLabel(ctx.tool)} exited.\x1b[0m\r\n`);
        showAgentState();
      }),
    ]);
    setTimeout(focusTerminal, FOCUS_DELAY_MS);
    await openSession();
  }

  function focusTerminal() {
    term?.focus();
  }

  // Fills the agent picker from the policy's allowed tools. An administrator who revokes the
  // running agent moves the user to the first allowed one.
  function renderToolPicker() {
    const bar = $("term-bar");
    const picker = $("tool-picker");
    if (!bar || !picker) return;
    const allowed = allowedTools();
    let moved = false;
    if (!allowed.includes(ctx.tool)) {
      setTool(allowed[0]);
      moved = true;
    }
    bar.hidden = allowed.length <= 1;
    picker.replaceChildren(
      ...allowed.map((tool) => {
        const option = document.createElement("option");
        option.value = String(tool);
        option.textContent = toolLabel(tool);
        return option;
      }),
    );
    picker.value = ctx.tool;
    if (!pickerWired) {
      picker.addEventListener("change", () => switchTool(picker.value));
      pickerWired = true;
    }
    if (moved && nativeTerm) reconnectTerminal({ keepEarlier: false });
  }

  // The tools the console allows, all three while it names none.
  function allowedTools() {
    const { policy } = ctx;
    return Array.isArray(policy?.allowedTools) && policy.allowedTools.length > 0 ? policy.allowedTools : ALL_TOOLS;
  }

  // Before the session has started a switch only records the tool, which the start then uses.
  function switchTool(tool) {
    if (tool === ctx.tool) return;
    setTool(tool);
    if (!nativeTerm) return;
    reconnectTerminal();
    term.write(`\x1b[2m[Zelvor] switching to ${toolLabel(tool)}…\x1b[0m\r\n`);
  }

  function reconnectTerminal({ keepEarlier = true } = {}) {
    if (!nativeTerm) return;
    term.reset();
    openSession({ keepEarlier });
  }

  function pushSize() {
    if (!nativeTerm) return;
    invoke("term_resize", { cols: term.cols, rows: term.rows }).catch(() => {});
  }

  // Keys go straight to the agent; typed text and pastes go to the composer, whose send path
  // reviews them first, so no prompt reaches the agent unreviewed.
  function handleTermInput(d) {
    const kind = classifyTermInput(d, { restartOffered: agent.restartOffered });
    if (kind === TermInput.RESTART) restartAgent();
    else if (kind === TermInput.AGENT) sendRaw(d);
    else composer.take(composerText(d));
  }

  function sendRaw(d) {
    if (!nativeTerm) return;
    invoke("term_input", { data: d }).catch(() => {});
  }

  return {
    agent,
    /** Creates the widget and starts the session once the layout has settled. */
    init: initTerminal,
    /** Refills the agent picker from the policy (after each policy refresh). */
    renderToolPicker,
    /** Opens the session again, e.g. after a new sign-in. */
    reconnect: () => reconnectTerminal(),
    /** Brings the terminal to its newest output and gives it the keyboard. */
    showNewest() {
      term.scrollToBottom();
      focusTerminal();
    },
  };
}
