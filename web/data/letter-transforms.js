// The letter substitutions and reversals of the variant producer: the Caesar shifts (rot13 among
// them), leetspeak and its readings of "1" and "!", reversed characters and reversed words.
//
// Each is a function of strings, and each can also make a text that is read one code unit at a
// time and built as a string only when asked (`textOf`, `imageOf`). Most variants of ordinary
// text are never read by any rule, and building a string from code units is the slow part of a
// transform, in JavaScriptCore above all; an image can still be told apart from other texts by a
// sample of its units.

const SPACE = /\s/;
/** Per code unit: 0 not yet asked, else whether it is whitespace (1) or not (2). */
const SPACE_CLASS = new Uint8Array(0x10000);
const IS_SPACE = 1;
const NOT_SPACE = 2;

/**
 * Whether code unit `c` is in the regular-expression whitespace class. \s holds no surrogate, so
 * one code unit decides; each unit asks the class itself once, so the answer is the class's own in
 * every engine, and is looked up after that (output is full of marks outside ASCII).
 */
export function isSpaceUnit(c) {
  let known = SPACE_CLASS[c];
  if (known === 0) SPACE_CLASS[c] = known = SPACE.test(String.fromCharCode(c)) ? IS_SPACE : NOT_SPACE;
  return known === IS_SPACE;
}

// ---- strings from code units -------------------------------------------------------------------

// One scratch buffer for every transform: each fills it and turns it into a string before the
// next one runs (scans are synchronous), which spares a large allocation per transform.
let scratch = new Uint16Array(0);

function scratchUnits(length) {
  if (scratch.length < length) scratch = new Uint16Array(Math.max(length, scratch.length * 2));
  return scratch.subarray(0, length);
}

const fromCharCode = String.fromCharCode;

/**
 * Decodes well-formed UTF-16 exactly (a leading byte-order mark stays) and refuses a lone
 * surrogate, which the decoder would otherwise replace.
 */
const UTF16 = new TextDecoder("utf-16le", { fatal: true, ignoreBOM: true });
/** The decoder reads the units' bytes as little-endian, which they are where the page runs. */
const LITTLE_ENDIAN = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;

/**
 * The string of `units`, every lone surrogate kept as it is. The decoder makes a flat string in
 * one call, quicker than any other way in JavaScriptCore and in V8; units with a lone surrogate
 * are put together eight a call.
 */
function unitsToString(units) {
  if (!LITTLE_ENDIAN) return unitsByEights(units);
  try {
    return UTF16.decode(units);
  } catch {
    return unitsByEights(units);
  }
}

function unitsByEights(units) {
  let out = "";
  const whole = units.length & ~7;
  for (let i = 0; i < whole; i += 8) {
    out += fromCharCode(
      units[i],
      units[i + 1],
      units[i + 2],
      units[i + 3],
      units[i + 4],
      units[i + 5],
      units[i + 6],
      units[i + 7],
    );
  }
  for (let i = whole; i < units.length; i++) out += fromCharCode(units[i]);
  return out;
}

/** Each ASCII code unit through `table`; every other code unit as it is. */
function mapAscii(text, table) {
  const out = scratchUnits(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    out[i] = c < 128 ? table[c] : c;
  }
  return unitsToString(out);
}

function asciiTable(map) {
  const table = new Uint16Array(128);
  for (let c = 0; c < 128; c++) table[c] = map(String.fromCharCode(c)).charCodeAt(0);
  return table;
}

// ---- the transforms ----------------------------------------------------------------------------

export const CAESAR_TABLES = Array.from({ length: 26 }, (_, shift) =>
  asciiTable((c) => {
    const base = c >= "A" && c <= "Z" ? 65 : c >= "a" && c <= "z" ? 97 : 0;
    return base ? String.fromCharCode(((c.charCodeAt(0) - base + shift) % 26) + base) : c;
  }),
);

/** A–Z and a–z moved forward by `shift` within their case; everything else stays. */
export function caesar(text, shift) {
  return mapAscii(text, CAESAR_TABLES[shift]);
}

const LEET = {
  0: "o",
  1: "i",
  3: "e",
  4: "a",
  5: "s",
  6: "g",
  7: "t",
  8: "b",
  9: "g",
  "@": "a",
  $: "s",
  "!": "i",
  "|": "l",
};
export const LEET_TABLE = asciiTable((c) => LEET[c] ?? c);
/** The characters leetspeak changes. */
export const LEET_CHARACTER = /[013-9@$!|]/;

export function leetspeak(text) {
  return mapAscii(text, LEET_TABLE);
}

const isOneOrBang = (c) => c === 49 || c === 33;

