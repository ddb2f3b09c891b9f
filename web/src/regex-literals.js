// The literal words that every match of a regular expression must contain.
//
// The detection engine runs a rule only when the text holds words that the rule's patterns cannot
// match without. The words are read off each pattern's source, so no rule has to declare them,
// and the reading must be sound: a word that is not truly necessary would make the engine skip a
// rule that would have fired. So the analysis is conservative throughout:
//
// - A pattern's requirement is a list of clauses, all of which every match satisfies; a clause
//   is a list of words, one of which every match contains. Words are compared without case, so a
//   requirement holds for the pattern with or without the i flag.
// - A literal character is a word of one character; a sequence joins words (every combination,
//   while there are few); an alternation offers the words of each branch (for branches with
//   clauses, a clause of each branch joined, for a few choices of those clauses); a small
//   character class offers each of its characters.
// - Anything that can match without a fixed character contributes nothing: ".", "\d", "\w",
//   "\s", "\p{…}", negated or large classes, a backreference, an optional or starred part, a
//   lookaround (its text need not lie inside the match). An alternation one of whose branches
//   requires nothing requires nothing.
// - A construct the parser does not fully understand (the v flag, pattern modifiers, a legacy
//   octal escape) makes the whole pattern "requires nothing", so its rule always runs.
//
// - A word boundary ("\b") beside a word character of a word says that the text's character on its
//   other side is no word character, or that the text ends there: the word then carries
//   NOT_WORD at that end, which the gate reads as a choice of every such character and the edge.
//
// The result is null when a pattern requires nothing. The pattern's source is read by
// regex-syntax.js; what a requirement is, is worked out here.

import { UnsupportedPattern, parsePattern } from "./regex-syntax.js";

/** Strings an exact set holds before it is kept as a clause instead of being combined further. */
const EXACT_MAX = 16;
/** Characters a class may hold (after case folding) to count as a choice of one-character words. */
const CLASS_MAX = 8;
/** Copies of a repeated part that are spelled out; the rest of a longer repetition counts as anything. */
const REPEAT_MAX = 4;
/**
 * Clauses kept per pattern: the most selective ones. Room for an alternation's choices (up to
 * CHOICES_MAX) besides the pattern's other clauses, which those would otherwise push out: the
 * sink that a clipboard read must be sent to is a clause of its own, seldom as long a word as a
 * read's names.
 */
const CLAUSES_MAX = 24;

/** In a required word: a character that is no word character, or the edge of the text. */
export const NOT_WORD = "\uFFFE";
// A word boundary while the words are put together; resolved into NOT_WORD or nothing at the end.
const BOUNDARY = "\uFFFF";
const BOUNDARY_PART = Object.freeze({ exact: Object.freeze([BOUNDARY]), cnf: null });

// An analysed part: `exact` lists every string it can match (folded), or it is null and `cnf`
// holds the clauses every match of it satisfies.
const EMPTY = Object.freeze({ exact: Object.freeze([""]), cnf: null });
const ANYTHING = Object.freeze({ exact: null, cnf: Object.freeze([]) });

const exactOf = (strings) => ({ exact: strings, cnf: null });

/** Case folding for comparison: ASCII letters to lower case, every other character as it is. */
export function foldCase(s) {
  return s.replace(/[A-Z]+/g, (m) => m.toLowerCase());
}

function unique(list) {
  return [...new Set(list)];
}

/** A clause without the words that contain another of its words (those add nothing). */
function simplifyClause(words) {
  const sorted = unique(words).sort((a, b) => a.length - b.length);
  const kept = [];
  for (const w of sorted) if (!kept.some((k) => w.includes(k))) kept.push(w);
  return kept;
}

/** The clauses of a part; an exact part that can be empty requires nothing. */
function cnfOf(part) {
  if (part.exact === null) return part.cnf;
  return part.exact.includes("") ? [] : [simplifyClause(part.exact)];
}

/** How selective a clause is: its shortest word's length, then fewer words. Higher is better. */
function clauseScore(clause) {
  return Math.min(...clause.map((w) => w.length)) * 1000 - clause.length;
}

function sequence(parts) {
  const cnf = [];
  let current = [""];
  let exact = true;
  const flush = () => {
    if (!current.includes("")) cnf.push(simplifyClause(current));
    current = [""];
  };
  for (const part of parts) {
    if (part.exact === null) {
      exact = false;
      flush();
      cnf.push(...part.cnf);
      continue;
    }
    if (current.length * part.exact.length <= EXACT_MAX) {
      current = unique(current.flatMap((a) => part.exact.map((b) => a + b)));
    } else {
      exact = false;
      flush();
      current = part.exact;
    }
  }
  if (exact) return exactOf(current);
  flush();
  return { exact: null, cnf };
}

function alternation(parts) {
  if (parts.length === 1) return parts[0];
  if (parts.every((p) => p.exact !== null)) {
    const all = unique(parts.flatMap((p) => p.exact));
    if (all.length <= EXACT_MAX) return exactOf(all);
    return all.includes("") ? ANYTHING : { exact: null, cnf: [simplifyClause(all)] };
  }
  // (A1 and A2 …) or (B1 and B2 …) implies (Ai or Bj) for every choice of i and j.
  const cnfs = parts.map(cnfOf);
  if (cnfs.some((c) => c.length === 0)) return ANYTHING;
  return { exact: null, cnf: choicesOf(cnfs).map(simplifyClause) };
}

/** Clauses an alternation makes at most: more only cost the gate lookups. */
const CHOICES_MAX = 16;

/**
 * The unions of one clause of each branch, from as many of each branch's most selective clauses
 * as keep them within CHOICES_MAX (at least its best one). Several unions turn away what one
 * alone lets through: "(call|run)\s\w+_\w+|(with|via)\s\w+\stool" needs one of "call", "run"
 * and "tool", and also one of "call", "run", "with" and "via", which a text of tool names and
 * the leetspeak of digits seldom holds.
 */
