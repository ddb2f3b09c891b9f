// The clipboard guard's scan of one clipboard text: which of the engine's rules count (the
// clipboard data rules) and how a long text is taken piece by piece. It touches no DOM and no
// host, so the page's thread and an engine worker run the same code.
//
// A long text is matched in overlapping pieces rather than whole: each piece bounds the time
// one step takes (the caller may yield between pieces) and what any one rule's search costs.
// The pieces overlap by more than the longest text any clipboard data rule needs for a match,
// so a match that straddles one cut lies whole in the next piece; a rule that matches in
// several pieces is still one finding.

import { carrierViews } from "../data/carrier-views.js";
import { invisibleViews } from "../data/text-views.js";
import { isSecretThreat } from "./secret-mask.js";
import { finishSteps } from "./steps.js";
import { textPieces } from "./text-pieces.js";

/** The one rule named like a secret that judges an upload, not a value on the clipboard. */
const NOT_CLIPBOARD_DATA = "secret-file-upload";

/**
 * Length of one piece, in UTF-16 code units. A piece of this size takes the whole registry some
 * tens of milliseconds in the web view, short enough that a page which yields between pieces
 * stays responsive, and long enough that the overlap below costs a quarter more work at most.
 */
export const PIECE_LENGTH = 64 * 1024;

/**
 * How far consecutive pieces overlap. The clipboard data rule with the longest bounded match is
 * the heading-scoped credential list: a heading of up to 133 code units and 40 lines of up to
 * 301 each, 12,173 in all. Every other rule's match is shorter (assignments and connection
 * strings stay under 650), or is found from a bounded start of it: an open-ended run such as a
 * key's body still matches when a piece cuts it, and a private key block is found by its first
 * line. The margin covers the move of a cut to a line start (`textPieces`).
 */
export const PIECE_OVERLAP = 16 * 1024;

/** Rules whose findings the clipboard guard acts on: secret and personal-data values. */
export function isClipboardDataRule(detectorId) {
  const id = String(detectorId);
  return (id.startsWith("secret-") || id.startsWith("dlp-")) && id !== NOT_CLIPBOARD_DATA;
}

/** The pieces of a clipboard text as [start, end) offsets (see `textPieces`), of the sizes above unless `options` say. */
export function clipPieces(text, options) {
  return textPieces(text, { pieceLength: PIECE_LENGTH, overlap: PIECE_OVERLAP, ...options });
}

// The clipboard data rules that match one piece, or a view of it without its invisible
// characters (a key copied with a zero-width space inside is still the key where it is pasted),
// and have not matched an earlier one; the credential rules also match the piece as its carrier
// means it (a key copied out of a JSON string, a URL or an attribute, see carrier-views.js).
function scanPiece(engine, piece, rules, found) {
  const match = (text, d) => {
    if (!found.has(d.detectorId) && engine.matchDetector(text, d)) found.add(d.detectorId);
  };
  for (const text of [piece, ...invisibleViews(piece)]) for (const d of rules) match(text, d);
  const credentials = rules.filter((d) => isSecretThreat(d.threatId) && !found.has(d.detectorId));
  if (credentials.length === 0) return;
  for (const text of carrierViews(piece)) for (const d of credentials) match(text, d);
}

function finding(engine, d) {
  const level = engine.threat(d.threatId)?.riskLevel;
  return { detectorId: d.detectorId, threatId: d.threatId, riskLevel: typeof level === "string" ? level : "High" };
}

/**
 * The scan as steps: the generator matches one piece per step and returns the findings, one
 * element per matching clipboard data rule in registry order: {detectorId, threatId,
 * riskLevel}. The text is matched as it stands and without its invisible characters (the
 * engine's views); decoded variants are not made here. A caller that must stay responsive
 * yields between steps.
 */
export function* clipScanSteps(engine, text, options) {
  const rules = engine.detectors.filter((d) => isClipboardDataRule(d.detectorId) && engine.inStage(d, ["prompt"]));
  const found = new Set();
  const pieces = clipPieces(text, options);
  for (const [index, [start, end]] of pieces.entries()) {
    scanPiece(engine, pieces.length === 1 ? text : text.slice(start, end), rules, found);
    if (found.size === rules.length) break;
    if (index + 1 < pieces.length) yield;
  }
  return rules.filter((d) => found.has(d.detectorId)).map((d) => finding(engine, d));
}

/** The whole scan at once (see `clipScanSteps`). */
export function clipScan(engine, text, options) {
  return finishSteps(clipScanSteps(engine, text, options));
}