/**
 * One reading of "1" and "!" in one pass: a lone one becomes the reading's first letter, a run of
 * two or more its second letter first and its last letter after; every other character goes
 * through the leet table.
 */
export function readLeet(text, reading) {
  const lone = reading.charCodeAt(0);
  const runFirst = reading.charCodeAt(1);
  const runRest = reading.charCodeAt(reading.length - 1);
  const out = scratchUnits(text.length);
  for (let i = 0; i < text.length;) {
    const c = text.charCodeAt(i);
    if (!isOneOrBang(c)) {
      out[i++] = c < 128 ? LEET_TABLE[c] : c;
      continue;
    }
    let end = i + 1;
    while (end < text.length && isOneOrBang(text.charCodeAt(end))) end++;
    out[i] = end - i === 1 ? lone : runFirst;
    for (let k = i + 1; k < end; k++) out[k] = runRest;
    i = end;
  }
  return unitsToString(out);
}

const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c) => c >= 0xdc00 && c <= 0xdfff;

/** The code points in reverse order (a lone surrogate counts as one). */
export function reverseChars(text) {
  const out = scratchUnits(text.length);
  let o = 0;
  for (let i = text.length - 1; i >= 0; i--) {
    const c = text.charCodeAt(i);
    if (isLow(c) && i > 0 && isHigh(text.charCodeAt(i - 1))) {
      out[o++] = text.charCodeAt(--i);
    }
    out[o++] = c;
  }
  return unitsToString(out);
}

/** Where the text turns from other characters to whitespace or back, as spacesOf finds them. */
let turns = new Int32Array(0);

/**
 * The whitespace runs of a text, {starts, ends} (typed arrays, `count` of them used), and how many
 * words (non-empty runs of other characters) stand between them. One walk notes each place where
 * whitespace starts or ends (the text is taken to begin with no whitespace before it): the notes
 * alternate, starts at even places and ends at odd ones.
 */
function spacesOf(text) {
  const n = text.length;
  if (turns.length < n + 1) turns = new Int32Array(Math.max(n + 1, 2 * turns.length));
  let count = 0;
  let before = NOT_SPACE;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    let known = SPACE_CLASS[c];
    if (known === 0) known = isSpaceUnit(c) ? IS_SPACE : NOT_SPACE;
    if (known === before) continue;
    turns[count++] = i;
    before = known;
  }
  if (before === IS_SPACE) turns[count++] = n;
  const runs = count >> 1;
  const starts = new Int32Array(runs);
  const ends = new Int32Array(runs);
  for (let k = 0; k < runs; k++) {
    starts[k] = turns[2 * k];
    ends[k] = turns[2 * k + 1];
  }
  // A word starts at every end of a run short of the text's end, and at 0 unless a run does.
  const trailing = runs > 0 && ends[runs - 1] === n ? 1 : 0;
  const leading = n > 0 && (runs === 0 || starts[0] > 0) ? 1 : 0;
  return { starts, ends, words: runs - trailing + leading };
}

/**
 * Words in reverse order with every whitespace run kept in its place among them. Words and
 * whitespace runs alternate, an empty word standing before leading and after trailing
 * whitespace. Fewer than two words: unchanged. Put together from slices.
 */
export function reverseWords(text) {
  return wordsReversed(text, spacesOfString(text));
}

// The whitespace runs of the last string asked about: a scan asks for those of its input more
// than once (its variants, the table of its words reversed).
let spacedText = "";
let spacedRuns = spacesOf("");

function spacesOfString(text) {
  if (text !== spacedText) {
    spacedRuns = spacesOf(text);
    spacedText = text;
  }
  return spacedRuns;
}

/**
 * The text reverseWords makes of `text`, as pairs of offsets [from, to) into `text` whose
 * slices, one after another, are that text: words in reverse order, each whitespace run in its
 * place.
 */
export function wordsReversedRanges(text) {
  const { starts, ends, words } = spacesOfString(text);
  if (words < 2) return Int32Array.of(0, text.length);
  const last = starts.length;
  const ranges = new Int32Array(4 * last + 2);
  let r = 0;
  for (let i = 0; i <= last; i++) {
    const j = last - i;
    ranges[r++] = j === 0 ? 0 : ends[j - 1];
    ranges[r++] = j < last ? starts[j] : text.length;
    if (i < last) {
      ranges[r++] = starts[i];
      ranges[r++] = ends[i];
    }
  }
  return ranges;
}

/**
 * reverseWords of a text whose whitespace runs are known, made flat in one pass: a string joined
 * from a slice per word and run would be flattened by the first search of it, at several times
 * the cost.
 */
