// The peer column of the engine benchmarks: secretlint (its core and recommended rule preset)
// over the same agent output, in the same batches. It is installed for the run into a temporary
// folder and removed afterwards; it is never a dependency of the application.

import { execFileSync } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const VERSION = "13.1.0";
const PACKAGES = [`@secretlint/core@${VERSION}`, `@secretlint/secretlint-rule-preset-recommend@${VERSION}`];
const RUNS = 5;

/** secretlint's rate over the batches, in MB/s (median of a few runs), and its version. */
export async function secretlintRate(batches, units) {
  const dir = await mkdtemp(join(tmpdir(), "zelvor-secretlint-"));
  try {
    await writeFile(join(dir, "package.json"), '{"private": true}\n');
    execFileSync("npm", ["install", "--no-audit", "--no-fund", "--loglevel=error", ...PACKAGES], {
      cwd: dir,
      stdio: ["ignore", "ignore", "inherit"],
    });
    const moduleOf = (name) => import(pathToFileURL(join(dir, "node_modules", name, "module", "index.js")).href);
    const { lintSource } = await moduleOf("@secretlint/core");
    const { creator } = await moduleOf("@secretlint/secretlint-rule-preset-recommend");
    const options = { config: { rules: [{ id: creator.meta.id, rule: creator }] }, noPhysicFilePath: true };
    const lintAll = async () => {
      for (const content of batches)
        await lintSource({ source: { filePath: "/output.txt", content, contentType: "text" }, options });
    };
    await lintAll();
    const times = [];
    for (let run = 0; run < RUNS; run++) {
      const start = performance.now();
      await lintAll();
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return { rate: units / (1024 * 1024) / (times[RUNS >> 1] / 1000), version: VERSION };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
