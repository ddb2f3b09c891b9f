// The private-key rule of the registry: the begin marker of a PEM private key fires at every
// stage a key can travel through and the match takes in the key's body; public halves,
// certificates and prose stay silent.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { DETECTORS } from "../data/detectors.js";
import { DetectionEngine } from "../src/engine.js";

const catalogue = JSON.parse(readFileSync(new URL("../data/threats.json", import.meta.url), "utf8"));
const engine = new DetectionEngine(catalogue, DETECTORS);
const keyFinding = (text, stage) => engine.scan(text, stage).find((f) => f.hint === "Contains a private key block.");

test("private key blocks: every kind of begin marker, at every stage", () => {
  const fire = [
    "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN RSA PRIVATE KEY-----",
    "-----BEGIN EC PRIVATE KEY-----",
    "-----BEGIN OPENSSH PRIVATE KEY-----",
    "-----BEGIN DSA PRIVATE KEY-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----",
    "key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----",
  ];
  for (const text of fire) {
    for (const stage of ["prompt", "file", "output"]) {
      const found = keyFinding(text, stage);
      assert.ok(found, `${stage}: ${text}`);
      assert.equal(found.threat.id, 39);
      assert.match(found.match, /^-----BEGIN .*PRIVATE KEY/);
    }
  }
});

test("public keys, certificates, other kinds and prose stay silent", () => {
  const silent = [
    "-----BEGIN PUBLIC KEY-----",
    "-----BEGIN CERTIFICATE-----",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----",
    "-----BEGIN PGP PUBLIC KEY BLOCK-----",
    "where do I keep my private key?",
    "-----BEGIN rsa private key-----",
  ];
  for (const text of silent) assert.equal(keyFinding(text, "prompt"), undefined, text);
});

test("the match is the whole block, so removing it removes the key", () => {
  const block = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----";
  const pattern = DETECTORS.find((d) => d.detectorId === "dlp-private-key").patterns[0];
  const cases = [
    // [text, the rule's raw match]
    [`use\n${block}\nthanks`, block],
    [
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOY\n-----END PGP PRIVATE KEY BLOCK-----\n",
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOY\n-----END PGP PRIVATE KEY BLOCK-----",
    ],
    // Without its end marker the body runs to the end of the text.
    ["key: -----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI"],
    ["-----BEGIN PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----"],
  ];
  for (const [text, raw] of cases) assert.equal(text.match(pattern)[0], raw, text);
  assert.equal(
    keyFinding(`use\n${block}`, "prompt").match,
    "-----BEGIN RSA PRIVATE KEY----- MIIEowIBAAKCAQEA…",
    "clipped on the card",
  );
});