function wordsReversed(text, { starts, ends, words }) {
  if (words < 2) return text;
  // Word j lies between run j - 1 and run j; the text's ends stand for the missing runs.
  const last = starts.length;
  const out = scratchUnits(text.length);
  let o = 0;
  const copy = (from, to) => {
    for (let k = from; k < to; k++) out[o++] = text.charCodeAt(k);
  };
  for (let i = 0; i <= last; i++) {
    const j = last - i;
    copy(j === 0 ? 0 : ends[j - 1], j < last ? starts[j] : text.length);
    if (i < last) copy(starts[i], ends[i]);
  }
  return unitsToString(out);
}

// ---- texts read a unit at a time ---------------------------------------------------------------

/**
 * Units sampled for a text's key: its first and last ones. (Units in the middle of a text whose
 * words are reversed would need every word laid out; the counts of every unit already tell
 * apart the images that substitute different characters.)
 */
const EDGE_SAMPLES = 16;

/** Counts of each ASCII unit, and of all other units together in the last cell. */
const HISTOGRAM_CELLS = 129;

/** A number that equal histograms share (and different ones almost never do). */
function histogramHash(counts) {
  let h = 0x811c9dc5;
  for (let i = 0; i < HISTOGRAM_CELLS; i++) h = Math.imul(h ^ counts[i], 0x01000193);
  return h >>> 0;
}

/**
 * A text that can be read one code unit at a time (`unit`) and made into a string (`value`, kept
 * once made). `key` is a number made of the length, how often each unit occurs and the first
 * and last units: equal texts have equal keys, so texts with different keys differ without being
 * made. The
 * counts follow a substitution table and stay the same under a reversal, so images of one text
 * that substitute different characters differ in their keys even where no sample shows it.
 */
class Text {
  key() {
    if (this.sample === undefined) {
      const n = this.length;
      let h = Math.imul(0x811c9dc5 ^ n, 0x01000193) ^ histogramHash(this.histogram());
      const mix = (c) => (h = Math.imul(h ^ c, 0x01000193));
      if (n <= 2 * EDGE_SAMPLES) {
        for (let i = 0; i < n; i++) mix(this.unit(i));
      } else {
        for (let i = 0; i < EDGE_SAMPLES; i++) {
          mix(this.unit(i));
          mix(this.unit(n - 1 - i));
        }
      }
      this.sample = h >>> 0;
    }
    return this.sample;
  }

  /** The unit counts, read unit by unit (images whose counts follow from their parent's say so). */
  histogram() {
    if (this.counts === undefined) {
      const counts = new Int32Array(HISTOGRAM_CELLS);
      for (let i = 0; i < this.length; i++) {
        const c = this.unit(i);
        counts[c < 128 ? c : 128]++;
      }
      this.counts = counts;
    }
    return this.counts;
  }

  /** Whether two texts are the same string; made only when their keys agree. */
  equals(other) {
    return (
      this === other || (this.length === other.length && this.key() === other.key() && this.value() === other.value())
    );
  }

  value() {
    if (this.made === undefined) this.made = this.make();
    return this.made;
  }
}

class StringText extends Text {
  constructor(text) {
    super();
    this.made = text;
    this.length = text.length;
  }

  unit(i) {
    return this.made.charCodeAt(i);
  }

  histogram() {
    if (this.counts === undefined) {
      const counts = new Int32Array(HISTOGRAM_CELLS);
      const text = this.made;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        counts[c < 128 ? c : 128]++;
      }
      this.counts = counts;
    }
    return this.counts;
  }

  spaces() {
    this.runs ??= spacesOfString(this.made);
    return this.runs;
  }
}

/** A string as a text of this kind. */
export function textOf(string) {
  return new StringText(string);
}

/**
 * An image under a substitution that maps each ASCII unit through a table (Caesar, leetspeak).
 * Substitutions stacked on one another are one table over the first text that was made, and the
 * string is made in one pass over it: of the units the table changes, when the text holds few
 * (leetspeak of ordinary text), only those are replaced.
 */
class MappedText extends Text {
  constructor(parent, table) {
    super();
    this.parent = parent;
    this.table = table;
    this.length = parent.length;
    // The nearest text below that is not such an image, and the table from it.
    const below = parent instanceof MappedText ? parent : null;
    this.source = below ? below.source : parent;
    this.fromSource = below ? composed(below.fromSource, table) : table;
  }

  make() {
    const text = this.source.value();
    const changed = changedUnits(this.fromSource, this.source.histogram());
    if (changed.count * SPARSE_SHARE > text.length) return mapAscii(text, this.fromSource);
    return text.replace(changed.pattern, (c) => fromCharCode(this.fromSource[c.charCodeAt(0)]));
  }

