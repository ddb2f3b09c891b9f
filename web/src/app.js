// The page module. Two halves share it: the shell (boot, status bar, policy poll, About
// dialog, update bar, inactivity lock, detection drawer frame, settings and device panel)
// and the agent session (terminal, composer, review, detection log). Each half keeps to its
// own sections below; the DOM helpers they share are dom.js's.
//
// Boot calls the session half and its neighbour modules (engine, rule library, detection
// log, clipboard guard, text recognition) by their names; a name that is not part of the
// page yet is skipped, as a rejected host command falls back.
import {
  aboutInfo,
  appVersion,
  awaitClaim,
  checkAndInstallUpdate,
  consoleBound,
  consoleWarning,
  currentTenant,
  enrolBase,
  enroll,
  enrolled,
  getAuthMethod,
  getPolicy,
  invoke,
  loadIdentity,
  openUrl,
  reportActivity,
  reportDevice,
  reportIdentity,
  reportPatches,
  reportPrompt,
  restartApp,
  serverBase,
  setAgentAuth,
  setAuthMethod,
  signUp,
  storeGet,
  storeSet,
} from "./api.js";
import { AgentSession } from "./agent-session.js";
import { Audit, listedEntries, logRow, report } from "./audit.js";
import { BUILD } from "./buildinfo.js";
import { bannerClass, card as cardMarkup, contentCard as contentCardMarkup, escapeHtml } from "./cards.js";
import { wireClipGuard } from "./clipguard.js";
import { COMPOSER_MIN_ROWS, composerMaxRows, composerRows, wholeLineScroll } from "./composer-size.js";
import { CONTENT_RULES } from "../data/content-rules.js";
import { DETECTORS } from "../data/detectors.js";
import { compilePacks } from "../data/detector-packs.js";
import { DetectionEngine } from "./engine.js";
import { EnginePool } from "./engine-pool.js";
import { $, ICON, actionBar, button, el, errorText, iconText, mounted } from "./dom.js";
import { droppedFiles, pastedImage } from "./dropped-files.js";
import {
  DEFAULT_MAX_BYTES,
  decideImageInspection,
  engineLabel,
  ocrCapability,
  ocrImage,
  providerChoice,
  providerOptIn,
  setProviderChoice,
} from "./ocr.js";
import { OutputReview } from "./output-review.js";
import * as review from "./review.js";
import { TermAcks } from "./term-acks.js";
import { wireTerminalClipboard } from "./term-clipboard.js";

// ════════════════════════════════════════════════════════════════════════════════════════
// Shell: state
// ════════════════════════════════════════════════════════════════════════════════════════

// The detection engine, built in boot step 1.
let engine;
// The engine's workers, which scan agent output off the page's thread; built with the engine.
let enginePool;
// The organisation packs the workers were last given, as JSON, so a poll that changes nothing
// sends nothing.
let poolPacks = "null";
// The local detection log.
const audit = new Audit();
// The last good console policy: only a reload empties it.
let policy = null;
// {installed: true} once the update check installed an update in this page's life.
let pendingUpdate = null;
// The scheduled next policy refresh.
let pollTimer = null;

// ════════════════════════════════════════════════════════════════════════════════════════
// Shell: boot
// ════════════════════════════════════════════════════════════════════════════════════════

// The agent activity is reported again every hour for the life of the page.
const ACTIVITY_INTERVAL_MS = 3_600_000;

async function boot() {
  // 1. The threat catalogue and the engine; a damaged build that cannot give them ends boot.
  try {
    const reply = await fetch("./data/threats.json");
    const catalogue = await reply.json();
    engine = new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES);
    enginePool = new EnginePool({ settings: { catalogue, detectorPacks: null } });
  } catch {
    return;
  }
  // 2.
  wireClipGuard(
    () => engine,
    $,
    () => enginePool,
  );
  // 3.
  wireComposer();
  // 4.
  wireDropAndPaste();
  wireDetectionDrawer();
  wireIdleTimeout();
  wireAbout();
  // 5.
  await loadIdentity();
  // 6.
  refreshEnrollChip();
  // 7.
  reportIdentity();
  // 8.
  appVersion().then((version) => {
    $("bb-version").textContent = version ? `v${version}` : "—";
  });
  // 9.
  setServerItem("", "connecting…");
  // 10.
  const firstRefresh = startPolling();
  // 11.
  checkAndInstallUpdate().then((installed) => {
    if (!installed) return;
    pendingUpdate = { installed: true };
    showUpdate(pendingUpdate);
  });
  // 12. The account inventory classes domains by the policy's corporateDomains, which the
  // first refresh delivers, so the device report waits for it, however it ends.
  firstRefresh.then(runDeviceReport, runDeviceReport);
  // 13.
  reportActivity();
  setInterval(reportActivity, ACTIVITY_INTERVAL_MS);
  // 14.
  wireEnrollment();
  // 15.
  initTerminal();
  // 16.
  renderLog();
}

function wireComposer() {
  $("send").addEventListener("click", sendMessage);
  $("msg").addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    event.preventDefault();
    sendMessage();
  });
  $("msg").addEventListener("input", fitComposer);
  $("msg").addEventListener("scroll", scrollComposerByLines);
  globalThis.addEventListener?.("resize", fitComposer);
  const input = $("file");
  input.addEventListener("change", () => {
    for (const file of Array.from(input.files ?? [])) handleFile(file, "upload");
    input.value = "";
  });
  $("clear-log").addEventListener("click", (event) => {
    event.stopPropagation();
    audit.clear();
    renderLog();
  });
}

