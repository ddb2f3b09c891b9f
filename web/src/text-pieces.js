// A long text as overlapping pieces, for scans that take a long text piece by piece: the
// clipboard guard's (each piece bounds one step's time) and the review's (each piece is no
// longer than what every rule reads whole). DOM-free.

/**
 * How far back a cut may move to land just after a line break. A cut there sees exactly what
 * the whole text shows at that place: before it, a line break reads as the start of the text to
 * every rule (a word boundary, a line anchor, a look-behind for a letter or digit). A text with
 * no line break that near is cut where it falls, never inside a surrogate pair.
 */
const LINE_SNAP = 2 * 1024;

const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

/** A cut at `at`, moved back by one (never to or before `floor`) when it would split a surrogate pair. */
export function offSurrogatePair(text, at, floor = 0) {
  return at - 1 > floor && isLowSurrogate(text.charCodeAt(at)) ? at - 1 : at;
}

// The place near `at` (never after it, never at or before `floor`) where a piece may begin or
// end: just after a line break when one is close, else `at` itself moved off a surrogate pair.
function cutNear(text, at, floor) {
  const lineStart = text.lastIndexOf("\n", at - 1) + 1;
  if (lineStart > floor && at - lineStart <= LINE_SNAP) return lineStart;
  return offSurrogatePair(text, at, floor);
}

/**
 * The pieces of a text as [start, end) offsets, in order, covering it whole, none longer than
 * `pieceLength`. Consecutive pieces overlap by at least `overlap` code units, so every stretch
 * of the text that long or shorter lies whole in one piece. A text of one piece's length or less
 * is one piece.
 */
export function textPieces(text, { pieceLength, overlap }) {
  if (!(pieceLength > overlap + 2 * LINE_SNAP))
    throw new RangeError("pieces must be longer than their overlap and cut margins");
  const pieces = [];
  let start = 0;
  for (;;) {
    if (text.length - start <= pieceLength) {
      pieces.push([start, text.length]);
      return pieces;
    }
    const end = cutNear(text, start + pieceLength, start + overlap);
    pieces.push([start, end]);
    start = cutNear(text, end - overlap, start);
  }
}
