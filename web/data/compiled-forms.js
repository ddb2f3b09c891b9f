// Pattern forms that the web view compiles. JavaScriptCore interprets any expression with a
// lookbehind, a backreference or a counted or repeated group, many times slower than its compiled
// form; a rule that reads a long text with such a pattern pays that on every character. These
// helpers write such a construct in a form that answers exactly the same.

/** A pattern's leading negative lookbehind of one positive character class: `(?<![…])`. */
const LEADING_CHAR_LOOKBEHIND = /^\(\?<!\[([^\]^][^\]]*)\]\)/;

/**
 * A pattern that matches some part of exactly the texts that `re` matches some part of, its
 * leading `(?<![…])` ("not after one of these characters") written as `(?:^|[^…])` (one
 * character outside the class, or the text's start, read first). Only where a match starts
 * differs, so it serves `test` and never `exec`. Under the multiline flag "^" would also stand
 * after a line break, so such a pattern, and any other, is returned as it is.
 */
export function lookbehindFreeTest(re) {
  if (re.flags.includes("m") || !LEADING_CHAR_LOOKBEHIND.test(re.source)) return re;
  return new RegExp(
    re.source.replace(LEADING_CHAR_LOOKBEHIND, (_, cls) => `(?:^|[^${cls}])`),
    re.flags.replace(/[gy]/g, ""),
  );
}
