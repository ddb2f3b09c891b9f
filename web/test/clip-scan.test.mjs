// The clipboard scan of long texts: how a text is cut into overlapping pieces, and that the
// pieced scan over the built-in registry finds what a scan of the whole text finds, at the ends,
// across a cut and without counting a rule twice.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { DETECTORS } from "../data/detectors.js";
import { PIECE_LENGTH, PIECE_OVERLAP, clipScan, clipScanSteps, clipPieces } from "../src/clip-scan.js";
import { DetectionEngine } from "../src/engine.js";

const catalogue = JSON.parse(readFileSync(new URL("../data/threats.json", import.meta.url), "utf8"));
const engine = new DetectionEngine(catalogue, DETECTORS, []);

const AWS_KEY = "AKIAQWERTYUIOPASDFGH";
const GITHUB_TOKEN = "ghp_" + "x7Kq2".repeat(8);
// Source-like filler: no rule matches it.
const FILLER_LINE = "const total = items.reduce((sum, item) => sum + item.price, 0); // keeps the order\n";

function filler(length, line = FILLER_LINE) {
  return line.repeat(Math.ceil(length / line.length)).slice(0, length);
}

const ids = (findings) => findings.map((f) => f.detectorId);
const wholeScan = (text) => clipScan(engine, text, { pieceLength: text.length + 1, overlap: 0 });

// Every piece property the scan relies on, for one text.
function assertPieces(text, pieces, options = {}) {
  const overlap = options.overlap ?? PIECE_OVERLAP;
  assert.equal(pieces[0][0], 0);
  assert.equal(pieces.at(-1)[1], text.length, "the pieces reach the end");
  for (const [i, [start, end]] of pieces.entries()) {
    assert.ok(end - start <= (options.pieceLength ?? PIECE_LENGTH), "no piece is longer than a piece");
    if (i === 0) continue;
    const [prevStart, prevEnd] = pieces[i - 1];
    assert.ok(start > prevStart, "each piece starts further on");
    assert.ok(prevEnd - start >= overlap, `pieces ${i - 1} and ${i} overlap by ${prevEnd - start}`);
    const code = text.charCodeAt(start);
    assert.ok(!(code >= 0xdc00 && code <= 0xdfff), "no cut inside a surrogate pair");
  }
}

describe("clipPieces (textPieces at the clipboard's sizes)", () => {
  test("pieces cover the text, overlap enough, and start after a line break where the text has one", () => {
    const cases = [
      ["an empty text", "", 1],
      ["a text of exactly one piece", filler(PIECE_LENGTH), 1],
      ["300 KB of short lines", filler(300_000), 6],
      ["300 KB without a line break", "x".repeat(300_000), 6],
      ["lines longer than the cut margin", filler(300_000, "y".repeat(5000) + "\n"), 6],
      ["astral characters everywhere", "😀".repeat(150_000), 6],
    ];
    for (const [name, text, count] of cases) {
      const pieces = clipPieces(text);
      assert.equal(pieces.length, count, name);
      assertPieces(text, pieces);
      if (name === "300 KB of short lines") {
        for (const [start, end] of pieces.slice(1))
          assert.equal(text[start - 1], "\n", `${name}: starts after a line break`);
        for (const [, end] of pieces.slice(0, -1)) assert.equal(text[end - 1], "\n", `${name}: ends with a line break`);
      }
    }
  });

  test("pieces no longer than their overlap and margins are refused", () => {
    assert.throws(() => clipPieces("text", { pieceLength: PIECE_OVERLAP, overlap: PIECE_OVERLAP }), RangeError);
  });
});

