// The window's chrome around the panels: the About dialog, the update bar, the inactivity lock
// and the detections drawer's frame (its table is the detection log's).
import { aboutInfo, currentTenant, restartApp, serverBase } from "./api.js";
import { BUILD } from "./buildinfo.js";
import { $, button, el } from "./dom.js";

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
  // The dialog lies over the window behind its backdrop, so it has the keyboard while it is open.
  $("about-close").focus();
}

// Whether an overlay that closes had the keyboard: it was in the overlay, or nowhere, as after a
// click on the overlay's backdrop (a press on what takes no focus gives the keyboard to the
// page's body). Its opener then has the keyboard back, not the body, where keys reach nothing.
function keyboardWasIn(overlay) {
  const active = document.activeElement;
  return !active || active === document.body || overlay.contains(active);
}

// "Version" in the footer, which opened the dialog, has the keyboard back once it closes.
function closeAbout() {
  const dialog = $("about-dialog");
  const hadFocus = keyboardWasIn(dialog);
  dialog.hidden = true;
  $("about-backdrop").hidden = true;
  if (hadFocus) $("about-btn").focus();
}

function wireAbout() {
  $("about-btn").addEventListener("click", () => openAbout());
  $("about-close").addEventListener("click", closeAbout);
  $("about-backdrop").addEventListener("click", closeAbout);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !$("about-dialog").hidden) closeAbout();
  });
}

// Tab and Shift+Tab go round the buttons of an open overlay (the About dialog's and the drawer's
// controls are all buttons) instead of on to the page behind its backdrop, where a key would
// reach the terminal or a button that cannot be seen. The dialog lies above the drawer.
function keepTabInOverlays() {
  document.addEventListener(
    "keydown",
    (event) => {
      // WebKitGTK names the key of Shift+Tab (ISO_Left_Tab) "Unidentified"; its code is still "Tab".
      const tab = event.key === "Tab" || event.code === "Tab";
      if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
      const open = ["about-dialog", "det-drawer"].map((id) => $(id)).find((overlay) => !overlay.hidden);
      // Under the inactivity lock everything else is inert, and Tab goes to "Resume".
      if (!open || open.inert) return;
      const buttons = [...open.querySelectorAll("button")].filter((b) => !b.disabled && !b.hidden);
      if (buttons.length === 0) return;
      const at = buttons.indexOf(document.activeElement);
      let next;
      if (event.shiftKey) next = at <= 0 ? buttons.length - 1 : at - 1;
      else next = at < 0 || at === buttons.length - 1 ? 0 : at + 1;
      event.preventDefault();
      event.stopPropagation();
      buttons[next].focus();
    },
    true,
  );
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
  // The lock covers the window for the eye only; what lies under it would still take the keys
  // typed into the terminal or the composer before, and send them on to the agent. So all of it
  // is inert until the reload: "Resume" is the one thing the mouse or Tab reaches. It does not
  // take the focus itself, so the Enter of a user typing on unaware does not reload the page and
  // restart the agent.
  // The web view leaves the focus where it was when that turns inert, so it is taken away too.
  for (const node of document.body.children) node.inert = true;
  document.activeElement?.blur?.();
  document.body.append(lock);
}

// After 30 idle minutes: restart into a waiting update, else lock the page. The lock asks for
// no credential; only "Resume" (a reload) removes it.
function wireIdleTimeout(pendingUpdate) {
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
    if (pendingUpdate()) restartApp();
    else showIdleLock();
  }, IDLE_CHECK_MS);
}

// The drawer lies over the window behind its backdrop, so it has the keyboard while it is open
// (else Tab would go on behind it, into the terminal), and "Detections" has it back once it closes.
function wireDetectionDrawer() {
  const show = (shown) => {
    const drawer = $("det-drawer");
    const hadFocus = keyboardWasIn(drawer);
    drawer.hidden = !shown;
    $("det-backdrop").hidden = !shown;
    if (shown) $("det-close").focus();
    else if (hadFocus) $("det-btn").focus();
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

/**
 * The chrome of one window. The update an update check installed in this page's life is kept
 * here: the inactivity lock restarts into it instead of locking.
 */
export function windowChrome() {
  // {installed: true} once the update check installed an update.
  let pendingUpdate = null;
  return {
    wireDetectionDrawer() {
      wireDetectionDrawer();
      keepTabInOverlays();
    },
    wireIdleTimeout: () => wireIdleTimeout(() => pendingUpdate),
    wireAbout,
    /** The update check installed an update: the update bar offers the restart. */
    updateInstalled() {
      pendingUpdate = { installed: true };
      showUpdate(pendingUpdate);
    },
  };
}
