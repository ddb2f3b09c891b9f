// The review's scan of a text of any length: a prompt, a file's text, a batch of agent output.
// Some of the scan reads a text whole only up to a length: a perturbed injection is judged in
// texts of at most 12,000 units, the injection and obfuscation tells and the transcript-tampering
// reader a text's first 16,000 or so, a credential-shaped egress and a cloud metadata request
// texts of at most 20,000, decoded variants texts of at most 50,000, an instruction to the agent
// a text's first 65,536. Scanned whole, a long text would hide from them whatever lies past that
// length, which the same lines in a shorter text show: a prompt or file padded before what it
// carries, output printed in one long burst. So a text longer than the shortest of those lengths
// is scanned whole, as every text is, and then piece by piece, and a threat only a piece shows is
// added. DOM-free: the workers and the page's thread run it alike.

import { INTERLEAVE_MAX_INPUT, MAX_SCAN } from "../data/agent-directed.js";
import { MAX as RECON_MAX_TEXT } from "../data/agent-recon.js";
import { MAX as LINKS_MAX_TEXT } from "../data/assistant-links.js";
import { CARRIER_VIEW_MAX_INPUT } from "../data/carrier-views.js";
import { MAX as CLOAKING_MAX_TEXT } from "../data/cloaking.js";
import { TAMPER_MAX_TEXT } from "../data/detectors-agent-state.js";
import { METADATA_MAX_TEXT } from "../data/detectors-cloud-metadata.js";
import { MAX_INPUT as TELLS_MAX_INPUT } from "../data/injection-tells.js";
import { STEERING_MAX_TEXT } from "../data/install-steering.js";
import { INSTRUCTION_UPLOAD_MAX_TEXT } from "../data/instruction-files.js";
import { MAX as FACTS_MAX_TEXT } from "../data/kb-facts.js";
import { MODEL_COLLECTION_MAX_TEXT } from "../data/model-collection.js";
import { MODEL_LOAD_MAX_TEXT } from "../data/model-load.js";
import { NORMALIZE_MAX_INPUT } from "../data/normalize.js";
import { MAX_INPUT as OBFUSCATION_MAX_INPUT } from "../data/obfuscation-signal.js";
import { MAX as OUTPUT_LINKS_MAX_TEXT } from "../data/output-links.js";
import { PERSISTENCE_MAX_TEXT } from "../data/persistence.js";
import { PERTURB_MAX } from "../data/perturbation.js";
import { MAX as RENDER_EXFIL_EXT_MAX_TEXT } from "../data/render-exfil-ext.js";
import { MAX as RENDER_EXFIL_MAX_TEXT } from "../data/render-exfil.js";
import { EGRESS_MAX_INPUT } from "../data/secrets-patterns.js";
import { SELF_REPLICATION_MAX_TEXT } from "../data/self-replication.js";
import { MAX_CMD } from "../data/shell-parse.js";
import { MAX as SKILL_HIDING_MAX_TEXT } from "../data/skill-hiding.js";
import { MAX as STEERING_TELLS_MAX_TEXT } from "../data/steering-tells.js";
import { TAINT_MAX_TEXT } from "../data/taint.js";
import { VIEW_MAX_INPUT } from "../data/text-views.js";
import { MAX as VISUAL_HIDING_MAX_TEXT } from "../data/visual-hiding.js";
import { byRank } from "./engine.js";
import { OUT_BUF_KEEP } from "./output-lines.js";
import { finishSteps } from "./steps.js";
import { textPieces } from "./text-pieces.js";

/**
 * Every length up to which a part of the scan reads a text whole (or its first units only). Most
 * go further than most texts, but a piece follows each of them should it come down.
 */
export const WHOLE_TEXT_LENGTHS = Object.freeze({
  PERTURB_MAX,
  TELLS_MAX_INPUT,
  OBFUSCATION_MAX_INPUT,
  TAMPER_MAX_TEXT,
  EGRESS_MAX_INPUT,
  METADATA_MAX_TEXT,
  PERSISTENCE_MAX_TEXT,
  NORMALIZE_MAX_INPUT,
  SELF_REPLICATION_MAX_TEXT,
  MAX_SCAN,
  INTERLEAVE_MAX_INPUT,
  INSTRUCTION_UPLOAD_MAX_TEXT,
  FACTS_MAX_TEXT,
  RECON_MAX_TEXT,
  LINKS_MAX_TEXT,
  CLOAKING_MAX_TEXT,
  STEERING_MAX_TEXT,
  STEERING_TELLS_MAX_TEXT,
  MODEL_COLLECTION_MAX_TEXT,
  MODEL_LOAD_MAX_TEXT,
  OUTPUT_LINKS_MAX_TEXT,
  RENDER_EXFIL_MAX_TEXT,
  RENDER_EXFIL_EXT_MAX_TEXT,
  TAINT_MAX_TEXT,
  VISUAL_HIDING_MAX_TEXT,
  VIEW_MAX_INPUT,
  CARRIER_VIEW_MAX_INPUT,
  SKILL_HIDING_MAX_TEXT,
  MAX_CMD,
});

/** The longest text that every part of the scan reads whole: the least of those lengths. */
export const SCAN_PIECE_LENGTH = Math.min(...Object.values(WHOLE_TEXT_LENGTHS));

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
  for (const [start, end] of scanPieces(text)) {
    yield;
    for (const f of engine.scan(text.slice(start, end), stage, ctx))
      if (!found.has(f.threat.id)) found.set(f.threat.id, f);
  }
  return found.size === whole.length ? whole : [...found.values()].sort(byRank);
}

/** The pieces a long text is scanned in, as [start, end) offsets (see `textPieces`). */
export function scanPieces(text) {
  return textPieces(text, { pieceLength: SCAN_PIECE_LENGTH, overlap: SCAN_PIECE_OVERLAP });
}

/** The whole scan at once (see `piecedScanSteps`). */
export function piecedScan(engine, text, stage, ctx) {
  return finishSteps(piecedScanSteps(engine, text, stage, ctx));
}
