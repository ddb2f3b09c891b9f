// A quick first search for patterns that JavaScriptCore would run in its interpreter.
//
// The web view's engine compiles most regular expressions to machine code, but not those with a
// lookbehind, a backreference or a group repeated at least once ("+", "{2}", "{1,5}"): it interprets
// them, 5 to 60 times slower than the compiled form on the same text. Most texts cannot match such
// a pattern anyway, and that can be learnt from a piece of it: a run of the pattern's parts that
// every match contains, written without any of those constructs. The engine searches for that
// piece first and runs the pattern itself only where the piece occurs.
//
// The piece is read off the pattern's tree (regex-syntax.js reads the source), conservatively:
// - a lookbehind says something about the text before a position; leaving it out only lets more
//   texts through, so it is dropped;
// - a group repeated at least m times starts with m copies of the group: those copies are kept,
//   and the piece ends there unless the count is exact;
// - a group that may be absent (?, * or {0,n}) is compiled and stays as it is;
// - a backreference ends the piece, and so does anything the reading does not take on;
// - of the pieces a pattern falls into, the one with the longest shortest match is kept; one
//   alternative without a piece of two characters or more leaves the pattern without a first
//   search.
// Every match of the pattern then holds a match of the piece (the piece's parts match the same
// characters, and its assertions and lookaheads look at the same text), so a text without one
// cannot match the pattern, and skipping it changes no finding.
//
// A piece that occurs in most texts saves nothing, and the pattern is then interpreted over the
// whole text. Such a pattern is also searched by where its matches can start: the same reading
// of each alternative up to its first cut is compiled (a lookbehind first in the pattern, say, is
// dropped and the rest kept whole). Wherever the pattern matches, that start search matches at the
// same position, so the pattern itself is tried, anchored, only at the positions the start search
// finds, left to right: the first position where it matches holds the match its own search would
// have given.

import { execFrom } from "./regex-restart.js";
import { UnsupportedPattern, parsePattern } from "./regex-syntax.js";

/** Shortest match a piece needs to be worth a search of its own. */
const PIECE_MIN_WIDTH = 2;
/** Copies of a repeated group written out; a longer repetition ends the piece after them. */
const MAX_COPIES = 64;

// An item of a sequence: its source, the least number of characters it matches, and `cut` when
// the sequence must be split there (the item itself is then no part of any piece).
const cut = Object.freeze({ src: "", width: 0, cut: true });
// Where a lookbehind stood in its sequence, until the sequence is read (see withoutGuards).
const guard = Object.freeze({ src: "", width: 0, guard: true });

/**
 * A sequence with its lookbehinds left out, but for one that an open-ended repetition follows
 * right after: that one ends the piece. Such a lookbehind is what keeps a search linear ("\\b(?<!\\w[.+-]*)
 * [\\w.+-]+@" starts only at the first character of a run); without it the search would read the
 * rest of a long run from every position of it.
 */
function withoutGuards(items) {
  const out = [];
  for (let i = 0; i < items.length; i++) {
    if (!items[i].guard) out.push(items[i]);
    else if (openRepetitionFollows(items, i)) out.push(cut);
  }
  return out;
}

/** Whether the first item after `at` that is no assertion (nor another lookbehind) repeats without bound. */
function openRepetitionFollows(items, at) {
  let j = at + 1;
  while (j < items.length && !items[j].cut && !items[j].repeat && items[j].width === 0) j++;
  return j < items.length && items[j].repeat?.open === true;
}

// Whether a class's source holds "[" unescaped, which the v flag reads as a nested class: such a
// class is not taken on.
function holdsBracket(classSource) {
  for (let i = 1; i < classSource.length - 1; i++) {
    if (classSource[i] === "\\") i++;
    else if (classSource[i] === "[") return true;
  }
  return false;
}

// The reading of one pattern's tree (regex-syntax.js) into items, alternative by alternative.
class Reading {
  constructor(src) {
    this.src = src;
    this.interpreted = false;
    // Counts the places where the reading let more texts through than the pattern does.
    this.widened = 0;
    this.captures = 0;
    // Counted groups the anchored pattern writes out: {start, end, src}.
    this.writtenOut = [];
  }

  sourceOf(node) {
    return this.src.slice(node.start, node.end);
  }

  /** The alternatives of a disjunction, each a list of items. */
  alternatives(alternatives) {
    return alternatives.map((terms) => {
      const items = [];
      for (const node of terms) items.push(...this.term(node));
      return withoutGuards(items);
    });
  }