describe("clipScan over pieces", () => {
  test("a 300 KB text with a secret in its first and in its last line: both found, each once", () => {
    const text = `aws ${AWS_KEY}\n${filler(300_000)}\ngithub ${GITHUB_TOKEN}`;
    assert.ok(clipPieces(text).length > 1);
    assert.deepEqual(ids(clipScan(engine, text)), ["secret-github", "secret-aws-akia"]);
    assert.deepEqual(clipScan(engine, text), wholeScan(text));
  });

  test("a secret straddling each cut is found once", () => {
    const base = filler(300_000);
    const cuts = clipPieces(base)
      .slice(0, -1)
      .map(([, end]) => end);
    for (const cut of cuts) {
      for (const before of [1, AWS_KEY.length / 2, AWS_KEY.length - 1]) {
        // The key replaces filler so that the cuts stay where they were.
        const at = cut - before;
        const text = `${base.slice(0, at - 1)} ${AWS_KEY} ${base.slice(at + AWS_KEY.length + 1)}`;
        assert.equal(text.length, base.length);
        assert.deepEqual(ids(clipScan(engine, text)), ["secret-aws-akia"], `cut ${cut}, ${before} before it`);
      }
    }
  });

  test("the longest match a rule can make, a credentials heading with 40 lines under it, is found across a cut", () => {
    const heading = "## Production API keys\n";
    const lines = Array.from({ length: 39 }, (_, i) =>
      `- note ${i}: see the runbook`.padEnd(300, " for the rotation steps"),
    );
    const list = `${heading}${lines.join("\n")}\n- stripe: Zq8vLm2Rt5Xk9Wp3Hs7Jd4Nf6Bg1Yc0e\n`;
    assert.ok(list.length > 11_800, "near the rule's longest match, 12,173");
    const base = filler(300_000);
    const [, cut] = clipPieces(base)[0];
    const at = base.lastIndexOf("\n", cut - list.length / 2) + 1;
    const text = base.slice(0, at) + list + base.slice(at + list.length);
    assert.ok(
      wholeScan(text).some((f) => f.detectorId === "secret-heading-list"),
      "the whole text has the finding",
    );
    assert.deepEqual(clipScan(engine, text), wholeScan(text));
  });

  test("a rule that matches in many pieces and in their overlaps is one finding", () => {
    const line = `key ${AWS_KEY} and mail ops@example.org\n`;
    const text = filler(300_000, `${FILLER_LINE}${line}`);
    assert.deepEqual(ids(clipScan(engine, text)), ["dlp-email", "secret-aws-akia"]);
  });

  test("scattered secrets: the pieced scan equals the scan of the whole text", () => {
    const secrets = [
      `${AWS_KEY}`,
      GITHUB_TOKEN,
      "mail ops@example.org",
      "call +1 415 555 0134",
      "IBAN DE89370400440532013000",
      "postgres://app:Xk29vLq8Rt@db.internal/app",
    ];
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    for (let round = 0; round < 6; round++) {
      let text = filler(320_000);
      for (const secret of secrets.filter(() => random() < 0.5)) {
        const at = Math.floor(random() * (text.length - secret.length));
        text = `${text.slice(0, at)} ${secret} ${text.slice(at + secret.length + 2)}`;
      }
      assert.deepEqual(clipScan(engine, text), wholeScan(text), `round ${round}`);
    }
  });

  test("a secret with invisible characters inside is found as the text reads without them", () => {
    for (const inside of ["\u200B", "\u200D\u2060", "\uFEFF", "\u200E"]) {
      const text = `${filler(2000)}token ${GITHUB_TOKEN.slice(0, 12)}${inside}${GITHUB_TOKEN.slice(12)}\n`;
      assert.deepEqual(
        ids(clipScan(engine, text)),
        ids(clipScan(engine, `token ${GITHUB_TOKEN}\n`)),
        JSON.stringify(inside),
      );
    }
  });

  test("the steps yield between pieces only, and stop once every rule has matched", () => {
    const steps = (text, rows) => {
      const run = clipScanSteps(new DetectionEngine(catalogue, rows, []), text);
      let count = 1;
      while (!run.next().done) count++;
      return count;
    };
    const row = {
      detectorId: "secret-aws-akia",
      threatId: 39,
      stage: "prompt",
      mode: "warn",
      hint: "",
      patterns: [/AKIA[A-Z0-9]{16}/],
    };
    const text = filler(300_000);
    assert.equal(steps("short", DETECTORS), 1, "a short text is one step");
    assert.equal(steps(text, [row]), clipPieces(text).length);
    assert.equal(steps(`${AWS_KEY}\n${text}`, [row]), 1, "the only rule matched in the first piece");
  });
});
