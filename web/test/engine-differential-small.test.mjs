// Skipping rules and variant work never changes a scan's findings: the synthetic registry, and
// small registries of rules that fire only on some decoded forms.
import { test } from "node:test";

import { assertSameAsUngated } from "./support/engine-differential.mjs";

for (const name of ["synthetic", "decoded forms", "decoded forms, no threat 50"]) {
  test(`skipping rules and variant work never changes a scan's findings, at any stage: the ${name} registry`, () => {
    assertSameAsUngated(name);
  });
}
