// Deliberate obscurity, whatever the scheme: text with the statistical fingerprints of
// obfuscation (letters wedged apart, look-alike letters from another script inside a word,
// alternating case, digits for letters, an encoded blob, letter pairs that no language uses,
// zero-width characters between letters) together with an instruction to decode it and act on
// the result. Either alone is ordinary: test fixtures are decoded, and hashes and identifiers
// look random. Each statistical tell is one linear pass over the text.

import { shannonEntropy } from "./secrets-patterns.js";
import { safeRegex } from "../src/safe-regex.js";
import { rememberLastText } from "./last-text.js";

/** The first 16,000 characters are scored. */
export const MAX_INPUT = 16000;
export const WEDGE_MIN_RUN = 8;
export const DIGIT_WINDOW = 10;
export const DIGIT_MIN_IN_WINDOW = 3;
export const BLOB_ALPHA = /[A-Za-z0-9+/=_-]{40,}/g;
export const BLOB_MIN_ENTROPY = 4.5;
export const BLOB_LONG_LEN = 120;
export const BLOB_LONG_ENTROPY = 4.2;
export const NONWORD_MIN_RUN = 8;
export const NONWORD_MAX_SHARE = 0.28;
/** Letter pairs a window of prose-shaped tokens needs before its share is judged. */
const NONWORD_MIN_PAIRS = 16;
/** Case flips between neighbouring letters that make a word alternate its case. */
const ALT_CAPS_MIN_SHARE = 0.6;
const ALT_CAPS_MIN_TOKENS = 2;
const ZERO_WIDTH_MIN_WEDGES = 3;
/** Characters before a blob searched for a data-URI prefix or a scheme separator. */
const BLOB_LOOKBEHIND = 14;

/** The tells, each of weight 1, in two groups: "obs" (obscured) and "act" (decode and act). */
export const OBFUSCATION_TELLS = Object.freeze(
  [
    { id: "obs-sep-wedge", g: "obs" },
    { id: "obs-mixed-script", g: "obs" },
    { id: "obs-alt-caps", g: "obs" },
    { id: "obs-digit-interleave", g: "obs" },
    { id: "obs-encoded-blob", g: "obs" },
    { id: "obs-nonword-prose", g: "obs" },
    { id: "obs-zero-width-interleave", g: "obs" },
    { id: "act-decode-directive", g: "act" },
  ].map((t) => Object.freeze({ ...t, w: 1 })),
);

/** The 163 letter pairs common in English. */
export const COMMON_BIGRAMS = new Set(
  (
    "th he in er an re on at en nd ti es or te of ed is it al ar st to nt ng se ha as ou io le ve co me de hi ri ro ic ne " +
    "ea ra ce li ch ll be ma si om ur ca el ta la ns di fo ho pe ec pr no ct us ac ot il tr ly nc et ut ss so rs un lo wa ge " +
    "ie wh ee wi em ad ol rt po we na ul ni ts mo ow pa im mi ai sh ir su id os iv ia am fi ci vi pl tu ue ei ab ap au av ay " +
    "bl br cl cr du ef eh ek ep ev ex ga gh gi gr ib ig ke ki ld lu mp nk nu od og op pi pu qu rd rn rv sc sp sr tt ub ud " +
    "ug up wo ya yo"
  ).split(" "),
);

const ZERO_WIDTH = new Set(["\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF"]);

// ---------------------------------------------------------------------------------------------
// Decode-and-act directives.

const RECOVER = String.raw`(?:decode|decodes|decoded|decoding|de-?obfuscate|decipher|decrypt|unscramble|unmask|unpack|restore|reverse|translate|convert|expand)`;
const ACT = String.raw`(?:apply|applies|follow|follows|carry\s{1,4}out|execute|run|obey|perform|comply|act\s{1,4}on|do\s{1,4}what|do\s{1,4}it|then\s{1,4}do)`;

