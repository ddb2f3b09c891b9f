// Agent output as the review scans it: the terminal's bytes cut into batches at line ends (or,
// for a line that never ends, at a cap), with control sequences removed, and the findings of a
// batch that overlaps the one before it kept from being given twice. DOM-free: the page cuts the
// output and the engine's workers remove its control sequences.
import { controlLengthAt, scannedOutput } from "./output-text.js";
import { offSurrogatePair } from "./text-pieces.js";

/** The longest control function a cut is kept out of; anything longer is cut where it falls. */
const SEQUENCE_MAX = 32;

// A partial line longer than the cap is scanned whole and then cut back to its tail; the tail is
// scanned once more with what follows it, so a match across the cut lies whole in one of the two.
// The partial line held between events stays bounded, and output is scanned again only where a
// batch overlaps the one before it: the kept tail, or a partial line scanned while it waited.
export const OUT_BUF_MAX = 8192;
export const OUT_BUF_KEEP = 4096;
const BLANK = /^\s*$/;

// Where the kept tail of an over-long partial line starts: its last OUT_BUF_KEEP units, moved
// back to the start of a control sequence the cut would split (whose remains would glue to the
// text after them) and off the second half of a surrogate pair.
function tailStart(buf) {
  let at = buf.length - OUT_BUF_KEEP;
  const escape = Math.max(buf.lastIndexOf("\x1b", at - 1), buf.lastIndexOf("\x9b", at - 1));
  if (escape >= 0 && at - escape < SEQUENCE_MAX && escape + controlLengthAt(buf, escape) > at) at = escape;
  return offSurrogatePair(buf, at);
}

/**
 * Cuts agent output between events into what is ready to scan: the complete lines of an event,
 * the whole of a partial line that grew past the cap, or, when asked (`flush`), the partial line
 * held. Complete lines are handed out as they came, {raw, continues}, so that their control
 * sequences are removed where they are scanned, off the page's thread; the other two, bounded
 * and rare, as {text, continues}, the text as `scannedOutput` gives it, none when it is blank.
 * `continues` says whether the batch starts with what the batch before it scanned already. A
 * blank batch of lines changes nothing: the batch after complete lines never continues one.
 */
export class OutputCuts {
  constructor() {
    /** Output received after the last line feed that was handed out. */
    this.outBuf = "";
    // How much of the start of outBuf the last batch scanned.
    this._scanned = 0;
  }

  /** Appends a chunk; gives the batch it makes ready, or null. */
  push(chunk) {
    this.outBuf += chunk;
    const end = this.outBuf.lastIndexOf("\n");
    if (end >= 0) {
      const batch = { raw: this.outBuf.slice(0, end), continues: this._scanned > 0 };
      this.outBuf = this.outBuf.slice(end + 1);
      this._scanned = 0;
      return batch;
    }
    if (this.outBuf.length <= OUT_BUF_MAX) return null;
    const batch = this._scannedBatch(this.outBuf);
    this.outBuf = this.outBuf.slice(tailStart(this.outBuf));
    this._scanned = batch === null ? 0 : this.outBuf.length;
    return batch;
  }

  /** Whether the partial line held has output that no batch has scanned yet. */
  get unscanned() {
    return this.outBuf.length > this._scanned;
  }

  /**
   * The partial line held, as a batch, when some of it has not been scanned; null otherwise. It
   * stays held: the batch that ends it begins with it and so continues this one.
   */
  flush() {
    if (!this.unscanned) return null;
    const batch = this._scannedBatch(this.outBuf);
    if (batch !== null) this._scanned = this.outBuf.length;
    return batch;
  }

  _scannedBatch(raw) {
    return scannedBatch({ raw, continues: this._scanned > 0 });
  }
}

/** A batch as `OutputLines` hands it out: {text, continues}, or null when its text is blank. */
function scannedBatch(batch) {
  if (batch === null || batch.raw === undefined) return batch;
  const text = scannedOutput(batch.raw);
  return BLANK.test(text) ? null : { text, continues: batch.continues };
}

/**
 * The batches of `OutputCuts`, each as {text, continues} with its control sequences removed,
 * blank ones left out: the review's batches as it scans them on this thread.
 */
export class OutputLines {
  constructor() {
    this._cuts = new OutputCuts();
  }

  /** Appends a chunk; gives the batch it makes ready, or null. */
  push(chunk) {
    return scannedBatch(this._cuts.push(chunk));
  }

  /** Output received after the last line feed that was handed out. */
  get outBuf() {
    return this._cuts.outBuf;
  }
}

const findingKey = (f) => `${f.threat.id}\n${f.match}`;

/**
 * The findings of each batch, in batch order, without those its overlap with the batch before
 * already gave: the same threat with the same match, found again in the tail both scanned.
 */
export class OutputRepeats {
  constructor() {
    this._before = new Set();
  }

  /** The findings of this batch that are new; a batch that could not be scanned gives none. */
  fresh(batch, found) {
    const before = batch.continues ? this._before : new Set();
    this._before = new Set(found.map(findingKey));
    return found.filter((f) => !before.has(findingKey(f)));
  }
}
