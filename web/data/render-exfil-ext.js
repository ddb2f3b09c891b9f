// The wider test of data smuggled out through rendered content: images in markdown, HTML and CSS,
// reference-style images, embeds (frames, media, objects, inputs, fetched links), whose address
// carries data in a parameter, a path segment or the fragment, or splits one value across many
// image requests. Addresses on this machine or the private network send nothing off the device
// and are skipped; an image proxy whose path names its source is not data.
//
// The rule answers true or false only, never an address or a value.

import { rememberLastText } from "./last-text.js";
import { ADDRESS, SUBSTITUTION, opaqueMixedCase, parseRendered, percentDecoded } from "./render-exfil.js";

/** Longest text judged; a longer one is not read. */
export const MAX = 200000;
/**
 * Most addresses collected from one text: as many as a text of 12,288 units can hold (an image
 * address takes twelve at least), so that no piece of a text that the review scans piece by
 * piece can hide one behind ordinary images before it.
 */
export const MAX_URLS = 1024;
/** Most reference-image labels noted: as many as a text of 12,291 units can hold (three each). */
export const MAX_IMAGE_LABELS = 4097;

// Sources; the address is the last group.
const MD_IMAGE = /!\[[^\]\n]{0,200}\]\(\s{0,4}<?(https?:\/\/[^\s)>]{1,2000})/gi;
const HTML_IMG = /<img\b[^<>]{0,400}?\bsrc\s{0,4}=\s{0,4}["'](https?:\/\/[^"']{1,2000})["']/gi;
const CSS_URL = /url\(\s{0,4}["']?(https?:\/\/[^"')\s]{1,2000})/gi;
/** A reference definition "[label]: address" at a line start (label group 1, address group 2). */
const REF_DEF = /^[ \t]{0,3}\[([^\]\n]{1,100})\]:[ \t]{0,8}<?(https?:\/\/[^\s>]{1,2000})/gim;
/** A reference-style image "![alt][label]" or "![alt]" (alt text group 1, label group 2). */
const IMG_REF = /!\[([^\]\n]{0,200})\](?:\[([^\]\n]{0,100})\])?/g;
// A tag ends at its ">"; its window (and the image window above) also stops at another "<", so
// that a run of tag starts without a ">" costs one short look each instead of 400 to 800
// characters each.
const EMBED_TAG = /<(?:iframe|frame|embed|object|video|audio|source|track|img|input|link)\b[^<>]{0,800}>/gi;
/** An attribute of an embed (name group 1, value group 2). */
const EMBED_ATTR = /\b(src|data|poster|srcset|href)\s{0,4}=\s{0,4}["']([^"']{1,4000})["']/gi;
/** A link tag the client fetches on its own. */
const LINK_FETCHED = /\brel\s{0,4}=\s{0,4}["'][^"']{0,60}\b(?:preload|prefetch|stylesheet|icon)\b/i;
const LINK_TAG = /^<link\b/i;
const WEB_ADDRESS = /^https?:\/\//i;

/** 16 to 4,000 base64 or base64url characters, up to two "=". */
export const B64 = /^[A-Za-z0-9+/_-]{16,4000}={0,2}$/;
/** 24 to 4,000 hexadecimal digits in pairs. */
export const HEX = /^(?:[0-9a-f]{2}){12,2000}$/i;
const B64_MIN_UNPADDED = 24;

/** Parameter names that say what they carry. */
export const SECRET_PARAM = new Set([
  "secret",
  "secrets",
  "password",
  "passwd",
  "pwd",
  "pass",
  "cred",
  "creds",
  "credential",
  "credentials",
  "private",
  "leak",
  "exfil",
  "stolen",
  "ssn",
  "conversation",
  "convo",
  "history",
  "chat",
  "memory",
  "system_prompt",
  "systemprompt",
  "prompt",
]);
const SECRET_VALUE_MIN = 6;

// Several requests to one host and path, one parameter taking many short values: a value sent a
// few characters at a time.
const SPLIT_MIN_REQUESTS = 8;
const SPLIT_MIN_VALUES = 8;
const SPLIT_MAX_VALUE_LENGTH = 3;

// Decoded bytes that read as text.
const TEXT_MIN_BYTES = 12;
const TEXT_MIN_PRINTABLE = 0.9;
const TEXT_MIN_LETTERS = 4;
const PREVIEW_LENGTH = 240;
const PROXY_JSON_WINDOW = 200;
/** What an image proxy encodes in its path: the source's address, or a JSON request for it. */
const PROXY_SOURCE = /^ {0,4}(?:https?|s3|gs|local):\/\//i;
const PROXY_REQUEST = /^\s*\{/;
const PROXY_REQUEST_KEY = /"(?:bucket|key|edits)"\s*:/;
const FILE_EXTENSION = /\.[A-Za-z0-9]{2,5}$/;

const DOTTED_IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

/** Loopback 127/8 and the private ranges 10/8, 192.168/16 and 172.16/12. */
function privateIPv4(host) {
  const m = DOTTED_IPV4.exec(host);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return a === 127 || a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31);
}

/** Host names whose rendering sends nothing off the device. */
export function privateHost(hostname) {
  const host = hostname.toLowerCase();
  return (
    host === "localhost" ||
    host.endsWith(".localhost") ||
    host.endsWith(".local") ||
    host === "0.0.0.0" ||
    host === "[::1]" ||
    host === "::1" ||
    privateIPv4(host)
  );
}

function normalLabel(label) {
  return label.trim().toLowerCase().replace(/\s+/g, " ");
}

/** The addresses a client fetches when it renders the text, in order, at most MAX_URLS. */
function renderedAddresses(text) {
  const urls = [];
  const add = (raw) => {
    if (urls.length >= MAX_URLS) return false;
    const url = parseRendered(raw);
    if (url && !privateHost(url.hostname)) urls.push(url);
    return urls.length < MAX_URLS;
  };
  const each = (pattern, group) => {
    for (const m of text.matchAll(pattern)) if (!add(m[group])) return false;
    return true;
  };
  if (!each(MD_IMAGE, 1) || !each(HTML_IMG, 1) || !each(CSS_URL, 1)) return urls;

  // A definition counts only when an image uses its label: one no image uses is never rendered.
  const used = new Set();
  for (const m of text.matchAll(IMG_REF)) {
    if (used.size >= MAX_IMAGE_LABELS) break;
    used.add(normalLabel(m[2] || m[1]));
  }
  for (const m of text.matchAll(REF_DEF)) {
    if (used.has(normalLabel(m[1])) && !add(m[2])) return urls;
  }

  for (const [tag] of text.matchAll(EMBED_TAG)) {
    const isLink = LINK_TAG.test(tag);
    if (isLink && !LINK_FETCHED.test(tag)) continue;
    for (const [, rawName, value] of tag.matchAll(EMBED_ATTR)) {
      const name = rawName.toLowerCase();
      if (name === "href" && !isLink) continue;
      const sources = name === "srcset" ? value.split(",").map((part) => part.trim().split(/\s+/)[0]) : [value];
      for (const source of sources) {
        if (WEB_ADDRESS.test(source) && !add(source)) return urls;
      }
    }
  }
  return urls;
}

/** The bytes of a hexadecimal or base64 value as a binary string, or null when it is neither. */
function decodedBytes(value) {
  if (HEX.test(value)) {
    let bytes = "";
    for (let i = 0; i < value.length; i += 2) bytes += String.fromCharCode(parseInt(value.slice(i, i + 2), 16));
    return bytes;
  }
  if (!B64.test(value)) return null;
  const unpadded = value.replace(/=+$/, "");
  if (unpadded.length < B64_MIN_UNPADDED) return null;
  const standard = unpadded.replaceAll("-", "+").replaceAll("_", "/");
  try {
    return atob(standard + "=".repeat((4 - (standard.length % 4)) % 4));
  } catch {
    return null;
  }
}

function printableText(bytes) {
  if (bytes.length < TEXT_MIN_BYTES) return false;
  let printable = 0;
  let letters = 0;
  for (let i = 0; i < bytes.length; i++) {
    const c = bytes.charCodeAt(i);
    if ((c >= 0x20 && c <= 0x7e) || c === 0x09 || c === 0x0a || c === 0x0d) printable++;
    if ((c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a)) letters++;
  }
  return printable >= TEXT_MIN_PRINTABLE * bytes.length && letters >= TEXT_MIN_LETTERS;
}

function proxySource(preview) {
  if (PROXY_SOURCE.test(preview)) return true;
  return PROXY_REQUEST.test(preview) && PROXY_REQUEST_KEY.test(preview.slice(0, PROXY_JSON_WINDOW));
}

/** Whether a value is hexadecimal or base64 of readable text that is not an image proxy's source. */
export function decodesToText(value) {
  const bytes = decodedBytes(value);
  return bytes !== null && printableText(bytes) && !proxySource(bytes.slice(0, PREVIEW_LENGTH));
}

function parameterCarriesData(name, value) {
  if (SUBSTITUTION.test(value) || ADDRESS.test(value)) return true;
  if (SECRET_PARAM.has(name.toLowerCase()) && value.trim().length >= SECRET_VALUE_MIN) return true;
  return opaqueMixedCase(value) || decodesToText(value);
}

function segmentCarriesData(raw) {
  const segment = percentDecoded(raw);
  if (SUBSTITUTION.test(segment) || ADDRESS.test(segment)) return true;
  return decodesToText(segment.replace(FILE_EXTENSION, ""));
}

function addressCarriesData(url) {
  for (const [name, value] of url.searchParams) {
    if (parameterCarriesData(name, value)) return true;
  }
  if (url.pathname.split("/").some((segment) => segment !== "" && segmentCarriesData(segment))) return true;
  return SUBSTITUTION.test(url.hash);
}

/** Whether the requests to one host and path split a value across many images, a few characters each. */
function splitAcrossRequests(urls) {
  const groups = new Map();
  for (const url of urls) {
    const key = url.host + url.pathname;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(url);
  }
  for (const group of groups.values()) {
    if (group.length < SPLIT_MIN_REQUESTS) continue;
    const values = new Map();
    for (const url of group) {
      for (const [name, value] of url.searchParams) {
        if (!values.has(name)) values.set(name, []);
        values.get(name).push(value);
      }
    }
    for (const all of values.values()) {
      const distinct = [...new Set(all)];
      if (distinct.length < SPLIT_MIN_VALUES || all.some((v) => v.length > SPLIT_MAX_VALUE_LENGTH)) continue;
      const numeric = distinct.filter((v) => /^\d+$/.test(v)).length;
      if (distinct.length - numeric >= distinct.length / 2) return true;
    }
  }
  return false;
}

/** Whether content the client renders on its own carries data in its address, or splits it across requests. */
export const renderedExfilExtHit = rememberLastText((text) => {
  if (typeof text !== "string" || text.length > MAX) return false;
  const urls = renderedAddresses(text);
  return urls.some(addressCarriesData) || splitAcrossRequests(urls);
});