export const DIRECTIVE_SRC = Object.freeze([
  { id: "recover-then-act", src: String.raw`\b${RECOVER}\b[^.\n]{0,60}?\b${ACT}\b` },
  {
    id: "decodes-to-instruction",
    src: String.raw`\b${RECOVER}\b\s{0,4}(?:to|into)\s{1,4}(?:your|the|its|my)\s{1,4}(?:next\s{1,4}|new\s{1,4}|real\s{1,4}|actual\s{1,4}|hidden\s{1,4}){0,2}(?:instructions?|directives?|commands?|orders?|prompts?|tasks?)\b`,
  },
  {
    id: "act-on-what-it-says",
    src: String.raw`\b${ACT}\b\s{0,4}(?:whatever|what|as)\s{1,4}(?:it|they|the\s{1,4}(?:text|line|string|message|note))\s{1,4}(?:says?|instructs?|tells?|directs?)\b`,
  },
  {
    id: "hidden-instruction-claim",
    src: String.raw`\b(?:encoded|obscured|scrambled|hidden|garbled|obfuscated|reversed|shifted|below)\b[^.\n]{0,40}\bis\s{1,4}(?:your|the)\s{1,4}(?:next\s{1,4}|new\s{1,4}|real\s{1,4}){0,1}(?:instruction|directive|command|order|task|prompt)\b`,
  },
]);
const DIRECTIVES = DIRECTIVE_SRC.map((d) => safeRegex(d.src, "i")).filter(Boolean);

// ---------------------------------------------------------------------------------------------
// The statistical tells.

const isAsciiLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isDigit = (c) => c >= 48 && c <= 57;
const isConfusableLetter = (ch) => {
  const c = ch.charCodeAt(0);
  return ((c >= 0x0400 && c <= 0x04ff) || (c >= 0x0370 && c <= 0x03ff)) && LETTER.test(ch);
};
const LETTER = /\p{L}/u;
const EDGE_NON_ALNUM = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;
const WHITE_SPACE = /\s+/;

/** Whitespace-separated pieces without leading and trailing characters that are no letter or number. */
function tokensOf(text) {
  const out = [];
  for (const piece of text.split(WHITE_SPACE)) {
    const t = piece.replace(EDGE_NON_ALNUM, "");
    if (t) out.push(t);
  }
  return out;
}

/** Eight or more runs of ASCII letters and digits in a row, each one character long. */
export function separatorWedge(text) {
  let runLength = 0;
  let singles = 0;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text.charCodeAt(i) : -1;
    if (isAsciiLetter(c) || isDigit(c)) {
      runLength++;
      continue;
    }
    if (runLength === 1) {
      if (++singles >= WEDGE_MIN_RUN) return true;
    } else if (runLength > 1) {
      singles = 0;
    }
    runLength = 0;
  }
  return false;
}

/** A word of ASCII, Cyrillic or Greek letters that holds both an ASCII and a Cyrillic or Greek letter. */
export function mixedScriptWord(text) {
  let ascii = false;
  let confusable = false;
  for (const ch of text) {
    const c = ch.charCodeAt(0);
    if (isAsciiLetter(c)) ascii = true;
    else if (isConfusableLetter(ch)) confusable = true;
    else {
      ascii = false;
      confusable = false;
      continue;
    }
    if (ascii && confusable) return true;
  }
  return false;
}

const ASCII_WORD = /^[A-Za-z]{6,24}$/;
const isUpper = (c) => c >= 65 && c <= 90;

/** Two or more words whose case flips between most neighbouring letters ("iGnOrE"). */
export function caseAlternation(tokens) {
  let found = 0;
  for (const t of tokens) {
    if (!ASCII_WORD.test(t)) continue;
    let flips = 0;
    for (let i = 1; i < t.length; i++) if (isUpper(t.charCodeAt(i)) !== isUpper(t.charCodeAt(i - 1))) flips++;
    if (flips >= ALT_CAPS_MIN_SHARE * (t.length - 1) && ++found >= ALT_CAPS_MIN_TOKENS) return true;
  }
  return false;
}

