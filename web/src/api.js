// The page's console client: its copy of the host's identity and console decision, every
// console call (through the host's channel, which alone attaches the install token), the
// reports an enrolled device posts, the enrolment roads, and the wrappers of the host
// commands the page shell needs. DOM-free, so it runs in the web view and in Node alike.
import { contentHash, setHashToken } from "./content-hash.js";
import { enforcementAllowed } from "../data/enforcement.js";
import { RequestQueue } from "./request-queue.js";
import { pollClaim, startSignup } from "./signup.js";

// Where an enrolment starts on a device that no administrator provisioned and that never
// enrolled in this application: the vendor cloud console (build setting
// ZELVOR_VENDOR_CONSOLE_ORIGIN; a page test holds the two equal).
export const CLOUD_BASE = "https://console.zelvor.dev";
// The application identifier (build setting ZELVOR_APP_ID) for the About fallback record.
export const APP_ID = "dev.zelvor.host";

const STORE_CLIENT_ID = "tavelin.clientId";
const STORE_TENANT = "tavelin.tenant";
const STORE_AUTH_METHOD = "tavelin.authMethod";

// ── Host bridge and storage ────────────────────────────────────────────────────────────

// Invokes a host command; rejects with the host's error text.
export function invoke(command, args) {
  const bridge = globalThis.hostBridge;
  if (!bridge?.core?.invoke) return Promise.reject("not available");
  try {
    return Promise.resolve(args === undefined ? bridge.core.invoke(command) : bridge.core.invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Local storage may be missing or refuse access; both read as empty and drop writes.
export function storeGet(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storeSet(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // A page without storage keeps working; the value lives only in memory.
  }
}

export function storeRemove(key) {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // A refused store keeps what it had; there is nothing else to undo.
  }
}

// ── Client id ──────────────────────────────────────────────────────────────────────────

// The djb2 hash of the text's UTF-16 code units, read as a signed 32-bit number.
export function hashStr(text) {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h | 0;
}

export function clientIdOf(text) {
  return `c-${Math.abs(hashStr(text)).toString(16)}`;
}

// Identifies this installation of the page, not the person: a stored id is used as it stands.
function loadClientId() {
  const stored = storeGet(STORE_CLIENT_ID);
  if (stored) return stored;
  const userAgent = globalThis.navigator?.userAgent ?? "";
  const width = globalThis.screen?.width ?? "";
  const id = clientIdOf(`${userAgent}${width}`);
  storeSet(STORE_CLIENT_ID, id);
  return id;
}

const CLIENT_ID = loadClientId();

// ── Identity and console decision ──────────────────────────────────────────────────────

function defaultIdentity() {
  return {
    user: "(browser)",
    device: globalThis.navigator?.platform || "web",
    platform: "web",
    tenant: storeGet(STORE_TENANT) || "unprovisioned",
    installToken: "",
  };
}

let identity = defaultIdentity();
// The origin the host sends the install token to; undefined until an identity record with
// the field "console" has arrived, then a text or null.
let hostConsole;
let hostConsoleWarning = null;
let hostProvisioned = null;
let hostEnrolled = null;
// corporateDomains of the last policy the console served with success.
let servedDomains = [];

function textOrNull(value) {
  return typeof value === "string" && value !== "" ? value : null;
}

// Asks the host for the identity record; never fails (a failed call keeps what was there).
export async function loadIdentity() {
  let reply;
  try {
    reply = await invoke("identity");
  } catch {
    return identity;
  }
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return identity;
  identity = { ...reply };
  if ("console" in reply) {
    hostConsole = textOrNull(reply.console);
    hostConsoleWarning = textOrNull(reply.consoleWarning);
  }
  hostProvisioned = safeConsoleOrigin(reply.provisionedConsole ?? "");
  hostEnrolled = safeConsoleOrigin(reply.enrolledConsole ?? "");
  if (typeof reply.tenant === "string" && reply.tenant !== "") storeSet(STORE_TENANT, reply.tenant);
  setHashToken(typeof reply.installToken === "string" ? reply.installToken : "");
  return identity;
}

export function enrolled() {
  return enforcementAllowed({ installToken: identity.installToken });
}

export function currentTenant() {
  return identity.tenant;
}

// The mirror of the host's console origin rule: https, or http only to the loopback names;
// no user name or password; reduced to scheme, host and port.
export function safeConsoleOrigin(u) {
  if (typeof u !== "string") return null;
  let url;
  try {
    url = new URL(u);
  } catch {
    return null;
  }
  if (url.username !== "" || url.password !== "") return null;
  const loopback = url.hostname === "localhost" || url.hostname === "127.0.0.1" || url.hostname === "[::1]";
  if (url.protocol === "https:" || (url.protocol === "http:" && loopback)) return url.origin;
  return null;
}

// Only an administrator's console or one recorded by an enrolment in this application decide
// where an enrolment starts: the user configuration can be written by any software of the user.
export function enrolBase() {
  return hostProvisioned ?? hostEnrolled ?? CLOUD_BASE;
}

export function serverBase() {
  return hostProvisioned ?? (typeof hostConsole === "string" ? hostConsole : enrolBase());
}

// Decides only whether a credentialed call is made; the host picks the console itself.
function credBase() {
  return hostConsole === undefined ? serverBase() : hostConsole;
}

export function consoleBound() {
  return credBase() !== null;
}

export function consoleWarning() {
  return hostConsoleWarning;
}

// The identity without the install token, plus the tenant-keyed pseudonym of user and device.
function reported() {
  const { installToken: _secret, ...rest } = identity;
  return { ...rest, actor: contentHash(`${identity.user}@${identity.device}`) };
}

// ── Console calls ──────────────────────────────────────────────────────────────────────

// One console call through the host's channel; a reply of any status is a result, and the
// host's refusal or transport error rejects with its text unchanged.
export async function consoleCall({ method = "GET", path, body, credentialed = false, base } = {}) {
  const reply = await invoke("console_fetch", {
    req: {
      method,
      path,
      body: body ?? null,
      credentialed: credentialed === true,
      base: credentialed === true ? null : (base ?? null),
      clientId: CLIENT_ID,
    },
  });
  const status = reply?.status;
  return { ok: Number.isInteger(status) && status >= 200 && status <= 299, status, body: reply?.body ?? null };
}

function mayPost() {
  return enrolled() && credBase() !== null;
}

function postRequest(path, body) {
  return consoleCall({ method: "POST", path, body, credentialed: true });
}

// Reports are fire-and-forget: started, not awaited, failures swallowed, nothing retried.
function post(path, body) {
  postRequest(path, body).catch(() => {});
}

// A keyed pseudonym, never the "h2:nokey" sentinel, may name the actor in the policy query.
const KEYED_ACTOR = /^h2:[0-9a-f]{16,64}$/;

// The console policy, or null (not enrolled, no console, a failed call, a reply that is not
// a success). Never fails.
export async function getPolicy() {
  if (!enrolled() || credBase() === null) return null;
  const { actor } = reported();
  let query = `tenant=${encodeURIComponent(String(identity.tenant ?? ""))}`;
  if (KEYED_ACTOR.test(actor)) query += `&actor=${encodeURIComponent(actor)}`;
  let reply;
  try {
    reply = await consoleCall({ method: "GET", path: `/api/policy?${query}`, credentialed: true });
  } catch {
    return null;
  }
  if (!reply.ok) return null;
  if (Array.isArray(reply.body?.corporateDomains)) {
    servedDomains = reply.body.corporateDomains.filter((d) => typeof d === "string");
  }
  return reply.body;
}

// ── Reports ────────────────────────────────────────────────────────────────────────────

// The beacon: posted at boot before the slow inventory, so the console learns the device and
// its version at once.
export function reportIdentity() {
  if (mayPost()) post("/api/device-report", reported());
}

async function settle(command, args, pick, fallback) {
  try {
    return pick(await invoke(command, args));
  } catch {
    return fallback;
  }
}

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Runs the inventory commands strictly one after another (each takes seconds and they share
// the machine), then posts the device record when enrolled. Returns the record either way, or
// null when the first command fails.
export async function reportDevice() {
  let tools;
  try {
    tools = await invoke("device_ai_tools");
  } catch {
    return null;
  }
  if (!isObject(tools)) return null;
  const browsers = await settle("device_browsers", undefined, (r) => r, []);
  const mcp = await settle("device_mcp", undefined, (r) => r?.servers ?? [], []);
  const posture = await settle(
    "device_posture",
    undefined,
    (r) => (isObject(r) && Object.keys(r).length > 0 ? r : null),
    null,
  );
  const domains = [...servedDomains];
  const accounts = await settle("device_accounts", { corporateDomains: domains }, (r) => r?.accounts ?? [], []);
  const aiAssets = await settle("device_ai_assets", undefined, (r) => r, null);
  const aiShadow = await settle("device_ai_shadow", undefined, (r) => r, null);
  const device = { ...tools, browsers, mcp, posture, accounts, aiAssets, aiShadow };
  if (mayPost()) post("/api/device-report", { ...reported(), ...device });
  return device;
}

// The patch status (or null when the listing command fails); posted with the whole inventory.
export async function reportPatches(device) {
  let patches;
  try {
    patches = await invoke("os_patch_status");
  } catch {
    return null;
  }
  if (mayPost()) post("/api/device-report", { ...reported(), ...(device ?? {}), patches });
  return patches;
}

// The agent hosts' last activity; on an unenrolled device the inventory is not even run.
export async function reportActivity() {
  if (!mayPost()) return;
  try {
    const reply = await invoke("device_agent_activity");
    const activity = (reply?.activity ?? []).map((entry) => {
      if (!Number.isFinite(entry?.lastActiveEpoch)) throw new RangeError("no valid time");
      return { host: entry.host, lastActive: new Date(entry.lastActiveEpoch * 1000).toISOString() };
    });
    if (activity.length === 0 || !mayPost()) return;
    const { user, device, platform } = reported();
    post("/api/agent-posture", { user, device, platform, activity });
  } catch {
    // A failed inventory or a bad time ends the report; nothing is retried.
  }
}

// A prompt sent or blocked: the outcome and the count of findings, never the text.
export function reportPrompt(outcome, findings = 0) {
  if (mayPost()) post("/api/prompt-event", { outcome, findings, ts: new Date().toISOString(), ...reported() });
}

/**
 * Alert posts in flight at once: enough to keep the console busy, few enough that a flood of
 * agent output queues its alerts in the page instead of opening a request for each.
 */
export const ALERTS_IN_FLIGHT = 2;
const alerts = new RequestQueue((body) => postRequest("/api/alerts", body), ALERTS_IN_FLIGHT);

/** The alert queue's state, {waiting, inFlight}: what a flood has left to post. */
export function alertQueue() {
  return { waiting: alerts.waiting, inFlight: alerts.inFlight };
}

// The identity's fields come last, so an alert field named like one of them is replaced. The
// record is complete when queued; it waits only for its turn.
export function postAlert(alert) {
  if (alert && mayPost()) alerts.add({ ...alert, ...reported() });
}

// The decision log is local: written whatever the enrolment state.
export function nativeLog(entry) {
  invoke("native_log", { entry }).catch(() => {});
}

// ── Host command wrappers ──────────────────────────────────────────────────────────────

export async function appVersion() {
  return settle("app_version", undefined, (v) => (typeof v === "string" ? v : ""), "");
}

// Resolves true only if the restart call returns, which normally never happens: the page ends.
export async function restartApp() {
  return settle("restart_app", undefined, () => true, false);
}

export async function aboutInfo() {
  const fallback = { version: "", arch: "", identifier: APP_ID, platform: "web", authority: "—", signed: false };
  return settle("about_info", undefined, (r) => (isObject(r) ? r : fallback), fallback);
}

export async function checkAndInstallUpdate() {
  return settle("check_and_install_update", undefined, (r) => r === true, false);
}

export async function openUrl(url) {
  try {
    await invoke("open_url", { url });
  } catch {
    try {
      globalThis.open?.(url, "_blank", "noopener");
    } catch {
      // Nothing more to try: the link stays unopened.
    }
  }
}

export function getAuthMethod() {
  return storeGet(STORE_AUTH_METHOD) || "oauth";
}

export function setAuthMethod(method) {
  storeSet(STORE_AUTH_METHOD, method);
}

// The token goes to the host only; the page keeps no copy of it.
export async function setAgentAuth(method, token) {
  setAuthMethod(method);
  await invoke("set_agent_auth", { method, token: token ?? "" });
  return true;
}

// ── Enrolment and sign-up ──────────────────────────────────────────────────────────────

const LINK_FORM = "paste an installation token, or a link of the form https://<console>/d/<token>";
const NOT_HTTPS = "the console must be an https URL";
const SCHEME_PREFIX = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const PROVISION_PATH = /^\/d\/([^/]+)\/?$/;

// A bare installation token, or an enrolment link https://<console>/d/<token> that names its
// console; gives {token, base}.
export function parseEnrollInput(input, consoleUrl) {
  const text = String(input ?? "").trim();
  if (SCHEME_PREFIX.test(text)) {
    let url;
    try {
      url = new URL(text);
    } catch {
      throw new Error("that link is not a URL");
    }
    const segment = PROVISION_PATH.exec(url.pathname);
    if (!segment) throw new Error(LINK_FORM);
    const base = safeConsoleOrigin(text);
    if (base === null) throw new Error(NOT_HTTPS);
    return { token: decodeURIComponent(segment[1]), base };
  }
  const base = safeConsoleOrigin(consoleUrl ? consoleUrl : enrolBase());
  if (base === null) throw new Error(NOT_HTTPS);
  return { token: text, base };
}

// The one place a provision is saved: fetch it for the token, complete it, hand it with the
// token to the host, then hold the new tenant and token at once.
export async function enroll(input, consoleUrl) {
  const { token, base } = parseEnrollInput(input, consoleUrl);
  const reply = await consoleCall({ method: "GET", path: `/d/${encodeURIComponent(token)}`, base });
  if (!reply.ok || !isObject(reply.body)) throw new Error("invalid or unknown token");
  const provision = { ...reply.body };
  if (!provision.serverUrl) provision.serverUrl = base;
  await invoke("save_provision", { config: { ...provision, installToken: token } });
  if (typeof provision.tenant === "string") {
    storeSet(STORE_TENANT, provision.tenant);
    identity = { ...identity, tenant: provision.tenant };
  }
  identity = { ...identity, installToken: token };
  setHashToken(token);
  return provision;
}

// A request function in the shape of fetch for the sign-up protocol, going through the host.
export function consoleFetchImpl(base) {
  return async (url, options = {}) => {
    const reply = await consoleCall({
      base,
      path: url.slice(base.length),
      method: options.method ?? "GET",
      body: options.body !== undefined ? JSON.parse(options.body) : undefined,
    });
    return { ok: reply.ok, status: reply.status, json: async () => reply.body ?? {} };
  };
}

export function signUp(name, email) {
  const base = enrolBase();
  return startSignup({ base, name, email, fetchImpl: consoleFetchImpl(base) });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for the e-mail confirmation, then enrols with the token the console hands out.
export async function awaitClaim(claimToken, onPending) {
  const base = enrolBase();
  const claim = await pollClaim({ base, claimToken, fetchImpl: consoleFetchImpl(base), sleep, onPending });
  return enroll(claim.installToken, claim.serverUrl);
}