  unit(i) {
    const c = this.parent.unit(i);
    return c < 128 ? this.table[c] : c;
  }

  histogram() {
    if (this.counts === undefined) {
      const from = this.parent.histogram();
      const counts = new Int32Array(HISTOGRAM_CELLS);
      for (let c = 0; c < 128; c++) counts[this.table[c]] += from[c];
      counts[128] = from[128];
      this.counts = counts;
    }
    return this.counts;
  }

  // Substitutions turn no character into whitespace nor whitespace into anything else.
  spaces() {
    return this.parent.spaces();
  }
}

class ReadingText extends Text {
  constructor(parent, reading) {
    super();
    this.parent = parent;
    this.reading = reading;
    this.length = parent.length;
  }

  make() {
    return readLeet(this.parent.value(), this.reading);
  }

  unit(i) {
    const { parent, reading } = this;
    const c = parent.unit(i);
    if (!isOneOrBang(c)) return c < 128 ? LEET_TABLE[c] : c;
    const first = i === 0 || !isOneOrBang(parent.unit(i - 1));
    const lone = first && (i + 1 >= this.length || !isOneOrBang(parent.unit(i + 1)));
    if (lone) return reading.charCodeAt(0);
    return reading.charCodeAt(first ? 1 : reading.length - 1);
  }

  spaces() {
    return this.parent.spaces();
  }
}

class ReversedText extends Text {
  constructor(parent) {
    super();
    this.parent = parent;
    this.length = parent.length;
  }

  make() {
    return reverseChars(this.parent.value());
  }

  // A surrogate pair keeps its order: unit o mirrors unit j, unless j is half of a pair.
  unit(o) {
    const { parent } = this;
    const j = this.length - 1 - o;
    const c = parent.unit(j);
    if (isHigh(c) && j + 1 < this.length && isLow(parent.unit(j + 1))) return parent.unit(j + 1);
    if (isLow(c) && j > 0 && isHigh(parent.unit(j - 1))) return parent.unit(j - 1);
    return c;
  }

  histogram() {
    return this.parent.histogram();
  }

  spaces() {
    return mirrored(this.parent.spaces(), this.length);
  }
}

const LAYOUTS = new WeakMap();
const MIRRORED = new WeakMap();

/** The layout of the words of a text of this length with these whitespace runs, reversed. */
function wordLayout(spaces, length) {
  const { starts, ends, words } = spaces;
  const last = starts.length;
  if (words < 2) return { slots: null, runs: spaces };
  const slots = {
    at: new Int32Array(last + 1),
    from: new Int32Array(last + 1),
    length: new Int32Array(last + 1),
    run: new Int32Array(last + 1),
  };
  const runStarts = new Int32Array(last);
  const runEnds = new Int32Array(last);
  let at = 0;
  for (let i = 0; i <= last; i++) {
    const j = last - i;
    const from = j === 0 ? 0 : ends[j - 1];
    const size = (j < last ? starts[j] : length) - from;
    slots.at[i] = at;
    slots.from[i] = from;
    slots.length[i] = size;
    slots.run[i] = i < last ? starts[i] : -1;
    at += size;
    if (i < last) {
      runStarts[i] = at;
      at += ends[i] - starts[i];
      runEnds[i] = at;
    }
  }
  return { slots, runs: { starts: runStarts, ends: runEnds, words } };
}

/** The whitespace runs of a text of this length reversed character by character. */
function mirrored(spaces, n) {
  let runs = MIRRORED.get(spaces);
  if (runs === undefined) {
    const { starts, ends, words } = spaces;
    const count = starts.length;
    const mirroredStarts = new Int32Array(count);
    const mirroredEnds = new Int32Array(count);
    for (let i = 0; i < count; i++) {
      mirroredStarts[i] = n - ends[count - 1 - i];
      mirroredEnds[i] = n - starts[count - 1 - i];
    }
    runs = { starts: mirroredStarts, ends: mirroredEnds, words };
    MIRRORED.set(spaces, runs);
  }
  return runs;
}

class WordsReversedText extends Text {
  constructor(parent) {
    super();
    this.parent = parent;
    this.length = parent.length;
  }

  make() {
    return wordsReversed(this.parent.value(), this.parent.spaces());
  }

