import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import {
  HASH_PREFIX,
  KEY_LABEL,
  NO_KEY,
  contentHash,
  deriveKey,
  hashWithKey,
  hmacSha256,
  setHashToken,
  sha256,
} from "../src/content-hash.js";

// Computed by scripts/content-hash-vectors.py with Python's hashlib and hmac; the host's
// tests read the same file.
const vectors = JSON.parse(readFileSync(new URL("./data/content-hash-vectors.json", import.meta.url), "utf8"));
const fromHex = (hex) => Uint8Array.from(hex.match(/../g) ?? [], (b) => parseInt(b, 16));
const toHex = (bytes) => Buffer.from(bytes).toString("hex");

test("constants are the ones shared with the host", () => {
  assert.equal(KEY_LABEL, vectors.label);
  assert.equal(HASH_PREFIX, "h2:");
  assert.equal(NO_KEY, "h2:nokey");
});

test("sha256 and hmacSha256 reproduce the FIPS 180-4 and RFC 4231 values", () => {
  for (const v of vectors.sha256) assert.equal(toHex(sha256(fromHex(v.messageHex))), v.digest, v.messageHex);
  for (const v of vectors.hmacSha256) {
    assert.equal(toHex(hmacSha256(fromHex(v.keyHex), fromHex(v.messageHex))), v.mac, v.keyHex);
  }
});

test("contentHash after setHashToken matches the independent vectors", () => {
  for (const v of vectors.tenant) {
    setHashToken(v.token);
    assert.equal(contentHash(v.text), v.hash, `${JSON.stringify(v.token)} / ${JSON.stringify(v.text)}`);
    assert.equal(hashWithKey(deriveKey(v.token), v.text), v.hash);
  }
});

test("the key follows the current token: none, enrolment, re-enrolment", () => {
  const hashOf = (token, text) => vectors.tenant.find((v) => v.token === token && v.text === text).hash;
  setHashToken("");
  assert.equal(contentHash("ada@devbox"), NO_KEY);
  setHashToken("tok-123");
  assert.equal(contentHash("ada@devbox"), hashOf("tok-123", "ada@devbox"));
  setHashToken("   ");
  assert.equal(contentHash("ada@devbox"), hashOf("   ", "ada@devbox"), "a token of blanks is a token");
  setHashToken(null);
  assert.equal(contentHash("ada@devbox"), NO_KEY);
});

test("argument forms: empty text is keyed, null is empty, an unpaired surrogate is U+FFFD", () => {
  const key = deriveKey("tok-123");
  assert.notEqual(hashWithKey(key, ""), NO_KEY);
  assert.match(hashWithKey(key, ""), /^h2:[0-9a-f]{16}$/);
  assert.equal(hashWithKey(key, null), hashWithKey(key, ""));
  assert.equal(hashWithKey(key, undefined), hashWithKey(key, ""));
  assert.equal(hashWithKey(key, 42), hashWithKey(key, "42"));
  assert.equal(hashWithKey(key, "a\ud800b"), hashWithKey(key, "a\ufffdb"));
  assert.equal(hashWithKey(null, "x"), NO_KEY);
  assert.match(hashWithKey(new Uint8Array(100), "x"), /^h2:[0-9a-f]{16}$/, "any key length works");
  assert.equal(deriveKey(""), null);
  assert.equal(deriveKey(undefined), null);
});
