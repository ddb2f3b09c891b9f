// The page's copies of build settings are one value with the build's: the values CTest hands
// over, else the defaults in CMakeLists.txt.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { APP_ID, CLOUD_BASE } from "../src/api.js";

const cmake = readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8");

function setting(name) {
  if (process.env[name]) return process.env[name];
  const match = new RegExp(`set\\(${name} "([^"]*)" CACHE`).exec(cmake);
  assert.ok(match, `${name} in CMakeLists.txt`);
  return match[1];
}

test("the vendor cloud console and the application identifier match the build", () => {
  assert.equal(CLOUD_BASE, setting("ZELVOR_VENDOR_CONSOLE_ORIGIN"));
  assert.equal(APP_ID, setting("ZELVOR_APP_ID"));
});