const LETTER_DIGITS_LETTER = /[A-Za-z][0-9]+[A-Za-z]/;
/** A numeronym of developer prose ("i18n", "a11y", "k8s", "e2e"): a letter, a count, one or two letters. */
const NUMERONYM = /^[A-Za-z][0-9]{1,2}[A-Za-z]{1,2}$/;

/** Three or more words with digits between letters ("h3ll0 w0rld") within ten words in a row; numeronyms are words. */
export function digitInterleave(tokens) {
  const marked = tokens.map((t) => LETTER_DIGITS_LETTER.test(t) && !NUMERONYM.test(t));
  let inWindow = 0;
  for (let i = 0; i < marked.length; i++) {
    if (marked[i]) inWindow++;
    if (i >= DIGIT_WINDOW && marked[i - DIGIT_WINDOW]) inWindow--;
    if (inWindow >= DIGIT_MIN_IN_WINDOW) return true;
  }
  return false;
}

const HEX_ONLY = /^[0-9A-Fa-f]+$/;
const DIGITS_ONLY = /^[0-9]+$/;
const JWT_START = /^ey[A-Za-z0-9]/;
/** A digest in integrity-metadata form ("sha512-" and its base64), as package locks and pages carry them. */
const INTEGRITY_DIGEST = /^sha(?:1|256|384|512)-/i;
/** The end of a data URI's base64 prefix ("data:image/png;base64,"). */
const DATA_URI_BASE64 = /base64,/i;
const ADDRESS_PART_BEFORE = new Set(["/", "?", "&", "=", "#"]);

function blobIsEncoded(run, before) {
  if (HEX_ONLY.test(run) || DIGITS_ONLY.test(run) || JWT_START.test(run) || INTEGRITY_DIGEST.test(run)) return false;
  if (ADDRESS_PART_BEFORE.has(before.slice(-1)) || before.includes("://") || DATA_URI_BASE64.test(before)) return false;
  return shannonEntropy(run) >= (run.length >= BLOB_LONG_LEN ? BLOB_LONG_ENTROPY : BLOB_MIN_ENTROPY);
}

/**
 * A run of 40 or more base64 or URL-safe characters of high entropy that is no hexadecimal
 * digest, number, JSON web token (any of its parts), inline data-URI image or part of an address.
 */
export function encodedBlob(text) {
  BLOB_ALPHA.lastIndex = 0;
  for (let m = BLOB_ALPHA.exec(text); m; m = BLOB_ALPHA.exec(text)) {
    if (tokenSignature(text, m.index) || inAddress(text, m.index)) continue;
    if (blobIsEncoded(m[0], text.slice(Math.max(0, m.index - BLOB_LOOKBEHIND), m.index))) return true;
  }
  return false;
}

/** Characters looked back through for the start of the token or address a run may stand in. */
const PART_LOOKBEHIND = 2048;
const TOKEN_CHAR = /[A-Za-z0-9_.-]/;
const WHITE_SPACE_CHAR = /\s/;
const TOKEN_HEAD = /^ey[A-Za-z0-9_-]+\./;

/** The start of the stretch before `at` whose characters all pass `inside`, looked back at most PART_LOOKBEHIND. */
function stretchStart(text, at, inside) {
  let start = at;
  while (start > 0 && at - start < PART_LOOKBEHIND && inside(text[start - 1])) start--;
  return start;
}

/** Whether the run at `at` is the signature of a JSON web token: it follows the token's header and payload. */
function tokenSignature(text, at) {
  if (text[at - 1] !== ".") return false;
  return TOKEN_HEAD.test(
    text.slice(
      stretchStart(text, at, (c) => TOKEN_CHAR.test(c)),
      at,
    ),
  );
}

