import { test } from "node:test";
import assert from "node:assert/strict";

import { imageOf, textOf } from "../data/letter-transforms.js";
import { letterTransform } from "../data/normalize.js";
import { generatedTexts, longTexts } from "./support/variant-corpus.mjs";
import { random } from "./support/random-patterns.mjs";

const KINDS = [
  "rot13",
  "caesar-5",
  "leetspeak",
  "leetspeak-il",
  "leetspeak-lil",
  "leetspeak-lli",
  "reverse-chars",
  "reverse-words",
];

// An image is read unit by unit by the variant producer and the engine, and built as a string only
// when a rule reads it: every unit, its whitespace runs and its key must be those of the string.
// The reversals written the plain way, as a check on the module's own.
const byCodePoints = (text) => [...text].reverse().join("");
function byWords(text) {
  const parts = text.split(/(\s+)/);
  const words = parts.filter((_, i) => i % 2 === 0);
  if (words.filter((w) => w !== "").length < 2) return text;
  words.reverse();
  return parts.map((p, i) => (i % 2 === 0 ? words[i / 2] : p)).join("");
}

// rot13 unit by unit: every other unit (a byte-order mark, a lone surrogate) stays as it is.
const ROT13 = (c) =>
  /[a-z]/i.test(c) ? String.fromCharCode((((c.charCodeAt(0) & 31) + 12) % 26) + (c.charCodeAt(0) & 96) + 1) : c;
const byTable = (text, map) => Array.from({ length: text.length }, (_, i) => map(text[i])).join("");

/** The whitespace runs and the number of words, found the plain way. */
function runsByPattern(text) {
  const found = [...text.matchAll(/\s+/g)];
  return {
    starts: Int32Array.from(found, (m) => m.index),
    ends: Int32Array.from(found, (m) => m.index + m[0].length),
    words: text.split(/\s+/).filter((w) => w !== "").length,
  };
}

test("a text read through up to three letter transforms is the string the transforms make", () => {
  const next = random(9);
  const texts = [
    ...generatedTexts(300, 12, 29),
    ...longTexts(20, 31),
    "",
    " ",
    "a",
    "  lead and trail  ",
    "\u{1F600}x\uD800 y\uDC00",
    "\uFEFFbom \uDC00\uD800 two lone",
    "1!! !1 11",
  ];
  for (const text of texts) {
    const kinds = Array.from({ length: 1 + next.int(3) }, () => next.pick(KINDS));
    const image = kinds.reduce((t, kind) => imageOf(kind, t), textOf(text));
    const expected = kinds.reduce((t, kind) => letterTransform(kind)(t), text);
    const what = `${kinds.join(", ")} of ${JSON.stringify(text.slice(0, 80))}`;
    // Units near the ends are read before anything else is laid out: from the end on a fresh image.
    const fresh = kinds.reduce((t, kind) => imageOf(kind, t), textOf(text));
    for (let i = text.length - 1; i >= Math.max(0, text.length - 20); i--)
      assert.equal(fresh.unit(i), expected.charCodeAt(i), `${what} at ${i}`);
    const units = Array.from({ length: image.length }, (_, i) => image.unit(i));
    assert.equal(String.fromCharCode(...units), expected, what);
    assert.equal(image.key(), textOf(expected).key(), what);
    assert.deepEqual(image.histogram(), textOf(expected).histogram(), what);
    assert.deepEqual(image.spaces(), textOf(expected).spaces(), what);
    assert.deepEqual(textOf(expected).spaces(), runsByPattern(expected), what);
    assert.equal(image.value(), expected, what);
    assert.ok(image.equals(textOf(expected)) && (expected === text) === image.equals(textOf(text)), what);
    assert.equal(letterTransform("reverse-chars")(text), byCodePoints(text), what);
    assert.equal(letterTransform("rot13")(text), byTable(text, ROT13), what);
    assert.equal(letterTransform("reverse-words")(text), byWords(text), what);
  }
});