async function runDeviceReport() {
  const device = await reportDevice();
  renderDeviceInfo(device);
  const patches = await reportPatches(device);
  if (patches && device) renderDeviceInfo({ ...device, patches });
}

// ════════════════════════════════════════════════════════════════════════════════════════
// Shell: status bar and policy poll
// ════════════════════════════════════════════════════════════════════════════════════════

function setServerItem(state, text, tooltip) {
  const item = $("sb-server");
  item.className = state ? `sb-item ${state}` : "sb-item";
  item.replaceChildren(el("span", "dot"), ` ${text}`);
  if (tooltip) item.title = tooltip;
  else item.removeAttribute("title");
}

const CAPTURE_FULL = { text: "● capture: FULL — prompt text is recorded", color: "#ff4f5e" };
const CAPTURE_METADATA = { text: "● capture: metadata+", color: "#f5a623" };

function updateStatusbar(reachable) {
  const warning = consoleWarning();
  if (warning && consoleBound()) setServerItem("off", "console change ignored", warning);
  else if (warning) setServerItem("off", "console refused — install token withheld", warning);
  else if (!enrolled()) setServerItem("", "not enrolled — nothing is sent");
  else if (reachable) setServerItem("ok", "server connected");
  else setServerItem("off", "server offline");

  $("sb-posture").textContent = policy ? String(policy.posture || "warn + override") : "bundled policy";
  $("bb-policy").textContent = policy ? String(policy.policyName || "Default") : "—";

  const capture = $("sb-capture");
  const tier = policy?.captureTier;
  if (tier === undefined || tier === null || tier === "" || tier === "content-free") {
    capture.hidden = true;
    return;
  }
  const shown = tier === "full-capture" ? CAPTURE_FULL : CAPTURE_METADATA;
  capture.textContent = shown.text;
  capture.style.color = shown.color;
  capture.hidden = false;
}

function configurePoolPacks(detectorPacks) {
  const packs = JSON.stringify(detectorPacks);
  if (packs === poolPacks) return;
  poolPacks = packs;
  enginePool.configure({ detectorPacks });
}

async function refreshPolicy() {
  const result = await getPolicy();
  if (result !== null) policy = result;
  updateStatusbar(result !== null);
  renderToolPicker();
  engine.applyPacks(compilePacks(policy?.detectorPacks));
  configurePoolPacks(policy?.detectorPacks ?? null);
  // The copy in the user configuration lets the host decide which agent may start, and
  // whether to isolate it, when a later console fetch fails; so it is written every time.
  if (policy && Array.isArray(policy.allowedTools)) {
    const config = { allowedTools: policy.allowedTools, isolateAgent: Boolean(policy.isolateAgent) };
    Promise.resolve()
      .then(() => globalThis.hostBridge.core.invoke("save_provision", { config }))
      .catch(() => {});
  }
}

const POLL_DEFAULT_SECONDS = 60;
// A console cannot make the page ask more often than this.
const POLL_MIN_SECONDS = 15;

// The delay after a refresh: max(15, pollSeconds or 60) seconds, by the last good policy.
function pollDelayMs(current) {
  const raw = current?.pollSeconds;
  let seconds = NaN;
  if (typeof raw === "number") seconds = raw;
  else if (typeof raw === "string" && raw.trim() !== "") seconds = Number(raw);
  if (!seconds) seconds = POLL_DEFAULT_SECONDS;
  return Math.max(POLL_MIN_SECONDS, seconds) * 1000;
}

// Timers fire early (at once) past the largest 32-bit delay, so a longer wait is held as a
// chain of shorter ones; never shorter than asked.
const MAX_TIMER_MS = 2 ** 31 - 1;

function scheduleAfter(ms, run) {
  const handle = { id: null };
  const due = Date.now() + ms;
  const arm = () => {
    const left = due - Date.now();
    if (left <= 0) run();
    else handle.id = setTimeout(arm, Math.min(left, MAX_TIMER_MS));
  };
  handle.id = setTimeout(arm, Math.min(ms, MAX_TIMER_MS));
  return handle;
}

// Each start begins a new chain; a refresh of an older chain that is still waiting for the
// console schedules nothing after it, so at most one schedule exists.
let pollChain = 0;

function startPolling() {
  if (pollTimer) clearTimeout(pollTimer.id);
  pollTimer = null;
  const chain = ++pollChain;
  const refreshThenSchedule = async () => {
    try {
      await refreshPolicy();
    } catch {
      // A failing reader of the policy must not end the poll.
    }
    if (chain === pollChain) pollTimer = scheduleAfter(pollDelayMs(policy), refreshThenSchedule);
  };
  return refreshThenSchedule();
}

// ════════════════════════════════════════════════════════════════════════════════════════
// Shell: About dialog, update bar, inactivity lock, detection drawer
// ════════════════════════════════════════════════════════════════════════════════════════

