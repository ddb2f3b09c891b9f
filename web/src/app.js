// The page's module: `boot` builds the detection engine and the context the panels of the
// window share, then wires the panels in the page's boot order. Each panel is a module of its
// own (status-bar.js, policy-poll.js, window-chrome.js, settings-panel.js, device-panel.js,
// terminal-panel.js, composer.js, review-area.js, uploads.js, detection-log.js); what they share
// is the context alone:
//
//   engine  the DetectionEngine (step 1)
//   pool    its workers, which scan agent output off the page's thread
//   audit   the local detection log
//   policy  the last good console policy (policy-poll.js keeps it; only a reload empties it)
//   tool    the agent tool of the terminal panel (terminal-panel.js sets it), named in every record
import { appVersion, checkAndInstallUpdate, loadIdentity, reportActivity, reportIdentity } from "./api.js";
import { Audit } from "./audit.js";
import { wireClipGuard } from "./clipguard.js";
import { composerPanel } from "./composer.js";
import { CONTENT_RULES } from "../data/content-rules.js";
import { DETECTORS } from "../data/detectors.js";
import { detectionLog } from "./detection-log.js";
import { runDeviceReport } from "./device-panel.js";
import { $ } from "./dom.js";
import { DetectionEngine } from "./engine.js";
import { EnginePool } from "./engine-pool.js";
import { PolicyPoll } from "./policy-poll.js";
import { reviewArea } from "./review-area.js";
import { refreshEnrollChip, wireSettingsPanel } from "./settings-panel.js";
import { showConsoleState, showServer, showVersion } from "./status-bar.js";
import { storedTool, terminalPanel } from "./terminal-panel.js";
import { uploads } from "./uploads.js";
import { windowChrome } from "./window-chrome.js";

// The agent activity is reported again every hour for the life of the page.
const ACTIVITY_INTERVAL_MS = 3_600_000;

// The context, with the threat catalogue and the engine; null when a damaged build cannot give
// them.
async function loadContext() {
  try {
    const reply = await fetch("./data/threats.json");
    const catalogue = await reply.json();
    return {
      engine: new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES),
      pool: new EnginePool({ settings: { catalogue, detectorPacks: null } }),
      audit: new Audit(),
      policy: null,
      tool: storedTool(),
    };
  } catch {
    return null;
  }
}

// The panels of the page over one context. They call one another only through what they are
// handed here; the terminal and the composer hand text and the agent's state both ways.
function panels(ctx) {
  const log = detectionLog(ctx.audit);
  const reviews = reviewArea(ctx);
  const terminal = terminalPanel(ctx, {
    composer: { take: (text) => composer.take(text), agentRuns: () => composer.agentRuns() },
  });
  const composer = composerPanel(ctx, { terminal, reviews, log });
  const files = uploads(ctx, { reviews, composer, log });
  const poll = new PolicyPoll(ctx, {
    showPolicy: (reachable) => {
      showConsoleState(ctx.policy, reachable);
      terminal.renderToolPicker();
    },
  });
  return { log, terminal, composer, files, poll, chrome: windowChrome() };
}

async function boot() {
  // 1. The threat catalogue and the engine; a damaged build that cannot give them ends boot.
  const ctx = await loadContext();
  if (!ctx) return;
  const { log, terminal, composer, files, poll, chrome } = panels(ctx);
  // 2.
  wireClipGuard(
    () => ctx.engine,
    $,
    () => ctx.pool,
  );
  // 3.
  composer.wire();
  files.wireFilePicker();
  log.wire();
  // 4.
  files.wireDropAndPaste();
  chrome.wireDetectionDrawer();
  chrome.wireIdleTimeout();
  chrome.wireAbout();
  // 5.
  await loadIdentity();
  // 6.
  refreshEnrollChip();
  // 7.
  reportIdentity();
  // 8.
  appVersion().then(showVersion);
  // 9.
  showServer("", "connecting…");
  // 10.
  const firstRefresh = poll.start();
  // 11.
  checkAndInstallUpdate().then((installed) => {
    if (installed) chrome.updateInstalled();
  });
  // 12. The account inventory classes domains by the policy's corporateDomains, which the
  // first refresh delivers, so the device report waits for it, however it ends.
  firstRefresh.then(runDeviceReport, runDeviceReport);
  // 13.
  reportActivity();
  setInterval(reportActivity, ACTIVITY_INTERVAL_MS);
  // 14.
  wireSettingsPanel({
    restartPoll: () => poll.start(),
    reportDevice: runDeviceReport,
    reconnectAgent: () => terminal.reconnect(),
  });
  // 15.
  terminal.init();
  // 16.
  log.render();
}

boot();
