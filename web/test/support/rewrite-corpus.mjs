// Texts on which a rewritten rule must answer exactly as its old form did: the engine corpus (the
// page tests' examples, encoded examples, prose, code, agent output, the inputs made to be slow,
// random splices of them), each text's lines, and random strings over the characters that the
// rewrite reads, spliced into corpus texts.

import { engineCorpus } from "./engine-corpus.mjs";
import { random } from "./random-patterns.mjs";

let corpus = null;

/** The engine corpus and every line of its texts, built once per test process. */
export function corpusTexts() {
  if (!corpus) {
    const texts = engineCorpus(400, 11);
    corpus = [...texts, ...new Set(texts.flatMap((t) => t.split(/\r?\n/)))];
  }
  return corpus;
}

/**
 * `count` random texts over `pieces` (strings the rewrite reads: words, operators, boundaries),
 * alone and spliced into corpus texts, the same on every run.
 */
export function pieceTexts(pieces, count, seed = 7) {
  const next = random(seed);
  const base = corpusTexts();
  const texts = [];
  for (let i = 0; i < count; i++) {
    const made = Array.from({ length: 1 + next.int(12) }, () => next.pick(pieces)).join("");
    if (i % 2 === 0) texts.push(made);
    else {
      const host = next.pick(base);
      const at = next.int(host.length + 1);
      texts.push(host.slice(0, at) + made + host.slice(at));
    }
  }
  return texts;
}

/** Asserts that `before` and `after` give deep-equal answers on every text; names the first that differs. */
export function assertSameAnswers(assert, before, after, texts) {
  for (const text of texts) {
    assert.deepEqual(after(text), before(text), `differs on ${JSON.stringify(text.length > 300 ? text.slice(0, 300) + "…" : text)}`);
  }
}
