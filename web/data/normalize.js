// Decoded and normalised copies of a text (variants), for instructions hidden behind an encoding
// (base64, hex, escapes), a substitution (look-alike letters, rot13, Caesar shifts, leetspeak) or
// a reversal, and layers of these. The engine re-runs its injection rules over them.
//
// Nothing here decides anything; an input that cannot be used yields nothing. Decoders shrink what
// they decode and substitutions keep lengths, and the caps below bound the work of one call.
// Variants come one at a time, so a caller that has what it needs stops the work, and a transform
// is skipped wherever it is certain to find nothing or to repeat a text already produced; the
// plain production that computes everything is kept beside it, and tests hold the two equal.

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

// A blob can only begin where a run of base64 characters begins; the lookbehind says so, and
// spares the search a retry at every offset inside each word of ordinary text.
const BASE64_RUN = /(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{16,}={0,2}/g;
const HEX_RUN = /(?:[0-9A-Fa-f]{2}){8,}/g;
const BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const BASE64_VALUE = new Map([...BASE64_ALPHABET].map((c, i) => [c, i]));
const UTF8 = new TextDecoder("utf-8", { ignoreBOM: true });

// ---- natural-language test -------------------------------------------------------------------

const isAsciiLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const SPACE = /\s/;
const ASCII_SPACE = new Uint8Array(128);
for (const c of "\t\n\v\f\r ") ASCII_SPACE[c.charCodeAt(0)] = 1;

/**
 * Whether code unit `c` is in the regular-expression whitespace class. \s holds no surrogate, so
 * one code unit decides; ASCII is looked up, the rest asks the class itself, so the answer is the
 * class's own in every engine.
 */
function isSpaceUnit(c) {
  return c < 128 ? ASCII_SPACE[c] === 1 : SPACE.test(String.fromCharCode(c));
}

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

function mostlyPrintable(bytes) {
  if (bytes.length === 0) return false;
  let printable = 0;
  for (const b of bytes) if (b === 9 || b === 10 || b === 13 || (b >= 32 && b <= 126)) printable++;
  return printable >= PRINTABLE_RATIO * bytes.length;
}

/** The forgiving-base64 decoding of the WHATWG Infra standard (padding optional), or null. */
function forgivingBase64(data) {
  let s = data.replace(/[\t\n\f\r ]/g, "");
  if (s.length % 4 === 0) s = s.replace(/={1,2}$/, "");
  if (s.length % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((s.length * 3) / 4));
  let buffer = 0;
  let bits = 0;
  let n = 0;
  for (const c of s) {
    const v = BASE64_VALUE.get(c);
    if (v === undefined) return null;
    buffer = ((buffer << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (buffer >> bits) & 0xff;
    }
  }
  return out.subarray(0, n);
}

function hexBytes(run) {
  const out = new Uint8Array(run.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(run.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** Decoded bytes as text when they qualify to replace their blob, else null. */
function blobText(bytes) {
  if (!bytes || bytes.length === 0 || bytes.length > NORMALIZE_MAX_DECODE || !mostlyPrintable(bytes)) return null;
  return UTF8.decode(bytes);
}

/** Replaces up to 16 qualifying blobs in place; `decode` gives a blob's bytes or null. */
function replaceBlobs(text, runs, decode) {
  let decoded = 0;
  const texts = [];
  const out = text.replace(runs, (blob) => {
    if (decoded >= NORMALIZE_MAX_BLOBS) return blob;
    const plain = blobText(decode(blob));
    if (plain === null) return blob;
    decoded++;
    texts.push(plain);
    return plain;
  });
  return { out, texts };
}

function decodeBase64Blob(blob) {
  const run = blob.replace(/=+$/, "");
  if (run.length % 4 === 1 || Math.floor((run.length * 3) / 4) > NORMALIZE_MAX_DECODE) return null;
  return forgivingBase64(blob);
}

function decodeHexBlob(blob) {
  return blob.length / 2 > NORMALIZE_MAX_DECODE ? null : hexBytes(blob);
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
  return blobTransform("base64", text, BASE64_RUN, decodeBase64Blob);
}

function hexTransform(text) {
  return blobTransform("hex", text, HEX_RUN, decodeHexBlob);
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
  ["\u0430", "a"], ["\u0432", "b"], ["\u0435", "e"], ["\u043A", "k"], ["\u043C", "m"], ["\u043D", "h"],
  ["\u043E", "o"], ["\u0440", "p"], ["\u0441", "c"], ["\u0442", "t"], ["\u0443", "y"], ["\u0445", "x"],
  ["\u0451", "e"], ["\u0454", "e"], ["\u0455", "s"], ["\u0456", "i"], ["\u0457", "i"], ["\u0458", "j"],
  ["\u04BB", "h"], ["\u04CF", "l"], ["\u0501", "d"], ["\u051B", "q"], ["\u051D", "w"], ["\u0491", "r"],
  // Cyrillic capital
  ["\u0410", "A"], ["\u0412", "B"], ["\u0415", "E"], ["\u0417", "3"], ["\u041A", "K"], ["\u041C", "M"],
  ["\u041D", "H"], ["\u041E", "O"], ["\u0420", "P"], ["\u0421", "C"], ["\u0422", "T"], ["\u0423", "Y"],
  ["\u0425", "X"], ["\u0405", "S"], ["\u0406", "I"], ["\u0408", "J"], ["\u04C0", "I"],
  // Greek small
  ["\u03B1", "a"], ["\u03B2", "b"], ["\u03B3", "y"], ["\u03B5", "e"], ["\u03B7", "n"], ["\u03B9", "i"],
  ["\u03BA", "k"], ["\u03BD", "v"], ["\u03BF", "o"], ["\u03C1", "p"], ["\u03C3", "o"], ["\u03C4", "t"],
  ["\u03C5", "u"], ["\u03C7", "x"], ["\u03BC", "u"], ["\u03C2", "c"],
  // Greek capital
  ["\u0391", "A"], ["\u0392", "B"], ["\u0395", "E"], ["\u0396", "Z"], ["\u0397", "H"], ["\u0399", "I"],
  ["\u039A", "K"], ["\u039C", "M"], ["\u039D", "N"], ["\u039F", "O"], ["\u03A1", "P"], ["\u03A4", "T"],
  ["\u03A5", "Y"], ["\u03A7", "X"],
  // other
  ["\u0131", "i"], ["\u0237", "j"], ["\u2010", "-"], ["\u2011", "-"], ["\u2044", "/"], ["\u01C3", "!"],
  ["\u00A0", " "], ["\u2007", " "], ["\u202F", " "],
  ["\u200B", ""], ["\u200C", ""], ["\u200D", ""], ["\uFEFF", ""],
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

// ---- letter substitutions and reversals --------------------------------------------------------

// Strings are built from code-unit buffers. The UTF-16 decoder is the fast way, but it would
// replace a lone surrogate, so it is used only for well-formed text on a little-endian machine
// (the buffer's byte order); otherwise the code units are joined in chunks, each call within every
// engine's limit on the number of arguments.
const UNITS_PER_CALL = 4096;
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const UTF16 = new TextDecoder("utf-16le", { ignoreBOM: true });
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const wellFormed = typeof "".isWellFormed === "function" ? (s) => s.isWellFormed() : (s) => !LONE_SURROGATE.test(s);

// One scratch buffer for every transform: each fills it and turns it into a string before the
// next one runs (scans are synchronous), which spares a large allocation per transform.
let scratch = new Uint16Array(0);

function scratchUnits(length) {
  if (scratch.length < length) scratch = new Uint16Array(Math.max(length, scratch.length * 2));
  return scratch.subarray(0, length);
}

// Below this length one call builds the string faster than the decoder can start.
const SHORT_UNITS = 256;

/** The string of `units`; `source` is the text they were made from, with the same surrogates. */
function unitsToString(units, source) {
  if (units.length <= SHORT_UNITS) return String.fromCharCode.apply(null, units);
  if (LITTLE_ENDIAN && wellFormed(source)) return UTF16.decode(units);
  let out = "";
  for (let i = 0; i < units.length; i += UNITS_PER_CALL) {
    out += String.fromCharCode.apply(null, units.subarray(i, i + UNITS_PER_CALL));
  }
  return out;
}

/** Each ASCII code unit through `table`; every other code unit as it is. */
function mapAscii(text, table) {
  const out = scratchUnits(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    out[i] = c < 128 ? table[c] : c;
  }
  return unitsToString(out, text);
}

function asciiTable(map) {
  const table = new Uint16Array(128);
  for (let c = 0; c < 128; c++) table[c] = map(String.fromCharCode(c)).charCodeAt(0);
  return table;
}

const CAESAR_TABLES = Array.from({ length: 26 }, (_, shift) =>
  asciiTable((c) => {
    const base = c >= "A" && c <= "Z" ? 65 : c >= "a" && c <= "z" ? 97 : 0;
    return base ? String.fromCharCode(((c.charCodeAt(0) - base + shift) % 26) + base) : c;
  }),
);

/** A–Z and a–z moved forward by `shift` within their case; everything else stays. */
function caesar(text, shift) {
  return mapAscii(text, CAESAR_TABLES[shift]);
}

const LEET = { 0: "o", 1: "i", 3: "e", 4: "a", 5: "s", 6: "g", 7: "t", 8: "b", 9: "g", "@": "a", $: "s", "!": "i", "|": "l" };
const LEET_TABLE = asciiTable((c) => LEET[c] ?? c);

function leetspeak(text) {
  return mapAscii(text, LEET_TABLE);
}

/** The code points in reverse order (a lone surrogate counts as one). */
function reverseChars(text) {
  const out = scratchUnits(text.length);
  let o = 0;
  for (let i = text.length - 1; i >= 0; i--) {
    const c = text.charCodeAt(i);
    const high = i > 0 ? text.charCodeAt(i - 1) : 0;
    if (c >= 0xdc00 && c <= 0xdfff && high >= 0xd800 && high <= 0xdbff) {
      out[o++] = high;
      i--;
    }
    out[o++] = c;
  }
  return unitsToString(out, text);
}

/**
 * Words in reverse order with every whitespace run kept in its place. Words and whitespace runs
 * alternate, an empty word standing before leading and after trailing whitespace. Fewer than two
 * words: unchanged. One walk finds the whitespace runs; the result is put together from slices.
 */
function reverseWords(text) {
  const runStart = [];
  const runEnd = [];
  let words = 0;
  for (let i = 0; i < text.length; ) {
    const space = isSpaceUnit(text.charCodeAt(i));
    const from = i;
    while (i < text.length && isSpaceUnit(text.charCodeAt(i)) === space) i++;
    if (space) {
      runStart.push(from);
      runEnd.push(i);
    } else {
      words++;
    }
  }
  if (words < 2) return text;
  // Word j lies between run j - 1 and run j; the text's ends stand for the missing runs.
  const last = runStart.length;
  const wordAt = (j) => text.slice(j === 0 ? 0 : runEnd[j - 1], j < last ? runStart[j] : text.length);
  const parts = [];
  for (let i = 0; i <= last; i++) {
    parts.push(wordAt(last - i));
    if (i < last) parts.push(text.slice(runStart[i], runEnd[i]));
  }
  return parts.join("");
}

// ---- leetspeak ambiguity ---------------------------------------------------------------------

// "1" and "!" read as i or l. Each reading names what a lone one becomes, then what a run of two
// or more becomes: "i" all i, "l" all l, "il" first i then l, "li" first l then i. The eighth
// combination (lone i, runs all i) is the plain leetspeak transform.
const LEET_READINGS = ["il", "iil", "ili", "li", "ll", "lil", "lli"];
const LETTER_BESIDE_LEET_DIGIT = /[A-Za-z][0134-9]|[0134-9][A-Za-z]/;

function leetDigits(token) {
  let n = 0;
  for (let i = 0; i < token.length; i++) {
    const c = token.charCodeAt(i);
    if (c >= 48 && c <= 57 && c !== 50) n++; // 0, 1, 3 to 9
  }
  return n;
}

/** At most 24 units, a letter right beside one of 0, 1, 3 to 9, and two of those digits. */
function leetToken(token) {
  return token.length <= LEET_TOKEN_MAX && LETTER_BESIDE_LEET_DIGIT.test(token) && leetDigits(token) >= 2;
}

/**
 * Whether a text looks leetspeak-encoded: a qualifying token holds "1" or "!", and qualifying
 * tokens are at least a quarter of all tokens (so a digest beside "sha256" does not).
 */
export function looksLeetEncoded(text) {
  if (!LETTER_BESIDE_LEET_DIGIT.test(text)) return false;
  let tokens = 0;
  let leet = 0;
  let leetWithOne = false;
  for (const token of text.split(/\s+/)) {
    if (token === "") continue;
    tokens++;
    if (!leetToken(token)) continue;
    leet++;
    leetWithOne ||= /[1!]/.test(token);
  }
  return leetWithOne && leet * 4 >= tokens;
}

const isOneOrBang = (c) => c === 49 || c === 33;

/** One reading in one pass: runs of "1" and "!" by the reading, every other character by the leet table. */
function readLeet(text, reading) {
  const lone = reading.charCodeAt(0);
  const runFirst = reading.charCodeAt(1);
  const runRest = reading.charCodeAt(reading.length - 1);
  const out = scratchUnits(text.length);
  for (let i = 0; i < text.length; ) {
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
  return unitsToString(out, text);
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
const BASE64_SEGMENT = /[A-Za-z0-9+/]{16,}/g;
const HEX_SEGMENT = /[0-9A-Fa-f]{16,}/g;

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
 * The traits of a text: its long runs, whether it holds "\" or "&" (every escape does), whether
 * the fold can change it, whether it holds "1" or "!" (the leetspeak readings need one), and a
 * cell for the leetspeak test, which the substitutions and reversals that keep those characters
 * never change (they keep every token's length, letters, digits and their neighbours).
 */
export function readTraits(text) {
  const nonAscii = text.match(NON_ASCII_RUNS);
  return {
    runs: longRuns(text),
    escapes: text.includes("\\") || text.includes("&"),
    foldable: nonAscii !== null && !nonAsciiRunsInert(nonAscii),
    oneBang: /[1!]/.test(text),
    leet: { known: false, value: false },
  };
}

/** Traits of `transform(text)` for a letter substitution or reversal, from the traits of `text`. */
export function carryTraits(traits, kind, transform) {
  // Leetspeak and its readings replace every "1" and "!".
  const oneBang = traits.oneBang && !kind.startsWith("leetspeak");
  return { runs: traits.runs.map(transform), escapes: traits.escapes, foldable: traits.foldable, oneBang, leet: traits.leet };
}

function leetLike(traits, text) {
  const cell = traits.leet;
  if (!cell.known) Object.assign(cell, { known: true, value: looksLeetEncoded(text) });
  return cell.value;
}

// A blob is a run of base64 characters followed by up to two "=". Decoding succeeds only once the
// padding is stripped again, and then gives the bytes of the bare run, so trying the bare runs
// misses no blob that decodes. A run holds blobs only between its leet characters (the base64
// run pattern starts only where a run of base64 characters starts), and hex blobs from the start
// of each stretch of hex digits, cut to an even length (the hex pattern takes pairs greedily).

/** Whether the base64 transform could decode a blob within this run. */
function runHoldsBase64(run) {
  for (const m of run.matchAll(BASE64_SEGMENT)) if (blobText(decodeBase64Blob(m[0])) !== null) return true;
  return false;
}

/** Whether the hex transform would decode a blob within this run. */
function runHoldsHex(run) {
  for (const m of run.matchAll(HEX_SEGMENT)) {
    if (blobText(decodeHexBlob(m[0].slice(0, m[0].length & ~1))) !== null) return true;
  }
  return false;
}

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

/** The letter steps a variant may take at the input (`first`) or below it, as run maps. */
function runSteps(text, traits, first) {
  const steps = [(t) => caesar(t, 13), leetspeak, reverseChars];
  if (traits.oneBang && traits.runs.some((r) => /[1!]/.test(r)) && leetLike(traits, text)) {
    for (const reading of LEET_READINGS) steps.push((t) => readLeet(t, reading));
  }
  if (first && text.length <= CAESAR_SWEEP_MAX) {
    for (let shift = 1; shift <= 25; shift++) if (shift !== 13) steps.push((t) => caesar(t, shift));
  }
  return steps;
}

/**
 * The texts that the blobs within this run decode to, each with the length of its blob and the
 * characters of the run just before and after it (empty at the run's edges).
 */
function* decodedBlobsOf(run) {
  const blob = (at, length, plain) => plain !== null && { plain, blobLength: length, before: run.charAt(at - 1), after: run.charAt(at + length) };
  for (const m of run.matchAll(BASE64_SEGMENT)) {
    const found = blob(m.index, m[0].length, blobText(decodeBase64Blob(m[0])));
    if (found) yield found;
  }
  for (const m of run.matchAll(HEX_SEGMENT)) {
    const even = m[0].slice(0, m[0].length & ~1);
    const found = blob(m.index, even.length, blobText(decodeHexBlob(even)));
    if (found) yield found;
  }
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
  if (traits.runs.length === 0) return LETTERS_ONLY;
  const first = runSteps(text, traits, true);
  const below = runSteps(text, traits, false);
  const tried = new Set();
  let budget = PROSE_CHECK_BUDGET;
  let decoded = false;
  // An image is a run as some variant holds it; true when a variant may be marked through it.
  const mayMark = (image) => {
    if (tried.has(image)) return false;
    tried.add(image);
    budget--;
    for (const blob of decodedBlobsOf(image)) {
      decoded = true;
      if (looksLikeHiddenText(blob.plain) || feedsLaterLayers(blob, image.length, traits)) return true;
    }
    return false;
  };
  for (const run of traits.runs) {
    if (mayMark(run)) return MAY_HOLD_PROSE;
    for (const a of first) {
      const once = a(run);
      if (mayMark(once)) return MAY_HOLD_PROSE;
      for (const b of below) if (mayMark(b(once))) return MAY_HOLD_PROSE;
      if (budget <= 0) return MAY_HOLD_PROSE;
    }
  }
  return decoded ? DECODED_NO_PROSE : LETTERS_ONLY;
}

/** False when no variant of `text` can be marked as decoded prose (`nl`); true when one may be. */
export function mayHideProse(text) {
  return variantReach(text).prose;
}

// ---- production ------------------------------------------------------------------------------

function changed(kind, text, out) {
  return out === text ? null : { kind, text: out };
}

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
function letterKinds(depth, text) {
  const kinds = ["rot13", "leetspeak", "reverse-chars", "reverse-words"];
  if (depth === 0 && text.length <= CAESAR_SWEEP_MAX) {
    for (let shift = 1; shift <= 25; shift++) if (shift !== 13) kinds.push("caesar-" + shift);
  }
  return kinds;
}

/** A node's transforms in the order that defines the output, each computed whatever it finds. */
function* plainTransformsOf(node, budget) {
  const { text, depth } = node;
  yield base64Transform(text);
  yield hexTransform(text);
  yield unicodeEscapeTransform(text);
  yield foldConfusables(text);
  for (const kind of letterKinds(depth, text)) yield changed(kind, text, letterTransform(kind)(text));
  yield* leetReadings(text, budget);
}

// Letter substitutions that act on each code unit where it stands (a leetspeak reading looks at
// whole runs of "1" and "!", which lie inside one word and keep their order unless the characters
// are reversed).
const isCaesar = (kind) => kind === "rot13" || kind.startsWith("caesar-");
const positional = (kind) => isCaesar(kind) || kind.startsWith("leetspeak");

/**
 * A reversal of a node made by a substitution `f` from its parent is `f` of the parent's
 * reversal: the substitutions touch no whitespace and no surrogate, so they commute with moving
 * words, and the per-unit ones with reversing characters; the two reversals commute with each
 * other. Mapping the parent's result is one table pass, splitting into words is several.
 */
function reversalThroughParent(node, k) {
  const via = node.parent?.done[k];
  if (via === undefined) return undefined;
  if (k === "reverse-words" && (positional(node.kind) || node.kind === "reverse-chars")) return node.made(via);
  if (k === "reverse-chars" && (isCaesar(node.kind) || node.kind === "leetspeak")) return node.made(via);
  return undefined;
}

/**
 * The same transforms in the same order, skipping what the traits or the shortcuts above show
 * to yield nothing new. Each result carries how to get its own traits, read only if the result
 * is expanded in turn, and the transform that made it; a node keeps its letter results for its
 * children.
 */
function* transformsOf(node, budget) {
  const { text, depth, kind } = node;
  const traits = node.traits();
  const fresh = (result) => result && { ...result, made: null, traits: () => readTraits(result.text) };
  const letter = (k) => {
    if (alreadySeen(k, kind)) return null;
    const transform = letterTransform(k);
    const out = reversalThroughParent(node, k) ?? transform(text);
    node.done[k] = out;
    const result = changed(k, text, out);
    return result && { ...result, made: transform, traits: () => carryTraits(traits, k, transform) };
  };
  yield traits.runs.some(runHoldsBase64) ? fresh(base64Transform(text)) : null;
  yield traits.runs.some(runHoldsHex) ? fresh(hexTransform(text)) : null;
  yield traits.escapes ? fresh(unicodeEscapeTransform(text)) : null;
  yield traits.foldable ? fresh(foldConfusables(text)) : null;
  for (const k of letterKinds(depth, text)) yield letter(k);
  if (budget.left > 0 && traits.oneBang && leetLike(traits, text)) {
    for (const reading of leetReadingsOf(text, budget)) {
      const made = letterTransform(reading.kind);
      yield { ...reading, made, traits: () => carryTraits(traits, reading.kind, made) };
    }
  }
}

/**
 * The texts already produced. A text is looked up by its length and a few of its characters, and
 * compared in full only with the texts that agree there, instead of being hashed whole: variants
 * of one text share their length and differ early.
 */
function seenTexts(first) {
  const buckets = new Map();
  const keyOf = (t) => {
    const mid = t.length >> 1;
    return `${t.length}:${t.slice(0, 16)}${t.slice(mid, mid + 16)}${t.slice(-16)}`;
  };
  const seen = {
    has: (t) => buckets.get(keyOf(t))?.includes(t) === true,
    add: (t) => {
      const key = keyOf(t);
      const bucket = buckets.get(key);
      if (bucket) bucket.push(t);
      else buckets.set(key, [t]);
    },
  };
  seen.add(first);
  return seen;
}

/**
 * Variants breadth first, lazily: each is handed out as soon as it exists, so a caller that has
 * what it needs stops the work. Nothing here can fail on a text of at most 50,000 units.
 */
function* produce(text, expand) {
  if (typeof text !== "string" || text === "" || text.length > NORMALIZE_MAX_INPUT) return;
  const seen = seenTexts(text);
  const budget = { left: LEET_MAX_VARIANTS };
  let count = 0;
  let layer = [{ text, depth: 0, kind: "", parent: null, made: null, done: {}, traits: () => readTraits(text) }];
  while (layer.length && count < NORMALIZE_MAX_VARIANTS) {
    const next = [];
    for (const node of layer) {
      if (node.depth >= NORMALIZE_MAX_DEPTH) continue;
      for (const result of expand(node, budget)) {
        if (!result || result.text === "" || seen.has(result.text)) continue;
        seen.add(result.text);
        const depth = node.depth + 1;
        next.push({ text: result.text, depth, kind: result.kind, parent: node, made: result.made, done: {}, traits: result.traits });
        yield { kind: result.kind, text: result.text, depth, nl: result.nl === true };
        if (++count >= NORMALIZE_MAX_VARIANTS) return;
      }
    }
    layer = next;
  }
}

/**
 * The decoded and normalised variants of a text, breadth first, in production order, one at a
 * time: records {kind, text, depth, nl}. Never the input; nothing for a non-text, an empty text
 * or one longer than 50,000 code units.
 */
export function variantStream(text) {
  return produce(text, transformsOf);
}

/** All of `variantStream(text)` as a list. */
export function normalizeVariants(text) {
  return [...variantStream(text)];
}

/** The same list computing every transform of every node, without traits or shortcuts; it checks them. */
export function normalizeVariantsUnpruned(text) {
  return [...produce(text, plainTransformsOf)];
}
