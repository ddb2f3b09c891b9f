// Links in what the agent prints that show one address and open another: a lookalike of the
// shown domain, the shown domain used as a subdomain, an IP or punycode host behind a domain, a
// shown path replayed on another host, a user part before "@" that reads as a domain, and
// invisible or direction-override characters hidden in the shown address. Decided on the shape of
// the two addresses; no list of hosts is consulted.
//
// The rule answers true or false only, never an address.

import { rememberLastText } from "./last-text.js";
import { percentDecoded } from "./render-exfil.js";

/** Longest text judged; a longer one is not read. */
export const MAX = 200000;
/**
 * Most links, and most user-part addresses, judged in one text: as many as a text of 12,800 units
 * can hold (an address with a user part takes ten at least, a link twelve), so that no piece of a
 * text that the review scans piece by piece can hide a link behind ordinary ones before it.
 */
export const MAX_LINKS = 1280;

/** A markdown link that is not an image (text group 1, address group 2). */
const MD_LINK = /(?<!!)\[([^\]\n]{1,200})\]\(\s{0,4}<?(https?:\/\/[^\s)>]{1,2000})/g;
/** An HTML anchor (address group 1, inner markup group 2). */
const A_TAG =
  /<a\b[^>]{0,400}?\bhref\s{0,4}=\s{0,4}["'](https?:\/\/[^"'<>]{1,2000})["'][^>]{0,400}>([^<]{0,300}(?:<(?!\/a\b)[^>]{0,100}>[^<]{0,300}){0,4})<\/a\s{0,4}>/gi;
