// Skipping rules and variant work never changes a scan's findings: the built-in registry with an
// organisation's packs over it.
import { test } from "node:test";

import { assertSameAsUngated } from "./support/engine-differential.mjs";

test("skipping rules and variant work never changes a scan's findings, at any stage: the built-in registry and packs", () => {
  assertSameAsUngated("built-in and packs");
});