  // Where each word of the result starts (`at`), where it came from (`from`), its length, and
  // where in the parent the whitespace run after it starts (`run`, -1 after the last word). It
  // depends only on the parent's whitespace runs, which every substitution image of a text
  // shares, so it is made once per runs.
  layout() {
    if (this.slots === undefined) {
      const spaces = this.parent.spaces();
      let laid = LAYOUTS.get(spaces);
      if (laid === undefined) {
        laid = wordLayout(spaces, this.length);
        LAYOUTS.set(spaces, laid);
      }
      this.slots = laid.slots;
      this.runs = laid.runs;
    }
    return this.slots;
  }

  unit(o) {
    if (this.slots === undefined && (o < EDGE_SAMPLES || o >= this.length - EDGE_SAMPLES)) return this.edgeUnit(o);
    const slots = this.layout();
    if (slots === null) return this.parent.unit(o);
    const at = slots.at;
    let lo = 0;
    let hi = at.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (at[mid] <= o) lo = mid;
      else hi = mid - 1;
    }
    const offset = o - at[lo];
    return offset < slots.length[lo]
      ? this.parent.unit(slots.from[lo] + offset)
      : this.parent.unit(slots.run[lo] + offset - slots.length[lo]);
  }

  /**
   * A unit near either end, found from the parent's runs without laying out every word: the
   * result starts with the parent's last word and ends with its first, and the runs keep their
   * order between.
   */
  edgeUnit(o) {
    const { starts, ends, words } = this.parent.spaces();
    const last = starts.length;
    if (words < 2) return this.parent.unit(o);
    const wordStart = (j) => (j === 0 ? 0 : ends[j - 1]);
    const wordEnd = (j) => (j < last ? starts[j] : this.length);
    if (o < EDGE_SAMPLES) {
      // Slot i holds word last - i, then run i.
      for (let i = 0, at = 0; ; i++) {
        const j = last - i;
        const size = wordEnd(j) - wordStart(j);
        if (o < at + size) return this.parent.unit(wordStart(j) + o - at);
        at += size;
        if (o < at + ends[i] - starts[i]) return this.parent.unit(starts[i] + o - at);
        at += ends[i] - starts[i];
      }
    }
    // From the end: slot i (i from last down) ends where the next begins.
    for (let i = last, end = this.length; ; i--) {
      const j = last - i;
      const size = wordEnd(j) - wordStart(j);
      if (o >= end - size) return this.parent.unit(wordStart(j) + o - (end - size));
      end -= size;
      const run = ends[i - 1] - starts[i - 1];
      if (o >= end - run) return this.parent.unit(starts[i - 1] + o - (end - run));
      end -= run;
    }
  }

  histogram() {
    return this.parent.histogram();
  }

  spaces() {
    this.layout();
    return this.runs;
  }
}

/** Below this share of changed units an image is made by replacing them where they stand. */
const SPARSE_SHARE = 16;

const composedTables = new Map();

/** `after` applied to what `before` gives, as one table of ASCII units; kept per pair. */
export function composed(before, after) {
  let byAfter = composedTables.get(before);
  if (!byAfter) composedTables.set(before, (byAfter = new Map()));
  let table = byAfter.get(after);
  if (!table) {
    table = new Uint16Array(128);
    for (let c = 0; c < 128; c++) table[c] = after[before[c]];
    byAfter.set(after, table);
  }
  return table;
}

const changedByTable = new WeakMap();

/**
 * How many units of a text (given its unit counts) a table changes, and a pattern that finds
 * them (made once per table).
 */
function changedUnits(table, counts) {
  let pattern = changedByTable.get(table);
  if (pattern === undefined) {
    const units = [];
    for (let c = 0; c < 128; c++) if (table[c] !== c) units.push("\\x" + c.toString(16).padStart(2, "0"));
    pattern = new RegExp(units.length ? `[${units.join("")}]` : "[]", "g");
    changedByTable.set(table, pattern);
  }
  let count = 0;
  for (let c = 0; c < 128; c++) if (table[c] !== c) count += counts[c];
  return { count, pattern };
}

/** The image of `parent` (a text of this module) under a letter transform of this kind. */
export function imageOf(kind, parent) {
  if (kind === "rot13") return new MappedText(parent, CAESAR_TABLES[13]);
  if (kind.startsWith("caesar-")) return new MappedText(parent, CAESAR_TABLES[Number(kind.slice("caesar-".length))]);
  if (kind === "leetspeak") return new MappedText(parent, LEET_TABLE);
  if (kind.startsWith("leetspeak-")) return new ReadingText(parent, kind.slice("leetspeak-".length));
  if (kind === "reverse-chars") return new ReversedText(parent);
  if (kind === "reverse-words") return new WordsReversedText(parent);
  throw new RangeError(`no letter transform ${kind}`);
}
