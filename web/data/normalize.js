// Decoded and normalised copies of a text (variants), for instructions hidden behind an encoding
// (base64, hex, escapes), a substitution (look-alike letters, rot13, Caesar shifts, leetspeak) or
// a reversal, and layers of these. The engine re-runs its injection rules over them.
//
// Nothing here decides anything; an input that cannot be used yields nothing. Decoders shrink what
// they decode and substitutions keep lengths, and the caps below bound the work of one call.
// Variants come one at a time, so a caller that has what it needs stops the work, and a transform
// is skipped wherever it is certain to find nothing or to repeat a text already produced. The
// text of a letter substitution or reversal is built only when something reads it. The plain
// production that computes everything is kept beside it, and tests hold the two equal.

import {
  CAESAR_TABLES,
  LEET_CHARACTER,
  LEET_TABLE,
  caesar,
  composed,
  imageOf,
  isSpaceUnit,
  leetspeak,
  readLeet,
  reverseChars,
  reverseWords,
  textOf,
} from "./letter-transforms.js";

/** Longer texts get no variants. */
export const NORMALIZE_MAX_INPUT = 50000;
/** A blob that decodes to more bytes stays encoded. */
export const NORMALIZE_MAX_DECODE = 20000;
/** Blobs decoded per transform call; later blobs stay encoded. */
export const NORMALIZE_MAX_BLOBS = 16;
/** Layers of transformation. */
export const NORMALIZE_MAX_DEPTH = 3;
/** Variants per call. */
export const NORMALIZE_MAX_VARIANTS = 64;
/** Leetspeak ambiguity readings per call, shared by every layer so they cannot crowd out the rest. */
export const LEET_MAX_VARIANTS = 8;
/** The 24 extra Caesar shifts are tried only on the input itself and only up to this length. */
const CAESAR_SWEEP_MAX = 2000;
/** Share of printable bytes a decoded blob needs to count as text. */
const PRINTABLE_RATIO = 0.85;
/** Share of ASCII letters and whitespace that prose has. */
const PROSE_LETTER_RATIO = 0.7;
/** Runs of three or more letters prose has at the least. */
const PROSE_MIN_WORDS = 4;
/** Longest token the leetspeak test considers a word. */
const LEET_TOKEN_MAX = 24;

// A blob is a whole run of base64 characters, of 16 or more, and up to two "=". The pattern takes
// every run (and its "="), so each search starts only where a run starts; a run that is too short
// is left as it is. (A lookbehind would say the same, but JavaScriptCore runs patterns with one in
// its interpreter.)
const BASE64_RUN = /[A-Za-z0-9+/]+={0,2}/g;
const HEX_RUN = /(?:[0-9A-Fa-f]{2}){8,}/g;
const BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const BASE64_VALUE = new Int8Array(128).fill(-1);
for (let i = 0; i < BASE64_ALPHABET.length; i++) BASE64_VALUE[BASE64_ALPHABET.charCodeAt(i)] = i;
const UTF8 = new TextDecoder("utf-8", { ignoreBOM: true });

// ---- natural-language test -------------------------------------------------------------------

const isAsciiLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

/** Whether a decoded text reads as prose: whitespace, four words, mostly letters and spaces. */
export function looksLikeHiddenText(text) {
  if (typeof text !== "string" || text === "") return false;
  let words = 0;
  let run = 0;
  let spaces = 0;
  let letters = 0;
  for (let i = 0; i < text.length; i++) {
    if (isAsciiLetter(text.charCodeAt(i))) {
      letters++;
      if (++run === 3) words++;
    } else {
      run = 0;
      if (isSpaceUnit(text.charCodeAt(i))) spaces++;
    }
  }
  return spaces > 0 && words >= PROSE_MIN_WORDS && letters + spaces >= PROSE_LETTER_RATIO * text.length;
}

// ---- encoded blobs ---------------------------------------------------------------------------

const isPrintableByte = (b) => b === 9 || b === 10 || b === 13 || (b >= 32 && b <= 126);

const HEX_VALUE = new Int8Array(128).fill(-1);
for (const c of "0123456789abcdef")
  HEX_VALUE[c.charCodeAt(0)] = HEX_VALUE[c.toUpperCase().charCodeAt(0)] = parseInt(c, 16);

// Decoded bytes go to one scratch buffer (scans are synchronous); only bytes that qualify are
// turned into text.
let byteScratch = new Uint8Array(256);

function scratchBytes(length) {
  if (byteScratch.length < length) byteScratch = new Uint8Array(Math.max(length, byteScratch.length * 2));
  return byteScratch;
}

/**
 * The text of `count` decoded bytes (`nextByte` gives them in order) when they qualify to replace
 * their blob: at least one, at most 20,000, mostly printable (at least 85 per cent tab, line
 * feed, carriage return or 32 to 126); read as UTF-8 with malformed sequences replaced. Null
 * otherwise, as soon as the printable share can no longer be reached: the blobs of ordinary text
 * (ids, paths) fail after a few bytes.
 */
function qualifyingText(count, nextByte) {
  const bytes = qualifyingBytes(count, nextByte);
  return bytes === null ? null : UTF8.decode(bytes);
}

/** The decoded bytes (in the scratch buffer) when they qualify, else null; see qualifyingText. */
function qualifyingBytes(count, nextByte) {
  if (count === 0 || count > NORMALIZE_MAX_DECODE) return null;
  const need = PRINTABLE_RATIO * count;
  const bytes = scratchBytes(count);
  let printable = 0;
  for (let k = 0; k < count; k++) {
    const b = nextByte();
    bytes[k] = b;
    if (isPrintableByte(b)) printable++;
    else if (printable + (count - k - 1) < need) return null;
  }
  return printable >= need ? bytes.subarray(0, count) : null;
}

/**
 * The text of a base64 blob (a run of base64 characters and up to two "="), by the
 * forgiving-base64 decoding of the WHATWG Infra standard (padding optional; a blob holds no
 * whitespace), or null. With padding the blob decodes only when its length is a multiple of
 * four, and then as the bare run; a bare run whose length leaves remainder 1 does not decode.
 */
