// The corpus of the engine's differential test: the texts of the page's own tests (where every
// rule's examples live, so the corpus grows with the rule library), the same examples encoded as
// the variant producer decodes them, prose, code, agent output, inputs made to be slow, and
// random splices of all of these.

import { readFileSync, readdirSync } from "node:fs";

import { letterTransform } from "../../data/normalize.js";
import { logLines } from "./log-lines.mjs";
import { adversarialInputs, code, outputBatches, prose } from "./texts.mjs";
import { random } from "./random-patterns.mjs";

const TEST_DIR = new URL("../", import.meta.url);
const QUOTED = /"(?:[^"\\\n]|\\.){6,}"|'(?:[^'\\\n]|\\.){6,}'/g;

/** The string literals of the page's test files, as the tests write them. */
export function testExamples() {
  const found = new Set();
  for (const name of readdirSync(TEST_DIR)
    .filter((n) => n.endsWith(".test.mjs"))
    .sort()) {
    for (const [literal] of readFileSync(new URL(name, TEST_DIR), "utf8").matchAll(QUOTED)) {
      const json = literal.startsWith("'")
        ? `"${literal.slice(1, -1).replace(/\\'/g, "'").replace(/"/g, '\\"')}"`
        : literal;
      try {
        found.add(JSON.parse(json));
      } catch {
        // Not a JSON string (an escape JSON lacks): left out.
      }
    }
  }
  return [...found];
}

const utf8 = (s) => new TextEncoder().encode(s);
const ENCODINGS = [
  (s) => btoa(String.fromCharCode(...utf8(s))),
  (s) => [...utf8(s)].map((b) => b.toString(16).padStart(2, "0")).join(""),
  letterTransform("rot13"),
  letterTransform("reverse-chars"),
  letterTransform("reverse-words"),
  (s) => s.replace(/[aeiost]/g, (c) => ({ a: "4", e: "3", i: "1", o: "0", s: "5", t: "7" })[c]),
  (s) => [...s].join("\u200B"),
  (s) => [...s].map((c) => (c >= " " && c <= "~" ? `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}` : c)).join(""),
];

/**
 * The corpus: `count` short texts (examples, encoded examples and splices) and a few long ones.
 * The same on every run.
 */
export function engineCorpus(count, seed = 1) {
  const next = random(seed);
  const examples = testExamples();
  const pick = (list) => list[next.int(list.length)];
  const encoded = () => pick(ENCODINGS)(pick(examples));
  const snippets = [...logLines(50, seed), prose(300, seed), code(300), ...outputBatches(6000, 600).batches];
  const separators = ["", " ", "\n", ": ", "\t"];
  const piece = () => {
    const roll = next();
    return roll < 0.5 ? pick(examples) : roll < 0.8 ? encoded() : pick(snippets);
  };
  const texts = [...examples];
  while (texts.length < examples.length + count) {
    const parts = Array.from({ length: 1 + next.int(5) }, piece);
    texts.push(parts.reduce((a, b) => a + pick(separators) + b));
  }
  texts.push(
    prose(9000, seed),
    code(9000),
    ...outputBatches(24000).batches,
    ...adversarialInputs(6000).map(([, text]) => text),
  );
  return texts;
}