  term(node) {
    if (node.type === "assertion") return [{ src: this.sourceOf(node), width: 0 }];
    const q = node.type === "quantified" ? this.quantifier(node) : null;
    const atom = q ? node.body : node;
    if (atom.type === "group") return this.group(atom, q, node.end);
    // A legacy octal escape is not taken on: it ends the piece as a backreference does.
    if (atom.type === "backreference" || atom.type === "legacyOctal") {
      if (q) this.widened++;
      this.interpreted = true;
      this.widened++;
      return [cut];
    }
    if (atom.type === "class" && holdsBracket(this.sourceOf(atom))) throw new UnsupportedPattern();
    // One character, escape or class, with its quantifier (and, repeated, the atom and its least count).
    const repeat =
      q && !(q.min === 1 && q.max === 1)
        ? { atom: this.sourceOf(atom), min: q.min, open: q.max === Infinity }
        : undefined;
    return [{ src: this.sourceOf(node), width: q ? q.min : 1, repeat }];
  }

  quantifier(node) {
    return { src: this.src.slice(node.quantifierStart, node.end), min: node.min, max: node.max };
  }

  /** A group and its quantifier `q` (or null); `end` is where both end. */
  group(node, q, end) {
    const { kind } = node;
    if (q && (kind === "lookbehind" || kind === "lookahead")) throw new UnsupportedPattern();
    if (kind === "capture") this.captures++;
    const [widenedBefore, capturesBefore] = [this.widened, this.captures];
    const alternatives = this.alternatives(node.alternatives);
    if (kind === "lookbehind") {
      this.interpreted = true;
      this.widened++;
      return [guard];
    }
    const whole = alternatives.every((items) => !items.some((item) => item.cut));
    if (kind === "group" && q && whole && this.captures === capturesBefore) {
      const body = this.src.slice(node.bodyStart, node.bodyEnd);
      this.writeOut(node.start, end, body, q, Math.min(...alternatives.map(widthOf)));
    }
    if (kind === "lookahead") {
      // A negative lookahead refuses what its body matches: only an exact body keeps it sound.
      const kept = whole && (!node.negated || this.widened === widenedBefore);
      if (kept) return [{ src: `${node.negated ? "(?!" : "(?="}${sourceOf(alternatives)})`, width: 0 }];
      this.widened++;
      return [];
    }
    const once = !q || (q.min === 1 && q.max === 1);
    if (once && alternatives.length === 1) return alternatives[0];
    if (!whole) {
      this.widened++;
      if (q && q.min > 0 && !once) this.interpreted = true;
      return [cut];
    }
    const body = { src: `(?:${sourceOf(alternatives)})`, width: Math.min(...alternatives.map(widthOf)) };
    if (once) return [body];
    // A group that may be absent is compiled; one repeated at least once is not.
    if (q.min === 0) return [{ src: body.src + q.src, width: 0, repeat: { atom: body.src, min: 0 } }];
    this.interpreted = true;
    const copies = Array(Math.min(q.min, MAX_COPIES)).fill(body);
    if (q.max === q.min && q.min <= MAX_COPIES) return copies;
    this.widened++;
    return [...copies, cut];
  }

  /**
   * Notes a group repeated between m and n times (n at most MAX_COPIES, greedy, without a capture
   * and never empty) for the anchored pattern: m copies of it, then n - m nested optional copies,
   * which try the same matches in the same order and are compiled.
   */
  writeOut(start, end, body, q, width) {
    const lazy = q.src.length > 1 && q.src.endsWith("?");
    if (!q.src.startsWith("{") || lazy || q.max < 2 || q.max > MAX_COPIES || width < 1) return;
    this.writtenOut.push({ start, end, src: repetitionWrittenOut(body, q.min, q.max) });
  }
}

/**
 * `(?:piece){min,max}` written out: min copies, then max - min nested optional copies. They try
 * the same matches in the same order when the piece is greedy, has no capture and cannot match
 * the empty string, and JavaScriptCore compiles them where it interprets the counted group.
 */
export function repetitionWrittenOut(piece, min, max) {
  const copy = `(?:${piece})`;
  let optional = "";
  for (let k = min; k < max; k++) optional = `(?:${copy}${optional})?`;
  return copy.repeat(min) + optional;
}

/** The source with its innermost written-out groups in place. */
function withGroupsWrittenOut(src, writtenOut) {
  const innermost = writtenOut.filter((g) => !writtenOut.some((h) => h !== g && h.start >= g.start && h.end <= g.end));
  let out = "";
  let at = 0;
  for (const g of innermost.sort((a, b) => a.start - b.start)) {
    out += src.slice(at, g.start) + g.src;
    at = g.end;
  }
  return out + src.slice(at);
}

const sourceOf = (alternatives) => alternatives.map((items) => items.map((item) => item.src).join("")).join("|");
const widthOf = (items) => items.reduce((sum, item) => sum + item.width, 0);

