// The pseudonym an alert carries instead of the matched text.
//
// Card numbers are hashed under a key that lives only in this page load: the console can count
// and correlate them within one session, but no stored record and no later session can link the
// same number, and no tenant key (which an administrator holds) can confirm a guessed number.
// Every other match takes the tenant-keyed content hash, stable across reloads on one tenant.
import { contentHash, hmacSha256 } from "./content-hash.js";
import { bytesToHex } from "./vendor/noble-hashes/utils.js";

/** Threats whose matches are hashed under the per-load key: cardholder data. */
export const PROCESS_KEYED_THREATS = Object.freeze([90]);
export const PROCESS_PREFIX = "proc:";

const PROCESS_KEY_BYTES = 32;
// The MAC's first 8 bytes, as the tenant-keyed hash gives: enough to correlate, too little to reuse.
const HEX_DIGITS = 16;

// Drawn once per page load from the platform's cryptographic source and never stored.
const processKey = globalThis.crypto.getRandomValues(new Uint8Array(PROCESS_KEY_BYTES));
const encoder = new TextEncoder();

/** "proc:" + 16 hex digits for a process-keyed threat, else the tenant-keyed "h2:" hash. */
export function spanHash(threatId, s) {
  const text = String(s);
  if (PROCESS_KEYED_THREATS.includes(threatId)) {
    return PROCESS_PREFIX + bytesToHex(hmacSha256(processKey, encoder.encode(text))).slice(0, HEX_DIGITS);
  }
  return contentHash(text);
}
