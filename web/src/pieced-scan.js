// The review's scan of a text of any length: a prompt, a file's text, a batch of agent output.
// Some of the scan reads a text whole only up to a length: decoded variants are made of texts of
// at most 50,000 units, a credential-shaped egress is judged in texts of at most 20,000, an
// instruction to the agent and zero-width wedges in a text's first 65,536. Scanned whole, a long
// text would hide from them whatever lies past that length, which the same lines in a shorter
// text show: a file padded before what it carries, output printed in one long burst. So a text
// longer than the shortest of those lengths is scanned whole, as every text is, and then piece by
// piece, and a threat only a piece shows is added. DOM-free: the workers and the page's thread
// run it alike.

import { INTERLEAVE_MAX_INPUT, MAX_SCAN } from "../data/agent-directed.js";
import { MODEL_LOAD_MAX_TEXT } from "../data/model-load.js";
import { NORMALIZE_MAX_INPUT } from "../data/normalize.js";
import { EGRESS_MAX_INPUT } from "../data/secrets-patterns.js";
import { VIEW_MAX_INPUT } from "../data/text-views.js";
import { byRank } from "./engine.js";
import { OUT_BUF_KEEP } from "./output-lines.js";
import { finishSteps } from "./steps.js";
import { textPieces } from "./text-pieces.js";

/**
 * The longest text that every part of the scan reads whole: the least of the lengths its parts
 * judge a text up to (the views of hidden characters and an unsafe model load go further than
 * most texts, but a piece follows them should they come down).
 */
export const SCAN_PIECE_LENGTH = Math.min(
  NORMALIZE_MAX_INPUT,
  EGRESS_MAX_INPUT,
  MAX_SCAN,
  INTERLEAVE_MAX_INPUT,
  VIEW_MAX_INPUT,
  MODEL_LOAD_MAX_TEXT,
);

/**
 * How far consecutive pieces overlap: the bound the review takes for a match across a cut of a
 * long line (OUT_BUF_KEEP). What only a piece can show is mostly much shorter: an instruction's
 * carrier and payload within 400 units of each other, a credential-shaped token of at most 300
 * beside its label (an encoded run longer than the overlap that a cut splits reaches the decoders
 * in its two parts); the whole scan still finds every longer match it finds.
 */
export const SCAN_PIECE_OVERLAP = OUT_BUF_KEEP;

/**
 * The scan as steps (see steps.js): the whole text first, then one piece per step. Returns the
 * ordered findings of the text at a stage, one per threat, as `engine.scan(text, stage, ctx)`
 * gives them: those of the whole text, and for a long text also those that only a piece of it
 * shows (the first such piece's). A text of one piece takes a single step.
 */
export function* piecedScanSteps(engine, text, stage, ctx) {
  const whole = engine.scan(text, stage, ctx);
  if (typeof text !== "string" || text.length <= SCAN_PIECE_LENGTH) return whole;
  const found = new Map(whole.map((f) => [f.threat.id, f]));
  for (const [start, end] of textPieces(text, { pieceLength: SCAN_PIECE_LENGTH, overlap: SCAN_PIECE_OVERLAP })) {
    yield;
    for (const f of engine.scan(text.slice(start, end), stage, ctx))
      if (!found.has(f.threat.id)) found.set(f.threat.id, f);
  }
  return found.size === whole.length ? whole : [...found.values()].sort(byRank);
}

/** The whole scan at once (see `piecedScanSteps`). */
export function piecedScan(engine, text, stage, ctx) {
  return finishSteps(piecedScanSteps(engine, text, stage, ctx));
}