/** The widest piece of an alternative, or null when none is wide enough. */
function pieceOf(items) {
  let best = null;
  let run = [];
  for (const item of [...items, cut]) {
    if (!item.cut) {
      run.push(item);
      continue;
    }
    if (run.length && (best === null || widthOf(run) > widthOf(best))) best = run;
    run = [];
  }
  return best !== null && widthOf(best) >= PIECE_MIN_WIDTH ? withoutLeadingRepetition(best) : null;
}

/**
 * A piece as the first search runs it: without the parts that may be absent at its start, and
 * with a repetition that then starts it cut to its least count. A text holds a match of the
 * piece exactly when it holds one of what is left (a match of the rest, preceded by the fewest
 * copies, is one of the piece), so the search finds the same texts. Searched as written, a piece
 * such as "[^`]*\$\{" is read from every position of a long run of the repeated characters to
 * the run's end: the square of the run's length, where what is left reads the text once.
 */
function withoutLeadingRepetition(piece) {
  let k = 0;
  while (k < piece.length - 1 && piece[k].repeat?.min === 0) k++;
  const rest = piece.slice(k);
  const { repeat } = rest[0];
  if (repeat && repeat.min > 0) rest[0] = { src: `${repeat.atom}{${repeat.min}}`, width: repeat.min };
  return rest;
}

/** The reading of each alternative up to its first cut, or null when one is not wide enough. */
function startOf(items) {
  const end = items.findIndex((item) => item.cut);
  const start = end < 0 ? items : items.slice(0, end);
  return widthOf(start) >= PIECE_MIN_WIDTH ? start : null;
}

// What the reading gives a pattern: its first search (`first`) and its start search (`starts`,
// global, with `at`, the pattern anchored), each null where it has none. Kept per pattern object,
// whose source and flags never change.
const readings = new WeakMap();
const NOTHING = Object.freeze({ first: null, starts: null, at: null });

function readingOf(pattern) {
  let reading = readings.get(pattern);
  if (reading === undefined) readings.set(pattern, (reading = read(pattern)));
  return reading;
}

function read(pattern) {
  if (!(pattern instanceof RegExp) || /[vy]/.test(pattern.flags)) return NOTHING;
  const reader = new Reading(pattern.source);
  let alternatives;
  try {
    alternatives = reader.alternatives(parsePattern(pattern.source, pattern.flags).alternatives);
  } catch {
    return NOTHING;
  }
  if (!reader.interpreted) return NOTHING;
  const flags = pattern.flags.replace(/[gd]/g, "");
  const first = compiled(alternatives.map(pieceOf), flags);
  // A position in the middle of a surrogate pair is searched differently with the u flag.
  const starts = flags.includes("u") ? null : compiled(alternatives.map(startOf), flags + "g");
  const at = starts && anchored(pattern, withGroupsWrittenOut(pattern.source, reader.writtenOut));
  return { first, starts, at };
}

/** The pattern matching only where the search starts: its groups written out, else as it stands. */
function anchored(pattern, source) {
  const flags = pattern.flags.replace("g", "") + "y";
  try {
    return new RegExp(source, flags);
  } catch {
    return new RegExp(pattern.source, flags);
  }
}

function compiled(sequences, flags) {
  if (sequences.some((items) => items === null)) return null;
  try {
    return new RegExp(sourceOf(sequences), flags);
  } catch {
    return null;
  }
}

/**
 * The first search of a pattern that JavaScriptCore interprets, as a regular expression it
 * compiles; null when the pattern needs none or no piece of it can serve.
 */
export function prefilterOf(pattern) {
  return readingOf(pattern).first;
}

/** The start search of a pattern (global), or null when it is searched as it stands. */
export function startSearchOf(pattern) {
  return readingOf(pattern).starts;
}

/**
 * Whether the text may hold a match of the pattern, by its first search (true without one, and
 * when the start search `searchFrom` runs is that same search).
 */
export function passesPrefilter(pattern, text) {
  const { first, starts } = readingOf(pattern);
  return first === null || (starts !== null && starts.source === first.source) || first.test(text);
}

/**
 * What `execFrom` of regex-restart gives (the first match of `re` in `text` at or after `from`,
 * from the start for an expression that is neither global nor sticky; `re.lastIndex` 0
 * afterwards), the pattern being tried only where its start search matches.
 */
export function searchFrom(re, text, from = 0) {
  const { starts, at } = readingOf(re);
  re.lastIndex = 0;
  if (starts === null) return execFrom(re, text, from);
  let next = re.global ? from : 0;
  for (;;) {
    const start = execFrom(starts, text, next);
    if (start === null) return null;
    const m = execFrom(at, text, start.index);
    if (m !== null) return m;
    next = start.index + 1;
  }
}
