// The detection engine as the page builds it: the real threat catalogue and detector registry.
// Rule tests judge their rows through it, so a row is tested the way the engine runs it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { DETECTORS } from "../../data/detectors.js";
import { DetectionEngine } from "../../src/engine.js";

export const catalogue = JSON.parse(readFileSync(new URL("../../data/threats.json", import.meta.url), "utf8"));
export const engine = new DetectionEngine(catalogue, DETECTORS);

/** The ids of the rows that match a text at a stage, in registry order, as the engine matches them. */
export function firingRows(text, stage = "prompt") {
  return engine.detectors
    .filter((d) => engine.inStage(d, [stage]) && engine.matchDetector(text, d))
    .map((d) => d.detectorId);
}

/** The registry row with this id. */
export function row(detectorId) {
  return DETECTORS.find((d) => d.detectorId === detectorId);
}

/**
 * The id of the row that gives the finding of a threat when the engine scans a text, "engine"
 * for the engine's own finding (an encoded payload), or null when the threat is not found.
 */
export function findingRow(text, stage, threatId, ctx) {
  const finding = engine.scan(text, stage, ctx).find((f) => f.threat.id === threatId);
  if (!finding) return null;
  return DETECTORS.find((d) => d.threatId === threatId && d.hint === finding.hint)?.detectorId ?? "engine";
}

/** Asserts, for each [text, row id or null], which row gives a threat's finding at a stage. */
export function expectFindingRows(threatId, stage, cases, ctx) {
  for (const [text, expected] of cases) {
    assert.equal(findingRow(text, stage, threatId, ctx), expected, `${stage}: ${JSON.stringify(text)}`);
  }
}
