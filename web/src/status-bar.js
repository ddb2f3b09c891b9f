// The status bar's console items (server, posture, capture tier) and the bottom bar's policy name
// and version. The agent item belongs to the terminal panel and the clipboard item to the
// clipboard guard.
import { consoleBound, consoleWarning, enrolled } from "./api.js";
import { $, el } from "./dom.js";

const CAPTURE_FULL = { text: "● capture: FULL — prompt text is recorded", color: "#ff4f5e" };
const CAPTURE_METADATA = { text: "● capture: metadata+", color: "#f5a623" };

/** The server item: its state class ("", "ok" or "off"), its text and its tooltip. */
export function showServer(state, text, tooltip) {
  const item = $("sb-server");
  item.className = state ? `sb-item ${state}` : "sb-item";
  item.replaceChildren(el("span", "dot"), ` ${text}`);
  if (tooltip) item.title = tooltip;
  else item.removeAttribute("title");
}

/** The console's items after a refresh of the last good policy; `reachable` when it answered. */
export function showConsoleState(policy, reachable) {
  const warning = consoleWarning();
  if (warning && consoleBound()) showServer("off", "console change ignored", warning);
  else if (warning) showServer("off", "console refused — install token withheld", warning);
  else if (!enrolled()) showServer("", "not enrolled — nothing is sent");
  else if (reachable) showServer("ok", "server connected");
  else showServer("off", "server offline");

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

/** The application's version in the bottom bar, "—" when the host gives none. */
export function showVersion(version) {
  $("bb-version").textContent = version ? `v${version}` : "—";
}
