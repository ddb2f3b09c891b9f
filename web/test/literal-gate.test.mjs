import { test } from "node:test";
import assert from "node:assert/strict";

import { CLIPBOARD_TO_SINK } from "../data/clipboard-read.js";
import { wordsReversedRanges } from "../data/letter-transforms.js";
import { letterTransform } from "../data/normalize.js";
import {
  PresenceTable,
  chainOf,
  fitsPosition,
  mayMatch,
  mayMatchThrough,
  requirementOf,
  symbolsOf,
  wordsKept,
  WHOLE_WORD_SEARCH_MIN,
} from "../src/literal-gate.js";
import { requiredLiterals } from "../src/regex-literals.js";
import { matchesOf, random, randomPatterns } from "./support/random-patterns.mjs";

test("the words a pattern's matches need, read off its source", () => {
  const cases = [
    [/ignore all/, [["ignore all"]]],
    [/IGNORE\x20previous/i, [["ignore previous"]]],
    [
      /\b(?:ignore|disregard)\s+(?:previous|prior)\b/i,
      [
        ["\uFFFEignore", "\uFFFEdisregard"],
        ["prior\uFFFE", "previous\uFFFE"],
      ],
    ],
    [/[sr]k_(?:live|test)_[A-Za-z0-9]{16,}/, [["sk_live_", "sk_test_", "rk_live_", "rk_test_"]]],
    [/\bn(?:c|cat)\b[^\n]{0,40}\s-e/, [["\uFFFEnc\uFFFE", "\uFFFEncat\uFFFE"], ["-e"]]], // whole words: no word character beside them
    [/a\b-/, [["a-"]]], // a boundary between two known characters says nothing more
    [/colou?r/, [["color", "colour"]]],
    [/ab+c/, [["ab"], ["c"]]],
    [/(?:ab){2}x/, [["ababx"]]],
    [/x(?=secret)y/, [["xy"]]], // the lookahead's text need not lie in the match
    [/(?<![\w-])crontab\s+-e/, [["crontab"], ["-e"]]],
    [/x\by/, [["xy"]]],
    [/([a-z]{3})-\1/, [["-"]]],
    [/\x41\u0042\cJ\//, [["ab\n/"]]],
    [/a{x/, [["a{x"]]], // a brace that opens no quantifier is a character
    [/😀?z/u, [["z"]]], // in Unicode mode the pair is one character, made optional whole
    [/😀?z/, [["\uD83Dz", "😀z"]]], // otherwise only its second half is
    [
      // Branches with clauses: a clause of each joined, for several choices of them.
      /(?:call|run)\s\w+_\w+|(?:with|via)\s\w+\stool/,
      [
        ["call", "run", "tool"],
        ["call", "run", "via", "with"],
        ["_", "tool"],
        ["_", "via", "with"],
      ],
    ],
  ];
  for (const [pattern, expected] of cases) {
    const sorted = (cnf) => cnf && cnf.map((c) => [...c].sort()).sort((a, b) => a.join().localeCompare(b.join()));
    assert.deepEqual(sorted(requiredLiterals(pattern)), sorted(expected), String(pattern));
  }
  // Nothing fixed, or a form the reading does not take on (the v flag, a legacy octal escape).
  const nothing = [/[\s\S]/, /^[\s\S]{60000}/, /\d+/, /a|\d/, /(?:abc)?/, /\w+/, /(?<=x)/, /[^ab]c?/, /ab/v, /\10/];
  for (const pattern of nothing) assert.equal(requiredLiterals(pattern), null, String(pattern));
});

// The two properties the engine's gating rests on: a pattern's requirement holds in every match,
// and the presence table of a text holds every word a match in it needs.
const CORPUS = randomPatterns(2500, 17);

test("every text a random pattern matches holds a word of every clause of its requirement", () => {
  // A word's positions may offer several symbols (the not-word choice beside a word boundary).
  const contains = (haystack, sets) => {
    for (let i = 0; i + sets.length <= haystack.length; i++)
      if (sets.every((set, j) => fitsPosition(haystack[i + j], set))) return true;
    return false;
  };
  let checked = 0;
  for (const { pattern, texts } of CORPUS) {
    const requirement = requirementOf(pattern);
    if (requirement === null) continue;
    for (const text of texts) {
      for (const m of matchesOf(pattern, text)) {
        checked++;
        // The match's words lie in it; a not-word choice may be the character just outside it.
        const at = text.indexOf(m);
        const around = symbolsOf(text.slice(0, at), true)
          .slice(-2)
          .concat(symbolsOf(m), symbolsOf(text.slice(at + m.length), true).slice(0, 2));
        for (const clause of requirement) {
          assert.ok(
            clause.some((w) => contains(around, w.sets)),
            `${pattern} on ${JSON.stringify(m)} in ${JSON.stringify(text)}: ${clause.map((w) => w.word)}`,
          );
        }
      }
    }
  }
  assert.ok(checked > 3000, `${checked} matches checked`);
});

test("the table of a text admits every pattern that matches it", () => {
  const table = new PresenceTable();
  let matched = 0;
  let refused = 0;
  for (const { pattern, texts } of CORPUS) {
    for (const text of texts) {
      const admits = mayMatch(requirementOf(pattern), table.read(text));
      if (pattern.test(text)) {
        matched++;
        assert.ok(admits, `${pattern} matches ${JSON.stringify(text)}`);
      } else if (!admits) refused++;
    }
  }
  assert.ok(matched > 3000 && refused > 1000, `${matched} matched, ${refused} turned away`);
  // Beside a boundary: the long s and the Kelvin sign are no word characters to these patterns,
  // the edge of the text stands beside its first and last character.
  const cases = [
    [/\bk/, "\u017Fk"],
    [/s\b/i, "s\u212A"],
    [/\bnc\b/, "nc"],
    [/\bnc\b/, "x nc."],
    [/\bnc\b/iu, "NC"],
    [/sks/iu, "\u017F\u212AS"],
    [/\u017F\u212A/iu, "sK"],
    [/x\b/u, "x\u017F"],
  ];
  for (const [pattern, text] of cases) {
    assert.ok(
      pattern.test(text) && mayMatch(requirementOf(pattern), table.read(text)),
      `${pattern} on ${JSON.stringify(text)}`,
    );
  }
  assert.equal(mayMatch(requirementOf(/\bnc\b/), table.read("once since")), false, "inside words");
});

test("a variant made by letter transforms is judged through its chain from the text's own table", () => {
  const next = random(5);
  const kinds = [
    "rot13",
    "leetspeak",
    "reverse-chars",
    "reverse-words",
    "caesar-3",
    "caesar-25",
    "leetspeak-il",
    "leetspeak-lil",
    "leetspeak-ll",
  ];
  const pieces = [
    "1gn0r3",
    "ignore",
    "vtaber",
    "erongi",
    "h3ll0 w0rld",
    "all previous",
    "!!",
    "|",
    "@",
    "$",
    " ",
    "  ",
    "\n",
    "SySteM",
    "\u017F",
    "\u212A",
    "\u00E9",
    "\u{1F600}",
  ];
  const patterns = [
    /ignore\s+all/i,
    /erongi/,
    /vtaber/i,
    /\bhello\b/,
    /previous all/,
    /llama/i,
    /[a-z]{3}ignore/i,
    /sys(?:tem)?/i,
    /i l/,
    /\u017F/iu,
    /k/iu,
    ...CORPUS.slice(0, 300).map((c) => c.pattern),
  ];
  const table = new PresenceTable();
  const wordsReversed = new PresenceTable();
  const spliced = new PresenceTable();
  const setIn = (t, cells) => Buffer.from(cells.map((v) => (v === t.mark ? 1 : 0)));
  const sameContents = (a, b) =>
    Buffer.from(a.tri.buffer).equals(Buffer.from(b.tri.buffer)) &&
    setIn(a, a.bi).equals(setIn(b, b.bi)) &&
    setIn(a, a.uni).equals(setIn(b, b.uni));
  let matched = 0;
  // Long texts are also looked in for a word whose windows are all present: padded, half of them.
  const padding = " " + "~".repeat(WHOLE_WORD_SEARCH_MIN);
  for (let i = 0; i < 400; i++) {
    const short = Array.from({ length: 2 + next.int(8) }, () => next.pick(pieces)).join(next.pick(["", " ", "\t"]));
    const text = i % 2 === 0 ? short : next.pick([short + padding, padding + short]);
    const chainKinds = Array.from({ length: 1 + next.int(3) }, () => next.pick(kinds));
    const variant = chainKinds.reduce((t, k) => letterTransform(k)(t), text);
    const chain = chainOf(chainKinds);
    table.read(text);
    // A chain that moves words is also judged, exactly, from the table of the text with its words
    // reversed, read without that text being made.
    wordsReversed.read(letterTransform("reverse-words")(text));
    assert.ok(sameContents(spliced.read(text, wordsReversedRanges(text)), wordsReversed), JSON.stringify(text));
    for (const pattern of patterns) {
      if (!pattern.test(variant)) continue;
      matched++;
      assert.ok(
        mayMatchThrough(requirementOf(pattern), chain, table),
        `${pattern} on ${chainKinds.join(", ")} of ${JSON.stringify(text)}`,
      );
      if (chain.moved)
        assert.ok(
          mayMatchThrough(requirementOf(pattern), wordsKept(chain), wordsReversed),
          `${pattern} on ${chainKinds.join(", ")} of ${JSON.stringify(text)}, words reversed`,
        );
    }
  }
  assert.ok(matched > 300, `${matched} variant matches`);
  // The pieces of a phrase each occur, but not the phrase: only the exact judgement turns it away.
  const phrase = requirementOf(/you are a model/);
  const text = "a model you are";
  const moved = chainOf(["reverse-words"]);
  assert.equal(mayMatchThrough(phrase, moved, table.read(text)), true);
  assert.equal(
    mayMatchThrough(phrase, wordsKept(moved), wordsReversed.read(letterTransform("reverse-words")(text))),
    false,
  );
  assert.equal(
    mayMatchThrough(phrase, wordsKept(moved), wordsReversed.read(letterTransform("reverse-words")("model a are you"))),
    true,
  );
  assert.equal(chainOf(["rot13", "caesar-13"]).key, chainOf([]).key, "shifts add up");
  assert.equal(chainOf(["reverse-chars", "rot13", "reverse-chars"]).key, chainOf(["rot13"]).key, "reversals cancel");
});

test("through a chain, a word whose windows are all present is looked for whole in a long text", () => {
  // [pattern, chain, text]: the image matches, so the text must be admitted; runs of whitespace,
  // the text's edges, case, punctuation a class must escape, reversals and moved words. PAD makes
  // the text long enough to be looked in.
  const PAD = "~".repeat(WHOLE_WORD_SEARCH_MIN);
  const admitted = [
    [/ignore  all/, ["rot13"], `vtaber  nyy ${PAD}`],
    [/ignore\t \nall/, ["rot13"], `${PAD} vtaber\t \nnyy`],
    [/\bsystem\b/i, ["leetspeak"], `5Y5t3m ${PAD}`],
    [/\bsystem\b/i, ["leetspeak"], `${PAD} 5Y5t3m`],
    [/\bai:/i, ["leetspeak"], `10:41:23 ${PAD}`],
    [/\bthese\b/i, ["reverse-chars"], `x.ESEHT  ${PAD}`],
    [/\bneed\b to/, ["reverse-words"], `to \t\nneed ${PAD}`],
    [/a b/, ["leetspeak", "reverse-chars"], `8 4 ${PAD}`],
    [/\[x\]-\^\\\$/, ["rot13"], `[k]-^\\$ ${PAD}`],
    [/\u017Fk\u00E9/iu, ["caesar-3"], `ph\u00C9 ${PAD}`],
  ];
  const table = new PresenceTable();
  for (const [pattern, kinds, text] of admitted) {
    const image = kinds.reduce((t, k) => letterTransform(k)(t), text);
    assert.ok(pattern.test(image), `${pattern} matches the image`);
    assert.ok(mayMatchThrough(requirementOf(pattern), chainOf(kinds), table.read(text)), `${pattern} through ${kinds}`);
  }
  // Every window of each word is present, the words are not: turned away from a long text, let
  // through from a short one or from a table read through ranges (it has no text to look in).
  const turnedAway = [
    [/\bthese\b/i, ["leetspeak"], "the hes ese"],
    [/\bai:/i, ["leetspeak"], "b41: 41"],
    [/\bneed\b/, ["reverse-words"], "nee eed"],
  ];
  for (const [pattern, kinds, text] of turnedAway) {
    const long = `${text} ${PAD}`;
    const judged = (t) => mayMatchThrough(requirementOf(pattern), chainOf(kinds), t);
    assert.equal(judged(table.read(long)), false, `${pattern}`);
    assert.equal(judged(table.read(text)), true, `${pattern}, short`);
    assert.equal(judged(new PresenceTable().read(long, [0, long.length])), true, `${pattern}, ranges`);
  }
});

test("an alternation's choices leave room for the pattern's other clauses", () => {
  // Reads of the clipboard with no sink for them: every read-to-sink pattern needs a sink's
  // name, a clause that the many choices of the read forms' alternation must not push out.
  const reads = "pbpaste xsel -b osascript the clipboard gcb | tee ".repeat(200);
  const table = new PresenceTable().read(reads);
  for (const pattern of CLIPBOARD_TO_SINK)
    assert.equal(mayMatch(requirementOf(pattern), table), false, pattern.source.slice(0, 60));
});
