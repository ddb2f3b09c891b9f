import { test } from "node:test";
import assert from "node:assert/strict";

import { passesPrefilter, prefilterOf } from "../src/regex-prefilter.js";
import { randomPatterns } from "./support/random-patterns.mjs";

test("the first search of a pattern the web view interprets: a piece every match holds, without lookbehind, repeated group or backreference", () => {
  const cases = [
    // lookbehinds are dropped, whatever they hold
    [/(?<!\d)\d{9}(?!\d)/, /\d{9}(?!\d)/],
    [/\b(?<!\w[.+-]*)[\w.+-]+@[\w-]+\.\w{2,}\b/, /\b[\w.+-]+@[\w-]+\.\w{2,}\b/],
    // a group repeated at least once: its least number of copies, then the piece ends
    [/\b(?:\d[ -]?){3,5}x\b/, /\b(?:\d[ -]?)(?:\d[ -]?)(?:\d[ -]?)/],
    [/a(?:bc){2}d/i, /a(?:bc)(?:bc)d/i],
    // a group that may be absent stays (the web view compiles it); one with a piece cut inside ends it
    [/(?<!x)(?:\+?\d{1,3}-)?\d{3}-\d{4}/, /(?:\+?\d{1,3}-)?\d{3}-\d{4}/],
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
      if (pattern.test(text)) assert.ok(search.test(text), `${pattern} matches ${JSON.stringify(text)}, ${search} does not`);
      else if (!passesPrefilter(pattern, text)) turnedAway++;
    }
  }
  assert.ok(searched > 500 && turnedAway > 500, `${searched} patterns with a first search, ${turnedAway} texts turned away`);
});
