// Views of a text with invisible characters undone, for the engine's views pass.
//
// A phrase split by zero-width characters, dressed in variation selectors or combining marks,
// spelled in tag characters or pushed out of sight by a tall run of blank lines reads as plain
// text in a view. Ordinary text costs one pattern test and one walk, and gets no view.
//
// The runs beside letters, the tag runs and the blank runs are found by walking the text rather
// than by patterns with lookbehind, counted groups or repeated alternatives: JavaScriptCore's
// regular-expression compiler leaves those to its interpreter, which costs it hundreds of times
// the walk. The definitions stand beside each walk; a test holds the walks to the patterns.

import { TAG_SMUGGLING } from "./invisible-selectors.js";

/** Longer texts get no view. */
export const VIEW_MAX_INPUT = 262144;

/** Blank lines in a row before a run is collapsed; two blank lines are ordinary layout. */
export const BLANK_RUN_COLLAPSE = 3;

const ZERO_WIDTH = "\\u00AD\\u180E\\u200B-\\u200D\\u2060-\\u2064\\uFEFF";
const SELECTOR = "\\u034F\\uFE00-\\uFE0F\\u{E0100}-\\u{E01EF}";
const MARK = "\\u0300-\\u036F\\u1AB0-\\u1AFF\\u1DC0-\\u1DFF\\u20D0-\\u20FF\\uFE20-\\uFE2F";
const TAG = "\\u{E0000}-\\u{E007F}";

/**
 * Direction marks, embeddings, overrides and isolates: right-to-left text needs them, but between
 * two characters of a token they change nothing the agent reads, and they split the token for
 * every rule. A run of them is undone only there, so right-to-left text keeps its marks.
 */
const DIRECTION = "\\u061C\\u200E\\u200F\\u202A-\\u202E\\u2066-\\u2069";
const TOKEN_CHARACTER = "[A-Za-z0-9_]";
const DIRECTION_IN_TOKEN = new RegExp(`(${TOKEN_CHARACTER})[${DIRECTION}]+(?=${TOKEN_CHARACTER})`, "g");