function releasedText() {
  const date = BUILD.date ? new Date(BUILD.date) : null;
  if (!date || Number.isNaN(date.getTime())) return "—";
  return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

async function openAbout() {
  const info = await aboutInfo();
  const version = info.version || BUILD.version || "";
  const signature =
    info.signed === true ? el("span", "sig-ok", "Signed & notarized") : el("span", "sig-warn", "Ad-hoc (unsigned)");
  const rows = [
    ["Version", version ? `v${version}` : ""],
    ["Released", releasedText()],
    ["Signature", signature],
    ["Identifier", info.identifier || ""],
    ["Platform", `${info.platform ?? ""}${info.arch ? ` · ${info.arch}` : ""}`],
    ["Server", serverBase()],
    ["Tenant", currentTenant() || "—"],
  ];
  $("about-rows").replaceChildren(
    ...rows.flatMap(([term, value]) => {
      const dd = el("dd");
      dd.append(value);
      return [el("dt", "", term), dd];
    }),
  );
  $("about-dialog").hidden = false;
  $("about-backdrop").hidden = false;
}

function closeAbout() {
  $("about-dialog").hidden = true;
  $("about-backdrop").hidden = true;
}

function wireAbout() {
  $("about-btn").addEventListener("click", () => openAbout());
  $("about-close").addEventListener("click", closeAbout);
  $("about-backdrop").addEventListener("click", closeAbout);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !$("about-dialog").hidden) closeAbout();
  });
}

function showUpdate(update) {
  if (!update?.installed) return;
  const bar = $("update-bar");
  const restart = button("Restart now", "", () => restartApp());
  restart.id = "upd-btn";
  const later = button("Later", "", () => {
    bar.hidden = true;
  });
  later.id = "upd-x";
  bar.replaceChildren(el("span", "grow", "An update was installed in the background."), restart, later);
  bar.hidden = false;
}

const IDLE_CHECK_MS = 15_000;
const IDLE_LIMIT_MS = 1_800_000;
const ACTIVITY_EVENTS = ["mousemove", "keydown", "click", "scroll", "touchstart"];

function showIdleLock() {
  const lock = el("div", "idle-lock");
  lock.id = "idle-lock";
  const resume = button("Resume", "il-btn", () => location.reload());
  resume.id = "il-resume";
  lock.append(
    el("div", "il-title", "Session timed out"),
    el("div", "il-sub", "Locked after 30 minutes of inactivity."),
    resume,
  );
  document.body.append(lock);
}

// After 30 idle minutes: restart into a waiting update, else lock the page. The lock asks for
// no credential; only "Resume" (a reload) removes it.
function wireIdleTimeout() {
  let lastActivity = Date.now();
  for (const type of ACTIVITY_EVENTS) {
    document.addEventListener(
      type,
      () => {
        lastActivity = Date.now();
      },
      { passive: true },
    );
  }
  setInterval(() => {
    if (Date.now() - lastActivity <= IDLE_LIMIT_MS || $("idle-lock")) return;
    if (pendingUpdate) restartApp();
    else showIdleLock();
  }, IDLE_CHECK_MS);
}

function wireDetectionDrawer() {
  const show = (shown) => {
    $("det-drawer").hidden = !shown;
    $("det-backdrop").hidden = !shown;
  };
  $("det-btn").addEventListener("click", () => show(true));
  $("det-close").addEventListener("click", () => show(false));
  $("det-backdrop").addEventListener("click", () => show(false));
  // Escape closes the drawer as it closes the About dialog, the dialog first when both are
  // shown, since it lies above the drawer. The key closes the drawer only: it does not go on to
  // the agent's terminal behind it.
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || $("det-drawer").hidden || !$("about-dialog").hidden) return;
      event.preventDefault();
      event.stopPropagation();
      show(false);
    },
    true,
  );
}

// ════════════════════════════════════════════════════════════════════════════════════════
// Shell: settings, enrolment and device panel
// ════════════════════════════════════════════════════════════════════════════════════════

// The AI provider's console and its published credential forms, for the sign-in help.
const PROVIDER = {
  consoleOrigin: "https://console.anthropic.com",
  oauthTokenPrefix: "sk-ant-oat01-",
  apiKeyPrefix: "sk-ant-api03-",
};
const COPIED_MS = 1_500;

function setStatus(node, state, text) {
  node.className = state ? `enroll-status ${state}` : "enroll-status";
  if (text !== undefined) node.textContent = text;
}

function isProvisioned(tenant) {
  return typeof tenant === "string" && tenant !== "" && tenant !== "unprovisioned";
}

function refreshEnrollChip() {
  const tenant = currentTenant();
  const provisioned = isProvisioned(tenant);
  $("enroll-toggle").classList.toggle("warn", !provisioned);
  $("enroll").hidden = provisioned;
  $("bb-tenant").textContent = provisioned ? tenant : "not enrolled";
}

// Copying without clipboard access writes nothing; the button still says it copied.
function copyButton(id, text) {
  const copy = $(id);
  copy.addEventListener("click", () => {
    try {
      globalThis.navigator?.clipboard?.writeText(text()).catch(() => {});
    } catch {
      // No clipboard in this web view.
    }
    copy.textContent = "Copied";
    setTimeout(() => {
      copy.textContent = "Copy";
    }, COPIED_MS);
  });
}

async function afterEnrolment() {
  refreshEnrollChip();
  await loadIdentity();
  startPolling();
  await runDeviceReport();
}

function wireSignup() {
  const start = $("signup-btn");
  const status = $("signup-status");
  start.addEventListener("click", async () => {
    const nameInput = $("signup-name");
    const emailInput = $("signup-email");
    const name = nameInput.value.trim();
    const email = emailInput.value.trim();
    if (!name || !email) {
      setStatus(status, "err", "name and email are required");
      return;
    }
    setStatus(status, "", "creating account…");
    start.disabled = true;
    try {
      const { claimToken } = await signUp(name, email);
      const waiting = `check your email — click the link we sent to ${email}`;
      setStatus(status, "", waiting);
      const since = Date.now();
      const provision = await awaitClaim(claimToken, () => {
        setStatus(status, "", `${waiting} (waiting ${Math.round((Date.now() - since) / 1000)}s)`);
      });
      setStatus(status, "ok", `enrolled → ${provision.tenant ?? ""}`);
      nameInput.value = "";
      emailInput.value = "";
      await afterEnrolment();
    } catch (err) {
      setStatus(status, "err", errorText(err));
    } finally {
      start.disabled = false;
    }
  });
}

