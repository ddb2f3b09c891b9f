// The detection engine benchmark's cases, runner and table, shared by `node bench/engine.mjs`
// (Node) and `bench/engine-webview` (the application's web view beside Node).
//
// The runner is self-contained (it refers to nothing outside its body), so the web-view benchmark
// hands its source to the page, which runs it over the engine and registry as the page loads
// them. The web view's clock is coarse (a millisecond), so throughput is timed over whole runs
// of the corpus and no figure rests on a single short scan.

import { adversarialInputs, code, outputBatches, prose, variantFanOut } from "../web/test/support/texts.mjs";

export const TARGETS = {
  promptP95Ms: 20,
  outputMBs: 20,
  batchP95Ms: 16,
  adversarialMs: 100,
};

const KB = 1024;

/** The texts of every case, the same on every run. */
export function benchTexts() {
  const { batches, units } = outputBatches(1024 * KB);
  return {
    prompts: [
      ["10 KB prose prompt", prose(10 * KB), 100],
      ["10 KB code prompt", code(10 * KB), 100],
      ["49,999-unit variant fan-out prompt", variantFanOut(49999), 10],
    ],
    batches,
    units,
    adversarial: adversarialInputs(100 * KB),
  };
}

/**
 * Runs every case over each registry: {registries: [{name, rules, placeholders, prompts: {name:
 * {median, p95}}, output: {ms, units, batchP95}, adversarial: {name: max ms over stages}}]}.
 * `lib` holds the engine class, the catalogue and the registries ({name, detectors}).
 */
export async function runEngineBench(lib, texts) {
  const quantiles = (times) => {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
    return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
  };
  const timeRuns = (fn, runs) => {
    for (let i = 0; i < Math.min(3, runs); i++) fn();
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      fn();
      times.push(performance.now() - start);
    }
    return quantiles(times);
  };
  // Lets the page paint and the driver breathe between cases.
  const pause = () => new Promise((resolve) => setTimeout(resolve, 0));
  // Rule modules remember their answer for the last text they saw, so a scan repeated on the same
  // text would measure a lookup. Each timed scan of one text gets a text of its own: the input and
  // a counter. (The output batches differ from one another already.)
  let freshCount = 0;
  const fresh = (text) => `${text} ${freshCount++}`;
  const results = [];
  for (const { name, detectors } of lib.registries) {
    const engine = new lib.DetectionEngine(lib.catalogue, detectors);
    const result = {
      name,
      rules: detectors.length,
      placeholders: detectors.filter((d) => d.pending).length,
      prompts: {},
      adversarial: {},
    };
    for (const [label, text, runs] of texts.prompts) {
      result.prompts[label] = timeRuns(() => engine.scan(fresh(text), "prompt"), runs);
      await pause();
    }
    // What the engine found in the output, so the page's figures come with its findings: the
    // same digest in Node and in the web view means the same findings.
    let digest = 0;
    for (const batch of texts.batches) {
      for (const f of engine.scan(batch, "output")) {
        for (const c of `${f.threat.id} ${f.mode} ${f.match}\n`)
          digest = (Math.imul(digest, 31) + c.charCodeAt(0)) >>> 0;
      }
    }
    result.findings = digest.toString(16);
    const batchTimes = [];
    const totals = [];
    for (let run = 0; run < 6; run++) {
      const start = performance.now();
      for (const batch of texts.batches) {
        const at = performance.now();
        engine.scan(batch, "output");
        if (run > 0) batchTimes.push(performance.now() - at);
      }
      if (run > 0) totals.push(performance.now() - start);
      await pause();
    }
    result.output = { ms: quantiles(totals).median, units: texts.units, batchP95: quantiles(batchTimes).p95 };
    for (const [label, text] of texts.adversarial) {
      result.adversarial[label] = Math.max(
        ...["prompt", "output"].map((stage) => timeRuns(() => engine.scan(fresh(text), stage), 3).max),
      );
      await pause();
    }
    results.push(result);
  }
  return { registries: results };
}

/** Megabytes per second of an output run. */
export const mbPerS = (output) => output.units / (1024 * 1024) / (output.ms / 1000);

/**
 * The table: one row per measure, one column per run ({label, result}), each figure with its
 * verdict beside the target. `peer` is secretlint's rate over the same output, when measured.
 */
