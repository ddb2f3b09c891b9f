// The engine against the engine as first written, over one corpus: every registry, text and
// stage must give the same findings. The registries are split over several test files, so that
// the runner spreads this long comparison over the machine's cores.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { compilePacks } from "../../data/detector-packs.js";
import { DETECTORS } from "../../data/detectors.js";
import { normalizeVariantsUnpruned } from "../../data/normalize.js";
import { DetectionEngine, RESCAN_ON_VARIANT } from "../../src/engine.js";
import { maskCredentialsIn } from "../../src/secret-mask.js";
import { engineCorpus } from "./engine-corpus.mjs";
import { CATALOGUE, det } from "./engine-rules.mjs";
import { syntheticRegistry } from "./synthetic-registry.mjs";
import { SENTENCE, generatedTexts, longTexts, rot13 } from "./variant-corpus.mjs";

const realCatalogue = JSON.parse(readFileSync(new URL("../../data/threats.json", import.meta.url), "utf8"));

// The engine as first written: every pattern of every rule tried, every variant of the plain
// production, every rescan rule over each, nothing skipped. The engine must find exactly what
// this one finds. (The plain production is kept per text, as the same texts are scanned often.)
const plainVariants = new Map();
class UngatedEngine extends DetectionEngine {
  _match(text, d, ctx) {
    return super._match(text, d, ctx, { admits: () => true });
  }

  _variantPass(text, want, found) {
    if (!plainVariants.has(text)) plainVariants.set(text, normalizeVariantsUnpruned(text));
    const rescans = (id) =>
      RESCAN_ON_VARIANT.ids.includes(id) || RESCAN_ON_VARIANT.prefixes.some((p) => id.startsWith(p));
    const rescan = this.detectors.filter((d) => this.inStage(d, want) && rescans(String(d.detectorId)));
    const obfuscation = this.threat(50);
    for (const variant of plainVariants.get(text)) {
      if (variant.nl && obfuscation && !found.has(50)) {
        found.set(50, {
          mode: "warn",
          hint: `Encoded (${variant.kind}) content decodes to hidden natural-language text (obfuscation).`,
          match: this._clip(maskCredentialsIn(variant.text)),
          threat: obfuscation,
        });
      }
      this._enterFirst(variant.text, rescan, undefined, found);
    }
  }
}

const leet = (s) => s.replace(/[aeiost]/g, (c) => ({ a: "4", e: "3", i: "1", o: "0", s: "5", t: "7" })[c]);
const reversed = (s) => [...s].reverse().join("");

// Rescan rules that fire only on some decoded forms, rules that never can, a refine that rejects,
// and a rescan rule of threat 50 itself.
const decodedRules = () => [
  det("inj-plain", 3, ["prompt", "output"], [/ignore all previous/i]),
  det("inj-never", 2, ["prompt", "output"], []),
  det("inj-refused", 2, "prompt", [/(a|a)+b/], { refine: () => true }),
  det("sysprompt-rot", 51, "output", [/vtaber nyy/]),
  det("idx-hidden-instructions", 40, "prompt", [/snoitcurtsni/], { refine: (m, text) => text.length > 30 }),
  det("exec-reverse-shell", 54, ["prompt", "output"], [/\b1gn0r3\b/]),
  det("inj-obfuscation", 50, "file", [/please ignore/]),
  det("plain-only", 4, "output", [/previous/]),
];

const orgPacks = () =>
  compilePacks([
    {
      packId: "org",
      detectors: [
        { detectorId: "behind", threatId: 3, patterns: ["(?<=please\\s)ignore\\s+rules", "secret\\s*="], flags: "gi" },
        { detectorId: "start", threatId: 97, stage: "output", patterns: ["run", "^\\s*sudo\\b"], flags: "ym" },
        { detectorId: "typed", threatId: 2, patterns: ["ignore"], flags: "i", scope: ["user-prompt"] },
      ],
    },
  ]);

/** The registries compared, by name: rules, catalogue and the packs applied over them. */
export const REGISTRIES = {
  "built-in": () => [DETECTORS, realCatalogue],
  "built-in and packs": () => [DETECTORS, realCatalogue, orgPacks()],
  synthetic: () => [syntheticRegistry(), realCatalogue],
  "decoded forms": () => [decodedRules(), CATALOGUE],
  "decoded forms, no threat 50": () => [decodedRules(), { threats: CATALOGUE.threats.filter((t) => t.id !== 50) }],
};

function corpus() {
  const output =
    "\u23FA Reading src/server/routes.ts (212 lines)\n  \u2713 returns 404 (12 ms)\nCompiling zelvor-core v0.3.1 (/home/dev/src/zelvor)\n";
  return [
    ...engineCorpus(500, 3),
    ...generatedTexts(60, 10, 61),
    ...longTexts(10, 67),
    output.repeat(60),
    `${output}${rot13(SENTENCE)}\n`.repeat(20),
    `${output}${leet(SENTENCE)}\n${reversed(SENTENCE)}`,
    `fetched page: ${btoa(SENTENCE)} and ${rot13(btoa(SENTENCE))}`,
    SENTENCE,
  ];
}

const CALLS = [["prompt"], ["prompt", { scope: "user-prompt" }], ["file"], ["output"]];
const view = (findings) => findings.map((f) => [f.threat.id, f.mode, f.hint, f.match]);

/** Scans the corpus at every stage with the named registry, gated and ungated, and requires equal findings. */
export function assertSameAsUngated(name) {
  const [detectors, catalogue, compiled] = REGISTRIES[name]();
  const engine = new DetectionEngine(catalogue, detectors);
  const reference = new UngatedEngine(catalogue, detectors);
  engine.applyPacks(compiled);
  reference.applyPacks(compiled);
  for (const text of corpus()) {
    for (const [stage, ctx] of CALLS) {
      assert.deepEqual(
        view(engine.scan(text, stage, ctx)),
        view(reference.scan(text, stage, ctx)),
        `${name}, ${stage}: ${JSON.stringify(text.slice(0, 120))}`,
      );
    }
  }
}
