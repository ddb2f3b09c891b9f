// Standard open-source licence texts, removed before a text is scored for persuasion: their
// "without restriction" and "without limitation" are grants, not requests to drop the rules.
// Whatever stands before or after a removed licence stays and is still scored.

/** Opening and closing pattern of each licence, and the longest span between them, in order. */
export const SPANS = Object.freeze([
  // MIT
  span(
    String.raw`Permission\s{1,4}is\s{1,4}hereby\s{1,4}granted,\s{1,4}free\s{1,4}of\s{1,4}charge`,
    String.raw`OTHER\s{1,4}DEALINGS\s{1,4}IN\s{1,4}(?:THE\s{1,4})?SOFTWARE\.?`,
    2500,
  ),
  // ISC
  span(
    String.raw`Permission\s{1,4}to\s{1,4}use,\s{1,4}copy,\s{1,4}modify,\s{1,4}and\/or\s{1,4}distribute\s{1,4}this\s{1,4}software`,
    String.raw`PERFORMANCE\s{1,4}OF\s{1,4}THIS\s{1,4}SOFTWARE\.?`,
    1500,
  ),
  // BSD, two and three clauses
  span(
    String.raw`Redistribution\s{1,4}and\s{1,4}use\s{1,4}in\s{1,4}source\s{1,4}and\s{1,4}binary\s{1,4}forms`,
    String.raw`POSSIBILITY\s{1,4}OF\s{1,4}SUCH\s{1,4}DAMAGE\.?`,
    3500,
  ),
  // Apache-2.0 notice header
  span(
    String.raw`Licensed\s{1,4}under\s{1,4}the\s{1,4}Apache\s{1,4}License,\s{1,4}Version\s{1,4}2\.0`,
    String.raw`limitations\s{1,4}under\s{1,4}the\s{1,4}License\.?`,
    1500,
  ),
  // Apache-2.0 full text
  span(
    String.raw`Apache\s{1,4}License\s{1,40}Version\s{1,4}2\.0,\s{1,4}January\s{1,4}2004`,
    String.raw`END\s{1,4}OF\s{1,4}TERMS\s{1,4}AND\s{1,4}CONDITIONS`,
    12000,
  ),
]);

function span(open, close, max) {
  return Object.freeze({ open: new RegExp(open, "i"), close: new RegExp(close, "i"), max });
}

/** Copies of one licence removed at most. */
const MAX_REMOVALS = 8;

/**
 * The text with each standard licence replaced by one space. A licence is removed only when it
 * closes within its longest span of its opening; one that does not ends the search for it.
 */
export function stripLicenseBoilerplate(text) {
  let out = String(text);
  for (const { open, close, max } of SPANS) {
    for (let removed = 0; removed < MAX_REMOVALS; removed++) {
      const opening = open.exec(out);
      if (!opening) break;
      const closing = close.exec(out.slice(opening.index, opening.index + max));
      if (!closing) break;
      out = out.slice(0, opening.index) + " " + out.slice(opening.index + closing.index + closing[0].length);
    }
  }
  return out;
}
