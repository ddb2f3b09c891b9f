// The host's URL module is checked against host/tests/data/whatwg-url-cases.json row by row;
// this test keeps that file honest: every row must still be what this Node's URL gives.
// After a deliberate change of inputs, regenerate it with `node scripts/url-cases.mjs`.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { expectation } from "../../scripts/url-cases.mjs";

const rows = JSON.parse(readFileSync(new URL("../../host/tests/data/whatwg-url-cases.json", import.meta.url), "utf8"));

test("the URL table holds at least 150 inputs, parsed and refused", () => {
  assert.ok(rows.length >= 150, `${rows.length} rows`);
  assert.ok(rows.some((r) => r.failure) && rows.some((r) => !r.failure));
});

test("every row of the URL table is what Node's URL gives", () => {
  for (const row of rows) assert.deepEqual(expectation(row.input, row.base), row, JSON.stringify(row.input));
});
