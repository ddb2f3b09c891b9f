// The page half of the host's clipboard guard: it scans the clipboard text that the host sends
// with the page's detection engine and answers with rule ids, threat ids and risk levels only;
// it shows the guard's state in the status bar; and it repeats the guard's notification in a
// banner. The clipboard text is never logged, stored or posted here.

import { clipScanSteps } from "./clip-scan.js";
import { stepsOnPage } from "./steps.js";

export { clipScan, isClipboardDataRule } from "./clip-scan.js";

/** The status-bar text of a status object: empty without one. */
export function statusText(st) {
  if (!st) return "";
  if (st.mode === "off") return "Clipboard guard: off";
  return `Clipboard guard: ${st.mode}`;
}

function tooltip(st) {
  if (!st) return "";
  let text = `Clipboard guard — policy: ${st.policy}`;
  if (typeof st.pasteboardAccess === "string" && st.pasteboardAccess)
    text += `; pasteboard access: ${st.pasteboardAccess}`;
  if (typeof st.unscanned === "string" && st.unscanned) text += `; last copy not scanned: ${st.unscanned}`;
  return text;
}

function renderStatus($, st) {
  const item = $("sb-clip");
  if (!item) return;
  const text = statusText(st);
  item.textContent = text;
  item.hidden = !text;
  item.className = st && st.supported === true && st.mode !== "off" ? "sb-item ok" : "sb-item";
  item.title = tooltip(st);
}

const textOf = (value) => (typeof value === "string" ? value : "");

function showNotice($, payload) {
  const box = $("clip-notice");
  if (!box || !payload) return;
  const title = box.querySelector(".cn-title");
  const body = box.querySelector(".cn-body");
  // Set as text: a title or body is never read as markup.
  if (title) title.textContent = textOf(payload.title);
  if (body) body.textContent = textOf(payload.body);
  box.hidden = false;
}

/**
 * The scan of one clipboard text, run here on the page's thread a piece at a time with a turn
 * of the event loop between pieces, so that a long text never holds the page for longer than
 * one piece takes. The findings as `clipScan` gives them, or null once `wanted()` turns false
 * between pieces (the host asks about a newer copy and no longer waits for this one).
 */
export function scanClipboardText(engine, text, wanted = () => true) {
  return stepsOnPage(clipScanSteps(engine, text), wanted);
}

/** The engine job that scans a clipboard text (see engine-jobs.js). */
export const CLIPBOARD_JOB = "clipboard-text";

// The findings for one scan request; null when the page cannot scan (no engine, a text that is
// not a string, a rule that throws), which the host counts as no answer. The engine's workers
// scan it when there are any; where they cannot run, the page scans it here between its other
// work, since the pool's own fallback would run the whole text in one turn.
async function answerFor(getEngine, getPool, text, wanted) {
  try {
    const engine = getEngine();
    if (!engine || typeof text !== "string") return null;
    const pool = getPool();
    if (pool && !pool.onPageThread) return await pool.run(CLIPBOARD_JOB, text);
    return await scanClipboardText(engine, text, wanted);
  } catch {
    return null;
  }
}

/**
 * Wires the guard's events and asks for its status once. `getEngine` gives the page's current
 * detection engine (or nothing); `$` looks an element up by id; `getPool` gives the engine's
 * workers (an EnginePool, or nothing: the page then scans on its own thread). Does nothing
 * outside the host, and never throws.
 */
export function wireClipGuard(getEngine, $, getPool = () => null) {
  const bridge = globalThis.hostBridge;
  if (typeof bridge?.event?.listen !== "function" || typeof bridge?.core?.invoke !== "function") return;
  const invoke = async (command, args) => bridge.core.invoke(command, args);
  const listen = (event, handler) => {
    Promise.resolve(bridge.event.listen(event, (e) => handler(e?.payload))).catch(() => {});
  };
  // The host waits for one scan at a time: a request for a newer copy ends the wait for the
  // one before, so the page stops scanning that one too.
  let latest = 0;
  try {
    listen("clipguard-scan", (payload) => {
      const { id, text } = payload ?? {};
      const request = ++latest;
      answerFor(getEngine, getPool, text, () => request === latest)
        .then((findings) => invoke("clipguard_result", { id, findings }))
        .catch(() => {});
    });
    listen("clipguard-status", (st) => renderStatus($, st));
    listen("clipguard-notice", (payload) => showNotice($, payload));
    $("clip-notice-close")?.addEventListener("click", () => {
      const box = $("clip-notice");
      if (box) box.hidden = true;
    });
    invoke("clipguard_status", {}).then(
      (st) => renderStatus($, st),
      () => {},
    );
  } catch {
    // The page works on without the guard's status and banner.
  }
}
