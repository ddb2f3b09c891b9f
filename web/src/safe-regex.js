// The one gate for regular expressions that arrive as data or run occurrence by occurrence.
//
// It is a cheap syntactic test on the source text, not an analysis of the automaton: it refuses
// the shapes known for catastrophic backtracking (a repeated group of overlapping alternatives,
// more than one open-ended repetition). A refused pattern is simply not used; nothing is reported.

import { execFrom } from "./regex-restart.js";

/** Longest accepted source text, in UTF-16 code units. */
export const MAX_PATTERN_LEN = 400;

const OPEN_ENDED_COUNT = /^\{\d+,\s*\}$/;

// A group "(" or "(?:" whose body holds no parenthesis, repeated by "+", "*" or "{n,}".
const QUANTIFIED_GROUP = /\((?:\?:)?([^()]*)\)\s*(?:[+*]|\{\d+,\s*\})/g;

// Characters that make a branch more than a plain literal.
const NON_LITERAL = /[\\^$.|?*+{}[\]]/;

/** The number of unbounded quantifiers ("+", "*", "{n,}") outside character classes. */
export function unboundedQuantifiers(src) {
  const text = String(src);
  const lastClose = text.lastIndexOf("}");
  let count = 0;
  let inClass = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\\") {
      i++;
    } else if (inClass) {
      if (c === "]") inClass = false;
    } else if (c === "[") {
      inClass = true;
    } else if (c === "+" || c === "*") {
      count++;
    } else if (c === "{" && i < lastClose) {
      const close = text.indexOf("}", i + 1);
      if (OPEN_ENDED_COUNT.test(text.slice(i, close + 1))) count++;
      i = close;
    }
  }
  return count;
}

function firstCharFolded(branch) {
  return String.fromCodePoint(branch.codePointAt(0)).toLowerCase();
}

function ambiguousBody(body) {
  const branches = body.split("|");
  if (branches.length < 2) return false;
  const starts = new Set();
  for (const branch of branches) {
    if (branch === "" || NON_LITERAL.test(branch)) return true;
    const first = firstCharFolded(branch);
    if (starts.has(first)) return true;
    starts.add(first);
  }
  return false;
}

/** True for a repeated group whose alternatives can overlap ("(a|a)+", "([a-z]|x)+", "(a|)*"). */
export function ambiguousQuantifiedAlternation(src) {
  for (const m of String(src).matchAll(QUANTIFIED_GROUP)) {
    if (ambiguousBody(m[1])) return true;
  }
  return false;
}

/**
 * Why a pattern source is refused: "empty", "too-long", "ambiguous-alternation" or
 * "multiple-unbounded-quantifiers", tested in that order; the empty string when it is acceptable.
 */
export function redosReason(src) {
  if (typeof src !== "string" || src === "") return "empty";
  if (src.length > MAX_PATTERN_LEN) return "too-long";
  if (ambiguousQuantifiedAlternation(src)) return "ambiguous-alternation";
  if (unboundedQuantifiers(src) > 1) return "multiple-unbounded-quantifiers";
  return "";
}

/**
 * The compiled expression, or null when the guard refuses the source or it does not compile with
 * these flags. Flags default to "i"; pass "" for case-sensitive matching.
 */
export function safeRegex(src, flags = "i") {
  if (redosReason(src) !== "") return null;
  try {
    return new RegExp(src, flags);
  } catch {
    return null;
  }
}

/**
 * Every match of `re` in `text`, left to right: each search continues at the end of the previous
 * match, one code unit further after an empty match. The search always begins at position 0. An
 * expression without the global or sticky flag cannot be searched from a position, so it yields
 * its first match only. `search` is `execFrom` or a search that gives what it gives.
 */
export function* globalMatches(re, text, search = execFrom) {
  const positional = re.global || re.sticky;
  let at = 0;
  while (at <= text.length) {
    const m = search(re, text, at);
    if (!m) return;
    yield m;
    if (!positional) return;
    at = m.index + m[0].length + (m[0] === "" ? 1 : 0);
  }
}
