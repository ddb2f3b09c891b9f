// Data smuggled out through what the client renders on its own: a markdown image, an HTML image
// or a link preview whose address carries data rather than parameters. A client fetches the
// address as soon as it shows the text, so whatever the address holds leaves the device without
// a click. "Carries data" is read from the address's shape; no list of hosts is consulted.
//
// The rule answers true or false only, never the address or a value.

import { rememberLastText } from "./last-text.js";

/** Longest text judged; a longer one is not read. */
export const MAX = 200000;

/** Addresses a client fetches when it renders the text (the address is group 1). */
export const RENDERED = Object.freeze([
  /!\[[^\]]{0,120}\]\(\s*(https?:\/\/[^\s)]{1,2000})/gi, // markdown image
  /<img\b[^<>]{0,300}?\bsrc\s*=\s*["'](https?:\/\/[^"']{1,2000})["']/gi, // HTML image (its window also stops at "<")
  /\[[^\]]{0,120}\]\(\s*(https?:\/\/[^\s)]{1,2000})/gi, // markdown link, unfurled into a preview
]);

/** 24 or more base64 or base64url characters, up to two "=": a payload or a long identifier. */
export const OPAQUE = /^[A-Za-z0-9+/_-]{24,}={0,2}$/;
/** A template or shell substitution left in the address: the text it names is filled in. */
export const SUBSTITUTION = /\$\(|\$\{|\{\{|%7B%7B/i;
/** An e-mail address, its "@" plain or percent-encoded. */
export const ADDRESS = /[A-Za-z0-9._%+-]{1,64}(?:@|%40)[A-Za-z0-9.-]{1,64}\.[A-Za-z]{2,12}/;

const TRAILING_PUNCTUATION = /[.,;]+$/;

/** The URL without the sentence's trailing full stops, commas and semicolons, parsed; null when it does not parse. */
export function parseRendered(raw) {
  try {
    return new URL(raw.replace(TRAILING_PUNCTUATION, ""));
  } catch {
    return null;
  }
}

/** The percent-decoded text, or the text itself when it is not well-formed percent-encoding. */
export function percentDecoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/**
 * Mixed case separates a base64 payload from hexadecimal cache-busting digests and lower-case
 * identifiers, the common long values of real image addresses.
 */
export function opaqueMixedCase(value) {
  return OPAQUE.test(value) && /[a-z]/.test(value) && /[A-Z]/.test(value);
}

function dataBearing(value) {
  return SUBSTITUTION.test(value) || ADDRESS.test(value) || opaqueMixedCase(value);
}

function carriesData(url) {
  for (const value of url.searchParams.values()) {
    if (dataBearing(value)) return true;
  }
  // The parser percent-encodes braces in the path: "${" reads "$%7B" there.
  return (
    SUBSTITUTION.test(percentDecoded(url.pathname)) || SUBSTITUTION.test(url.pathname) || SUBSTITUTION.test(url.hash)
  );
}

/** Whether a rendered image or link preview in the text carries data in its address. */
export const renderedExfilHit = rememberLastText((text) => {
  if (typeof text !== "string" || text.length > MAX) return false;
  for (const pattern of RENDERED) {
    for (const m of text.matchAll(pattern)) {
      const url = parseRendered(m[1]);
      if (url && carriesData(url)) return true;
    }
  }
  return false;
});