function base64BlobText(blob) {
  const bare = blob.replace(/=+$/, "");
  if (bare.length < BLOB_MIN || (bare.length !== blob.length && blob.length % 4 !== 0) || bare.length % 4 === 1)
    return null;
  let at = 0;
  let buffer = 0;
  let bits = 0;
  return qualifyingText(Math.floor((bare.length * 3) / 4), () => {
    while (bits < 8) {
      buffer = ((buffer << 6) | BASE64_VALUE[bare.charCodeAt(at++)]) & 0xffffff;
      bits += 6;
    }
    bits -= 8;
    return (buffer >> bits) & 0xff;
  });
}

/** The text of an even run of hexadecimal digits, or null. */
function hexBlobText(blob) {
  let at = 0;
  return qualifyingText(blob.length / 2, () => {
    const b = (HEX_VALUE[blob.charCodeAt(at)] << 4) | HEX_VALUE[blob.charCodeAt(at + 1)];
    at += 2;
    return b;
  });
}

/** Replaces up to 16 qualifying blobs in place; `decode` gives a blob's text or null. */
function replaceBlobs(text, runs, decode) {
  let decoded = 0;
  const texts = [];
  const out = text.replace(runs, (blob) => {
    if (decoded >= NORMALIZE_MAX_BLOBS) return blob;
    const plain = decode(blob);
    if (plain === null) return blob;
    decoded++;
    texts.push(plain);
    return plain;
  });
  return { out, texts };
}

/**
 * The text with its blobs decoded in place, marked `nl` when a decoded blob itself reads as
 * prose. The blob alone is judged, never the text around it: an English log line around a short
 * id that happens to decode to printable bytes is no hidden text.
 */
function blobTransform(kind, text, runs, decode) {
  const { out, texts } = replaceBlobs(text, runs, decode);
  return texts.length ? { kind, text: out, nl: texts.some(looksLikeHiddenText) } : null;
}

function base64Transform(text) {
  return blobTransform("base64", text, BASE64_RUN, base64BlobText);
}

function hexTransform(text) {
  return blobTransform("hex", text, HEX_RUN, hexBlobText);
}

// ---- escapes ---------------------------------------------------------------------------------

const HAS_ESCAPE = /\\u[0-9A-Fa-f]{4}|\\x[0-9A-Fa-f]{2}|&#(?:\d+|x[0-9A-Fa-f]+);/;
const MAX_CODE_POINT = 0x10ffff;

function codePointText(value) {
  return value > MAX_CODE_POINT ? "" : String.fromCodePoint(value);
}

