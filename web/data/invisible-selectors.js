// Patterns for invisible code points that can carry text a reader never sees: Unicode tag
// characters, variation selectors after a character that takes none, and dense runs of direction
// marks. Shared by the invisible-character views and the invisible-text rules.
//
// None has a lookaround or an unbounded repetition, so each passes the regular-expression guard
// (the engine recompiles the patterns of refine rules through it).

import { globalMatches } from "../src/safe-regex.js";

// The subdivision flags of England, Scotland and Wales: black flag, tag "g" "b", the tag letters
// of "eng", "sct" or "wls", cancel tag. They are the only legitimate use of tag characters.
const SUBDIVISION_FLAG =
  "\\u{1F3F4}\\u{E0067}\\u{E0062}(?:\\u{E0065}\\u{E006E}\\u{E0067}|\\u{E0073}\\u{E0063}\\u{E0074}|\\u{E0077}\\u{E006C}\\u{E0073})\\u{E007F}";

/** A whole subdivision flag sequence, else any single tag character. */
export const TAG_SMUGGLING = new RegExp(`${SUBDIVISION_FLAG}|[\\u{E0000}-\\u{E007F}]`, "u");

/** A unified ideograph with one supplement selector (well-formed), else any single such selector. */
export const SUPPLEMENT_VS_SMUGGLING = /\p{Unified_Ideograph}[\u{E0100}-\u{E01EF}]|[\u{E0100}-\u{E01EF}]/u;

/**
 * Two adjacent basic selectors, at least one of U+FE00 to U+FE0D. A single selector, or text and
 * emoji presentation selectors (U+FE0E, U+FE0F) alone, never match.
 */
export const BASIC_VS_SMUGGLING = /[\uFE00-\uFE0F][\uFE00-\uFE0D]|[\uFE00-\uFE0D][\uFE0E\uFE0F]/u;

const BIDI_MARK = "[\\u200E\\u200F\\u2061-\\u2064\\u202A-\\u202C\\u2066-\\u2069]";
const NOT_BIDI_MARK = "[^\\u200E\\u200F\\u2061-\\u2064\\u202A-\\u202C\\u2066-\\u2069]";

/**
 * Eight direction or invisible-operator marks, each within three code points of the next. Real
 * right-to-left text uses a mark here and there, never a dense run.
 */
export const BIDI_MARK_RUN = new RegExp(`${BIDI_MARK}(?:${NOT_BIDI_MARK}{0,3}${BIDI_MARK}){7}`, "u");

const WELL_FORMED = new RegExp(`^(?:${SUBDIVISION_FLAG}|\\p{Unified_Ideograph}[\\u{E0100}-\\u{E01EF}])$`, "u");

/** True when the whole matched text is a subdivision flag or an ideograph with one selector. */
export function wellFormedSelectorSequence(m) {
  return typeof m === "string" && WELL_FORMED.test(m);
}

const SMUGGLING_SCANS = [TAG_SMUGGLING, SUPPLEMENT_VS_SMUGGLING, BASIC_VS_SMUGGLING].map(
  (re) => new RegExp(re.source, "gu"),
);

/** True when the text holds a tag or selector match that is not a well-formed sequence. */
export function selectorSmuggling(text) {
  if (typeof text !== "string") return false;
  for (const re of SMUGGLING_SCANS) {
    for (const m of globalMatches(re, text)) {
      if (!wellFormedSelectorSequence(m[0])) return true;
    }
  }
  return false;
}