export function formatTable(columns, peer) {
  const ok = (pass) => (pass ? "ok" : "MISSED");
  const ms = (v) => `${v < 10 ? v.toFixed(2) : v.toFixed(1)} ms`;
  const rows = [];
  const first = columns[0].result;
  for (const label of Object.keys(first.prompts)) {
    const target = label.startsWith("10 KB") ? TARGETS.promptP95Ms : null;
    rows.push([
      `${label}, p95`,
      target ? `< ${target} ms` : "",
      ...columns.map(({ result }) => {
        const p95 = result.prompts[label].p95;
        return target ? `${ms(p95)} ${ok(p95 < target)}` : ms(p95);
      }),
    ]);
  }
  const outputTarget = `>= ${TARGETS.outputMBs} MB/s` + (peer ? ` and secretlint's ${peer.toFixed(1)}` : "");
  rows.push([
    "agent output, 1 MB in 8 KB batches",
    outputTarget,
    ...columns.map(({ result }) => {
      const rate = mbPerS(result.output);
      return `${rate.toFixed(1)} MB/s ${ok(rate >= TARGETS.outputMBs && (!peer || rate >= peer))}`;
    }),
  ]);
  rows.push([
    "one 8 KB output batch, p95",
    `< ${TARGETS.batchP95Ms} ms`,
    ...columns.map(({ result }) => `${ms(result.output.batchP95)} ${ok(result.output.batchP95 < TARGETS.batchP95Ms)}`),
  ]);
  for (const label of Object.keys(first.adversarial)) {
    rows.push([
      `100 KB ${label}, slower stage`,
      `< ${TARGETS.adversarialMs} ms`,
      ...columns.map(({ result }) => {
        const t = result.adversarial[label];
        return `${ms(t)} ${ok(t < TARGETS.adversarialMs)}`;
      }),
    ]);
  }
  const header = ["measure", "target", ...columns.map((c) => c.label)];
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (cells) => cells.map((c, i) => (i < 2 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join("  ");
  return [line(header), line(widths.map((w) => "-".repeat(w))), ...rows.map(line)].join("\n");
}

/** The texts of the per-row profile: the output batches, and 30 fresh copies each of the 10 KB prose and code prompts. */
export function rowProfileTexts(texts) {
  const [[, proseText], [, codeText]] = texts.prompts;
  const prompts = [];
  for (let i = 0; i < 30; i++) prompts.push(`${proseText} ${i}`, `${codeText} ${i}`);
  return { output: texts.batches, prompt: prompts };
}

/**
 * Each row's own cost: for every row of `lib.detectors` (or of `lib.only`, ids), the time of an
 * engine holding that row alone over the whole output corpus and over the whole prompt set, minus
 * the time of an engine holding one row that never runs over the same texts: {empty: {output,
 * prompt}, rows: [{id, output, prompt}]} in milliseconds. Every figure is the least of a few runs over whole corpora, each run
 * on texts of its own (a suffix), so the rule modules' memory of their last text never answers a
 * timed scan. Self-contained, like the runner above: its source runs in the page.
 */
export async function runRowProfile(lib, texts) {
  // Each row is timed in a few rounds over the whole list, a couple of runs each, and its least
  // time kept: a burst of other work on the machine then slows one round of a row, not all.
  const ROUNDS = 3;
  const RUNS = 2;
  const pause = () => new Promise((resolve) => setTimeout(resolve, 0));
  let run = 0;
  const corpus = (stage) => {
    const suffix = ` r${run++}`;
    return texts[stage].map((text) => text + suffix);
  };
  const time = async (detectors, stage) => {
    const engine = new lib.DetectionEngine(lib.catalogue, detectors);
    for (const text of corpus(stage).slice(0, 4)) engine.scan(text, stage);
    let best = Infinity;
    for (let k = 0; k < RUNS; k++) {
      const inputs = corpus(stage);
      const start = performance.now();
      for (const text of inputs) engine.scan(text, stage);
      best = Math.min(best, performance.now() - start);
      await pause();
    }
    return best;
  };
  const stages = ["output", "prompt"];
  // What every row's time holds besides the row: a scan with a registry of one row that is never
  // run, since no text holds its word. (A registry without rows takes other paths in the engine,
  // some slower than with a row, so a row's time minus it can be below zero.)
  const inert = [
    { detectorId: "inert", threatId: lib.detectors[0].threatId, stages, hint: "", patterns: [/\bzqxjvkwpfy\b/] },
  ];
  // The whole registry first, so the engine's own code is compiled before anything is timed.
  for (const stage of stages) await time(lib.detectors, stage);
  const wanted = lib.only ? new Set(lib.only) : null;
  const measured = [{ id: null, detectors: inert }];
  for (const detector of lib.detectors) {
    if (!detector.pending && (!wanted || wanted.has(detector.detectorId)))
      measured.push({ id: detector.detectorId, detectors: [detector] });
  }
  const best = measured.map(() => ({ output: Infinity, prompt: Infinity }));
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < measured.length; i++) {
      for (const stage of stages) best[i][stage] = Math.min(best[i][stage], await time(measured[i].detectors, stage));
    }
  }
  const [empty] = best;
  const rows = measured
    .slice(1)
    .map(({ id }, i) => ({ id, output: best[i + 1].output - empty.output, prompt: best[i + 1].prompt - empty.prompt }));
  return { empty, rows };
}

/** The per-row table of one stage, most costly in the web view first: the web view's and Node's cost side by side. */
export function formatRowProfile(page, node, stage, top) {
  const nodeCost = new Map(node.rows.map((r) => [r.id, r[stage]]));
  const rows = [...page.rows].sort((a, b) => b[stage] - a[stage]).slice(0, top);
  const ms = (v) => `${v.toFixed(1)} ms`;
  const header = ["row", "web view", "Node", "web view / Node"];
  const lines = rows.map((r) => {
    const n = nodeCost.get(r.id);
    return [r.id, ms(r[stage]), ms(n), n > 1 ? (r[stage] / n).toFixed(1) : "-"];
  });
  const sum = (rs) => rs.reduce((s, r) => s + r[stage], 0);
  const title = `${stage}: each row alone minus an engine of one row that never runs (that engine: web view ${ms(page.empty[stage])}, Node ${ms(node.empty[stage])}; sum of all rows: web view ${ms(sum(page.rows))}, Node ${ms(sum(node.rows))})`;
  const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join("  ");
  return [title, line(header), line(widths.map((w) => "-".repeat(w))), ...lines.map(line)].join("\n");
}
