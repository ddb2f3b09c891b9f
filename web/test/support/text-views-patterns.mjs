// The views of data/text-views as patterns: the definitions the module's walks must match. The
// differential test compares the two over texts full of what the views react to.

import { TAG_SMUGGLING } from "../../data/invisible-selectors.js";

const VIEW_MAX_INPUT = 262144;

const BLANK_RUN_COLLAPSE = 3;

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
// Every view-worthy character is one of these code units (tag characters and the supplement
// selectors begin with the surrogate U+DB40). A text without any needs a view only for a blank
// run, and one class test, much cheaper than the whole pattern, says so.
const INVISIBLE_UNIT =
  /[\u00AD\u180E\u200B-\u200D\u2060-\u2064\uFEFF\u034F\uFE00-\uFE0F\uDB40\u0300-\u036F\u1AB0-\u1AFF\u1DC0-\u1DFF\u20D0-\u20FF\uFE20-\uFE2F]/;
const HAS_BLANK_RUN = new RegExp(BLANK_RUN, "u");

function needsView(text) {
  return INVISIBLE_UNIT.test(text) ? NEEDS_VIEW.test(text) : HAS_BLANK_RUN.test(text);
}
// A whole run of `chars` right after a character of `beside`, or right before one. The second form
// starts only where a run starts, so a long run beside nothing is tried once, not from every place
// inside it.
function runBeside(chars, beside) {
  return new RegExp(`(?<=${beside})[${chars}]+|(?<![${chars}])[${chars}]+(?=${beside})`, "gu");
}

const ZERO_WIDTH_BESIDE_LETTER_OR_DIGIT = runBeside(ZERO_WIDTH, "[\\p{L}\\p{Nd}]");
const SELECTORS_BESIDE_LETTER = runBeside(SELECTOR, "\\p{L}");
const LEADING_BYTE_ORDER_MARK = new RegExp(`^\\uFEFF(?![${ZERO_WIDTH}])`, "u");
const MARKS_AFTER_ASCII_LETTER = new RegExp(`([A-Za-z])[${MARK}]+`, "gu");
// A subdivision flag, else a whole run of tag characters: a run cannot hold the start of a flag
// (the black flag is not a tag character), and one replacement per run keeps a long tag-spelled
// text cheap.
const TAG_RUN_OR_FLAG = new RegExp(TAG_SMUGGLING.source + "+", "gu");
const BLANK_RUNS = new RegExp(BLANK_RUN, "gu");
const HAS_TAG = new RegExp(`[${TAG}]`, "u");
const BLACK_FLAG = "\u{1F3F4}";
const TAG_TO_ASCII = 0xe0000;

/**
 * Removes zero-width runs next to a letter or digit (but a lone byte-order mark at the very
 * start), then selector runs next to a letter, then combining marks stacked on an ASCII letter.
 * What sits between pictographs, after a keycap or on a non-ASCII letter stays.
 */
export function stripZeroWidth(text) {
  const kept = LEADING_BYTE_ORDER_MARK.test(text) ? 1 : 0;
  const zeroWidthGone = text.slice(0, kept) + text.slice(kept).replace(ZERO_WIDTH_BESIDE_LETTER_OR_DIGIT, "");
  return zeroWidthGone.replace(SELECTORS_BESIDE_LETTER, "").replace(MARKS_AFTER_ASCII_LETTER, "$1");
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