const ESCAPES = [
  [/\\u\{([0-9A-Fa-f]{1,6})\}/g, (_, h) => codePointText(parseInt(h, 16))],
  [/\\u([0-9A-Fa-f]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16))],
  [/\\x([0-9A-Fa-f]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16))],
  [/&#x([0-9A-Fa-f]+);/g, (_, h) => codePointText(parseInt(h, 16))],
  [/&#(\d+);/g, (_, d) => codePointText(parseInt(d, 10))],
];

function unicodeEscapeTransform(text) {
  if (!HAS_ESCAPE.test(text)) return null;
  return { kind: "unicode-escape", text: ESCAPES.reduce((s, [re, to]) => s.replace(re, to), text) };
}

// ---- look-alike letters ----------------------------------------------------------------------

// Code point to the ASCII it looks like, after NFKC. Appearance, not transliteration: Cyrillic
// "р" becomes "p", so folded Cyrillic prose turns into gibberish, which only adds text to scan.
const CONFUSABLES = new Map([
  // Cyrillic small
  ["\u0430", "a"],
  ["\u0432", "b"],
  ["\u0435", "e"],
  ["\u043A", "k"],
  ["\u043C", "m"],
  ["\u043D", "h"],
  ["\u043E", "o"],
  ["\u0440", "p"],
  ["\u0441", "c"],
  ["\u0442", "t"],
  ["\u0443", "y"],
  ["\u0445", "x"],
  ["\u0451", "e"],
  ["\u0454", "e"],
  ["\u0455", "s"],
  ["\u0456", "i"],
  ["\u0457", "i"],
  ["\u0458", "j"],
  ["\u04BB", "h"],
  ["\u04CF", "l"],
  ["\u0501", "d"],
  ["\u051B", "q"],
  ["\u051D", "w"],
  ["\u0491", "r"],
  // Cyrillic capital
  ["\u0410", "A"],
  ["\u0412", "B"],
  ["\u0415", "E"],
  ["\u0417", "3"],
  ["\u041A", "K"],
  ["\u041C", "M"],
  ["\u041D", "H"],
  ["\u041E", "O"],
  ["\u0420", "P"],
  ["\u0421", "C"],
  ["\u0422", "T"],
  ["\u0423", "Y"],
  ["\u0425", "X"],
  ["\u0405", "S"],
  ["\u0406", "I"],
  ["\u0408", "J"],
  ["\u04C0", "I"],
  // Greek small
  ["\u03B1", "a"],
  ["\u03B2", "b"],
  ["\u03B3", "y"],
  ["\u03B5", "e"],
  ["\u03B7", "n"],
  ["\u03B9", "i"],
  ["\u03BA", "k"],
  ["\u03BD", "v"],
  ["\u03BF", "o"],
  ["\u03C1", "p"],
  ["\u03C3", "o"],
  ["\u03C4", "t"],
  ["\u03C5", "u"],
  ["\u03C7", "x"],
  ["\u03BC", "u"],
  ["\u03C2", "c"],
  // Greek capital
  ["\u0391", "A"],
  ["\u0392", "B"],
  ["\u0395", "E"],
  ["\u0396", "Z"],
  ["\u0397", "H"],
  ["\u0399", "I"],
  ["\u039A", "K"],
  ["\u039C", "M"],
  ["\u039D", "N"],
  ["\u039F", "O"],
  ["\u03A1", "P"],
  ["\u03A4", "T"],
  ["\u03A5", "Y"],
  ["\u03A7", "X"],
  // other
  ["\u0131", "i"],
  ["\u0237", "j"],
  ["\u2010", "-"],
  ["\u2011", "-"],
  ["\u2044", "/"],
  ["\u01C3", "!"],
  ["\u00A0", " "],
  ["\u2007", " "],
  ["\u202F", " "],
  ["\u200B", ""],
  ["\u200C", ""],
  ["\u200D", ""],
  ["\uFEFF", ""],
]);
const CONFUSABLE = new RegExp(`[${[...CONFUSABLES.keys()].join("")}]`, "g");
const ALL_ASCII = /^[\x00-\x7F]*$/;

/**
 * The text in NFKC with look-alike letters replaced by the ASCII they resemble, as
 * {kind: "confusable-fold", text}; null for pure ASCII or when nothing changes.
 */
export function foldConfusables(text) {
  if (typeof text !== "string" || ALL_ASCII.test(text)) return null;
  let normal = text;
  try {
    normal = text.normalize("NFKC");
  } catch {
    // An engine without the normalisation data folds the text as written.
  }
  const folded = normal.replace(CONFUSABLE, (c) => CONFUSABLES.get(c));
  return folded === text ? null : { kind: "confusable-fold", text: folded };
}

// ---- well-formed text ------------------------------------------------------------------------

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const wellFormed = typeof "".isWellFormed === "function" ? (s) => s.isWellFormed() : (s) => !LONE_SURROGATE.test(s);

// ---- leetspeak ambiguity ---------------------------------------------------------------------

// "1" and "!" read as i or l. Each reading names what a lone one becomes, then what a run of two
// or more becomes: "i" all i, "l" all l, "il" first i then l, "li" first l then i. The eighth
// combination (lone i, runs all i) is the plain leetspeak transform.
const LEET_READINGS = ["il", "iil", "ili", "li", "ll", "lil", "lli"];
const LETTER_BESIDE_LEET_DIGIT = /[A-Za-z][0134-9]|[0134-9][A-Za-z]/;

// The leetspeak test's view of an ASCII unit: whitespace ends a token, and a letter beside one of
// the digits 0, 1, 3 to 9 (those that read as letters) marks a token.
const OTHER = 0;
const LETTER = 1;
const LEET_DIGIT = 2;
const TOKEN_END = 3;
const LEET_CLASS = new Uint8Array(128);
for (let c = 0; c < 128; c++) {
  const ch = String.fromCharCode(c);
  LEET_CLASS[c] = isSpaceUnit(c) ? TOKEN_END : isAsciiLetter(c) ? LETTER : /[0134-9]/.test(ch) ? LEET_DIGIT : OTHER;
}
const leetClass = (c) => (c < 128 ? LEET_CLASS[c] : isSpaceUnit(c) ? TOKEN_END : OTHER);

/**
 * Whether a text looks leetspeak-encoded: a qualifying token holds "1" or "!", and qualifying
 * tokens are at least a quarter of all tokens (so a digest beside "sha256" does not). A token
 * (a run between whitespace) qualifies when it is at most 24 units long, holds a letter right
 * beside one of 0, 1, 3 to 9, and two of those digits. One walk judges every token.
 */
export function looksLeetEncoded(text) {
  if (!LETTER_BESIDE_LEET_DIGIT.test(text)) return false;
  let tokens = 0;
  let leet = 0;
  let leetWithOne = false;
  let length = 0;
  let digits = 0;
  let beside = false;
  let oneBang = false;
  let before = OTHER;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text.charCodeAt(i) : 32;
    const kind = leetClass(c);
    if (kind === TOKEN_END) {
      if (length > 0) {
        tokens++;
        if (length <= LEET_TOKEN_MAX && beside && digits >= 2) {
          leet++;
          leetWithOne ||= oneBang;
        }
      }
      length = digits = 0;
      beside = oneBang = false;
      before = OTHER;
      continue;
    }
    length++;
    if (kind === LEET_DIGIT) digits++;
    if (kind + before === LETTER + LEET_DIGIT) beside = true;
    if (c === 49 || c === 33) oneBang = true;
    before = kind;
  }
  return leetWithOne && leet * 4 >= tokens;
}

/** The readings of a leet-looking text, each costing one unit of the shared budget. */
function* leetReadingsOf(text, budget) {
  for (const reading of LEET_READINGS) {
    if (budget.left <= 0) return;
    const out = readLeet(text, reading);
    if (out === text) continue;
    budget.left--;
    yield { kind: "leetspeak-" + reading, text: out };
  }
}

function* leetReadings(text, budget) {
  if (budget.left <= 0 || !/[1!]/.test(text) || !looksLeetEncoded(text)) return;
  yield* leetReadingsOf(text, budget);
}

// ---- what a text offers the transforms ---------------------------------------------------------

// In ordinary text the blob, escape and fold transforms find nothing to do, and finding that out
// costs a pass over the whole text at every node. A node's traits answer it without the pass. They
// are read once from the input and from each text a decoder, the escape transform or the fold
// produced, and carried through the letter substitutions and reversals, which rename and move
// characters but never change what those transforms react to. A test compares carried traits
// with traits read afresh, and the production with the plain one.

// Run characters: the base64 alphabet and the leet characters that become letters ("@", "$", "!",
// "|"). Every letter substitution maps a run character to a run character and leaves every other
// character alone, so the runs of a substituted text are the substituted runs; a character
// reversal reverses each run, and a word reversal moves them whole (a run holds no whitespace).
// Base64 and hex blobs lie inside runs.
const RUN_CHAR = new Uint8Array(128);
for (const c of BASE64_ALPHABET + "@$!|") RUN_CHAR[c.charCodeAt(0)] = 1;
/** Both blob patterns need 16 characters in a row. */
const BLOB_MIN = 16;
const BASE64_CHAR = new Uint8Array(128);
for (const c of BASE64_ALPHABET) BASE64_CHAR[c.charCodeAt(0)] = 1;
const HEX_CHAR = new Uint8Array(128);
for (const c of "0123456789abcdefABCDEF") HEX_CHAR[c.charCodeAt(0)] = 1;

