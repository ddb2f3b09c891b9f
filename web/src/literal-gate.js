// The literal gate: which patterns a text can match at all, from the words they need.
//
// Every pattern's requirement (clauses of words, see regex-literals) is read once. A scan reads
// the text once into a presence table of its one-, two- and three-symbol sequences; a pattern
// runs only when every clause has a word whose sequences are all present. Presence in the table
// is necessary for a word to occur, so a skipped pattern is one that cannot match, and the
// findings are those of running everything. A pattern without a requirement always runs.
//
// Symbols fold the text for the table: ASCII letters without case, digits and ASCII punctuation
// each as themselves, ASCII whitespace as one symbol of which a run counts once, the long s and
// the Kelvin sign (which a case-insensitive Unicode pattern equates with "s" and "k") each as
// itself, and everything else in three buckets; an edge symbol stands before and after the text.
// Two characters that a pattern treats as equal always share a symbol, or the pattern's word
// offers both, which is what keeps the table sound. Where a word needs a character that is no
// word character (beside a word boundary), it needs the one symbol NOT_WORD_SYMBOL, which the
// table sets wherever any such character stands.
//
// The same requirements judge the decoded variants of a text. A variant made only of letter
// substitutions and reversals of the text (rot13, Caesar shifts, leetspeak, reversed characters
// or words) is never read: a word occurs in it only if its preimage under those transforms
// occurs in the text, so the text's own table answers for it (`ChainGate`).

import { NOT_WORD as NOT_WORD_MARK, requiredLiterals } from "./regex-literals.js";

/**
 * Symbols of the table: 26 letters, 10 digits, whitespace, 32 punctuation marks, controls, UTF-16
 * surrogates, the edge, the long s, the Kelvin sign, "a character that is no word character", and
 * the buckets that every other character falls into (see OTHER_BUCKETS).
 */
const OTHER_BUCKETS = 128;
const LETTERS = 26;
const DIGIT_0 = 26;
export const WHITESPACE = 36;
const PUNCTUATION = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
const PUNCTUATION_0 = 37;
const CONTROL = 69;
const SURROGATE = 70;
/** Stands before the first and after the last character of every text the table reads. */
const EDGE = 71;
const LONG_S = 72;
const KELVIN = 73;
const NOT_WORD_SYMBOL = 74;
const OTHER_0 = 75;
export const SYMBOL_COUNT = OTHER_0 + OTHER_BUCKETS;

const A = SYMBOL_COUNT;
const LETTER_S = 18;
const LETTER_K = 10;

// Every other character of the Basic Multilingual Plane falls into one of OTHER_BUCKETS buckets,
// by its upper-case form, so that words in other scripts select as ASCII words do. The upper-case
// form is how a case-insensitive pattern without the u flag compares characters outside ASCII
// (one that would turn into ASCII, or into more than one character, stays as it is), so the
// characters such a pattern treats as equal share their bucket. A case-insensitive pattern with
// the u flag compares by case folding instead; for it a word's character outside ASCII stands for
// every bucket (see positionsOf).
function otherBucket(c) {
  const upper = String.fromCharCode(c).toUpperCase();
  const canonical = upper.length === 1 && upper.charCodeAt(0) >= 128 ? upper.charCodeAt(0) : c;
  return OTHER_0 + (Math.imul(canonical, 0x9e3779b1) >>> 25);
}

// The symbol of every UTF-16 code unit.
const SYMBOL = new Uint8Array(0x10000);
for (let c = 128; c < 0x10000; c++) SYMBOL[c] = otherBucket(c);
SYMBOL.fill(SURROGATE, 0xd800, 0xe000);
SYMBOL.fill(CONTROL, 0, 32);
SYMBOL[127] = CONTROL;
for (let c = 0; c < LETTERS; c++) {
  SYMBOL[65 + c] = c;
  SYMBOL[97 + c] = c;
}
for (let d = 0; d < 10; d++) SYMBOL[48 + d] = DIGIT_0 + d;
for (const c of "\t\n\v\f\r ") SYMBOL[c.charCodeAt(0)] = WHITESPACE;
for (let i = 0; i < PUNCTUATION.length; i++) SYMBOL[PUNCTUATION.charCodeAt(i)] = PUNCTUATION_0 + i;
SYMBOL[0x17f] = LONG_S;
SYMBOL[0x212a] = KELVIN;
const isOther = (symbol) => symbol >= OTHER_0;
const EVERY_OTHER = Array.from({ length: OTHER_BUCKETS }, (_, i) => OTHER_0 + i);