// The button stays enabled while a request runs; a second click starts a second attempt.
function wireEnrolByToken() {
  const status = $("enroll-status");
  $("enroll-btn").addEventListener("click", async () => {
    const input = $("enroll-token");
    const text = input.value.trim();
    if (!text) {
      setStatus(status, "err", "paste a token");
      return;
    }
    setStatus(status, "", "enrolling…");
    try {
      const provision = await enroll(text);
      setStatus(status, "ok", `enrolled → ${provision.tenant ?? ""}`);
      input.value = "";
      await afterEnrolment();
    } catch (err) {
      setStatus(status, "err", errorText(err));
    }
  });
}

function applyAuthMethod(method) {
  $("help-oauth").hidden = method !== "oauth";
  $("help-apikey").hidden = method !== "apikey";
  const prefix = method === "oauth" ? PROVIDER.oauthTokenPrefix : PROVIDER.apiKeyPrefix;
  $("agent-token").placeholder = `${prefix}…`;
}

// The token is only typed into the masked field; no text shows it, and a save empties it.
function wireAgentSignIn() {
  const select = $("auth-method");
  const method = getAuthMethod();
  select.value = method;
  applyAuthMethod(method);
  select.addEventListener("change", () => {
    setAuthMethod(select.value);
    applyAuthMethod(select.value);
  });

  const status = $("agent-key-status");
  $("agent-key-btn").addEventListener("click", async () => {
    const input = $("agent-token");
    const token = input.value.trim();
    setStatus(status, "");
    try {
      await setAgentAuth(select.value, token);
      setStatus(status, "ok", token ? "saved — reconnecting agent" : "cleared");
      input.value = "";
      reconnectTerminal();
    } catch (err) {
      setStatus(status, "err", errorText(err));
    }
  });
}

function wireEnrollment() {
  $("enroll-cmd").textContent = `curl -s "${enrolBase()}/d/<TOKEN>" -o ~/.zelvor/config.json`;
  $("enroll-token").placeholder = "installation token, or https://<console>/d/<token>";
  refreshEnrollChip();
  $("enroll-toggle").addEventListener("click", () => {
    $("enroll").hidden = !$("enroll").hidden;
  });
  copyButton("enroll-copy", () => $("enroll-cmd").textContent);
  wireSignup();
  wireEnrolByToken();
  for (const node of document.querySelectorAll(".oauth-prefix")) node.textContent = PROVIDER.oauthTokenPrefix;
  for (const node of document.querySelectorAll(".apikey-prefix")) node.textContent = PROVIDER.apiKeyPrefix;
  for (const node of document.querySelectorAll(".provider-console-host"))
    node.textContent = new URL(PROVIDER.consoleOrigin).host;
  $("open-console").addEventListener("click", () => openUrl(`${PROVIDER.consoleOrigin}/settings/keys`));
  copyButton("oauth-copy", () => "claude setup-token");
  wireAgentSignIn();
  const consent = $("ocr-provider");
  consent.checked = providerChoice();
  consent.addEventListener("change", () => setProviderChoice(consent.checked));
}

// A package manager lists every pending package: the panel names the first few.
const PATCH_TITLES_SHOWN = 5;

function patchLine(patches) {
  if (!patches) return el("span", "muted", "checking for OS updates…");
  if (patches.upToDate === true) return iconText("span", "ok-text", ICON.check, "OS up to date");
  if (patches.upToDate !== false && typeof patches.error === "string") {
    return el("span", "muted", `could not check for OS updates (${patches.error})`);
  }
  const count = Number(patches.count) || 0;
  let text = ` ${count} OS update${count === 1 ? "" : "s"} pending`;
  const titles = Array.isArray(patches.titles) ? patches.titles : [];
  if (titles.length > 0) text += ` — ${titles.slice(0, PATCH_TITLES_SHOWN).join("; ")}`;
  if (titles.length > PATCH_TITLES_SHOWN) text += ` and ${titles.length - PATCH_TITLES_SHOWN} more`;
  return iconText("span", "warn-text", ICON.warn, text);
}

// The browsers and their extensions; an empty fragment when there are none.
function renderBrowsers(browsers) {
  const block = document.createDocumentFragment();
  if (!Array.isArray(browsers) || browsers.length === 0) return block;
  block.append(el("div", "dev-heading", "Browsers & extensions:"));
  for (const browser of browsers) {
    const extensions = Array.isArray(browser?.extensions) ? browser.extensions : [];
    const row = el("div", "browser");
    row.append(el("strong", "", String(browser?.browser ?? "")), " ", el("span", "muted", `(${extensions.length})`));
    const chips = el("div", "chips");
    if (extensions.length === 0) chips.append(el("span", "muted", "no extensions"));
    for (const extension of extensions) {
      const name = String(extension?.name ?? "");
      chips.append(
        extension?.broad === true ? iconText("span", "chip broad", ICON.warn, ` ${name}`) : el("span", "chip", name),
      );
    }
    row.append(chips);
    block.append(row);
  }
  return block;
}

// Only an enrolled device reports its tools; on any other the heading claims no report.
function toolsHeading() {
  return enrolled()
    ? "Other AI tools detected on this device (reported to Zelvor):"
    : "Other AI tools detected on this device:";
}

