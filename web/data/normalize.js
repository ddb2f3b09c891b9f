// Decoded and normalised copies of a text (variants), for instructions hidden behind an encoding
// (base64, hex, escapes), a substitution (look-alike letters, rot13, Caesar shifts, leetspeak) or
// a reversal, and layers of these. The engine re-runs its injection rules over them.
//
// Nothing here decides anything; an input that cannot be used yields nothing. Decoders shrink what
// they decode and substitutions keep lengths, and the caps below bound the work of one call.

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
const isSpace = (text, i) => SPACE.test(text[i]); // \s holds no surrogate, so one code unit decides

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
      if (isSpace(text, i)) spaces++;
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

function base64Transform(text) {
  const { out, texts } = replaceBlobs(text, BASE64_RUN, decodeBase64Blob);
  return texts.length ? { kind: "base64", text: out, nl: texts.some(looksLikeHiddenText) } : null;
}

function hexTransform(text) {
  const { out, texts } = replaceBlobs(text, HEX_RUN, decodeHexBlob);
  return texts.length ? { kind: "hex", text: out, nl: looksLikeHiddenText(out) } : null;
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

/** The string of `units`; `source` is the text they were made from, with the same surrogates. */
function unitsToString(units, source) {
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
 * words: unchanged. (Two plain splits are several times cheaper than one split that keeps its
 * separators.)
 */
function reverseWords(text) {
  const words = text.split(/\s+/);
  const spaces = text.match(/\s+/g) || [];
  if (words.filter((w) => w !== "").length < 2) return text;
  const last = words.length - 1;
  let out = "";
  for (let i = 0; i <= last; i++) out += words[last - i] + (i < spaces.length ? spaces[i] : "");
  return out;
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
function looksLeetEncoded(text) {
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

function* leetReadings(text, budget) {
  if (budget.left <= 0 || !/[1!]/.test(text) || !looksLeetEncoded(text)) return;
  for (const reading of LEET_READINGS) {
    if (budget.left <= 0) return;
    const out = readLeet(text, reading);
    if (out === text) continue;
    budget.left--;
    yield { kind: "leetspeak-" + reading, text: out };
  }
}

// ---- production ------------------------------------------------------------------------------

function changed(kind, text, out) {
  return out === text ? null : { kind, text: out };
}

// Shortcuts that skip work whose result is certain to be a text already seen, so they never change
// the output (a test compares it with the unpruned production):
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

/** A node's transforms in order, computed lazily so the caps stop work as well as output. */
function* transformsOf(node, budget, pruned) {
  const { text, depth, kind } = node;
  const letter = (k, f) => (pruned && alreadySeen(k, kind) ? null : changed(k, text, f(text)));
  yield base64Transform(text);
  yield hexTransform(text);
  yield unicodeEscapeTransform(text);
  yield foldConfusables(text);
  yield letter("rot13", (t) => caesar(t, 13));
  yield letter("leetspeak", leetspeak);
  yield letter("reverse-chars", reverseChars);
  yield letter("reverse-words", reverseWords);
  if (depth === 0 && text.length <= CAESAR_SWEEP_MAX) {
    for (let shift = 1; shift <= 25; shift++) {
      if (shift !== 13) yield changed("caesar-" + shift, text, caesar(text, shift));
    }
  }
  yield* leetReadings(text, budget);
}

function produceVariants(text, pruned) {
  if (typeof text !== "string" || text === "" || text.length > NORMALIZE_MAX_INPUT) return [];
  const seen = new Set([text]);
  const budget = { left: LEET_MAX_VARIANTS };
  const variants = [];
  let layer = [{ text, depth: 0, kind: "" }];
  while (layer.length && variants.length < NORMALIZE_MAX_VARIANTS) {
    const next = [];
    for (const node of layer) {
      if (node.depth >= NORMALIZE_MAX_DEPTH) continue;
      for (const result of transformsOf(node, budget, pruned)) {
        if (!result || result.text === "" || seen.has(result.text)) continue;
        seen.add(result.text);
        const variant = { kind: result.kind, text: result.text, depth: node.depth + 1, nl: result.nl === true };
        variants.push(variant);
        next.push(variant);
        if (variants.length >= NORMALIZE_MAX_VARIANTS) return variants;
      }
    }
    layer = next;
  }
  return variants;
}

/**
 * The decoded and normalised variants of a text, breadth first, in production order: records
 * {kind, text, depth, nl}. Never includes the input; empty for a non-text, an empty text or one
 * longer than 50,000 code units.
 */
export function normalizeVariants(text) {
  return produceVariants(text, true);
}

/** The same production computing every transform of every node; it checks the shortcuts. */
export function normalizeVariantsUnpruned(text) {
  return produceVariants(text, false);
}
