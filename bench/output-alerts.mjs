// How many alerts ordinary agent output raises: the output review as the page runs it (events of
// agent output gathered into lines, scanned at stage "output", every finding of a threat the
// policy has not disabled recorded as an alert), over output in which nothing is sensitive. Every
// alert here is a false alarm that an enrolled device posts to the console.
//
//   node bench/output-alerts.mjs [--mb 8] [--top 10]
//
// Corpora: the terminal flood's ordinary output (e2e/lib/flood-output.mjs: source lines, JSON log
// lines with hex ids, test-runner lines) and the engine benchmark's agent output (tool lines,
// prose, log lines with ids), each cut into events of 8 KiB as the host reads the terminal. Prints
// alerts per MB for each corpus beside the target, then the rows that raise most.

import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";

import { floodText } from "../e2e/lib/flood-output.mjs";
import { DETECTORS } from "../web/data/detectors.js";
import { DetectionEngine } from "../web/src/engine.js";
import { reviewedOutput } from "../web/src/review.js";
import { outputBatches } from "../web/test/support/texts.mjs";

/**
 * Alerts per MB that ordinary output may raise: about one alert per screenful of a long build
 * log would already bury the real ones in the console.
 */
const TARGET_PER_MB = 1;
/** The host reads the agent's terminal in blocks of this size. */
const EVENT_BYTES = 8192;
const MB = 1_000_000;

const { values: options } = parseArgs({
  options: { mb: { type: "string", default: "8" }, top: { type: "string", default: "10" } },
});
const size = Number(options.mb) * MB;
const catalogue = JSON.parse(readFileSync(new URL("../web/data/threats.json", import.meta.url), "utf8"));
const engine = new DetectionEngine(catalogue, DETECTORS);

const utf8Bytes = (text) => Buffer.byteLength(text, "utf8");

function events(text) {
  const out = [];
  for (let at = 0; at < text.length; at += EVENT_BYTES) out.push(text.slice(at, at + EVENT_BYTES));
  return out;
}

// The row that gave a finding: the rows of its threat with its hint (the engine's own finding of
// encoded text has none).
function rowsOf(finding) {
  const rows = DETECTORS.filter((d) => d.threatId === finding.threat.id && d.hint === finding.hint).map(
    (d) => d.detectorId,
  );
  return rows.length > 0 ? rows.join(" / ") : `engine (threat ${finding.threat.id})`;
}

function measure(name, text) {
  const byRow = new Map();
  let alerts = 0;
  for (const findings of reviewedOutput(engine, null, events(text))) {
    for (const f of findings) {
      alerts += 1;
      const row = rowsOf(f);
      const seen = byRow.get(row) ?? { alerts: 0, sample: f.match };
      seen.alerts += 1;
      byRow.set(row, seen);
    }
  }
  const mb = utf8Bytes(text) / MB;
  return { name, mb, alerts, perMb: alerts / mb, byRow };
}

const corpora = [
  measure("terminal flood output", floodText(size)),
  measure("engine benchmark output", outputBatches(size).batches.join("")),
];

console.log(
  `Ordinary output alerts per MB, Node ${process.version}, ${DETECTORS.length} rows, target < ${TARGET_PER_MB} per MB`,
);
console.log("");
for (const c of corpora) {
  const verdict = c.perMb < TARGET_PER_MB ? "ok" : "MISSED";
  console.log(`${c.name}: ${c.mb.toFixed(1)} MB, ${c.alerts} alerts, ${c.perMb.toFixed(2)} per MB ${verdict}`);
  const rows = [...c.byRow.entries()].sort((a, b) => b[1].alerts - a[1].alerts).slice(0, Number(options.top));
  for (const [row, { alerts, sample }] of rows) {
    console.log(`  ${(alerts / c.mb).toFixed(2).padStart(8)} per MB  ${row}  e.g. ${JSON.stringify(sample)}`);
  }
  console.log("");
}