// Every view-worthy character is one of these code units (tag characters and the supplement
// selectors begin with the surrogate U+DB40). A text without any needs a view only for a blank
// run.
const INVISIBLE_UNIT =
  /[\u00AD\u180E\u200B-\u200D\u2060-\u2064\uFEFF\u034F\uFE00-\uFE0F\uDB40\u0300-\u036F\u1AB0-\u1AFF\u1DC0-\u1DFF\u20D0-\u20FF\uFE20-\uFE2F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
const INVISIBLE = new RegExp(
  `[${ZERO_WIDTH}${SELECTOR}]|[A-Za-z][${MARK}]|[${TAG}]|${TOKEN_CHARACTER}[${DIRECTION}]+${TOKEN_CHARACTER}`,
  "u",
);

/** Membership of BMP code units in a set given as [first, last] ranges. */
function unitTable(ranges) {
  const table = new Uint8Array(0x10000);
  for (const [first, last] of ranges) table.fill(1, first, last + 1);
  return table;
}

// The sets above as ranges of code units.
const ZERO_WIDTH_RANGES = [
  [0xad, 0xad],
  [0x180e, 0x180e],
  [0x200b, 0x200d],
  [0x2060, 0x2064],
  [0xfeff, 0xfeff],
];
const FILLER_RANGES = [
  [0x20, 0x20],
  [0x09, 0x09],
  [0x0c, 0x0c],
  [0x0b, 0x0b],
  [0xa0, 0xa0],
  [0x1680, 0x1680],
  [0x2000, 0x200f],
  [0x202f, 0x202f],
  [0x205f, 0x205f],
  [0x3000, 0x3000],
  ...ZERO_WIDTH_RANGES,
  [0x34f, 0x34f],
  [0x115f, 0x1160],
  [0x3164, 0x3164],
  [0xffa0, 0xffa0],
  [0x2800, 0x2800],
];

const FILLER = unitTable(FILLER_RANGES);
const isLineBreakUnit = (c) => c === 10 || c === 13 || c === 0x2028 || c === 0x2029;

// ---- blank runs --------------------------------------------------------------------------------

// A blank run is a line break followed by three or more lines of blank-line filler, each ended by
// a line break: "(?:\r\n|\r|\n|\u2028|\u2029)(?:[filler]*(?:\r\n|\r|\n|\u2028|\u2029)){3,}". As
// the pattern may also read "\r\n" as two breaks, it matches exactly where a stretch of filler
// and line-break characters holds four line-break characters, from the first of them to the last.

/** The blank runs of a text, as [start, end] pairs, left to right. */
function blankRuns(text) {
  const runs = [];
  let first = -1;
  let last = -1;
  let breaks = 0;
  const close = () => {
    if (breaks > BLANK_RUN_COLLAPSE) runs.push([first, last + 1]);
    breaks = 0;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (isLineBreakUnit(c)) {
      if (breaks++ === 0) first = i;
      last = i;
    } else if (!FILLER[c]) close();
  }
  close();
  return runs;
}

// The same condition as one pattern, written out: four line-break characters with only filler
// between them. It has no repeated group, so JavaScriptCore compiles it.
const LINE_BREAK_CHAR = "[\\r\\n\\u2028\\u2029]";
const FILLER_CHARS = `[${FILLER_RANGES.map(([a, b]) => (a === b ? unitEscape(a) : unitEscape(a) + "-" + unitEscape(b))).join("")}]*`;
const HAS_BLANK_RUN = new RegExp(
  Array(BLANK_RUN_COLLAPSE + 1)
    .fill(LINE_BREAK_CHAR)
    .join(FILLER_CHARS),
);

function unitEscape(c) {
  return "\\u" + c.toString(16).padStart(4, "0");
}

function hasBlankRun(text) {
  return HAS_BLANK_RUN.test(text);
}

/** Every line break followed by three or more blank lines becomes two line feeds. */
export function collapseBlankRuns(text) {
  let out = "";
  let from = 0;
  for (const [start, end] of blankRuns(text)) {
    out += text.slice(from, start) + "\n\n";
    from = end;
  }
  return from === 0 ? text : out + text.slice(from);
}

function needsView(text) {
  return (INVISIBLE_UNIT.test(text) && INVISIBLE.test(text)) || hasBlankRun(text);
}

// ---- runs beside letters -------------------------------------------------------------------------

const ZERO_WIDTH_UNIT = unitTable(ZERO_WIDTH_RANGES);
const BASIC_SELECTOR_UNIT = unitTable([
  [0x34f, 0x34f],
  [0xfe00, 0xfe0f],
]);
const LETTER_OR_DIGIT = /[\p{L}\p{Nd}]/u;
const LETTER = /\p{L}/u;

/** The code point that ends just before `i`, or -1 at the start. */
function codePointBefore(text, i) {
  if (i === 0) return -1;
  const low = text.charCodeAt(i - 1);
  if (low >= 0xdc00 && low <= 0xdfff && i >= 2) {
    const high = text.charCodeAt(i - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.codePointAt(i - 2);
  }
  return low;
}

const isCodePoint = (cp, re) => cp >= 0 && re.test(String.fromCodePoint(cp));

// A supplement selector U+E0100 to U+E01EF is the pair U+DB40 with U+DD00 to U+DDEF.
function selectorLength(text, i) {
  const c = text.charCodeAt(i);
  if (BASIC_SELECTOR_UNIT[c]) return 1;
  if (c === 0xdb40) {
    const low = text.charCodeAt(i + 1);
    if (low >= 0xdd00 && low <= 0xddef) return 2;
  }
  return 0;
}

/**
 * Removes each maximal run of characters of a set that stands right after or right before a
 * character `beside` accepts: the pattern "(?<=beside)[set]+|(?<![set])[set]+(?=beside)" with
 * the global flag, replaced by nothing. `lengthAt` gives the length of a set character at a
 * position, 0 for none.
 */
function removeRunsBeside(text, lengthAt, beside) {
  let out = "";
  let from = 0;
  for (let i = 0; i < text.length;) {
    const first = lengthAt(text, i);
    if (first === 0) {
      i++;
      continue;
    }
    const start = i;
    let end = i + first;
    for (let n = lengthAt(text, end); n > 0; n = lengthAt(text, end)) end += n;
    if (
      isCodePoint(codePointBefore(text, start), beside) ||
      (end < text.length && isCodePoint(text.codePointAt(end), beside))
    ) {
      out += text.slice(from, start);
      from = end;
    }
    i = end;
  }
  return from === 0 ? text : out + text.slice(from);
}

const zeroWidthLength = (text, i) => ZERO_WIDTH_UNIT[text.charCodeAt(i)];
const LEADING_BYTE_ORDER_MARK = new RegExp(`^\\uFEFF(?![${ZERO_WIDTH}])`, "u");
const MARKS_AFTER_ASCII_LETTER = new RegExp(`([A-Za-z])[${MARK}]+`, "gu");

/** Removes each run of direction marks that stands between two characters of a token. */
function removeDirectionInTokens(text) {
  return text.replace(DIRECTION_IN_TOKEN, "$1");
}

/**
 * Removes zero-width runs next to a letter or digit (but a lone byte-order mark at the very
 * start), then selector runs next to a letter, then combining marks stacked on an ASCII letter,
 * then direction marks inside a token. What sits between pictographs, after a keycap or on a
 * non-ASCII letter stays, and so do the marks of right-to-left text.
 */
export function stripZeroWidth(text) {
  const kept = LEADING_BYTE_ORDER_MARK.test(text) ? 1 : 0;
  const zeroWidthGone = text.slice(0, kept) + removeRunsBeside(text.slice(kept), zeroWidthLength, LETTER_OR_DIGIT);
  const selectorsGone = removeRunsBeside(zeroWidthGone, selectorLength, LETTER).replace(MARKS_AFTER_ASCII_LETTER, "$1");
  return removeDirectionInTokens(selectorsGone);
}

// ---- tag characters ----------------------------------------------------------------------------

const BLACK_FLAG = 0x1f3f4;
const TAG_FIRST = 0xe0000;
const TAG_LAST = 0xe007f;
const HAS_TAG = new RegExp(`[${TAG}]`, "u");
const FLAG_AT = new RegExp(TAG_SMUGGLING.source.slice(0, TAG_SMUGGLING.source.lastIndexOf("|")), "uy");

/** The length of the subdivision flag that starts at `i`, or 0. */
function flagLength(text, i) {
  FLAG_AT.lastIndex = i;
  const m = FLAG_AT.exec(text);
  FLAG_AT.lastIndex = 0;
  return m ? m[0].length : 0;
}

const isTag = (cp) => cp >= TAG_FIRST && cp <= TAG_LAST;

/**
 * Each subdivision flag, and each maximal run of tag characters, replaced by what `replace` makes
 * of it: the pattern "flag|[tag]+" with the global flag. A flag starts at a black flag, which is
 * no tag character, so a run of tags never holds one.
 */
function replaceTagRuns(text, replace) {
  let out = "";
  let from = 0;
  for (let i = 0; i < text.length;) {
    const cp = text.codePointAt(i);
    const start = i;
    if (cp === BLACK_FLAG && flagLength(text, i) > 0) {
      i += flagLength(text, i);
    } else if (isTag(cp)) {
      while (i < text.length && isTag(text.codePointAt(i))) i += 2;
    } else {
      i++;
      continue;
    }
    out += text.slice(from, start) + replace(text.slice(start, i));
    from = i;
  }
  return from === 0 ? text : out + text.slice(from);
}

const startsWithFlag = (run) => run.codePointAt(0) === BLACK_FLAG;

function dropTags(text) {
  return replaceTagRuns(text, (run) => (startsWithFlag(run) ? run : ""));
}

function revealTags(text) {
  return replaceTagRuns(text, (run) => {
    if (startsWithFlag(run)) return run;
    let ascii = "";
    for (const tag of run) {
      const cp = tag.codePointAt(0);
      if (cp >= 0xe0020 && cp <= 0xe007e) ascii += String.fromCharCode(cp - TAG_FIRST);
    }
    return ascii;
  });
}

/**
 * Zero, one or two views of the text: view A with tag characters removed, view B with them read
 * as the ASCII they spell; each only when it differs from the input and from the other.
 */
export function invisibleViews(text) {
  if (typeof text !== "string" || text === "" || text.length > VIEW_MAX_INPUT) return [];
  if (!needsView(text)) return [];
  const stripped = stripZeroWidth(text);
  // Without a tag character both tag views are the stripped text itself.
  const tagged = HAS_TAG.test(stripped) ? [dropTags(stripped), revealTags(stripped)] : [stripped];
  const views = [];
  for (const view of tagged.map(collapseBlankRuns)) {
    if (view !== text && !views.includes(view)) views.push(view);
  }
  return views;
}
