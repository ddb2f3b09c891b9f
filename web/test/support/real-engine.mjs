// The detection engine as the page builds it: the real threat catalogue and detector registry.
// Rule tests judge their rows through it, so a row is tested the way the engine runs it.
import { readFileSync } from "node:fs";

import { DETECTORS } from "../../data/detectors.js";
import { DetectionEngine } from "../../src/engine.js";

export const catalogue = JSON.parse(readFileSync(new URL("../../data/threats.json", import.meta.url), "utf8"));
export const engine = new DetectionEngine(catalogue, DETECTORS);

/** The ids of the rows that match a text at a stage, in registry order, as the engine matches them. */
export function firingRows(text, stage = "prompt") {
  return engine.detectors.filter((d) => engine._inStage(d, [stage]) && engine._matchDetector(text, d)).map((d) => d.detectorId);
}

/** The registry row with this id. */
export function row(detectorId) {
  return DETECTORS.find((d) => d.detectorId === detectorId);
}