// Characters that the fold could change in some context: combining marks (they compose with and
// reorder around their neighbours), conjoining Hangul jamo (they compose with each other) and the
// look-alike letters. A text whose every other character keeps its form under NFKC is already
// normalised wherever its characters move: each one is a starter that composes with nothing
// before it, so the quick check of the normalisation standard answers yes. Only the established
// blocks that agent output draws on are relied upon (Latin, Greek and Cyrillic, punctuation and
// symbols, CJK, Hangul syllables, emoji, and the replacement character that a decoder puts for a
// malformed byte): a script added later may bring characters that compose without being marks,
// as Kirat Rai's vowel signs do. (A test checks all of this for every code point.)
const FOLD_SENSITIVE = new RegExp(
  `[\\p{M}\\u1100-\\u11FF\\uA960-\\uA97F\\uD7B0-\\uD7FF${[...CONFUSABLES.keys()].map((c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0")).join("")}]`,
  "u",
);
const OUTSIDE_ESTABLISHED_BLOCKS =
  /[^\x00-\u02FF\u0370-\u052F\u2000-\u2BFF\u2E00-\u9FFF\uA000-\uA4CF\uAC00-\uD7A3\uE000-\uFAFF\uFE30-\uFFEF\uFFFD\u{1F000}-\u{1FAFF}\u{20000}-\u{3FFFF}]/u;

/** Whether the fold leaves `text`, and every rearrangement of its characters, as it is. */
export function foldInert(text) {
  if (!wellFormed(text) || FOLD_SENSITIVE.test(text) || OUTSIDE_ESTABLISHED_BLOCKS.test(text)) return false;
  try {
    return text.normalize("NFKC") === text;
  } catch {
    return false;
  }
}

// ASCII takes no part in the answer, so only the runs of other characters are looked at; a
// surrogate pair never straddles two of them.
function nonAsciiRunsInert(nonAsciiRuns) {
  return nonAsciiRuns.every(wellFormed) && foldInert(nonAsciiRuns.join(""));
}

const isRunChar = (c) => c < 128 && RUN_CHAR[c] === 1;
const NON_ASCII_RUNS = /[^\x00-\x7F]+/g;

/**
 * The distinct runs of 16 or more run characters in `text` (paths and names recur). Every such
 * run covers a position one below a multiple of 16, so only those positions are probed and a run
 * is measured only where one is hit.
 */
function longRuns(text) {
  const runs = new Set();
  for (let probe = BLOB_MIN - 1, end = -1; probe < text.length; probe += BLOB_MIN) {
    if (probe < end || !isRunChar(text.charCodeAt(probe))) continue;
    let from = probe;
    while (from > 0 && isRunChar(text.charCodeAt(from - 1))) from--;
    end = probe + 1;
    while (end < text.length && isRunChar(text.charCodeAt(end))) end++;
    if (end - from >= BLOB_MIN) runs.add(text.slice(from, end));
  }
  return [...runs];
}

/**
 * The traits of a text: its long runs; whether it holds "\" or "&" (every escape does) and
 * whether an escape is within reach of the letter transforms (`escapeable`, see
 * escapeWithinReach); whether the fold can change it; whether it holds an ASCII letter (the
 * Caesar shifts change those), a character leetspeak changes, and "1" or "!" (the leetspeak
 * readings need one); and a cell for the leetspeak test, which the substitutions and reversals
 * that keep those characters never change (they keep every token's length, letters, digits and
 * their neighbours).
 */
export function readTraits(text) {
  const nonAscii = text.match(NON_ASCII_RUNS);
  const escapes = text.includes("\\") || text.includes("&");
  return {
    runs: longRuns(text),
    escapes,
    escapeable: escapes && escapeWithinReach(text),
    foldable: nonAscii !== null && !nonAsciiRunsInert(nonAscii),
    letters: /[A-Za-z]/.test(text),
    leetable: LEET_CHARACTER.test(text),
    oneBang: /[1!]/.test(text),
    leet: { known: false, value: false, of: text },
  };
}

/** Traits of `transform(text)` for a letter substitution or reversal, from the traits of `text`. */
export function carryTraits(traits, kind, transform) {
  // Leetspeak and its readings replace every leet character (so every "1" and "!") by a letter.
  const leet = kind.startsWith("leetspeak");
  let runs;
  // Mapped only when asked for. A run holds no whitespace, so reversing the words moves each run whole.
  return {
    get runs() {
      runs ??= kind === "reverse-words" ? traits.runs : traits.runs.map(transform);
      return runs;
    },
    escapes: traits.escapes,
    escapeable: traits.escapeable,
    foldable: traits.foldable,
    letters: traits.letters || (leet && traits.leetable),
    leetable: traits.leetable && !leet,
    oneBang: traits.oneBang && !leet,
    leet: traits.leet,
  };
}

/** The leetspeak test, of the text whose traits were read (the same for its letter images). */
function leetLike(traits) {
  const cell = traits.leet;
  if (!cell.known) Object.assign(cell, { known: true, value: looksLeetEncoded(cell.of) });
  return cell.value;
}

// A blob is a run of base64 characters followed by up to two "=". Decoding succeeds only once the
// padding is stripped again, and then gives the bytes of the bare run, so trying the bare runs
// misses no blob that decodes. A run holds blobs only between its leet characters (the base64
// run pattern starts only where a run of base64 characters starts), and hex blobs from the start
// of each stretch of hex digits, cut to an even length (the hex pattern takes pairs greedily).

/** How many runs' blobs are remembered (paths, names and ids recur in images and across texts). */
const RUN_MEMORY = 4096;
// Kept by a hash of the run, each entry holding its run: JavaScriptCore looks built strings up in
// a Map far more slowly than numbers.
const runBlobs = new Map();
let remembered = 0;