function choicesOf(cnfs) {
  const ranked = cnfs.map((cnf) => [...cnf].sort((a, b) => clauseScore(b) - clauseScore(a)));
  const count = (k) => ranked.reduce((n, cnf) => n * Math.min(cnf.length, k), 1);
  let kept = 1;
  while (count(kept + 1) > count(kept) && count(kept + 1) <= CHOICES_MAX) kept++;
  let choices = [[]];
  for (const cnf of ranked)
    choices = choices.flatMap((choice) => cnf.slice(0, kept).map((clause) => choice.concat(clause)));
  return choices;
}

/** The parts a repetition stands for, spliced into the enclosing sequence. */
function repetition(part, min, max) {
  if (max === 0) return [EMPTY];
  if (min === 0) {
    if (max === 1 && part.exact !== null) return [exactOf(unique(["", ...part.exact]))];
    return [ANYTHING];
  }
  const copies = Math.min(min, REPEAT_MAX);
  const out = Array(copies).fill(part);
  if (max > copies) out.push(ANYTHING);
  return out;
}

// The part of one term, spliced into the enclosing sequence (a repetition stands for several).
function termParts(node) {
  if (node.type === "assertion") return [node.kind === "\\b" ? BOUNDARY_PART : EMPTY];
  if (node.type === "quantified") return repetition(atomPart(node.body), node.min, node.max);
  return [atomPart(node)];
}

function atomPart(node) {
  switch (node.type) {
    case "char":
      return exactOf([literal(node.char)]);
    case "class":
      return classPart(node);
    case "group": {
      // A lookaround's text need not lie inside the match; its body is still read whole.
      const inner = disjunctionPart(node.alternatives);
      return node.kind === "lookahead" || node.kind === "lookbehind" ? EMPTY : inner;
    }
    case "legacyOctal":
      throw new UnsupportedPattern();
    default:
      // ".", a set, a backreference (whatever its group matched, possibly nothing)
      return ANYTHING;
  }
}

function disjunctionPart(alternatives) {
  return alternation(alternatives.map(alternativePart));
}

function alternativePart(terms) {
  const parts = [];
  for (const node of terms) parts.push(...termParts(node));
  return sequence(parts);
}

function classPart({ negated, members }) {
  const folded = new Set();
  let wide = negated;
  for (const { first, last } of members) {
    // A set, or a set beside "-" (the three of them): more than a few characters.
    if (first === null || last === null) {
      wide = true;
      continue;
    }
    const [from, to] = [first.codePointAt(0), last.codePointAt(0)];
    if (to - from >= CLASS_MAX * 2) wide = true;
    else for (let cp = from; cp <= to; cp++) folded.add(foldCase(String.fromCodePoint(cp)));
  }
  if (wide || folded.size === 0 || folded.size > CLASS_MAX) return ANYTHING;
  return exactOf([...folded]);
}

/** A pattern character as part of a word; the two markers cannot be pattern characters. */
function literal(ch) {
  if (ch === NOT_WORD || ch === BOUNDARY) throw new UnsupportedPattern();
  return foldCase(ch);
}

/**
 * Whether a character of a word is a word character (\w) for a pattern with these flags: with
 * both i and u, the long s and the Kelvin sign are, as they fold to "s" and "k".
 */
function wordCharacter(ch, flags) {
  return /\w/.test(ch) || (flags.includes("i") && flags.includes("u") && (ch === "\u017F" || ch === "\u212A"));
}

/**
 * A word with its boundary marks resolved: one at an end beside a word character becomes
 * NOT_WORD there (the text's character past that end is none, or the text ends); every other
 * says nothing the word's own characters do not.
 */
function resolveBoundaries(word, flags) {
  let out = "";
  for (let k = 0; k < word.length; k++) {
    if (word[k] !== BOUNDARY) {
      out += word[k];
      continue;
    }
    const atStart = out === "";
    const atEnd = word.slice(k + 1).replaceAll(BOUNDARY, "") === "";
    if (atStart && !atEnd && wordCharacter(word[k + 1] === BOUNDARY ? "" : word[k + 1], flags)) out += NOT_WORD;
    else if (atEnd && !atStart && wordCharacter(out[out.length - 1], flags)) out += NOT_WORD;
  }
  return out;
}

/** The clauses with boundaries resolved; a clause with a word that says nothing is dropped. */
function resolvedCnf(cnf, flags) {
  const resolved = [];
  for (const clause of cnf) {
    const words = clause.map((w) => resolveBoundaries(w, flags));
    if (words.some((w) => w === "" || w === NOT_WORD || w === NOT_WORD + NOT_WORD)) continue;
    resolved.push(simplifyClause(words));
  }
  return resolved;
}

/**
 * The requirement of one regular expression: a list of clauses, each a list of folded words,
 * such that every match contains a word of every clause; null when a match needs no fixed word
 * (or the pattern uses something this reading does not understand). Words are folded with
 * `foldCase` and may begin or end with NOT_WORD.
 */
export function requiredLiterals(pattern) {
  if (!(pattern instanceof RegExp)) return null;
  if (pattern.flags.includes("v")) return null;
  let cnf;
  try {
    cnf = cnfOf(disjunctionPart(parsePattern(pattern.source, pattern.flags).alternatives));
  } catch (error) {
    if (error instanceof UnsupportedPattern) return null;
    throw error;
  }
  cnf = resolvedCnf(cnf, pattern.flags);
  if (cnf.length === 0) return null;
  return [...cnf].sort((a, b) => clauseScore(b) - clauseScore(a)).slice(0, CLAUSES_MAX);
}
