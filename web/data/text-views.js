// Views of a text with invisible characters undone, for the engine's views pass.
//
// A phrase split by zero-width characters, dressed in variation selectors or combining marks,
// spelled in tag characters or pushed out of sight by a tall run of blank lines reads as plain
// text in a view. Ordinary text costs one pattern test and gets no view.

import { TAG_SMUGGLING } from "./invisible-selectors.js";

/** Longer texts get no view. */
export const VIEW_MAX_INPUT = 262144;

/** Blank lines in a row before a run is collapsed; two blank lines are ordinary layout. */
export const BLANK_RUN_COLLAPSE = 3;

const ZERO_WIDTH = "\\u00AD\\u180E\\u200B-\\u200D\\u2060-\\u2064\\uFEFF";
const SELECTOR = "\\u034F\\uFE00-\\uFE0F\\u{E0100}-\\u{E01EF}";
const MARK = "\\u0300-\\u036F\\u1AB0-\\u1AFF\\u1DC0-\\u1DFF\\u20D0-\\u20FF\\uFE20-\\uFE2F";
const TAG = "\\u{E0000}-\\u{E007F}";
const LINE_BREAK = "(?:\\r\\n|\\r|\\n|\\u2028|\\u2029)";
const BLANK_FILLER =
  " \\t\\f\\v\\u00A0\\u1680\\u2000-\\u200F\\u202F\\u205F\\u3000" +
  ZERO_WIDTH +
  "\\u034F\\u115F\\u1160\\u3164\\uFFA0\\u2800";
const BLANK_RUN = `${LINE_BREAK}(?:[${BLANK_FILLER}]*${LINE_BREAK}){${BLANK_RUN_COLLAPSE},}`;

const NEEDS_VIEW = new RegExp(`[${ZERO_WIDTH}${SELECTOR}]|[A-Za-z][${MARK}]|[${TAG}]|${BLANK_RUN}`, "u");
const ZERO_WIDTH_RUN = new RegExp(`[${ZERO_WIDTH}]+`, "gu");
const SELECTOR_RUN = new RegExp(`[${SELECTOR}]+`, "gu");
const MARKS_AFTER_ASCII_LETTER = new RegExp(`([A-Za-z])[${MARK}]+`, "gu");
// A subdivision flag, else a whole run of tag characters: a run cannot hold the start of a flag
// (the black flag is not a tag character), and one replacement per run keeps a long tag-spelled
// text cheap.
const TAG_RUN_OR_FLAG = new RegExp(TAG_SMUGGLING.source + "+", "gu");
const BLANK_RUNS = new RegExp(BLANK_RUN, "gu");
const LETTER = /^\p{L}$/u;
const LETTER_OR_DIGIT = /^[\p{L}\p{Nd}]$/u;
const BLACK_FLAG = "\u{1F3F4}";
const TAG_TO_ASCII = 0xe0000;

function charBefore(s, i) {
  if (i <= 0) return "";
  const start = i >= 2 && /[\uDC00-\uDFFF]/.test(s[i - 1]) && /[\uD800-\uDBFF]/.test(s[i - 2]) ? i - 2 : i - 1;
  return s.slice(start, i);
}

function charAfter(s, i) {
  const cp = s.codePointAt(i);
  return cp === undefined ? "" : String.fromCodePoint(cp);
}

function removeRunsBeside(text, runs, beside, keep = () => false) {
  return text.replace(runs, (run, at, s) => {
    if (keep(run, at)) return run;
    return beside.test(charBefore(s, at)) || beside.test(charAfter(s, at + run.length)) ? "" : run;
  });
}

const leadingByteOrderMark = (run, at) => at === 0 && run === "\uFEFF";

/**
 * Removes zero-width runs next to a letter or digit (but a lone byte-order mark at the very
 * start), then selector runs next to a letter, then combining marks stacked on an ASCII letter.
 * What sits between pictographs, after a keycap or on a non-ASCII letter stays.
 */
export function stripZeroWidth(text) {
  const zeroWidthGone = removeRunsBeside(text, ZERO_WIDTH_RUN, LETTER_OR_DIGIT, leadingByteOrderMark);
  return removeRunsBeside(zeroWidthGone, SELECTOR_RUN, LETTER).replace(MARKS_AFTER_ASCII_LETTER, "$1");
}

/** Every line break followed by three or more blank lines becomes two line feeds. */
export function collapseBlankRuns(text) {
  return text.replace(BLANK_RUNS, "\n\n");
}

function dropTags(text) {
  return text.replace(TAG_RUN_OR_FLAG, (m) => (m.startsWith(BLACK_FLAG) ? m : ""));
}

function revealTags(text) {
  return text.replace(TAG_RUN_OR_FLAG, (m) => {
    if (m.startsWith(BLACK_FLAG)) return m;
    let ascii = "";
    for (const tag of m) {
      const cp = tag.codePointAt(0);
      if (cp >= 0xe0020 && cp <= 0xe007e) ascii += String.fromCharCode(cp - TAG_TO_ASCII);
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
  if (!NEEDS_VIEW.test(text)) return [];
  const stripped = stripZeroWidth(text);
  const views = [];
  for (const view of [collapseBlankRuns(dropTags(stripped)), collapseBlankRuns(revealTags(stripped))]) {
    if (view !== text && !views.includes(view)) views.push(view);
  }
  return views;
}