/** The symbols of a text, each whitespace run as one; with `edges`, the edge at both ends. */
export function symbolsOf(text, edges = false) {
  const out = edges ? [EDGE] : [];
  for (let i = 0; i < text.length; i++) {
    const s = SYMBOL[text.charCodeAt(i)];
    if (s !== WHITESPACE || out[out.length - 1] !== WHITESPACE) out.push(s);
  }
  if (edges) out.push(EDGE);
  return out;
}

/**
 * Whether a symbol is that of a character that is no word character, or the edge. A word
 * character is an ASCII letter, digit or "_" (and, to a case-insensitive Unicode pattern, the
 * long s and the Kelvin sign, which count here as none: more characters only let more through).
 */
const NOT_WORD = new Uint8Array(A).fill(1);
NOT_WORD.fill(0, 0, DIGIT_0 + 10);
NOT_WORD[PUNCTUATION_0 + PUNCTUATION.indexOf("_")] = 0;
NOT_WORD[NOT_WORD_SYMBOL] = 0;

/** Whether a symbol of a text fits a word's position (its choices; NOT_WORD_SYMBOL fits any not-word symbol). */
export function fitsPosition(symbol, choices) {
  return choices.includes(symbol) || (choices.includes(NOT_WORD_SYMBOL) && NOT_WORD[symbol] === 1);
}

// Three-symbol sequences are kept as bits of a table of 2^20 (128 KB), each sequence in the bit
// its hash names: small enough to stay in the processor's cache while a text is read, which a
// cell for every one of the SYMBOL_COUNT^3 sequences would not, and sparse enough that an 8 KB
// text sets few bits, so that the image of a word under a chain of letter transforms (many
// choices per window) seldom finds its bits set by chance. Sequences that share a bit only let a
// pattern run that cannot match; a sequence that is present always finds its bit set.
const TRI_BITS = 20;
const triCell = (a, b, c) => Math.imul((a * A + b) * A + c, 0x9e3779b1) >>> (32 - TRI_BITS);

/**
 * The gate that tries every pattern: the plain form of a judgement, which the clipboard scanner
 * uses and which the tests compare the gated forms with.
 */
export const EVERY_PATTERN = Object.freeze({ admits: () => true });

/** Which symbol sequences of length one to three a text holds; `read` replaces the contents. */
export class PresenceTable {
  constructor() {
    this.tri = new Int32Array(1 << (TRI_BITS - 5));
    this.bi = new Uint8Array(A * A);
    this.uni = new Uint8Array(A);
    this.mark = 0;
    this.text = null;
  }

  // Entries of the short tables hold the mark of the text that set them, so a new text costs no
  // clearing but once in 255 texts; the bits of the three-symbol table are cleared for each text.
  /**
   * Reads a text, or with `ranges` (pairs of offsets [from, to) into it) the text those ranges
   * make one after another, without that text being made. A text read whole is kept as `text`,
   * so that a word can be looked for in it (see mayOccurThrough); else `text` is null.
   */
  read(text, ranges) {
    this.reading = ++readings;
    this.text = ranges === undefined ? text : null;
    ranges ??= [0, text.length];
    if (++this.mark === 256) {
      this.bi.fill(0);
      this.uni.fill(0);
      this.mark = 1;
    }
    const { tri, bi, uni, mark } = this;
    tri.fill(0);
    // A word's not-word position is at its start or its end, so besides each sequence the
    // table sets it with NOT_WORD_SYMBOL in the first or the last place where one stands.
    let before = -1;
    let last = EDGE;
    uni[EDGE] = uni[NOT_WORD_SYMBOL] = mark;
    // The ranges, then one more step for the edge after the text.
    for (let r = 0; r <= ranges.length; r += 2) {
      const edge = r === ranges.length;
      const to = edge ? 1 : ranges[r + 1];
      for (let i = edge ? 0 : ranges[r]; i < to; i++) {
        const s = edge ? EDGE : SYMBOL[text.charCodeAt(i)];
        if (s === WHITESPACE && last === WHITESPACE) continue;
        uni[s] = mark;
        bi[last * A + s] = mark;
        const lastOpen = NOT_WORD[last] === 1;
        const open = NOT_WORD[s] === 1;
        if (lastOpen) bi[NOT_WORD_SYMBOL * A + s] = mark;
        if (open) bi[last * A + NOT_WORD_SYMBOL] = mark;
        if (before >= 0) {
          setBit(tri, triCell(before, last, s));
          const beforeOpen = NOT_WORD[before] === 1;
          if (beforeOpen) setBit(tri, triCell(NOT_WORD_SYMBOL, last, s));
          if (open) setBit(tri, triCell(before, last, NOT_WORD_SYMBOL));
          if (beforeOpen && open) setBit(tri, triCell(NOT_WORD_SYMBOL, last, NOT_WORD_SYMBOL));
        }
        before = last;
        last = s;
      }
    }
    return this;
  }

