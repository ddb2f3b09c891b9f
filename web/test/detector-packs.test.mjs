import { test } from "node:test";
import assert from "node:assert/strict";

import { compilePacks } from "../data/detector-packs.js";
import { DROP_RULE, PACK_SCOPES, packScope } from "../data/pack-scope.js";

const rule = (over = {}) => ({ detectorId: "r", threatId: 1, patterns: ["secret"], ...over });
const one = (over, packId = "p") => compilePacks([{ packId, detectors: [rule(over)] }]);

test("anything but a list of packs compiles to nothing", () => {
  for (const packs of [undefined, null, {}, "packs", 3, [null, "x", { packId: "p" }, { packId: "p", detectors: {} }]]) {
    assert.deepEqual(compilePacks(packs), [], JSON.stringify(packs));
  }
});

test("a rule compiles to a detector record", () => {
  const [d] = one(
    {
      detectorId: "Find it",
      threatId: "12",
      stage: "output",
      mode: "coach",
      hint: "Found.",
      patterns: ["tok_[a-z]{4}"],
      flags: "gix",
      scope: ["command", "user-prompt", "other"],
    },
    "Acme Corp!",
  );
  assert.deepEqual(Object.keys(d).sort(), ["detectorId", "hint", "mode", "patterns", "scope", "stage", "threatId"]);
  assert.equal(d.detectorId, "pack:AcmeCorp:Findit");
  assert.equal(d.threatId, 12);
  assert.deepEqual([d.stage, d.mode, d.hint], ["output", "coach", "Found."]);
  assert.deepEqual(d.scope, ["user-prompt", "command"]);
  assert.equal(d.patterns.length, 1);
  assert.equal(d.patterns[0].flags, "gi");
  assert.ok(d.patterns[0].test("TOK_abcd"));
});

test("names, stages, modes and hints are normalised", () => {
  const cases = [
    [{}, "!!!", (d) => d.detectorId === "pack:pack:r"],
    [{ detectorId: undefined }, "p", (d) => d.detectorId === "pack:p:rule"],
    [
      { detectorId: "x".repeat(50) },
      "y".repeat(50),
      (d) => d.detectorId === `pack:${"y".repeat(40)}:${"x".repeat(40)}`,
    ],
    [{ detectorId: "a_b-c.d" }, "p", (d) => d.detectorId === "pack:p:a_b-cd"],
    [{ stage: "file" }, "p", (d) => d.stage === "prompt"],
    [{ stage: "Output" }, "p", (d) => d.stage === "prompt"],
    [{ mode: "notify" }, "p", (d) => d.mode === "warn"],
    [{ hint: "" }, "p", (d) => d.hint === "Custom (org policy) pattern matched"],
    [{ hint: "h".repeat(200) }, "p", (d) => d.hint === "h".repeat(160)],
    [{ flags: undefined }, "p", (d) => d.patterns[0].flags === "" && !d.patterns[0].test("SECRET")],
    [{ scope: "user-prompt" }, "p", (d) => !("scope" in d)],
  ];
  for (const [over, packId, check] of cases) {
    const compiled = one(over, packId);
    assert.equal(compiled.length, 1, JSON.stringify(over));
    assert.ok(check(compiled[0]), `${JSON.stringify(over)} ${packId} -> ${JSON.stringify(compiled[0])}`);
  }
});

test("malformed rules are skipped and the rest of the pack still compiles", () => {
  const skipped = [
    { threatId: 12.5 },
    { threatId: "abc" },
    { threatId: undefined },
    { threatId: null },
    { threatId: "" },
    { threatId: true },
    { scope: ["robot"] },
    { scope: [] },
    { patterns: [] },
    { patterns: "secret" },
    { patterns: [42, null] },
    { flags: "ii" }, // a repeated flag letter does not compile
    { patterns: ["a".repeat(401)] },
    { patterns: ["(a|a)+"] },
    { patterns: ["("] },
  ];
  const detectors = [
    ...skipped.map((over) => rule(over)),
    "not a rule",
    null,
    rule({ detectorId: "kept", patterns: ["(a|a)+", "kept"] }),
  ];
  const compiled = compilePacks([{ packId: "p", detectors }]);
  assert.deepEqual(
    compiled.map((d) => d.detectorId),
    ["pack:p:kept"],
  );
  assert.equal(compiled[0].patterns.length, 1, "only the refused pattern is dropped");
});

test("packs keep their order and rule order", () => {
  const compiled = compilePacks([
    { packId: "a", detectors: [rule({ detectorId: "1" }), rule({ detectorId: "2" })] },
    { packId: "b", detectors: [rule({ detectorId: "3" })] },
  ]);
  assert.deepEqual(
    compiled.map((d) => d.detectorId),
    ["pack:a:1", "pack:a:2", "pack:b:3"],
  );
});

test("packScope", () => {
  assert.deepEqual(PACK_SCOPES, ["user-prompt", "tool-result", "command"]);
  assert.equal(packScope(undefined), null);
  assert.equal(packScope({ 0: "command" }), null);
  assert.deepEqual(packScope(["command", "tool-result", "command"]), ["tool-result", "command"]);
  assert.equal(packScope(["nothing"]), DROP_RULE);
});
