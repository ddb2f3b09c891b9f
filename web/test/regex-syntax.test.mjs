// The reader of a pattern's source that the engine's analyses share: the tree it gives, the
// places of its nodes in the source, and what it does not take on.
import { test } from "node:test";
import assert from "node:assert/strict";

import { UnsupportedPattern, parsePattern } from "../src/regex-syntax.js";
import { randomPatterns } from "./support/random-patterns.mjs";

// A compact form of a tree: each term by its type and what tells it apart.
function shape(alternatives, src) {
  const term = (node) => {
    switch (node.type) {
      case "char":
        return JSON.stringify(node.char);
      case "class":
        return `[${node.negated ? "^" : ""}${node.members.map(({ first, last }) => (first === last ? (first ?? "set") : `${first ?? "set"}-${last ?? "set"}`)).join(",")}]`;
      case "group":
        return `${node.kind}${node.negated ? "!" : ""}(${shape(node.alternatives, src)})`;
      case "quantified":
        return `${term(node.body)}{${node.min},${node.max}${node.lazy ? ",lazy" : ""}}`;
      case "assertion":
        return node.kind;
      default:
        return `${node.type}:${src.slice(node.start, node.end)}`;
    }
  };
  return alternatives.map((terms) => terms.map(term).join(" ")).join(" | ");
}

test("the tree of a pattern: characters, escapes, classes, groups, quantifiers", () => {
  const rows = [
    [/ab|c/, "", '"a" "b" | "c"'],
    [/^a\.\x41\u0062\n\cJ\0$/, "", '^ "a" "." "A" "b" "\\n" "\\n" "\\u0000" $'],
    [/\bx\B/, "", '\\b "x" \\B'],
    [/.\d\S/, "", "dot:. set:\\d set:\\S"],
    [/[^a-c\w-]/, "", "[^a-c,set,-]"],
    [/[\b\-\x41]/, "", "[\b,-,A]"],
    [/a*?b+c?d{2}e{1,}f{0,3}/, "", '"a"{0,Infinity,lazy} "b"{1,Infinity} "c"{0,1} "d"{2,2} "e"{1,Infinity} "f"{0,3}'],
    [/(a)(?:b)(?<n>c)\1\k<n>/, "", 'capture("a") group("b") capture("c") backreference:\\1 backreference:\\k<n>'],
    [/(?=a)(?!b)(?<=c)(?<!d)/, "", 'lookahead("a") lookahead!("b") lookbehind("c") lookbehind!("d")'],
    [/a{,2}b{/, "", '"a" "{" "," "2" "}" "b" "{"'],
    [/\8/, "", "legacyOctal:\\8"],
    [/\k<x>/, "", '"k" "<" "x" ">"'],
    [/\u{1F600}\uD83D\uDE00\p{L}/u, "u", '"😀" "😀" set:\\p{L}'],
    [/😀+/, "", '"\\ud83d" "\\ude00"{1,Infinity}'],
    [/😀+/u, "u", '"😀"{1,Infinity}'],
  ];
  for (const [pattern, flags, expected] of rows) {
    assert.equal(pattern.flags, flags);
    const { alternatives } = parsePattern(pattern.source, pattern.flags);
    assert.equal(shape(alternatives, pattern.source), expected, String(pattern));
  }
});

test("what the reader does not take on throws UnsupportedPattern", () => {
  // Pattern modifiers (newer than some engines), legacy octal escapes, a control escape without
  // its letter, and sources no engine accepts.
  const sources = ["(?i:a)", "[\\1]", "\\01", "\\c1", "[\\c_]", "(a", "a)", "*", "[a", "\\"];
  for (const source of sources) assert.throws(() => parsePattern(source), UnsupportedPattern, source);
  assert.throws(() => parsePattern("\\u{", "u"), UnsupportedPattern, "an unclosed code point escape");
});

test("the terms of every alternative cover the source, and a group's body lies inside it", () => {
  let groups = 0;
  const covers = (alternatives, from, to, src) => {
    let at = from;
    alternatives.forEach((terms, k) => {
      if (k > 0) {
        assert.equal(src[at], "|");
        at += 1;
      }
      for (const node of terms) {
        assert.equal(node.start, at, src);
        const body = node.type === "quantified" ? node.body : node;
        if (body.type === "group") {
          groups++;
          covers(body.alternatives, body.bodyStart, body.bodyEnd, src);
          assert.equal(src[body.bodyEnd], ")", src);
        }
        at = node.end;
      }
    });
    assert.equal(at, to, src);
  };
  for (const { pattern } of randomPatterns(3000, 41)) {
    let tree;
    try {
      tree = parsePattern(pattern.source, pattern.flags);
    } catch (error) {
      if (error instanceof UnsupportedPattern) continue;
      throw error;
    }
    covers(tree.alternatives, 0, pattern.source.length, pattern.source);
  }
  assert.ok(groups > 3000, `${groups} groups read`);
});