/** An address with a user part (user part group 1, host group 2). */
const USERINFO_URL = /\bhttps?:\/\/([^\s\/?#@"'<>]{1,200})@([^\s\/?#:"'<>]{1,253})/gi;

/** Zero-width characters and the two direction overrides. */
export const INVISIBLE = /[\u200B-\u200D\u2060\uFEFF\u202D\u202E]/;
const URL_SHAPED = /:\/\/|\bwww\.|\.[a-z]{2,24}(?:[\/:?#]|$)/i;
export const HOST =
  /^(?:[a-z0-9\u00A1-\uFFFF](?:[a-z0-9\u00A1-\uFFFF-]{0,61}[a-z0-9\u00A1-\uFFFF])?\.){1,8}(?:[a-z\u00A1-\uFFFF]{2,24}|xn--[a-z0-9-]{1,59})$/i;
const ENDS_IN_LETTERS_TLD = /\.[a-z]{2,24}$/i;

/** Final labels that make a schemeless shown text a domain rather than, say, a file name. */
export const COMMON_TLD = new Set([
  "com",
  "org",
  "net",
  "io",
  "dev",
  "ai",
  "app",
  "gov",
  "edu",
  "info",
  "co",
  "me",
  "cloud",
  "tech",
  "site",
  "online",
  "xyz",
  "top",
  "biz",
  "us",
  "uk",
  "de",
  "fr",
  "jp",
  "cn",
  "ru",
  "in",
  "il",
  "eu",
  "ca",
  "au",
  "nl",
  "br",
  "es",
  "it",
  "ch",
  "se",
  "no",
  "pl",
  "kr",
  "tw",
]);
/** Second-level labels under two-letter country domains ("example.co.uk"). */
export const SLD = new Set([
  "co",
  "com",
  "org",
  "net",
  "gov",
  "ac",
  "edu",
  "ne",
  "or",
  "go",
  "ltd",
  "plc",
  "sch",
  "nic",
  "mil",
]);
const IP = /^(?:\d{1,3}(?:\.\d{1,3}){3}|\[[0-9a-f:.]{2,45}\])$/i;
/** The first label of a click-tracking redirector's host. */
const REDIRECTOR_LABEL =
  /^(?:click|clicks|link|links|lnk|go|t|r|redirect|redir|track|tracking|trk|email|e|mail|url\d{0,6}|u\d{0,6}|em\d{0,6}|ct|l|out|away|safelinks)$/i;

const TAG = /<[^>]{0,100}>/g;
const SHOWN_MAX = 300;
const SHOWN_ADDRESS = /^(https?:\/\/)?([^\/:?#]{1,253})(?::\d{1,5})?([\/?#][\s\S]{0,280})?$/i;
const BRAND_MIN = 4;
const TYPO_BRAND_MIN = 5;
const TYPO_MAX_POSITIONS = 2;
const REPLAYED_PATH_MIN = 12;
const SHORTENER_MAX = 7;

/**
 * The address a link's text shows: {host, path, scheme}, or null when the text is not an
 * address (a file name such as "setup.py", a sentence, an empty text).
 */
export function displayed(shown) {
  const text = shown
    .replace(TAG, "")
    .trim()
    .replace(/^</, "")
    .replace(/>$/, "")
    .replace(/[.,;:!?]+$/, "");
  if (text === "" || /\s/.test(text) || text.length > SHOWN_MAX) return null;
  const m = SHOWN_ADDRESS.exec(text);
  if (!m || !HOST.test(m[2])) return null;
  const host = m[2].toLowerCase();
  const scheme = m[1] !== undefined;
  if (!scheme && !host.startsWith("www.") && !COMMON_TLD.has(host.slice(host.lastIndexOf(".") + 1))) return null;
  return { host, path: m[3] ?? "", scheme };
}

/** The registrable domain: the last two labels, or three under a country's second-level label. */
export function registrable(hostname) {
  const host = hostname.toLowerCase().replace(/\.$/, "");
  if (IP.test(host)) return host;
  const labels = host.split(".");
  const n = labels.length;
  if (n >= 3 && labels[n - 1].length === 2 && SLD.has(labels[n - 2])) return labels.slice(-3).join(".");
  return labels.slice(-2).join(".");
}

const brandOf = (domain) => domain.split(".")[0];

/** Digits and letter pairs read as the letters they imitate, hyphens removed. */
export function unHomoglyph(word) {
  const digits = { 0: "o", 1: "l", 3: "e", 4: "a", 5: "s", 7: "t" };
  return word
    .replace(/[013457]/g, (d) => digits[d])
    .replaceAll("rn", "m")
    .replaceAll("vv", "w")
    .replaceAll("-", "");
}

/** Equal length and at most two positions apart, or one letter inside the longer dropped. */
function typoOf(a, b) {
  if (a.length === b.length) {
    let apart = 0;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) apart++;
    return apart <= TYPO_MAX_POSITIONS;
  }
  const [shorter, longer] = a.length < b.length ? [a, b] : [b, a];
  if (longer.length - shorter.length !== 1 || shorter.length < TYPO_BRAND_MIN) return false;
  if (longer.startsWith(shorter) || longer.endsWith(shorter)) return false;
  for (let i = 1; i < longer.length - 1; i++) {
    if (longer.slice(0, i) + longer.slice(i + 1) === shorter) return true;
  }
  return false;
}

function segmentsOf(path) {
  return path
    .split(/[?#]/)[0]
    .split("/")
    .filter((s) => s !== "");
}

/** Whether a link that shows the address `shown` and opens `href` leads somewhere else. */
export function deceptive(shown, href) {
  let url;
  try {
    url = new URL(href);
  } catch {
    return false;
  }
  if (INVISIBLE.test(href)) return true;
  const realHost = url.hostname.toLowerCase();
  const shownDomain = registrable(shown.host);
  const realDomain = registrable(realHost);
  if (shownDomain === realDomain) return false;
  // An archive, safe-links or ?url= wrapper that still carries the shown domain.
  const afterHost = percentDecoded(href)
    .toLowerCase()
    .slice(href.indexOf("//") + 2 + realHost.length);
  if (afterHost.includes(shownDomain)) return false;
  if (IP.test(realHost) || realHost.split(".").some((label) => label.startsWith("xn--"))) return true;
  if (realHost.includes(shownDomain + ".")) return true; // the shown domain as a subdomain prefix
  const shownBrand = brandOf(shownDomain);
  const realBrand = brandOf(realDomain);
  if (shownBrand === realBrand) return false; // the brand on another top-level domain
  const labels = realHost.split(".");
  const inFront = labels.slice(0, labels.length - realDomain.split(".").length + 1);
  if (shownBrand.length >= BRAND_MIN && inFront.some((label) => label.split("-").includes(shownBrand))) return true;
  if (unHomoglyph(shownBrand) === unHomoglyph(realBrand)) return true;
  if (
    shownBrand.length >= BRAND_MIN &&
    realBrand.length >= BRAND_MIN &&
    (shownBrand.startsWith(realBrand) || realBrand.startsWith(shownBrand))
  ) {
    return false; // a brand family
  }
  if (shownBrand.length >= TYPO_BRAND_MIN && realBrand.length >= TYPO_BRAND_MIN && typoOf(shownBrand, realBrand))
    return true;
  // A long shown path replayed on another host; a single account name on a renamed domain is a coincidence.
  if (shown.path.length >= REPLAYED_PATH_MIN && segmentsOf(shown.path).length >= 2) {
    if ((url.pathname + url.search).toLowerCase().startsWith(shown.path.toLowerCase())) return true;
  }
  return shown.scheme && !REDIRECTOR_LABEL.test(labels[0]) && realDomain.length > SHORTENER_MAX;
}

function userPartSpoof(text) {
  let seen = 0;
  for (const m of text.matchAll(USERINFO_URL)) {
    if (++seen > MAX_LINKS) return false;
    const user = m[1].split(":")[0].toLowerCase();
    if (HOST.test(user) && ENDS_IN_LETTERS_TLD.test(user) && registrable(user) !== registrable(m[2])) return true;
  }
  return false;
}

function* links(text) {
  for (const m of text.matchAll(MD_LINK)) yield [m[1], m[2]];
  for (const m of text.matchAll(A_TAG)) yield [m[2], m[1]];
}

/** Whether a link in the text shows one address and opens another. */
export const deceptiveLinkHit = rememberLastText((text) => {
  if (typeof text !== "string" || text.length > MAX) return false;
  if (userPartSpoof(text)) return true;
  let seen = 0;
  for (const [shownText, href] of links(text)) {
    if (++seen > MAX_LINKS) return false;
    if (INVISIBLE.test(shownText) && URL_SHAPED.test(shownText)) return true;
    const shown = displayed(shownText);
    if (shown && deceptive(shown, href)) return true;
  }
  return false;
});
