// Keyed pseudonyms for the page's reports: the same values as the host's content_hash module.
// "h2:" and 16 lower-case hex digits of HMAC-SHA-256 under a key derived from the install
// token, or "h2:nokey" without a token. Synchronous throughout: detection records are built
// inside event handlers that cannot wait for the web view's asynchronous crypto interface.
import { hmac } from "./vendor/noble-hashes/hmac.js";
import { sha256 as nobleSha256 } from "./vendor/noble-hashes/sha2.js";
import { bytesToHex } from "./vendor/noble-hashes/utils.js";

export const HASH_PREFIX = "h2:";
export const NO_KEY = "h2:nokey";
// The message of the key derivation, shared with the host.
export const KEY_LABEL = "quintet/ledger-mark/v5";

// The MAC's first 8 bytes: enough to count and correlate, too little to be reused as a MAC.
const HEX_DIGITS = 16;

const encoder = new TextEncoder();

// Any value as UTF-8: null or absent is the empty text, anything else its text form. The
// encoder writes an unpaired surrogate as U+FFFD, as the host's lenient decoding does.
function utf8(value) {
  return encoder.encode(value === null || value === undefined ? "" : String(value));
}

export function sha256(bytes) {
  return nobleSha256(bytes);
}

export function hmacSha256(key, message) {
  return hmac(nobleSha256, key, message);
}

// The tenant key of an install token, or null for an empty or absent one. Not trimmed: a
// token of blanks is a token.
export function deriveKey(token) {
  const text = token === null || token === undefined ? "" : String(token);
  return text === "" ? null : hmacSha256(utf8(text), utf8(KEY_LABEL));
}

// The pseudonym of `text` under `key` (any length); NO_KEY without a key.
export function hashWithKey(key, text) {
  if (!key) return NO_KEY;
  return HASH_PREFIX + bytesToHex(hmacSha256(key, utf8(text))).slice(0, HEX_DIGITS);
}

// The current install token, set by the console client from the identity record and after an
// enrolment; the key derived from it is kept until the token changes. Never stored.
let currentToken = "";
let cachedToken = null;
let cachedKey = null;

export function setHashToken(token) {
  currentToken = token === null || token === undefined ? "" : String(token);
}

export function contentHash(text) {
  if (cachedToken !== currentToken) {
    cachedKey = deriveKey(currentToken);
    cachedToken = currentToken;
  }
  return hashWithKey(cachedKey, text);
}
