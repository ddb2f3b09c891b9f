// Text directed at the agent rather than at the person reading along. Here: a sentence hidden from
// review by zero-width characters wedged after its words.

import { rememberLastText } from "./last-text.js";

/** The first 64 Ki characters are examined. */
export const INTERLEAVE_MAX_INPUT = 65536;
/** Wedged words that make a hidden sentence. */
const INTERLEAVE_MIN_WORDS = 4;

// A visible ASCII character, one or more zero-width spaces or word joiners, then a space or tab.
// Zero-width joiners and non-joiners are not counted: Persian, Indic scripts and emoji use them.
const WEDGED_WORD_END = /[\x21-\x7E][\u200B\u2060]+[ \t]/g;

const interleavedLast = rememberLastText((text) => countUpTo(text.slice(0, INTERLEAVE_MAX_INPUT), INTERLEAVE_MIN_WORDS) >= INTERLEAVE_MIN_WORDS);

/** Four or more words each followed by zero-width spaces or word joiners and a blank; remembered for the last text. */
export function zeroWidthInterleave(text) {
  return typeof text === "string" && interleavedLast(text);
}

function countUpTo(text, limit) {
  let n = 0;
  WEDGED_WORD_END.lastIndex = 0;
  while (n < limit && WEDGED_WORD_END.exec(text)) n++;
  return n;
}