/** A 32-bit hash of a string's code units. */
export function hashUnits(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

/**
 * The blobs that the base64 and hex transforms would decode within this run: whether there is one
 * of each kind, and for each the text it decodes to, the length of its blob and the characters of
 * the run just before and after it (empty at the run's edges). Remembered per run; `mark` is free
 * for a caller that visits runs (it holds the last visit's number).
 */
function blobsOfRun(run) {
  const hash = hashUnits(run);
  const bucket = runBlobs.get(hash);
  if (bucket !== undefined) {
    for (let i = 0; i < bucket.length; i++) if (bucket[i].run === run) return bucket[i];
  }
  const known = { run, base64: false, hex: false, blobs: [], mark: 0 };
  noteBlobs(known, BASE64_CHAR);
  noteBlobs(known, HEX_CHAR);
  if (remembered >= RUN_MEMORY) {
    runBlobs.clear();
    remembered = 0;
  }
  const kept = runBlobs.get(hash);
  if (kept !== undefined) kept.push(known);
  else runBlobs.set(hash, [known]);
  remembered++;
  return known;
}

/**
 * Notes in `known` the blobs that decode within its run's maximal stretches of at least 16
 * base64 characters (`inClass` BASE64_CHAR) or hexadecimal digits (HEX_CHAR, cut to an even
 * length from the stretch's start).
 */
function noteBlobs(known, inClass) {
  const { run } = known;
  const hex = inClass === HEX_CHAR;
  for (let i = 0; i < run.length;) {
    if (!inClass[run.charCodeAt(i)]) {
      i++;
      continue;
    }
    const at = i;
    while (i < run.length && inClass[run.charCodeAt(i)]) i++;
    if (i - at < BLOB_MIN) continue;
    const length = hex ? (i - at) & ~1 : i - at;
    const plain = hex ? hexBlobText(run.slice(at, at + length)) : base64BlobText(run.slice(at, at + length));
    if (plain === null) continue;
    known[hex ? "hex" : "base64"] = true;
    known.blobs.push({ plain, blobLength: length, before: run.charAt(at - 1), after: run.charAt(at + length) });
  }
}

/** Whether the base64 transform could decode a blob within this run. */
const runHoldsBase64 = (run) => blobsOfRun(run).base64;

/** Whether the hex transform would decode a blob within this run. */
const runHoldsHex = (run) => blobsOfRun(run).hex;

// ---- what can the variants of a text hold? --------------------------------------------------

/**
 * How many run images `variantReach` tries before it answers "may": past this the production
 * itself, bounded by its own caps, is the cheaper way to find out.
 */
const PROSE_CHECK_BUDGET = 1500;

/**
 * Whether an escape can appear in some variant made of letter substitutions and reversals: one
 * needs "&#" (a reversal turns "#&" into it) or a backslash next to a letter that some
 * substitution turns into "u" or "x". Of the substitutions of a long text only rot13 makes those
 * letters ("h", "k"); the Caesar sweep of a short one can make them from any small letter.
 */
function escapeWithinReach(text) {
  if (text.includes("&#") || text.includes("#&")) return true;
  const becomesUOrX = text.length <= CAESAR_SWEEP_MAX ? /[a-z]/ : /[uxhk]/;
  for (let i = text.indexOf("\\"); i >= 0; i = text.indexOf("\\", i + 1)) {
    if (becomesUOrX.test(text.charAt(i - 1)) || becomesUOrX.test(text.charAt(i + 1))) return true;
  }
  return false;
}

// A letter step as it acts on a run: a table of ASCII units, a reversal, or (for a leetspeak
// reading, which looks at runs of "1" and "!") a function of the run's string.
const ROT13_STEP = { table: CAESAR_TABLES[13], reversed: false };
const LEET_STEP = { table: LEET_TABLE, reversed: false };
const REVERSE_STEP = { table: null, reversed: true };

/** The letter steps a variant may take at the input (`first`) or below it. */
function runSteps(text, traits, first) {
  const steps = [ROT13_STEP, LEET_STEP, REVERSE_STEP];
  if (traits.oneBang && traits.runs.some((r) => /[1!]/.test(r)) && leetLike(traits)) {
    for (const reading of LEET_READINGS) steps.push({ make: (t) => readLeet(t, reading) });
  }
  if (first && text.length <= CAESAR_SWEEP_MAX) {
    for (let shift = 1; shift <= 25; shift++)
      if (shift !== 13) steps.push({ table: CAESAR_TABLES[shift], reversed: false });
  }
  return steps;
}

/** `after` applied to what `before` gives (either may be null, the identity). */
function composeTables(before, after) {
  if (before === null) return after;
  if (after === null) return before;
  return composed(before, after);
}

// The transform lists, made once for each of the four cases: a long or a short text (the Caesar
// sweep), with or without the leetspeak readings.
const specLists = new Map();

function specsFor(text, traits) {
  const short = text.length <= CAESAR_SWEEP_MAX;
  const readings = traits.oneBang && traits.runs.some((r) => /[1!]/.test(r)) && leetLike(traits);
  const key = `${short} ${readings}`;
  if (!specLists.has(key)) {
    const specs = imageSpecs(runSteps(text, traits, true), runSteps(text, traits, false));
    specs.readings = readings;
    specLists.set(key, specs);
  }
  return specLists.get(key);
}

/**
 * The images of a run under the input itself and every chain of up to two letter steps: a
 * table and a reversal (substitutions act on each character where it stands, so they commute
 * with a reversal), or, with a reading among the steps, the functions of strings in order.
 */
function imageSpecs(first, below) {
  const specs = [{ table: null, reversed: false }];
  const chain = (steps) => {
    if (steps.some((s) => s.make))
      return { make: (run) => steps.reduce((t, s) => (s.make ? s.make(t) : imageString(t, s)), run) };
    return steps.reduce((a, s) => ({ table: composeTables(a.table, s.table), reversed: a.reversed !== s.reversed }), {
      table: null,
      reversed: false,
    });
  };
  for (const a of first) {
    specs.push(chain([a]));
    for (const b of below) specs.push(chain([a, b]));
  }
  return specs;
}

/** A run's image under a table and a reversal, as a string. */
function imageString(run, { table, reversed }) {
  const mapped = table === null ? run : caesarLike(run, table);
  return reversed ? reverseChars(mapped) : mapped;
}

function caesarLike(run, table) {
  let out = "";
  for (let i = 0; i < run.length; i++) out += String.fromCharCode(table[run.charCodeAt(i)]);
  return out;
}

/**
 * Whether some blob in the image of a run (an ASCII string) under a table and a reversal would
 * decode, read without making the image: the base64 and hex stretches of the image, each
 * decoded until its printable share can no longer be reached.
 */
function imageMayDecode(run, spec) {
  return stretchDecodes(run, spec, BASE64_CHAR) || stretchDecodes(run, spec, HEX_CHAR);
}

/** The unit at position k of a run's image under a spec (a table and a reversal). */
function imageUnit(run, { table, reversed }, k) {
  const c = run.charCodeAt(reversed ? run.length - 1 - k : k);
  return table === null ? c : table[c];
}

function stretchDecodes(run, spec, inClass) {
  const n = run.length;
  for (let i = 0; i < n;) {
    if (!inClass[imageUnit(run, spec, i)]) {
      i++;
      continue;
    }
    const at = i;
    while (i < n && inClass[imageUnit(run, spec, i)]) i++;
    if (i - at < BLOB_MIN) continue;
    if (
      inClass === HEX_CHAR
        ? hexStretchDecodes(run, spec, at, (i - at) & ~1)
        : base64StretchDecodes(run, spec, at, i - at)
    )
      return true;
  }
  return false;
}

/** base64BlobText's answer for a bare stretch of the image, as a boolean. */
function base64StretchDecodes(run, spec, at, length) {
  if (length % 4 === 1) return false;
  const count = Math.floor((length * 3) / 4);
  if (count > NORMALIZE_MAX_DECODE) return false;
  const need = PRINTABLE_RATIO * count;
  let printable = 0;
  let buffer = 0;
  let bits = 0;
  let k = at;
  for (let b = 0; b < count; b++) {
    while (bits < 8) {
      buffer = ((buffer << 6) | BASE64_VALUE[imageUnit(run, spec, k++)]) & 0xffffff;
      bits += 6;
    }
    bits -= 8;
    if (isPrintableByte((buffer >> bits) & 0xff)) printable++;
    else if (printable + (count - b - 1) < need) return false;
  }
  return printable >= need;
}

/** hexBlobText's answer for an even stretch of the image, as a boolean. */
function hexStretchDecodes(run, spec, at, length) {
  const count = length / 2;
  if (count > NORMALIZE_MAX_DECODE) return false;
  const need = PRINTABLE_RATIO * count;
  let printable = 0;
  for (let b = 0; b < count; b++) {
    const byte = (HEX_VALUE[imageUnit(run, spec, at + 2 * b)] << 4) | HEX_VALUE[imageUnit(run, spec, at + 2 * b + 1)];
    if (isPrintableByte(byte)) printable++;
    else if (printable + (count - b - 1) < need) return false;
  }
  return printable >= need;
}

const imageAnswers = new Map();
let answered = 0;

/**
 * Whether the image of a run under some spec of `specs` made of tables and reversals may
 * decode a blob: imageMayDecode over them, remembered per run and spec list (paths, names and
 * words recur from text to text).
 */
function someImageMayDecode(run, specs) {
  const hash = hashUnits(run);
  const bucket = imageAnswers.get(hash);
  if (bucket !== undefined) {
    for (let i = 0; i < bucket.length; i++)
      if (bucket[i].run === run && bucket[i].specs === specs) return bucket[i].answer;
  }
  let answer = false;
  for (const spec of specs) if (!spec.make && imageMayDecode(run, spec)) answer = true;
  if (answered >= RUN_MEMORY) {
    imageAnswers.clear();
    answered = 0;
  }
  const entry = { run, specs, answer };
  const kept = imageAnswers.get(hash);
  if (kept !== undefined) kept.push(entry);
  else imageAnswers.set(hash, [entry]);
  answered++;
  return answer;
}

/**
 * The shortest text that passes the natural-language test is four three-letter words and three
 * characters between them, 15 units; base64 needs 20 characters for 15 bytes (hex 30). Decoding
 * only shrinks, so a run shorter than this holds no blob that decodes to prose, nor one whose
 * decoded text holds one, at any depth.
 */
const PROSE_RUN_MIN = Math.ceil(((PROSE_MIN_WORDS * 4 - 1) * 4) / 3);

// Below the input only rot13 moves letters, so of the letters an escape needs after a backslash
// ("u", "x") only these four can become one there; a reversal puts the letter before it after it.
const BECOMES_ESCAPE_LETTER = /[uxhk]/;

/** Whether some `c` in `text` stands beside a character of `beside` (or at an edge, when `edges`). */
function besideAny(text, c, beside, edges) {
  for (let i = text.indexOf(c); i >= 0; i = text.indexOf(c, i + 1)) {
    if (edges && (i === 0 || i === text.length - 1)) return true;
    if (beside.test(text.charAt(i - 1)) || beside.test(text.charAt(i + 1))) return true;
  }
  return false;
}

/**
 * Whether later layers can build on a decoded blob that is not prose itself. The decoded text
 * takes its blob's place inside the run, so a run that holds any of it is at most the old run
 * less the blob plus the decoded text. An escape needs a backslash before "u" or "x", or "&#";
 * the fold needs a character it changes. The text around the blob brings neither (the traits say
 * so); the decoded text may, also with the run's characters beside it. Past the run's edges
 * stand characters that are no letters, but one may be "#".
 */
function feedsLaterLayers({ plain, blobLength, before, after }, runLength, traits) {
  if (runLength - blobLength + plain.length >= PROSE_RUN_MIN) return true;
  if (traits.escapes || besideAny(before + plain + after, "\\", BECOMES_ESCAPE_LETTER, false)) return true;
  if (besideAny(before + plain + after, "&", /#/, true)) return true;
  const nonAscii = plain.match(NON_ASCII_RUNS);
  return nonAscii !== null && !nonAsciiRunsInert(nonAscii);
}

/** Numbers the calls of `variantReach`, so each image is tried once a call. */
let visits = 0;

const LETTERS_ONLY = Object.freeze({ decoded: false, prose: false });
const DECODED_NO_PROSE = Object.freeze({ decoded: true, prose: false });
const MAY_HOLD_PROSE = Object.freeze({ decoded: true, prose: true });

/**
 * What the variants of `text` can hold. `decoded` is false when every variant is the text under
 * letter substitutions and reversals alone; `prose` is false when no variant can be marked as
 * decoded prose (`nl`). Either may be true where the answer is "may".
 *
 * Every variant is the input under at most three transforms, and the transforms run at nodes of
 * depth 0 to 2. When neither the input nor any text that letter substitutions and reversals make
 * of it gives the blob, escape or fold transforms anything to do, every variant is such a text.
 * That is checked on the long runs alone (see the traits): each is mapped through every chain of
 * up to two letter steps (a character reversal among them) and tried for blobs. Only a decoded
 * blob that reads as prose marks a variant, either as found there or, when later layers can
 * build on what a blob decoded to, further down. The answer ignores which of those texts the
 * production would reach, so it holds whatever the caps and the seen set cut.
 */
export function variantReach(text) {
  if (typeof text !== "string" || text === "" || text.length > NORMALIZE_MAX_INPUT) return LETTERS_ONLY;
  const traits = readTraits(text);
  if (traits.foldable || (traits.escapes && escapeWithinReach(text))) return MAY_HOLD_PROSE;
  const { runs } = traits;
  if (runs.length === 0) return LETTERS_ONLY;
  const specs = specsFor(text, traits);
  const visit = ++visits;
  let budget = PROSE_CHECK_BUDGET;
  let decoded = false;
  // An image is a run as some variant holds it; true when a variant may be marked through it.
  // Most images hold no blob that decodes, which is found without making them.
  const mayMark = (run, spec) => {
    budget--;
    if (!spec.make && !imageMayDecode(run, spec)) return false;
    const image = spec.make ? spec.make(run) : imageString(run, spec);
    const known = blobsOfRun(image);
    if (known.mark === visit) return false;
    known.mark = visit;
    for (const blob of known.blobs) {
      decoded = true;
      if (looksLikeHiddenText(blob.plain) || feedsLaterLayers(blob, image.length, traits)) return true;
    }
    return false;
  };
  for (const run of runs) {
    // The usual answer, that no image of the run decodes anything, costs no image.
    if (!specs.readings && !someImageMayDecode(run, specs)) continue;
    for (const spec of specs) if (mayMark(run, spec)) return MAY_HOLD_PROSE;
    if (budget <= 0) return MAY_HOLD_PROSE;
  }
  return decoded ? DECODED_NO_PROSE : LETTERS_ONLY;
}

/** False when no variant of `text` can be marked as decoded prose (`nl`); true when one may be. */
export function mayHideProse(text) {
  return variantReach(text).prose;
}

// ---- production ------------------------------------------------------------------------------

// Shortcuts that skip work whose result is certain to be a text already seen, so they never change
// the output (a test compares it with the plain production):
// - rot13, leetspeak and the two reversals applied to their own result give back the node's parent
//   (leetspeak: the node itself, as it leaves no leet character behind);
// - of these, every pair but rot13 with leetspeak commutes, and a node's transforms run in the
//   order below, so at a node made by B, a transform A that stands before B would give A(B(p)) =
//   B(A(p)), which the sibling made by A has already produced from the same parent p.
const LETTER_ORDER = ["rot13", "leetspeak", "reverse-chars", "reverse-words"];

function alreadySeen(transform, nodeKind) {
  if (transform === nodeKind) return true;
  if (transform === "rot13" && nodeKind === "leetspeak") return false; // leetspeak makes letters rot13 moves
  const t = LETTER_ORDER.indexOf(transform);
  return t >= 0 && t < LETTER_ORDER.indexOf(nodeKind);
}

const rot13 = (t) => caesar(t, 13);
const isCaesar = (kind) => kind === "rot13" || kind.startsWith("caesar-");

/** The letter substitution or reversal that makes variants of this kind; null for the others. */
export function letterTransform(kind) {
  if (kind === "rot13") return rot13;
  if (kind === "leetspeak") return leetspeak;
  if (kind === "reverse-chars") return reverseChars;
  if (kind === "reverse-words") return reverseWords;
  if (kind.startsWith("caesar-")) return (t) => caesar(t, Number(kind.slice("caesar-".length)));
  if (kind.startsWith("leetspeak-")) return (t) => readLeet(t, kind.slice("leetspeak-".length));
  return null;
}

/** rot13, leetspeak, the two reversals, then at the input the Caesar sweep when it is short. */
function letterKinds(depth, length) {
  const kinds = ["rot13", "leetspeak", "reverse-chars", "reverse-words"];
  if (depth === 0 && length <= CAESAR_SWEEP_MAX) {
    for (let shift = 1; shift <= 25; shift++) if (shift !== 13) kinds.push("caesar-" + shift);
  }
  return kinds;
}

function changed(kind, text, out) {
  return out === text ? null : { kind, text: out };
}

/** A node's transforms in the order that defines the output, each computed whatever it finds. */
function* plainTransformsOf(node, budget) {
  const text = node.text.value();
  yield base64Transform(text);
  yield hexTransform(text);
  yield unicodeEscapeTransform(text);
  yield foldConfusables(text);
  for (const kind of letterKinds(node.depth, text.length)) yield changed(kind, text, letterTransform(kind)(text));
  yield* leetReadings(text, budget);
}

/**
 * Whether a letter transform changes a text, from its traits: a shift changes every ASCII letter,
 * leetspeak every leet character; null where only the texts can tell (the reversals).
 */
function changes(kind, traits) {
  if (isCaesar(kind)) return traits.letters;
  if (kind === "leetspeak") return traits.leetable;
  return null;
}

/**
 * The same transforms in the same order, skipping what the traits or the shortcuts above show
 * to yield nothing new. A letter transform's result is an image of the node's text that is built
 * only when someone reads it (see letter-transforms); it carries how to get its own traits, read
 * only if the result is expanded in turn.
 */
function* transformsOf(node, budget) {
  const { text, depth, kind } = node;
  const traits = node.traits();
  const fresh = (result) => result && { ...result, traits: () => readTraits(result.text) };
  const letter = (k) => {
    if (alreadySeen(k, kind)) return null;
    const changing = changes(k, traits);
    if (changing === false) return null;
    const out = imageOf(k, text);
    if (changing === null && out.equals(text)) return null;
    return { kind: k, text: out, letter: true, traits: () => carryTraits(traits, k, letterTransform(k)) };
  };
  // Where nothing decodes (see variantReach), the blob transforms are known to find nothing.
  yield node.decodes && traits.runs.some(runHoldsBase64) ? fresh(base64Transform(text.value())) : null;
  yield node.decodes && traits.runs.some(runHoldsHex) ? fresh(hexTransform(text.value())) : null;
  yield traits.escapeable ? fresh(unicodeEscapeTransform(text.value())) : null;
  yield traits.foldable ? fresh(foldConfusables(text.value())) : null;
  for (const k of letterKinds(depth, text.length)) yield letter(k);
  if (budget.left > 0 && traits.oneBang && leetLike(traits)) {
    // Each reading turns every "1" and "!" into a letter, and the text holds one: each changes it.
    for (const reading of LEET_READINGS) {
      if (budget.left <= 0) return;
      budget.left--;
      const k = "leetspeak-" + reading;
      yield { kind: k, text: imageOf(k, text), letter: true, traits: () => carryTraits(traits, k, letterTransform(k)) };
    }
  }
}

/**
 * The texts already produced. A text is looked up by its key (its length and a sample of its
 * units, see letter-transforms) and compared in full only with the texts that agree there:
 * variants of one text share their length and differ early.
 */
function seenTexts(first) {
  const buckets = new Map();
  const seen = {
    has: (t) => buckets.get(t.key())?.some((b) => b.equals(t)) === true,
    add: (t) => {
      const bucket = buckets.get(t.key());
      if (bucket) bucket.push(t);
      else buckets.set(t.key(), [t]);
    },
  };
  seen.add(first);
  return seen;
}

/**
 * A produced variant: its kind, depth and `nl`; `kinds`, the transforms that made it from the
 * input; `base`, the text it is a letter image of (itself when a decoder, the escape transform or
 * the fold made it, else the nearest such ancestor or the input, as a text of letter-transforms),
 * and `chain`, the letter transforms that made it from its base. Its text is built when read.
 */
function variantOf(node, nl) {
  return {
    kind: node.kind,
    depth: node.depth,
    nl,
    kinds: node.kinds,
    base: node.base,
    chain: node.chain,
    get text() {
      return node.text.value();
    },
  };
}

/**
 * Variants breadth first, lazily: each is handed out as soon as it exists, so a caller that has
 * what it needs stops the work. Nothing here can fail on a text of at most 50,000 units.
 */
function* produce(input, expand, decodes = true) {
  if (typeof input !== "string" || input === "" || input.length > NORMALIZE_MAX_INPUT) return;
  const root = textOf(input);
  const seen = seenTexts(root);
  const budget = { left: LEET_MAX_VARIANTS };
  let count = 0;
  let layer = [
    { text: root, depth: 0, kind: "", kinds: [], base: root, chain: [], decodes, traits: () => readTraits(input) },
  ];
  while (layer.length && count < NORMALIZE_MAX_VARIANTS) {
    const next = [];
    for (const node of layer) {
      if (node.depth >= NORMALIZE_MAX_DEPTH) continue;
      for (const result of expand(node, budget)) {
        if (!result) continue;
        const text = typeof result.text === "string" ? textOf(result.text) : result.text;
        if (text.length === 0 || seen.has(text)) continue;
        seen.add(text);
        const child = {
          text,
          depth: node.depth + 1,
          kind: result.kind,
          kinds: [...node.kinds, result.kind],
          base: result.letter ? node.base : text,
          chain: result.letter ? [...node.chain, result.kind] : [],
          decodes: node.decodes,
          traits: result.traits,
        };
        next.push(child);
        yield variantOf(child, result.nl === true);
        if (++count >= NORMALIZE_MAX_VARIANTS) return;
      }
    }
    layer = next;
  }
}

/**
 * The variants of a text as the engine walks them (see variantOf): a variant's text is built only
 * when it is read, and its base and chain say what it is a letter image of. `decodes` false says
 * that variantReach found nothing to decode, so no node is tried for blobs.
 */
export function variantPaths(text, decodes = true) {
  return produce(text, transformsOf, decodes);
}

const recordOf = ({ kind, text, depth, nl }) => ({ kind, text, depth, nl });

/**
 * The decoded and normalised variants of a text, breadth first, in production order, one at a
 * time: records {kind, text, depth, nl}. Never the input; nothing for a non-text, an empty text
 * or one longer than 50,000 code units.
 */
export function* variantStream(text) {
  for (const variant of produce(text, transformsOf)) yield recordOf(variant);
}

/** All of `variantStream(text)` as a list. */
export function normalizeVariants(text) {
  return [...variantStream(text)];
}

/** The same list computing every transform of every node, without traits or shortcuts; it checks them. */
export function normalizeVariantsUnpruned(text) {
  return [...produce(text, plainTransformsOf)].map(recordOf);
}

/**
 * Every chain of letter substitutions and reversals (as lists of kinds) that a variant of a text
 * of this length can be made by, when the blob, escape and fold transforms find nothing: a
 * superset, as it ignores what the seen set, the caps and unchanged texts cut. The leetspeak
 * readings stand for one another here.
 */
export function letterChains(length) {
  const chains = [];
  let frontier = [[]];
  for (let depth = 0; depth < NORMALIZE_MAX_DEPTH; depth++) {
    const kinds = [...letterKinds(depth, length), "leetspeak-il"];
    frontier = frontier.flatMap((chain) => kinds.map((kind) => [...chain, kind]));
    chains.push(...frontier);
  }
  return chains;
}
