// The texts a rule rewritten for speed is held to its plain form on, and the comparison of two
// forms of a row through the engine: the engine's corpus (the page's test examples, their
// encodings and random splices of them with prose, code and output), prompts of the size people
// paste, and the letter images the variant pass judges.
import assert from "node:assert/strict";

import { letterTransform } from "../../data/normalize.js";
import { DetectionEngine } from "../../src/engine.js";
import { engineCorpus } from "./engine-corpus.mjs";
import { random } from "./random-patterns.mjs";
import { catalogue } from "./real-engine.mjs";
import { adversarialInputs, code, prose } from "./texts.mjs";

const IMAGES = ["rot13", "reverse-chars", "reverse-words", "leetspeak"].map((kind) => letterTransform(kind));

let shared = null;

/** The corpus, the same on every run: built once per test file. */
export function rewriteCorpus() {
  if (shared) return shared;
  const prompts = [prose(10240, 2), code(10240), prose(4000, 3) + "\n" + code(3000)];
  shared = [
    ...engineCorpus(400, 11),
    ...prompts,
    ...prompts.flatMap((p) => IMAGES.map((image) => image(p))),
    ...adversarialInputs(12000).map(([, t]) => t),
  ];
  return shared;
}

/**
 * `count` texts made of `pieces` and corpus texts cut at random places and joined, so that a
 * rule's phrases meet ordinary text on either side, the same on every run for one seed.
 */
export function splices(pieces, count, seed) {
  const next = random(seed);
  const corpus = rewriteCorpus();
  const cut = (text) => {
    const from = next.int(text.length + 1);
    return text.slice(from, from + 1 + next.int(400));
  };
  const separators = ["", " ", "\n", ". ", ", ", "\t", "  "];
  const texts = [];
  for (let i = 0; i < count; i++) {
    const parts = Array.from({ length: 1 + next.int(4) }, () =>
      next() < 0.6 ? next.pick(pieces) : cut(next.pick(corpus)),
    );
    texts.push(parts.reduce((a, b) => a + next.pick(separators) + b));
  }
  return texts;
}

const view = (findings) => findings.map((f) => [f.threat.id, f.mode, f.hint, f.match]);

/**
 * Asserts that a row and its plain form give the same findings, each alone in an engine of the
 * real catalogue, on every text at every stage (the variant pass included).
 */
export function assertSameFindings(row, plain, texts, stages = ["prompt", "file"]) {
  const engine = new DetectionEngine(catalogue, [row]);
  const reference = new DetectionEngine(catalogue, [plain]);
  for (const text of texts) {
    for (const stage of stages) {
      assert.deepEqual(
        view(engine.scan(text, stage)),
        view(reference.scan(text, stage)),
        `${row.detectorId}, ${stage}: ${JSON.stringify(text.slice(0, 160))}`,
      );
    }
  }
}

let lines = null;

/** Every line of the corpus's texts, once each: a check that reads lines meets each alone. */
export function corpusLines() {
  lines ??= [...new Set(rewriteCorpus().flatMap((t) => t.split(/\r?\n/)))];
  return lines;
}

/** Asserts that two forms of a check give deep-equal answers on every text; names the first that differs. */
export function assertSameAnswers(before, after, texts) {
  for (const text of texts) {
    assert.deepEqual(
      after(text),
      before(text),
      `differs on ${JSON.stringify(text.length > 300 ? text.slice(0, 300) + "…" : text)}`,
    );
  }
}
