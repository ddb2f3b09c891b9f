// What the benchmarks that start the real application read off its runs: the median of a
// figure over the runs, a process's resident memory, and the application's processes.
import { readFileSync } from "node:fs";

import { BINARY, childrenOf, commandOf } from "../e2e/lib/harness.mjs";

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** A process's resident memory in MiB; 0 for a process that is gone. */
export function residentMiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return line ? Number(line[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

/** The application's host process under the app's driver and the host's WebKit web process. */
export function processesOf(app) {
  const host = childrenOf(app.driver.pid).find((pid) => commandOf(pid) === BINARY);
  const web = host && childrenOf(host).find((pid) => /WebKitWebProcess/.test(commandOf(pid)));
  if (!host || !web) throw new Error("the host or its web process was not found");
  return { host, web };
}
