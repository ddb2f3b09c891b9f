// The settings panel behind the gear: the enrolment indicator, sign-up, enrolment by token or
// provision link, the agent's sign-in (method and token) and the consent to send images to the
// AI provider for text extraction.
import {
  awaitClaim,
  currentTenant,
  enrolBase,
  enroll,
  getAuthMethod,
  loadIdentity,
  openUrl,
  setAgentAuth,
  setAuthMethod,
  signUp,
} from "./api.js";
import { $, errorText } from "./dom.js";
import { providerChoice, setProviderChoice } from "./ocr.js";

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

/** The gear's warning, the panel's visibility and the bottom bar's tenant, by the identity. */
export function refreshEnrollChip() {
  const tenant = currentTenant();
  const provisioned = isProvisioned(tenant);
  $("enroll-toggle").classList.toggle("warn", !provisioned);
  // A panel that closes with the keyboard in it (an enrolment made with Enter) gives it to the
  // gear, which opens it again, instead of leaving it on a field no longer shown.
  const panel = $("enroll");
  const hadFocus = provisioned && !panel.hidden && panel.contains(document.activeElement);
  panel.hidden = provisioned;
  if (hadFocus) $("enroll-toggle").focus();
  $("bb-tenant").textContent = provisioned ? tenant : "not enrolled";
}

// Enter in a field of a row does what the row's button does, as in a form; a button that is
// disabled (a sign-up under way) takes no click.
function submitOnEnter(fieldIds, buttonId) {
  for (const id of fieldIds) {
    $(id).addEventListener("keydown", (event) => {
      const modified = event.shiftKey || event.altKey || event.ctrlKey || event.metaKey;
      if (event.key !== "Enter" || event.isComposing || modified) return;
      event.preventDefault();
      $(buttonId).click();
    });
  }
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

function wireSignup(afterEnrolment) {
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
function wireEnrolByToken(afterEnrolment) {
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
function wireAgentSignIn(reconnectAgent) {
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
      reconnectAgent();
    } catch (err) {
      setStatus(status, "err", errorText(err));
    }
  });
}

/**
 * Wires the panel. Once the device has enrolled, the identity is read again, the policy poll
 * starts over (`restartPoll`) and the device report goes out (`reportDevice`); a saved sign-in
 * reconnects the agent (`reconnectAgent`).
 */
export function wireSettingsPanel({ restartPoll, reportDevice, reconnectAgent }) {
  const afterEnrolment = async () => {
    refreshEnrollChip();
    await loadIdentity();
    restartPoll();
    await reportDevice();
  };
  $("enroll-cmd").textContent = `curl -s "${enrolBase()}/d/<TOKEN>" -o ~/.zelvor/config.json`;
  $("enroll-token").placeholder = "installation token, or https://<console>/d/<token>";
  refreshEnrollChip();
  $("enroll-toggle").addEventListener("click", () => {
    $("enroll").hidden = !$("enroll").hidden;
  });
  copyButton("enroll-copy", () => $("enroll-cmd").textContent);
  wireSignup(afterEnrolment);
  wireEnrolByToken(afterEnrolment);
  submitOnEnter(["signup-name", "signup-email"], "signup-btn");
  submitOnEnter(["enroll-token"], "enroll-btn");
  submitOnEnter(["agent-token"], "agent-key-btn");
  for (const node of document.querySelectorAll(".oauth-prefix")) node.textContent = PROVIDER.oauthTokenPrefix;
  for (const node of document.querySelectorAll(".apikey-prefix")) node.textContent = PROVIDER.apiKeyPrefix;
  for (const node of document.querySelectorAll(".provider-console-host"))
    node.textContent = new URL(PROVIDER.consoleOrigin).host;
  $("open-console").addEventListener("click", () => openUrl(`${PROVIDER.consoleOrigin}/settings/keys`));
  copyButton("oauth-copy", () => "claude setup-token");
  wireAgentSignIn(reconnectAgent);
  const consent = $("ocr-provider");
  consent.checked = providerChoice();
  consent.addEventListener("change", () => setProviderChoice(consent.checked));
}