  /**
   * Whether every window of a compiled sequence (see compileCells) has a cell that is set: the
   * word may occur. One array of cells per length of window, so each check is a few lookups.
   */
  holdsCells(compiled) {
    const { mark } = this;
    const cells = compiled.cells;
    const starts = compiled.starts;
    if (compiled.width === 3) return holdsBits(this.tri, cells, starts);
    const table = compiled.width === 2 ? this.bi : this.uni;
    for (let w = 0; w + 1 < starts.length; w++) {
      let found = false;
      for (let k = starts[w]; k < starts[w + 1]; k++) {
        if (table[cells[k]] === mark) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
}

const setBit = (bits, cell) => {
  bits[cell >>> 5] |= 1 << (cell & 31);
};

/** holdsCells for the three-symbol table, whose cells are bits. */
function holdsBits(bits, cells, starts) {
  for (let w = 0; w + 1 < starts.length; w++) {
    let found = false;
    for (let k = starts[w]; k < starts[w + 1]; k++) {
      const cell = cells[k];
      if ((bits[cell >>> 5] & (1 << (cell & 31))) !== 0) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

/** Choices of symbols a window of a word may have before it is left out of the word's check. */
const WINDOW_MAX_CELLS = 512;

/** Numbers every reading of every table, so an answer kept for a word names the text it was for. */
let readings = 0;

/**
 * A sequence of position choices compiled for the table: for each window of three (of the whole
 * sequence when it is shorter) the cells any choice of symbols would set, as one array of cells
 * and the offsets where each window's cells start.
 */
function compileCells(sets) {
  const width = Math.min(3, sets.length);
  const cells = [];
  const starts = [0];
  for (let j = 0; j + width <= sets.length; j++) {
    const choices = sets.slice(j, j + width).reduce((n, set) => n * set.length, 1);
    // A window that could be almost anything (a character outside ASCII to a pattern that folds
    // case by Unicode) is left out: it would only cost lookups.
    if (choices > WINDOW_MAX_CELLS) continue;
    const window = new Set();
    if (width === 1) for (const a of sets[j]) window.add(a);
    else if (width === 2) for (const a of sets[j]) for (const b of sets[j + 1]) window.add(a * A + b);
    else
      for (const a of sets[j]) for (const b of sets[j + 1]) for (const c of sets[j + 2]) window.add(triCell(a, b, c));
    cells.push(...window);
    starts.push(cells.length);
  }
  return { width, cells: Int32Array.from(cells), starts: Int32Array.from(starts) };
}

// ---- requirements of patterns ----------------------------------------------------------------

const SPACE = /\s+/;

/**
 * A required word as the table sees it, for a pattern with these flags: for each position the
 * symbols it may have (NOT_WORD_SYMBOL for NOT_WORD; to a case-insensitive Unicode pattern, "s"
 * and "k" also as the long s and the Kelvin sign, and the other way round), and its pieces
 * between white space.
 */
function compileWord(word, flags) {
  const foldsWide = flags.includes("i") && flags.includes("u");
  // One object per word and folding, shared by every pattern that needs the word, so that an
  // answer kept on it serves them all.
  const key = (foldsWide ? "u" : "-") + word;
  let compiled = compiledWords.get(key);
  if (compiled === undefined) {
    const sets = positionsOf(word, foldsWide);
    const pieces = word
      .split(SPACE)
      .filter((p) => p !== "")
      .map((p) => positionsOf(p, foldsWide));
    const fixed = sets.every((set) => set.every(fixedBySubstitutions));
    compiled = {
      word,
      sets,
      pieces,
      fixed,
      through: new Map(),
      readings: new Float64Array(0),
      answers: new Uint8Array(0),
    };
    compiledWords.set(key, compiled);
  }
  return compiled;
}

const compiledWords = new Map();

const WIDE_FOLDS = new Map([
  [LETTER_S, [LETTER_S, LONG_S]],
  [LONG_S, [LETTER_S, LONG_S]],
  [LETTER_K, [LETTER_K, KELVIN]],
  [KELVIN, [LETTER_K, KELVIN]],
]);

function positionsOf(word, foldsWide) {
  const sets = [];
  word.split(NOT_WORD_MARK).forEach((part, j) => {
    if (j > 0) sets.push([NOT_WORD_SYMBOL]);
    for (const s of symbolsOf(part)) sets.push(foldsWide ? WIDE_FOLDS.get(s) || (isOther(s) ? EVERY_OTHER : [s]) : [s]);
  });
  return sets;
}

const requirements = new WeakMap();

/**
 * The compiled requirement of a pattern (clauses of compiled words, most selective first), or
 * null when it has none. Kept per pattern object, whose source and flags never change.
 */
export function requirementOf(pattern) {
  const kept = requirements.get(pattern);
  if (kept !== undefined) return kept;
  const cnf = requiredLiterals(pattern);
  const compiled = cnf && cnf.map((clause) => clause.map((word) => compileWord(word, pattern.flags)));
  requirements.set(pattern, compiled);
  return compiled;
}

/** Whether a text whose table is `table` may hold a match of a pattern of this requirement. */
export function mayMatch(requirement, table) {
  return mayMatchThrough(requirement, IDENTITY, table);
}

// ---- letter substitutions and reversals --------------------------------------------------------

const LEET_SOURCES = { o: "0", i: "1!", l: "1!|", e: "3", a: "4@", s: "5$", g: "69", t: "7", b: "8" };

/** One substitution as a map from a symbol to the symbols it can become. */
function caesarStep(shift) {
  return (s) => (s >= LETTERS ? [s] : [(s + shift) % LETTERS]);
}

// Leetspeak and its readings: a leet character becomes its letter ("1" and "!" an i or an l).
const LEET_IMAGE = new Map();
for (const [letter, sources] of Object.entries(LEET_SOURCES)) {
  for (const c of sources) {
    const s = SYMBOL[c.charCodeAt(0)];
    LEET_IMAGE.set(s, [...(LEET_IMAGE.get(s) ?? []), letter.charCodeAt(0) - 97]);
  }
}
const leetStep = (s) => LEET_IMAGE.get(s) ?? [s];

/**
 * Whether every substitution leaves a symbol to itself and makes it of no other: it is no letter
 * (which the shifts move and leet characters become) nor a leet character (which becomes a
 * letter). The not-word symbol stays itself too (see preimageOfSet).
 */
const fixedBySubstitutions = (s) => s === NOT_WORD_SYMBOL || (s >= LETTERS && !LEET_IMAGE.has(s));

/** For each symbol, the symbols of the text that the steps (applied in order) can turn into it. */
function preimages(steps) {
  const pre = Array.from({ length: A }, () => new Set());
  for (let s = 0; s < A; s++) {
    let images = [s];
    for (const step of steps) images = [...new Set(images.flatMap(step))];
    for (const t of images) pre[t].add(s);
  }
  return pre.map((set) => [...set]);
}

/**
 * One chain of letter transforms, in the form that decides what a word's occurrence in its
 * image needs of the text: the substitutions in order, whether characters are reversed (an odd
 * number of character reversals) and whether words are moved (an odd number of word reversals).
 * Substitutions touch no white space and act on each character where it stands, so they commute
 * with both reversals, and the reversals with each other.
 */
export function chainOf(kinds) {
  const steps = [];
  let reversed = false;
  let moved = false;
  for (const kind of kinds) {
    if (kind === "reverse-chars") reversed = !reversed;
    else if (kind === "reverse-words") moved = !moved;
    else if (kind === "rot13") steps.push(["caesar", 13]);
    else if (kind.startsWith("caesar-")) steps.push(["caesar", Number(kind.slice("caesar-".length))]);
    else if (kind.startsWith("leetspeak")) steps.push(["leet", 0]);
    else return null;
  }
  // Shifts in a row add up; leetspeak twice is leetspeak (nothing leet is left for the second).
  const merged = [];
  for (const step of steps) {
    const last = merged[merged.length - 1];
    if (last && last[0] === "caesar" && step[0] === "caesar") last[1] = (last[1] + step[1]) % LETTERS;
    else if (!(last && last[0] === "leet" && step[0] === "leet")) merged.push([...step]);
  }
  const normal = merged.filter(([name, shift]) => name === "leet" || shift !== 0);
  return chainForm(normal, reversed, moved);
}

function chainForm(steps, reversed, moved) {
  const key = `${reversed ? "r" : ""}${moved ? "w" : ""}:${steps.map(([n, s]) => (n === "leet" ? "l" : s)).join(".")}`;
  if (!chainIds.has(key)) chainIds.set(key, chainIds.size);
  const id = chainIds.get(key);
  // The chain's reversals alone: what a word that no substitution touches needs of the text.
  const shapeId = steps.length === 0 ? id : chainForm([], reversed, moved).id;
  return { key, id, shapeId, steps, reversed, moved };
}

/**
 * The chain without its word reversal. The image of a text under a chain that moves words is the
 * image of the text with its words reversed under this one, so that text's table judges it
 * exactly, where the text's own table can only judge each piece of a word apart.
 */
export function wordsKept(chain) {
  return chain.moved ? chainForm(chain.steps, chain.reversed, false) : chain;
}

/** A small number for each chain form, so words can keep what they need per chain in an array. */
const chainIds = new Map();

/**
 * Whether a word may occur in the image of the text under a chain. A word without white space
 * that occurs in a text whose words were reversed lies inside one word, which the text holds as
 * it is; so when words are moved each piece of the word is looked for on its own.
 */
/**
 * Whether a word may occur in the image of the table's text under a chain; the answer is kept on
 * the word for the table's current text, as many patterns share their words.
 */
function mayOccurThrough(word, chain, table) {
  // A word that no substitution touches needs the same of the text through every chain that
  // reverses alike, so those chains share one answer.
  const id = word.fixed ? chain.shapeId : chain.id;
  if (id >= word.readings.length) growAnswers(word, id);
  if (word.readings[id] === table.reading) return word.answers[id] === 1;
  let compiled = word.through.get(id);
  if (compiled === undefined) word.through.set(id, (compiled = preparedThrough(word, chain)));
  let answer = true;
  for (let i = 0; i < compiled.length && answer; i++) answer = table.holdsCells(compiled[i]);
  // Through a chain, every window of a word is often present in a long text while the word is
  // not (those of "these" in the leetspeak of a log: "the", "hes", "ese"), and the variant would
  // be built and searched for nothing: so a word whose windows are all there is looked for whole
  // in the text, as the sequence its image needs. Through no chain the pattern's own search
  // follows at once and the word mostly is there.
  if (answer && id !== IDENTITY.id && table.text !== null && table.text.length > WHOLE_WORD_SEARCH_MIN)
    for (let i = 0; i < compiled.length && answer; i++) answer = occursIn(compiled[i], table.text);
  word.readings[id] = table.reading;
  word.answers[id] = answer ? 1 : 0;
  return answer;
}

// The answers kept on a word, by chain: typed arrays, which every engine indexes quickly.
function growAnswers(word, id) {
  const size = Math.max(2 * word.readings.length, id + 1, 16);
  const readingsKept = new Float64Array(size);
  readingsKept.set(word.readings);
  const answersKept = new Uint8Array(size);
  answersKept.set(word.answers);
  word.readings = readingsKept;
  word.answers = answersKept;
}

/**
 * A word's sequences (the whole word, or its pieces when words are moved) as compiled cells of
 * the text's table for its image under a chain; kept per word and chain.
 */
function preparedThrough(word, chain) {
  const pre = preimagesOf(chain);
  return (chain.moved ? word.pieces : [word.sets]).map((seq) => {
    const ordered = chain.reversed ? [...seq].reverse() : seq;
    const sets = ordered.map((set) => preimageOfSet(pre, set));
    // Named fields, not a spread: an object made by spreading is a slow one to both engines,
    // and every judgement through a chain reads these.
    const { width, cells, starts } = compileCells(sets);
    return { width, cells, starts, sets, search: null };
  });
}

/**
 * Texts up to this length are judged by the windows alone: their variants cost little to build,
 * their windows seldom all turn up by chance, and the many chains of a short text (the Caesar
 * sweep) would each want a search of its own for every word.
 */
export const WHOLE_WORD_SEARCH_MIN = 2000;

/** Whether the text holds a compiled sequence (see preparedThrough) whole; its search is made on first use. */
function occursIn(compiled, text) {
  compiled.search ??= sequenceSearch(compiled.sets);
  return compiled.search.test(text);
}

const TABLE_SPACE = String.raw`[\t\n\v\f\r ]`;

/**
 * The characters of a symbol, as the inside of a class: more than the symbol stands for only where
 * one class cannot say it exactly (a bucket, a surrogate, the long s and the Kelvin sign as every
 * character outside ASCII), which lets more through and never less.
 */
function symbolClass(s) {
  if (s < LETTERS) return String.fromCharCode(65 + s, 97 + s);
  if (s < DIGIT_0 + 10) return String.fromCharCode(48 + s - DIGIT_0);
  if (s >= PUNCTUATION_0 && s < PUNCTUATION_0 + PUNCTUATION.length) return "\\" + PUNCTUATION[s - PUNCTUATION_0];
  if (s === CONTROL) return String.raw`\x00-\x1f\x7f`;
  return String.raw`\u0080-\uffff`;
}

/**
 * A search that finds every place where the symbols of a text (see symbolsOf, with the edges)
 * fit the sequence `sets`. A whitespace symbol is a run of whitespace; the not-word choice is
 * one character that is no word character or an edge of the text. The not-word choice stands
 * only at an end of a word, beside a word character, so the one character it takes of a run of
 * whitespace can be the run's last (or first) one. Runs are matched greedily only after a fixed
 * character, so a search costs time linear in the text.
 */
function sequenceSearch(sets) {
  const positions = sets.map((set) => {
    const choices = [];
    let members = "";
    for (const s of set) {
      if (s === WHITESPACE) choices.push(TABLE_SPACE + "+");
      else if (s === NOT_WORD_SYMBOL) choices.push("[^A-Za-z0-9_]", "^", "$");
      else if (s === EDGE) choices.push("^", "$");
      else members += symbolClass(s);
    }
    if (members !== "") choices.push(`[${members}]`);
    return choices.length === 1 ? choices[0] : `(?:${choices.join("|")})`;
  });
  return new RegExp(positions.join(""));
}

/**
 * The symbols of the text that can become one of `set` (a word position's choices). A character
 * that is no word character comes only from one (the substitutions move letters and turn leet
 * characters into letters), so the not-word position stays itself.
 */
function preimageOfSet(pre, set) {
  if (set.length === 1) return set[0] === NOT_WORD_SYMBOL ? set : pre[set[0]];
  let union = pre.unions?.get(set);
  if (!union) {
    union = [...new Set(set.flatMap((s) => pre[s]))];
    (pre.unions ??= new Map()).set(set, union);
  }
  return union;
}

/** Per chain of letter transforms, the preimage sets, made once. */
const preimagesByKey = new Map();

function preimagesOf(chain) {
  if (!preimagesByKey.has(chain.key)) {
    preimagesByKey.set(
      chain.key,
      preimages(chain.steps.map(([name, shift]) => (name === "leet" ? leetStep : caesarStep(shift)))),
    );
  }
  return preimagesByKey.get(chain.key);
}

/** Whether a pattern of this requirement may match the image of the text under `chain`. */
export function mayMatchThrough(requirement, chain, table) {
  if (requirement === null) return true;
  for (const clause of requirement) {
    let some = false;
    for (let i = 0; i < clause.length && !some; i++) some = mayOccurThrough(clause[i], chain, table);
    if (!some) return false;
  }
  return true;
}

/** The text itself, through no transform. */
const IDENTITY = chainOf([]);
