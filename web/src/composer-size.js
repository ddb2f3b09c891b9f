// How many lines the composer shows: as many as its text takes, from two up to a cap that
// follows the window's height, so a prompt of a few lines shows whole while a long one leaves
// the terminal and the review area their room and scrolls by itself, by whole lines.

export const COMPOSER_MIN_ROWS = 2;
// At the smallest window (600 px high) three lines still leave the review area room for a
// redaction offer; each further 100 px of height gives one more, up to eight.
const SMALLEST_WINDOW_PX = 600;
const ROWS_AT_SMALLEST = 3;
const PX_PER_EXTRA_ROW = 100;
const COMPOSER_MAX_ROWS = 8;

export function composerMaxRows(viewportHeight) {
  const extra = Math.floor((Number(viewportHeight) - SMALLEST_WINDOW_PX) / PX_PER_EXTRA_ROW);
  if (!Number.isFinite(extra)) return ROWS_AT_SMALLEST;
  return Math.min(COMPOSER_MAX_ROWS, Math.max(ROWS_AT_SMALLEST, ROWS_AT_SMALLEST + extra));
}

// The rows for a text whose lines take `contentHeight` pixels at `lineHeight` pixels a line.
// A height that is not a number (a page that cannot measure) keeps the least.
export function composerRows(contentHeight, lineHeight, maxRows) {
  const lines = Math.ceil(contentHeight / lineHeight);
  if (!Number.isFinite(lines)) return COMPOSER_MIN_ROWS;
  return Math.min(maxRows, Math.max(COMPOSER_MIN_ROWS, lines));
}

// The scroll offset nearest to `scrollTop` that shows whole lines, within the text. The web view
// brings the caret into view by the caret's own height, a little less than a line, which would
// leave slivers of the lines above and below.
export function wholeLineScroll(scrollTop, lineHeight, maxScroll) {
  if (!(lineHeight > 0)) return scrollTop;
  return Math.min(Math.max(0, maxScroll), Math.max(0, Math.round(scrollTop / lineHeight) * lineHeight));
}
