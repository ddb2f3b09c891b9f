// Detection engine benchmark in Node: the built-in registry, and a synthetic registry of the size
// and shape the rule library is growing to, over the same cases as the web-view benchmark.
//
//   node bench/engine.mjs [--secretlint]
//
// Prints one table: each measure, its target, and each registry's figure beside it (ok or
// MISSED). With --secretlint the output row is also held to secretlint's rate over the same
// output in the same run (it installs secretlint into a temporary folder, which needs the npm
// registry). The same cases in the application's web view: bench/engine-webview.

import { readFileSync } from "node:fs";

import { DETECTORS } from "../web/data/detectors.js";
import { DetectionEngine } from "../web/src/engine.js";
import { syntheticRegistry } from "../web/test/support/synthetic-registry.mjs";
import { benchTexts, formatTable, runEngineBench } from "./engine-cases.mjs";
import { secretlintRate } from "./secretlint-peer.mjs";

const catalogue = JSON.parse(readFileSync(new URL("../web/data/threats.json", import.meta.url), "utf8"));
const texts = benchTexts();
const registries = [
  { name: "built-in", detectors: DETECTORS },
  { name: "synthetic", detectors: syntheticRegistry() },
];
const { registries: results } = await runEngineBench({ DetectionEngine, catalogue, registries }, texts);
const peer = process.argv.includes("--secretlint") ? await secretlintRate(texts.batches, texts.units) : null;

const [builtIn, synthetic] = results;
console.log(
  `Detection engine benchmark, Node ${process.version}: built-in registry ${builtIn.rules} rules (${builtIn.placeholders} placeholders), synthetic registry ${synthetic.rules} rules`,
);
if (peer)
  console.log(`secretlint ${peer.version} (recommended preset) over the same output: ${peer.rate.toFixed(1)} MB/s`);
console.log("");
console.log(
  formatTable(
    results.map((result) => ({ label: `Node ${result.name}`, result })),
    peer?.rate,
  ),
);
