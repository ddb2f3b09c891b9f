// The page half of the host's clipboard guard: it scans the clipboard text that the host sends
// with the page's detection engine and answers with rule ids, threat ids and risk levels only;
// it shows the guard's state in the status bar; and it repeats the guard's notification in a
// banner. The clipboard text is never logged, stored or posted here.

/** The one rule named like a secret that judges an upload, not a value on the clipboard. */
const NOT_CLIPBOARD_DATA = 'secret-file-upload';

/** Rules whose findings the clipboard guard acts on: secret and personal-data values. */
export function isClipboardDataRule(detectorId) {
  const id = String(detectorId);
  return (id.startsWith('secret-') || id.startsWith('dlp-')) && id !== NOT_CLIPBOARD_DATA;
}

/**
 * The clipboard data rules of the engine that match the text, in registry order, one element
 * per rule: {detectorId, threatId, riskLevel}. Only the plain text is matched; the engine's
 * passes over hidden characters and decoded variants do not run here.
 */
export function clipScan(engine, text) {
  const findings = [];
  for (const d of engine.detectors) {
    if (!isClipboardDataRule(d.detectorId)) continue;
    if (!engine._inStage(d, ['prompt'])) continue;
    if (!engine._matchDetector(text, d)) continue;
    const level = engine.threat(d.threatId)?.riskLevel;
    findings.push({ detectorId: d.detectorId, threatId: d.threatId, riskLevel: typeof level === 'string' ? level : 'High' });
  }
  return findings;
}

/** The status-bar text of a status object: empty without one. */
export function statusText(st) {
  if (!st) return '';
  if (st.mode === 'off') return 'Clipboard guard: off';
  return `Clipboard guard: ${st.mode}`;
}

function tooltip(st) {
  if (!st) return '';
  let text = `Clipboard guard — policy: ${st.policy}`;
  if (typeof st.pasteboardAccess === 'string' && st.pasteboardAccess) text += `; pasteboard access: ${st.pasteboardAccess}`;
  if (typeof st.unscanned === 'string' && st.unscanned) text += `; last copy not scanned: ${st.unscanned}`;
  return text;
}

function renderStatus($, st) {
  const item = $('sb-clip');
  if (!item) return;
  const text = statusText(st);
  item.textContent = text;
  item.hidden = !text;
  item.className = st && st.supported === true && st.mode !== 'off' ? 'sb-item ok' : 'sb-item';
  item.title = tooltip(st);
}

const textOf = (value) => (typeof value === 'string' ? value : '');

function showNotice($, payload) {
  const box = $('clip-notice');
  if (!box || !payload) return;
  const title = box.querySelector('.cn-title');
  const body = box.querySelector('.cn-body');
  // Set as text: a title or body is never read as markup.
  if (title) title.textContent = textOf(payload.title);
  if (body) body.textContent = textOf(payload.body);
  box.hidden = false;
}

// The findings for one scan request; null when the page cannot scan (no engine, a text that is
// not a string, a rule that throws), which the host counts as no answer.
function answerFor(getEngine, text) {
  try {
    const engine = getEngine();
    return engine && typeof text === 'string' ? clipScan(engine, text) : null;
  } catch {
    return null;
  }
}

/**
 * Wires the guard's events and asks for its status once. `getEngine` gives the page's current
 * detection engine (or nothing); `$` looks an element up by id. Does nothing outside the host,
 * and never throws.
 */
export function wireClipGuard(getEngine, $) {
  const bridge = globalThis.hostBridge;
  if (typeof bridge?.event?.listen !== 'function' || typeof bridge?.core?.invoke !== 'function') return;
  const invoke = async (command, args) => bridge.core.invoke(command, args);
  const listen = (event, handler) => {
    Promise.resolve(bridge.event.listen(event, (e) => handler(e?.payload))).catch(() => {});
  };
  try {
    listen('clipguard-scan', (payload) => {
      const { id, text } = payload ?? {};
      invoke('clipguard_result', { id, findings: answerFor(getEngine, text) }).catch(() => {});
    });
    listen('clipguard-status', (st) => renderStatus($, st));
    listen('clipguard-notice', (payload) => showNotice($, payload));
    $('clip-notice-close')?.addEventListener('click', () => {
      const box = $('clip-notice');
      if (box) box.hidden = true;
    });
    invoke('clipguard_status', {}).then((st) => renderStatus($, st), () => {});
  } catch {
    // The page works on without the guard's status and banner.
  }
}
