// The markup of the review area: threat cards, content cards and banners, as HTML text. Every
// text placed in a card is escaped, since matches and hints carry what the user typed and
// threat texts come from a catalogue. A secret's match is shown masked. DOM-free; the page
// mounts what these return.
import { COACH_TAIL } from "../data/enforcement.js";
import { shownMatch } from "./secret-mask.js";

export function escapeHtml(value) {
  return String(value ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const HELD_GUIDANCE = "Blocked by policy — cannot be sent. ";
const CONTENT_HELD = "Blocked by your organization's content policy — this cannot be sent.";
const CONTENT_FLAGGED = "Flagged by content policy — review before continuing.";

function line(cls, text) {
  return `<div class="${cls}">${escapeHtml(text)}</div>`;
}

function matched(match) {
  return `<div class="card-match">matched: <code>${escapeHtml(match)}</code></div>`;
}

/**
 * A threat card: the class attribute and inner markup of one finding.
 * @param f the finding ({mode, hint, match, threat, coached})
 * @param blocked whether the finding holds the text
 * @param links the threat's reference links ({key, url}); those without a URL are left out
 * @param secrets the matches of the secret findings of the same text, masked in this one's too
 */
export function card(f, blocked, links = [], secrets = []) {
  const t = f.threat;
  const style = blocked ? "blocked" : f.mode === "coach" ? "coach" : t.riskLevel;
  const chip = blocked ? "BLOCKED" : f.mode === "coach" ? "Coach" : t.riskLevel;
  const parts = [
    `<div class="card-head"><span class="chip lvl ${escapeHtml(style)}">${escapeHtml(chip)}</span>` +
      `<strong class="card-title">${escapeHtml(t.threat)}</strong>` +
      `<span class="chip">${escapeHtml(t.category)}</span></div>`,
    line("card-hint", f.hint),
    matched(shownMatch(f, secrets)),
    line("card-guidance", (blocked ? HELD_GUIDANCE : "") + (t.response ?? "")),
  ];
  if (t.saferAlternative) parts.push(line("card-safer", `Safer: ${t.saferAlternative}`));
  if (f.coached) parts.push(line("card-tail", COACH_TAIL));
  const anchors = links
    .filter((l) => typeof l.url === "string")
    .map((l) => `<a href="${escapeHtml(l.url)}" target="_blank" rel="noopener">${escapeHtml(l.key)}</a>`);
  if (anchors.length) parts.push(`<div class="card-links">${anchors.join(" ")}</div>`);
  return { className: `card ${style}`, html: parts.join("") };
}

/**
 * A content card for one matched category.
 * @param c the content finding ({label, severity, match})
 * @param stage the review stage shown beside "Parental control"
 * @param block whether the category holds the text
 */
export function contentCard(c, stage, block) {
  const style = block ? "blocked" : c.severity === "high" ? "High" : "Medium";
  const html =
    `<div class="card-head"><span class="chip lvl ${style}">${block ? "BLOCKED" : "Content"}</span>` +
    `<strong class="card-title">${escapeHtml(c.label)}</strong>` +
    `<span class="chip">Parental control · ${escapeHtml(stage)}</span></div>` +
    matched(c.match) +
    line("card-guidance", block ? CONTENT_HELD : CONTENT_FLAGGED);
  return { className: `card ${style}`, html };
}

/** A banner's class: the blocking style for "block", else the clean one. */
export function bannerClass(cls) {
  return cls === "block" ? "blocked-banner" : "clean";
}
