import { test } from "node:test";
import assert from "node:assert/strict";

import { execFrom, firstMatch } from "../src/regex-restart.js";
import { MAX_PATTERN_LEN, globalMatches, redosReason, safeRegex, unboundedQuantifiers } from "../src/safe-regex.js";

test("redosReason refuses the catastrophic shapes and accepts plain ones", () => {
  const cases = [
    ["(a|a)+", "ambiguous-alternation"],
    ["([a-z]|x)+", "ambiguous-alternation"],
    ["(?:Foo|far)*", "ambiguous-alternation"], // first letters equal without case
    ["(a|)+", "ambiguous-alternation"], // empty branch
    ["(?=a|b)+", "ambiguous-alternation"], // a lookaround group
    ["(a.|b)+", "ambiguous-alternation"],
    ["(ab|a) +", "ambiguous-alternation"], // whitespace before the quantifier
    ["(ab|a){3,}", "ambiguous-alternation"],
    ["(foo|bar)+", ""],
    ["(foo|bar){2,}", ""],
    ["(a|a){2}", ""], // bounded repetition is never ambiguous
    [".*.*=", "multiple-unbounded-quantifiers"],
    ["(a+)+", "multiple-unbounded-quantifiers"],
    ["(a*)*", "multiple-unbounded-quantifiers"],
    ["a+*", "multiple-unbounded-quantifiers"],
    ["a+?b+?", "multiple-unbounded-quantifiers"], // lazy forms count too
    ["a{2, }b*", "multiple-unbounded-quantifiers"], // open-ended count with a space
    ["[*+]{3}x", ""],
    ["\\*\\+a*", ""],
    ["a{2,5}b{3}c*", ""],
    ["a?b?c?", ""],
    ["", "empty"],
    [undefined, "empty"],
    [42, "empty"],
    ["a".repeat(MAX_PATTERN_LEN + 1), "too-long"],
    ["a".repeat(MAX_PATTERN_LEN), ""],
    ["(a|a)+" + "x".repeat(MAX_PATTERN_LEN), "too-long"], // length is tested first
  ];
  for (const [src, reason] of cases) assert.equal(redosReason(src), reason, String(src).slice(0, 40));
});

test("unboundedQuantifiers walks escapes, classes and braces as written", () => {
  const cases = [
    ["a+b*c", 2],
    ["[a+*]x", 0], // inside a class nothing counts
    ["[\\]+]x+", 1], // an escaped "]" does not close the class
    ["\\++", 1], // the escaped "+" is a literal; the second one counts
    ["a{3,}", 1],
    ["a{3, \t}", 1],
    ["a{3}b{1,4}", 0],
    ["a{x+}b", 0], // the walk continues after the "}", whatever lay between
    ["a{+", 1], // a "{" with no later "}" counts nothing, the walk goes on
    ["\\d+(?:\\.\\d+)?", 2],
  ];
  for (const [src, n] of cases) assert.equal(unboundedQuantifiers(src), n, src);
});

test("safeRegex compiles accepted sources with the given flags and drops the rest", () => {
  assert.ok(safeRegex("secret").test("SECRET"), "flags default to i");
  assert.equal(safeRegex("secret", "").test("SECRET"), false, "an empty flags text is case-sensitive");
  for (const [src, flags] of [
    ["(", "i"],
    ["*a", "i"],
    ["a", "ii"],
    ["a", "q"],
    ["(a|a)+", "i"],
  ]) {
    assert.equal(safeRegex(src, flags), null, `${src} /${flags}`);
  }
});

test("globalMatches visits every occurrence, stepping past empty matches", () => {
  const visit = (re, text) => [...globalMatches(re, text)].map((m) => [m[0], m.index]);
  assert.deepEqual(visit(/a*/g, "aaa"), [
    ["aaa", 0],
    ["", 3],
  ]);
  assert.deepEqual(visit(/x?/g, "ab"), [
    ["", 0],
    ["", 1],
    ["", 2],
  ]);
  assert.deepEqual(visit(/b/g, "abcb"), [
    ["b", 1],
    ["b", 3],
  ]);
  assert.deepEqual(visit(/b/, "abcb"), [["b", 1]], "without the global flag: the first match only");
});

test("a shared global or sticky pattern starts at position 0 on every search", () => {
  const sticky = /ab/y;
  const global = /ab/g;
  for (let round = 0; round < 3; round++) {
    assert.equal(firstMatch(global, "xab ab")?.index, 1);
    assert.equal(firstMatch(sticky, "ab ab")?.index, 0);
    assert.equal(firstMatch(sticky, "xab"), null, "sticky is anchored at the start");
  }
  assert.equal(execFrom(global, "ab ab", 1).index, 3);
  assert.equal(global.lastIndex, 0, "the search position is left at the start");
  global.lastIndex = 4;
  assert.equal(firstMatch(global, "ab ab").index, 0, "a position left by someone else is ignored");
});
