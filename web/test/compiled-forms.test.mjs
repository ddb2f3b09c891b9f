import { test } from "node:test";
import assert from "node:assert/strict";

import { lookbehindFreeTest } from "../data/compiled-forms.js";
import { INSTRUCTION_FILE_NAMED } from "../data/instruction-files.js";
import { TAINT_SOURCES } from "../data/taint.js";
import { assertSameAnswers, corpusLines, rewriteCorpus, splices } from "./support/rewrite-corpus.mjs";

const EDGES = [
  "",
  " ",
  "\t",
  "\n",
  "\r\n",
  ".",
  "-",
  "_",
  "a",
  "Z",
  "9",
  "$",
  "/",
  "\\",
  "(",
  "\u00E9",
  "\u017F",
  "\u212A",
  "\u{1F600}",
];

test("a leading lookbehind of one class is rewritten for tests only, and only that one", () => {
  const cases = [
    [/(?<![\w.])argv\s*\[/, String.raw`(?:^|[^\w.])argv\s*\[`],
    [/(?<![\w.\-])x/gi, String.raw`(?:^|[^\w.\-])x`],
    [/(?<![^a])b/, null],
    [/(?<![a])b/m, null],
    [/x(?<![a])b/, null],
    [/(?<=[a])b/, null],
    [/(?<!a)b/, null],
  ];
  for (const [re, source] of cases) {
    const rewritten = lookbehindFreeTest(re);
    assert.equal(rewritten.source, source ?? re.source, re.source);
    if (source) assert.equal(rewritten.flags, re.flags.replace(/[gy]/g, ""), "a test form keeps no position");
  }
});

// Each rewritten test against the form it replaces: the engine corpus, its lines, and random
// strings over the characters either side of the class, alone and spliced into corpus texts.
const REWRITTEN_TESTS = [
  {
    name: "the flow check's combined source test",
    asWritten: new RegExp(TAINT_SOURCES.map((re) => `(?:${re.source})`).join("|")),
    rewritten: new RegExp(TAINT_SOURCES.map((re) => `(?:${lookbehindFreeTest(re).source})`).join("|")),
    pieces: ["argv", "[", " [", "sys.", "process.", "req", ...EDGES],
  },
  {
    name: "the instruction-file name test",
    asWritten: INSTRUCTION_FILE_NAMED,
    rewritten: lookbehindFreeTest(INSTRUCTION_FILE_NAMED),
    pieces: [
      "CLAUDE.md",
      "claude.local.md",
      "AGENTS.md",
      ".cursorrules",
      "a.instructions.md",
      ".cursor/rules/x.mdc",
      "a/",
      ...EDGES,
    ],
  },
];

for (const { name, asWritten, rewritten, pieces } of REWRITTEN_TESTS) {
  test(`${name} answers as its lookbehind form does`, () => {
    assert.ok(
      asWritten.source.includes("(?<!") && !rewritten.source.includes("(?<"),
      "the rewrite leaves no lookbehind",
    );
    assertSameAnswers(
      (t) => asWritten.test(t),
      (t) => rewritten.test(t),
      [...rewriteCorpus(), ...corpusLines(), ...splices(pieces, 6000, 7)],
    );
  });
}
