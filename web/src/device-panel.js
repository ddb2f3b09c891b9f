// The device panel at the foot of the settings panel: the device report (the AI tools found on
// the device, its browsers and their extensions) and its OS patch status, shown as plain text.
import { enrolled, reportDevice, reportPatches } from "./api.js";
import { $, ICON, el, iconText } from "./dom.js";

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

/** Runs the device report and shows it, then again with the OS patch status once that is known. */
export async function runDeviceReport() {
  const device = await reportDevice();
  renderDeviceInfo(device);
  const patches = await reportPatches(device);
  if (patches && device) renderDeviceInfo({ ...device, patches });
}
