// Skipping rules and variant work never changes a scan's findings: the built-in registry.
import { test } from "node:test";

import { assertSameAsUngated } from "./support/engine-differential.mjs";

test("skipping rules and variant work never changes a scan's findings, at any stage: the built-in registry", () => {
  assertSameAsUngated("built-in");
});