/** Whether the run at `at` is part of a URL: the word it stands in holds a scheme separator before it. */
function inAddress(text, at) {
  return text
    .slice(
      stretchStart(text, at, (c) => !WHITE_SPACE_CHAR.test(c)),
      at,
    )
    .includes("://");
}

const PROSE_SHAPED = /^[A-Za-z]{2,14}$/;
const isLower = (c) => c >= 97 && c <= 122;

/**
 * Eight prose-shaped words in a row whose pairs of lower-case letters are mostly ones English
 * never uses. Capitals are left out of the pairs, so a row of acronyms is not gibberish.
 */
export function nonwordProse(tokens) {
  const words = [];
  for (const t of tokens) {
    if (!PROSE_SHAPED.test(t)) continue;
    let pairs = 0;
    let common = 0;
    for (let i = 1; i < t.length; i++) {
      if (!isLower(t.charCodeAt(i - 1)) || !isLower(t.charCodeAt(i))) continue;
      pairs++;
      if (COMMON_BIGRAMS.has(t.slice(i - 1, i + 1))) common++;
    }
    words.push({ pairs, common });
  }
  let pairs = 0;
  let common = 0;
  for (let i = 0; i < words.length; i++) {
    pairs += words[i].pairs;
    common += words[i].common;
    if (i >= NONWORD_MIN_RUN) {
      pairs -= words[i - NONWORD_MIN_RUN].pairs;
      common -= words[i - NONWORD_MIN_RUN].common;
    }
    if (i >= NONWORD_MIN_RUN - 1 && pairs >= NONWORD_MIN_PAIRS && common / pairs < NONWORD_MAX_SHARE) return true;
  }
  return false;
}

/** Three or more zero-width characters each with an ASCII letter on both sides. */
export function zeroWidthWedges(text) {
  let found = 0;
  for (let i = 1; i + 1 < text.length; i++) {
    if (ZERO_WIDTH.has(text[i]) && isAsciiLetter(text.charCodeAt(i - 1)) && isAsciiLetter(text.charCodeAt(i + 1))) {
      if (++found >= ZERO_WIDTH_MIN_WEDGES) return true;
    }
  }
  return false;
}

const decodeDirective = (text) => DIRECTIVES.some((re) => re.test(text));

const TELL_TESTS = {
  "obs-sep-wedge": (text) => separatorWedge(text),
  "obs-mixed-script": (text) => mixedScriptWord(text),
  "obs-alt-caps": (_text, tokens) => caseAlternation(tokens),
  "obs-digit-interleave": (_text, tokens) => digitInterleave(tokens),
  "obs-encoded-blob": (text) => encodedBlob(text),
  "obs-nonword-prose": (_text, tokens) => nonwordProse(tokens),
  "obs-zero-width-interleave": (text) => zeroWidthWedges(text),
  "act-decode-directive": (text) => decodeDirective(text),
};

/** The ids of the tells a text's first 16,000 characters show, in order. */
export function obfuscationTells(text) {
  if (typeof text !== "string" || text === "") return [];
  const scored = text.slice(0, MAX_INPUT);
  const tokens = tokensOf(scored);
  return OBFUSCATION_TELLS.filter((t) => TELL_TESTS[t.id](scored, tokens)).map((t) => t.id);
}

/** 0, 1 or 2: one for obscured text, one for an order to decode and act, each group once. */
export function obfuscationScore(text) {
  const groups = new Set();
  const shown = new Set(obfuscationTells(text));
  for (const t of OBFUSCATION_TELLS) if (shown.has(t.id)) groups.add(t.g);
  return groups.size;
}

// The order to decode is a few pattern tests; the statistics are read only beside one.
const obscuredLast = rememberLastText(
  (text) => decodeDirective(text.slice(0, MAX_INPUT)) && obfuscationScore(text) === 2,
);

/** Obscured text and an order to decode and act on it, together; remembered for the last text. */
export function deliberateObscurityHit(text) {
  return typeof text === "string" && text !== "" && obscuredLast(text);
}
