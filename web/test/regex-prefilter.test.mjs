import { test } from "node:test";
import assert from "node:assert/strict";

import { passesPrefilter, prefilterOf, searchFrom, startSearchOf } from "../src/regex-prefilter.js";
import { execFrom } from "../src/regex-restart.js";
import { randomPatterns } from "./support/random-patterns.mjs";

test("the first search of a pattern the web view interprets: a piece every match holds, without lookbehind, repeated group or backreference", () => {
  const cases = [
    // lookbehinds are dropped, whatever they hold
    [/(?<!\d)\d{9}(?!\d)/, /\d{9}(?!\d)/],
    // but one that an open-ended repetition follows ends the piece: read without it, the rest
    // would be searched from every position of a long run ("a+a+a+…")
    [/\b(?<!\w[.+-]*)[\w.+-]+@[\w-]+\.\w{2,}\b/, /[\w.+-]{1}@[\w-]+\.\w{2,}\b/],
    [/\.run\s*\((?<!#[^\n]{0,9}\.run\s*\()[^)]*\bdebug=True/, /\bdebug=True/],
    // a group repeated at least once: its least number of copies, then the piece ends
    [/\b(?:\d[ -]?){3,5}x\b/, /\b(?:\d[ -]?)(?:\d[ -]?)(?:\d[ -]?)/],
    [/a(?:bc){2}d/i, /a(?:bc)(?:bc)d/i],
    // a group that may be absent stays (the web view compiles it); one with a piece cut inside ends it
    [/(?<!x)-(?:\+?\d{1,3}-)?\d{3}-\d{4}/, /-(?:\+?\d{1,3}-)?\d{3}-\d{4}/],
    // what may be absent at a piece's start is left out, and a repetition that then starts it is cut
    // to its least count: a text holds a match of the piece exactly when it holds one of the rest
    [/(?<!x)(?:\+?\d{1,3}-)?\d{3}-\d{4}/, /\d{3}-\d{4}/],
    [/\x60(?=([^\x60]*?\bSELECT\b))\1[^\x60]*\$\{/i, /\$\{/i],
    [/(a)\1\s*[a-z]+=\d/, /[a-z]{1}=\d/],
    [/ab(?:c(?:de)+)?fgh/, /fgh/],
    // a backreference ends the piece; the wider side is kept
    [/(ab)x\1yzv(?<=v)w/, /yzvw/],
    // a negative lookahead stays only with its body exact; a positive one may be widened
    [/(?<=a)bc(?!(?:de)+)fg/, /bcfg/],
    [/(?<=a)bc(?=(?<=c)d)de/, /bc(?=d)de/],
    [/(?<=a)bc(?!(?:de){2})fg/, /bc(?!(?:de)(?:de))fg/],
    // alternatives each give their piece
    [/(?<!a)bcd|e(?:f)+gh/, /bcd|e(?:f)/],
    [/(?<=q)(?:x|yz)\d/u, /(?:x|yz)\d/u],
  ];
  for (const [pattern, expected] of cases) {
    const search = prefilterOf(pattern);
    assert.equal(search && String(search), String(expected), String(pattern));
  }
  // Compiled as they stand, nothing wide enough, or a form the reading leaves alone.
  const none = [/ab(?:c|d)?e*/, /[\w.-]+@x/i, /(?<!a)b/, /(?<!a)(?:b)+/, /a(?:b)+|(?<=c)/, /(?<=x)ab/y, /(?<=x)ab/v];
  for (const pattern of none) assert.equal(prefilterOf(pattern), null, String(pattern));
});

test("whenever a pattern matches a text, its first search does too", () => {
  let searched = 0;
  let turnedAway = 0;
  for (const { pattern, texts } of randomPatterns(6000, 29)) {
    const search = prefilterOf(pattern);
    if (search === null) continue;
    searched++;
    for (const text of texts) {
      if (pattern.test(text))
        assert.ok(search.test(text), `${pattern} matches ${JSON.stringify(text)}, ${search} does not`);
      else if (!passesPrefilter(pattern, text)) turnedAway++;
    }
  }
  assert.ok(
    searched > 500 && turnedAway > 500,
    `${searched} patterns with a first search, ${turnedAway} texts turned away`,
  );
});

test("the start search of an interpreted pattern: each alternative read up to its first cut", () => {
  const cases = [
    [/(?<!\d)\d{9}(?!\d)/, /\d{9}(?!\d)/g],
    [/\bDEBUG\s*=\s*True\b(?<!(?:#|\/\/)[^\n]{0,256}DEBUG\s*=\s*True)x/, /\bDEBUG\s*=\s*True\bx/g],
    // a lookbehind that an open-ended repetition follows ends the start search there
    [/\.run\s*\((?<!#[^\n]{0,9}\.run\s*\()[^)]*\bdebug=True/, /\.run\s*\(/g],
    [/a(?:bc){2}d/i, /a(?:bc)(?:bc)d/gi],
    [/ab(?:c(?:de)+)?fgh/m, /ab/gm],
    [/(ab)x\1yz/, /abx/g],
    [/(?<!a)bcd|e(?:f)+gh/, /bcd|e(?:f)/g],
    // Compiled as it stands, an alternative that starts too narrow, or the u flag.
    [/ab(?:c|d)?e/, null],
    [/(?<!a)b/, null],
    [/(?<!a)bcd|(?<=e)f/, null],
    [/(?<=x)ab/u, null],
  ];
  for (const [pattern, expected] of cases) {
    const starts = startSearchOf(pattern);
    assert.equal(starts && String(starts), expected && String(expected), String(pattern));
  }
});

test("a pattern searched by where its matches start gives what its own search gives, from any position", () => {
  // Match arrays with their index, captures and named groups, as exec returns them.
  const answer = (m) => m && { index: m.index, parts: [...m], groups: m.groups, input: m.input };
  let started = 0;
  for (const { pattern, texts } of randomPatterns(6000, 31)) {
    for (const re of [pattern, new RegExp(pattern.source, pattern.flags + "g")]) {
      for (const text of texts) {
        for (const from of [0, 1, 3, text.length, text.length + 1]) {
          const expected = answer(execFrom(re, text, from));
          assert.deepEqual(
            answer(searchFrom(re, text, from)),
            expected,
            `${re} from ${from} in ${JSON.stringify(text)}`,
          );
          assert.equal(re.lastIndex, 0);
          if (expected && !passesPrefilter(re, text))
            assert.fail(`${re} matches ${JSON.stringify(text)} but its first search turns it away`);
        }
      }
      if (startSearchOf(re) !== null) started++;
    }
  }
  // The rows' own shapes: a lookbehind before a compiled rest, after a compiled head, a counted group.
  const rows = [
    [/(?<!\d)\d{9}(?!\d)/, ["id 123456789.", "1234567890 123456789", "12345678901", "x123456789"]],
    [
      /(?<!\d)(?:\+?\d{1,3}[ .-]?)?\(?\d{2,4}\)?[ .-]?\d{3}[ .-]?\d{4}(?!\d)/g,
      ["call +1 (555) 123-4567 now", "99999555 123 4567", "555.123.45678 and 555 123 4567"],
    ],
    [
      /\bDEBUG\s*=\s*True\b(?<!(?:#|\/\/)[^\n]{0,256}DEBUG\s*=\s*True)/,
      ["# DEBUG = True\nDEBUG=True", "// DEBUG = True"],
    ],
    [/a(?:bc){2}d/gi, ["abcd abcbcd ABCBCD"]],
    // Counted groups the anchored pattern writes out, and ones it leaves (lazy, with a capture).
    [
      /^[ \t]{0,12}(?:#{1,6}[ \t]{1,4})?[^\n:]{0,60}\b(?:api[ _-]?keys|tokens)\b[^\n]{0,40}(?:\n[^\n]{0,8}){1,3}/gim,
      ["## Tokens\na\n0123456789\nb\nc\n  API keys:\n\nx\ny\nz"],
    ],
    [/x(?:a|ab){1,3}(?:c|bc)(?:\d|\.){0,2}\b/g, ["xababc xabc1.2 xaabc xabababc."]],
    [/x(?:a|ab){1,3}?c/g, ["xababc xaabc"]],
    [/x(?:(a)|b){2,3}\1/g, ["xaba xbba xabaa"]],
  ];
  for (const [re, texts] of rows) {
    for (const text of texts) {
      for (let from = 0; from <= text.length + 1; from++)
        assert.deepEqual(
          answer(searchFrom(re, text, from)),
          answer(execFrom(re, text, from)),
          `${re} from ${from} in ${text}`,
        );
    }
  }
  assert.ok(started > 500, `${started} patterns with a start search`);
});