function renderDeviceInfo(report) {
  const box = $("device-info");
  if (!report) {
    box.replaceChildren(
      el("div", "dev-label", "This device"),
      el("div", "muted", "AI-tool scan runs in the native app."),
    );
    return;
  }
  const label = `This device — ${report.os ?? ""} ${report.osVersion ?? ""}`.trimEnd();
  const patches = el("div", "", "OS patches: ");
  patches.append(patchLine(report.patches));
  const tools = Array.isArray(report.tools) ? report.tools : [];
  const chips = el("div", "chips");
  if (tools.length === 0) chips.append(el("span", "muted", "none detected"));
  for (const tool of tools) chips.append(el("span", "chip", String(tool)));
  box.replaceChildren(
    el("div", "dev-label", label),
    patches,
    el("div", "dev-heading", toolsHeading()),
    chips,
    renderBrowsers(report.browsers),
  );
}

// ════════════════════════════════════════════════════════════════════════════════════════
// Session half (terminal, composer, review, detection log)
// ════════════════════════════════════════════════════════════════════════════════════════

// ── Session: terminal panel ────────────────────────────────────────────────────────────

const TOOL_KEY = "tavelin.tool";
const ALL_TOOLS = ["claude", "codex", "copilot"];
const TOOL_LABELS = { claude: "Claude", codex: "Codex", copilot: "Copilot CLI" };
// The terminal is resized only once its panel has kept one size this long, so the agent is
// not resized in the middle of a repaint.
const RESIZE_SETTLE_MS = 120;
// Focus goes to the widget once the session has started and the page has drawn it.
const FOCUS_DELAY_MS = 50;
// How long the composer shows that typed text was moved into it.
const NUDGE_MS = 500;
// Keys with a meaning of their own to the agent even alone: its slash and shortcut menus.
const MENU_KEYS = new Set(["/", "?"]);
// Input that carries typed text even when it begins like a key: a line break or tab inside
// it, or the bracketed-paste markers.
const CARRIES_TEXT = /[\r\n\t]|\x1b\[20[01]~/;
// Control input: control-sequence-introducer sequences (arrow and function keys, mouse
// reports), single-shift-3 sequences and control characters, and nothing printable.
const CONTROL_ONLY = /^(?:\x1b\[[0-9;:<>?]*[ -/]*[@-~]|\x1bO[@-~]|[\x00-\x1f\x7f])+$/;

// The agent tool of the panel: the stored choice, else claude.
let TOOL = storeGet(TOOL_KEY) || "claude";
// True once the session has been started; before, input is dropped and sizes only refit.
let nativeTerm = false;
// Whether an agent runs or starts, and which one a failed open leaves running. A prompt is
// delivered only while one runs, so none is taken from the composer that no agent receives.
const agent = new AgentSession();
// The terminal widget and its fit add-on.
let term = null;
let fit = null;
let nudgeTimer = null;
let pickerWired = false;

function toolLabel(tool) {
  return Object.hasOwn(TOOL_LABELS, tool) ? TOOL_LABELS[tool] : String(tool);
}

function setTool(tool) {
  TOOL = tool;
  storeSet(TOOL_KEY, tool);
  showAgentState();
}

// The status bar names the selected agent, as guarded only while it runs; once none runs or
// starts, the terminal panel offers to start it again.
function showAgentState() {
  $("sb-tool").textContent = agent.statusText(TOOL);
  const ended = $("term-ended");
  if (!ended) return;
  ended.hidden = !agent.restartOffered;
  $("term-ended-text").textContent = `${toolLabel(TOOL)} is not running.`;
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
  const open = agent.begin(TOOL, { keepEarlier });
  showAgentState();
  // The host's lines of this open arrive before its answer; the bridge takes a listener at once.
  const heard = [];
  const hearing = hostBridge.event.listen("term-data", (event) => heard.push(String(event.payload)));
  termAcks.reset();
  try {
    await invoke("term_open", { cols: term.cols, rows: term.rows, tool: TOOL });
    if (agent.succeeded(open)) agentRuns();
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

// An agent runs (again): a refusal that said none runs no longer holds.
function agentRuns() {
  notSentBanner?.remove();
  notSentBanner = null;
}

// A switch that failed: the agent that ran before is the one named and sent to. The widget was
// cleared for the switch, so the agent is asked to draw its screen again, as a change of the
// terminal's size makes an agent do.
function keepEarlierAgent(tool) {
  setTool(tool);
  const picker = $("tool-picker");
  if (picker) picker.value = tool;
  term.write(`\x1b[2m[Zelvor] ${toolLabel(tool)} is still running.\x1b[0m\r\n`);
  agentRuns();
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

async function startSession() {
  fitTerminal();
  nativeTerm = true;
  await Promise.all([
    hostBridge.event.listen("term-data", (event) => {
      writeToWidget(event.payload, termAcks.written());
      reviewOutput(event.payload);
    }),
    hostBridge.event.listen("term-exit", () => {
      if (agent.exited()) term.write(`\r\n\x1b[2m[Zelvor] ${toolLabel(TOOL)} exited.\x1b[0m\r\n`);
      showAgentState();
    }),
  ]);
  setTimeout(focusTerminal, FOCUS_DELAY_MS);
  await openSession();
}

// The widget parses each write whole before it looks at the clock, so one merged event of
// 64 KiB would hold the page's thread for its whole parse; in slices it can yield to input and
// drawing between them. The event counts as written once its last slice is.
const WIDGET_SLICE = 8192;

function writeToWidget(text, written) {
  const payload = String(text);
  for (let at = 0; at < payload.length; at += WIDGET_SLICE) {
    const end = Math.min(at + WIDGET_SLICE, payload.length);
    term.write(payload.slice(at, end), end === payload.length ? written : undefined);
  }
  if (payload.length === 0) term.write("", written);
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
  if (!allowed.includes(TOOL)) {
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
  picker.value = TOOL;
  if (!pickerWired) {
    picker.addEventListener("change", () => switchTool(picker.value));
    pickerWired = true;
  }
  if (moved && nativeTerm) reconnectTerminal({ keepEarlier: false });
}

// The tools the console allows, all three while it names none.
function allowedTools() {
  return Array.isArray(policy?.allowedTools) && policy.allowedTools.length > 0 ? policy.allowedTools : ALL_TOOLS;
}

// Before the session has started a switch only records the tool, which the start then uses.
function switchTool(tool) {
  if (tool === TOOL) return;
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

function isControlInput(d) {
  if (d.length === 0) return false;
  if (d.length === 1) return d < "\x20" || d === "\x7f" || MENU_KEYS.has(d);
  if (CARRIES_TEXT.test(d)) return false;
  return CONTROL_ONLY.test(d);
}

// Keys go straight to the agent; typed text and pastes go to the composer, whose send path
// reviews them first, so no prompt reaches the agent unreviewed.
function handleTermInput(d) {
  if (d === "\r" && agent.restartOffered) {
    restartAgent();
    return;
  }
  if (isControlInput(d)) {
    sendRaw(d);
    return;
  }
  const composer = $("msg");
  composer.value += d;
  fitComposer();
  composer.focus();
  composer.classList.add("nudge");
  clearTimeout(nudgeTimer);
  nudgeTimer = setTimeout(() => composer.classList.remove("nudge"), NUDGE_MS);
}

function sendRaw(d) {
  if (!nativeTerm) return;
  invoke("term_input", { data: d }).catch(() => {});
}

// The composer shows as many lines as its text takes, within the bounds of composer-size.js;
// called after every change of its text and of the window's height.
function fitComposer() {
  const composer = $("msg");
  composer.rows = COMPOSER_MIN_ROWS;
  composer.rows = composerRows(composer.scrollHeight, composerLineHeight(), composerMaxRows(globalThis.innerHeight));
}

function scrollComposerByLines() {
  const composer = $("msg");
  const top = wholeLineScroll(composer.scrollTop, composerLineHeight(), composer.scrollHeight - composer.clientHeight);
  if (top !== composer.scrollTop) composer.scrollTop = top;
}

function composerLineHeight() {
  return parseFloat(globalThis.getComputedStyle?.($("msg")).lineHeight);
}

// ── Session: prompt review and enforcement ─────────────────────────────────────────────

// Findings not ignored in the most recent review (content and threat, "alert" ones too);
// reported with the prompt outcome.
let lastFound = 0;

// The agent tool of the terminal panel, named in every record.
function currentTool() {
  return TOOL;
}

function card(f, blocked) {
  return mounted(cardMarkup(f, blocked, engine.sourceLinks(f.threat)));
}

function contentCard(c, stage, block) {
  return mounted(contentCardMarkup(c, stage, block));
}

function banner(mount, text, cls) {
  const node = el("div", bannerClass(cls), text);
  mount.append(node);
  return node;
}

// Records and reports one decision of a review, counts it, and shows its card unless silent.
function applyDecision(decision, stage, mount, cardOf) {
  lastFound += 1;
  const { action, finding, persist } = decision.record;
  report(audit.record(action, stage, currentTool(), finding, finding.match, persist));
  if (decision.shown) mount.append(cardOf());
  return decision.holds;
}

// Content-category review; true when a category holds the text.
function reviewContent(text, reviewStage, mount) {
  let held = false;
  for (const d of review.contentDecisions(engine, text, policy, enrolled())) {
    held = applyDecision(d, reviewStage, mount, () => contentCard(d.content, reviewStage, d.holds)) || held;
  }
  return held;
}

// Threat review at a stage; true when a finding holds the text.
function renderFindings(text, stage, mount, ctx) {
  let held = false;
  for (const d of review.threatDecisions(engine, text, stage, ctx, policy, enrolled())) {
    held = applyDecision(d, stage, mount, () => card(d.finding, d.holds)) || held;
  }
  return held;
}

// The text and its carriage return in one write; resolves once the agent's terminal took it.
function toAgent(text) {
  return invoke("term_input", { data: `${text}\r` });
}

const NOT_SENT = "Not sent — no agent is running. The text stays in the composer.";
const NOT_SENT_STARTING = "Not sent — the agent is starting. The text stays in the composer.";
// The line that says a prompt was not sent, until the user acts again or an agent runs.
let notSentBanner = null;

function notSent(area, text) {
  area.replaceChildren();
  notSentBanner = banner(area, text, "block");
}

// A prompt leaves the composer only once the agent's terminal has taken it. With no agent
// running (none started yet, its CLI missing, or it has ended), one starting, or a failed
// write, the text stays in the composer, nothing is reported as sent, and the review area says
// why. A sent prompt brings the terminal to its newest output, where the answer comes.
async function deliver(text) {
  const area = $("review-area");
  if (!agent.deliverable) {
    notSent(area, agent.opening ? NOT_SENT_STARTING : NOT_SENT);
    return;
  }
  try {
    await toAgent(text);
  } catch (err) {
    notSent(area, `Not sent — ${errorText(err)}. The text stays in the composer.`);
    return;
  }
  reportPrompt("sent", lastFound);
  $("msg").value = "";
  fitComposer();
  area.replaceChildren();
  term.scrollToBottom();
  focusTerminal();
}

// A message-level action (override, redaction): recorded without a finding, then delivered.
function sendAfter(action, text) {
  report(audit.record(action, "shared", currentTool()));
  deliver(text);
}

const REDACT_NOTE =
  "The flagged content can be removed. “Send redacted” replaces it with [REDACTED] and passes policy:";

// The note, the preview of what would be sent and its actions form one block that stays in view
// at the foot of the review area while the cards above it scroll, so "Send redacted" is never
// shown without the text it sends.
function offerRedaction(text, area) {
  const offer = review.redactionOffer(engine, policy, text);
  if (!offer) return;
  const block = el("div", "redact-offer");
  block.append(
    el("div", "dz-hint", REDACT_NOTE),
    el("pre", "redact-preview", offer.preview),
    actionBar(
      button("Send redacted", "danger", () => sendAfter("redacted", offer.redacted)),
      button("Cancel", "ghost", () => area.replaceChildren()),
    ),
  );
  area.append(block);
}

// The composer's send: nothing leaves the composer without both reviews.
function sendMessage() {
  const text = $("msg").value;
  if (text.trim() === "") return;
  const area = $("review-area");
  area.replaceChildren();
  lastFound = 0;
  const contentHeld = reviewContent(text, "shared", area);
  const threatHeld = renderFindings(text, "prompt", area, review.PROMPT_CONTEXT);
  renderLog();
  if (contentHeld || threatHeld) {
    reportPrompt("blocked", lastFound);
    banner(area, "✗ Blocked by policy — not sent to the agent.", "block");
    offerRedaction(text, area);
    return;
  }
  if (area.querySelector(".card")) {
    area.append(
      actionBar(
        button("Send anyway", "danger", () => sendAfter("override", text)),
        button("Cancel", "ghost", () => area.replaceChildren()),
      ),
    );
    return;
  }
  deliver(text);
}

// ── Session: file and image review ─────────────────────────────────────────────────────

// The first 200,000 code units of a file's text or of an image's recognised text are
// reviewed; the rest is ignored.
const REVIEW_CAP = 200_000;
const TEXT_TYPES = ["application/json"];
const TEXT_NAME =
  /\.(?:txt|md|csv|tsv|json|js|ts|jsx|tsx|py|rb|go|java|c|cpp|h|html|xml|yml|yaml|log|sql|sh|conf|ini|env)$/i;
// The catalogue's threats of a file shared with the agent, and of an image sent off the device.
const UPLOAD_THREAT = 18;
const PROVIDER_EGRESS_THREAT = 27;

function fileLabel(file) {
  return file.name || file.type || "file";
}

function sizeInKb(bytes) {
  return Math.max(1, Math.round((Number(bytes) || 0) / 1024));
}

function isTextFile(file) {
  const type = file.type || "";
  return type.startsWith("text/") || TEXT_TYPES.includes(type) || TEXT_NAME.test(file.name || "");
}

function isImageFile(file) {
  return !isTextFile(file) && (file.type || "").startsWith("image/");
}

function readText(file) {
  return file.text();
}

// The base64 text of a file: its data-URL reading without everything up to ";base64,".
function readBase64(file) {
  if (typeof file.base64 === "function") return file.base64();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      const at = url.indexOf(";base64,");
      resolve(at < 0 ? "" : url.slice(at + ";base64,".length));
    };
    reader.onerror = () => reject(new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

// Every file is recorded, kept and reported as an upload, and shown as a card that holds nothing.
function recordUpload(file, source, area) {
  const label = fileLabel(file);
  const finding = {
    mode: "warn",
    hint: `${source}: "${label}" (${file.type || "file"}, ${sizeInKb(file.size)}KB) — scanned before you reference it.`,
    match: label,
    threat: engine.threat(UPLOAD_THREAT),
  };
  report(audit.record("alert", "upload", currentTool(), finding, label));
  area.append(card(finding, false));
}

// Both reviews of a file's text; true when either holds it.
function reviewFileText(text, area) {
  const contentHeld = reviewContent(text, "shared", area);
  const threatHeld = renderFindings(text, "file", area);
  return contentHeld || threatHeld;
}

function insertIntoPrompt(label, text) {
  const composer = $("msg");
  const header = `--- ${label} ---\n`;
  composer.value = `${composer.value}${composer.value === "" ? "" : "\n\n"}${header}${text}`;
  fitComposer();
  composer.focus();
  $("review-area").replaceChildren();
}

async function reviewTextFile(file, area) {
  let text;
  try {
    text = (await readText(file)).slice(0, REVIEW_CAP);
  } catch (err) {
    area.append(el("div", "dz-hint", `Couldn't read the file (${errorText(err)}). Upload event logged.`));
    return;
  }
  if (reviewFileText(text, area)) {
    banner(area, "✗ Blocked by policy — file not shared with the agent.", "block");
    return;
  }
  area.append(actionBar(button("Insert into prompt", "ghost", () => insertIntoPrompt(fileLabel(file), text))));
}

// The note card of an image, whose hint line follows the inspection.
function imageNote(source, area) {
  const note = el("div", "card coach");
  const head = el("div", "card-head");
  head.append(el("span", "chip lvl coach", "Image"), el("strong", "card-title", `Image ${source}`));
  const hint = el("div", "card-hint", "");
  note.append(head, hint);
  area.append(note);
  return hint;
}

function extractedHint(result) {
  const label = engineLabel(result.engine);
  return result.leftDevice
    ? `Text extracted by ${label} and scanned against policy.`
    : `Text extracted on-device by ${label} and scanned against policy — the image never left this device.`;
}

async function reviewImage(file, source, area) {
  const hint = imageNote(source, area);
  const cap = await ocrCapability();
  const plan = decideImageInspection(cap, {
    sizeBytes: file.size,
    maxBytes: typeof cap.maxBytes === "number" ? cap.maxBytes : DEFAULT_MAX_BYTES,
    policyDisabled: policy?.imageInspection?.enabled === false,
    providerOptIn: providerOptIn(policy, providerChoice()),
  });
  hint.textContent = plan.hint;
  if (plan.mode === "skip") return;
  if (plan.mode === "provider") {
    // The console hears of the egress before it happens; the record names neither the image
    // nor its content.
    const notice = { mode: "warn", hint: plan.hint, match: "", threat: engine.threat(PROVIDER_EGRESS_THREAT) };
    report(audit.record("alert", "upload", currentTool(), notice));
  }
  let result;
  try {
    result = await ocrImage(await readBase64(file), file.type, plan.mode === "provider");
  } catch (err) {
    hint.textContent = `Couldn't inspect the image (${errorText(err)}). Upload event logged.`;
    return;
  }
  const text = String(result?.text ?? "").slice(0, REVIEW_CAP);
  if (text === "") {
    hint.textContent = "OCR found no readable text in the image. Upload event logged.";
    return;
  }
  hint.textContent = extractedHint(result);
  const before = lastFound;
  if (reviewFileText(text, area)) banner(area, "✗ Blocked by policy — image not shared with the agent.", "block");
  // Clean only when the reviews found nothing at all, silent alerts included.
  else if (lastFound === before) banner(area, "✓ OCR clean — no secrets or PII found in the image.", "clean");
}

// Reviews one dropped, pasted or picked file before it can reach the agent. Nothing goes to the
// agent from here: a text file that passes can only be inserted into the composer, where the
// send reviews it again.
async function handleFile(file, source) {
  const area = $("review-area");
  area.replaceChildren();
  recordUpload(file, source, area);
  try {
    if (isTextFile(file)) await reviewTextFile(file, area);
    else if (isImageFile(file)) await reviewImage(file, source, area);
  } finally {
    renderLog();
  }
}

function wireDropAndPaste() {
  const panel = $("host-panel");
  for (const type of ["dragenter", "dragover"]) {
    panel.addEventListener(type, (event) => {
      event.preventDefault();
      panel.classList.add("dragging");
    });
  }
  panel.addEventListener("dragleave", (event) => {
    event.preventDefault();
    if (event.relatedTarget && panel.contains(event.relatedTarget)) return;
    panel.classList.remove("dragging");
  });
  // A drop from another application reaches the page without its files, so the shell gives
  // them instead: the files of that drop, once.
  panel.addEventListener("drop", (event) => {
    event.preventDefault();
    panel.classList.remove("dragging");
    const carried = Array.from(event.dataTransfer?.files ?? []);
    const review = (files) => {
      for (const file of files) handleFile(file, "drop");
    };
    if (carried.length > 0) review(carried);
    else droppedFiles().then(review);
  });
  // The composer takes its own pastes, and the terminal routes pasted text to the composer.
  // The widget reads a paste into the terminal from the event itself and hands the text on,
  // which moves the focus to the composer while the event is still under way; the web view's
  // own insertion, which would follow into whatever then has the focus, is not wanted, so the
  // text arrives once.
  document.addEventListener(
    "paste",
    (event) => {
      if ($("term").contains(event.target)) event.preventDefault();
    },
    true,
  );
  // A picture pasted from another application reaches the page without its bytes, so the shell
  // gives it instead: the clipboard's picture, once, just after the paste keystroke.
  document.addEventListener("paste", (event) => {
    const target = event.target;
    if (target === $("msg") || $("term").contains(target)) return;
    const files = Array.from(event.clipboardData?.items ?? [])
      .filter((item) => item.kind === "file")
      .map((item) => item.getAsFile())
      .filter(Boolean);
    const review = (pasted) => {
      for (const file of pasted) handleFile(file, "paste");
    };
    if (files.length > 0) review(files);
    else pastedImage().then(review);
  });
}

// ── Session: detection log ─────────────────────────────────────────────────────────────

function renderLog() {
  const entries = listedEntries(audit.all());
  $("det-count").textContent = String(entries.length);
  if (entries.length === 0) {
    $("log").innerHTML = '<tr><td colspan="5" class="muted">No detections yet.</td></tr>';
    return;
  }
  $("log").innerHTML = entries
    .map(logRow)
    .map(
      (r) =>
        `<tr><td>${escapeHtml(r.time)}</td><td><span class="act ${escapeHtml(r.action)}">${escapeHtml(r.action)}</span></td>` +
        `<td>${escapeHtml(r.detection)}</td><td>${escapeHtml(r.risk)}</td><td>${escapeHtml(r.stage)}</td></tr>`,
    )
    .join("");
}

// ── Session: agent output review ───────────────────────────────────────────────────────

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
    pool: enginePool,
    moment: () => ({ policy, tool: currentTool() }),
    apply: recordOutputFindings,
  });
  outputReview.push(chunk);
}

// Output findings are not kept in the local log, so the detection table stays as it is.
function recordOutputFindings(findings, { tool }) {
  for (const f of findings) report(audit.record("alert", "output", tool, f, f.match, false));
}

// ════════════════════════════════════════════════════════════════════════════════════════

boot();
