// The engine's named jobs and the message handler that runs them, shared by the engine worker
// and by the page's own fallback runner, so a job gives the same answer wherever it runs.
// DOM-free: it runs in a dedicated worker, on the page's thread and in Node alike.
//
// Messages in (each one a structured-cloneable object):
//   {type: "configure", settings}  settings.catalogue (the threat catalogue) builds the engine
//                                  anew; settings.detectorPacks (the policy's packs, uncompiled)
//                                  replaces the organisation packs. Either may come alone.
//                                  Answered {type: "configured"}, so the sender knows the
//                                  runner has started and, when asked to warm up, has run its
//                                  first scan.
//   {type: "run", id, job, input}  runs the named job; answered {id, ok: true, result} or
//                                  {id, ok: false, error} with an error text.
// Messages are handled in arrival order, so a job sees every configuration sent before it.
import { CONTENT_RULES } from "../data/content-rules.js";
import { compilePacks } from "../data/detector-packs.js";
import { DETECTORS } from "../data/detectors.js";
import { clipScan } from "./clip-scan.js";
import { DetectionEngine } from "./engine.js";
import { scannedOutput } from "./output-text.js";
import { piecedScan } from "./pieced-scan.js";

/**
 * The jobs by name: each takes the engine and the job's input and returns a structured-cloneable
 * result. A new job is one entry here; nothing else in the worker or the pool changes.
 */
export const ENGINE_JOBS = Object.freeze({
  /** Complete lines of agent output, control sequences removed: the scan at stage "output". */
  "output-lines": (engine, text) => piecedScan(engine, text, "output"),
  /** Complete lines of agent output as the terminal got them: control sequences removed, then as above. */
  "output-raw-lines": (engine, raw) => piecedScan(engine, scannedOutput(raw), "output"),
  /** A clipboard text the host's guard asks about, of any length: the clipboard data rules that match it. */
  "clipboard-text": (engine, text) => clipScan(engine, text),
});

// A few lines of ordinary output. The engine's first scan costs seconds in the web view (its
// patterns are compiled as they first run); a worker scans these once before it takes jobs.
const WARM_UP_TEXT = [
  "Compiling zelvor-core v0.3.1 (/home/dev/src/zelvor)",
  '{"ts":"2026-03-01T10:00:00.000Z","level":"info","msg":"request handled","traceId":"4bf92f3577b34da6a3ce929d0e0e4736"}',
  "  \u2713 returns 404 for an unknown route (12 ms)",
  "export function parse(text) { return JSON.parse(text); }",
  "Please run `npm test` and send me the output.",
].join("\n");

function errorText(error) {
  return String(error?.message ?? error);
}

/**
 * A handler of the messages above; `post` sends an answer back. With `warmUp`, a new engine
 * scans a few lines before the configuration is answered. The handler never throws: a failure
 * of a job or of a configuration becomes the answer of the jobs it concerns.
 */
export function createJobHost(post, { warmUp = false } = {}) {
  let engine = null;
  let broken = "the engine has no catalogue yet";

  function configure(settings) {
    try {
      if (settings && Object.hasOwn(settings, "catalogue")) {
        engine = new DetectionEngine(settings.catalogue, DETECTORS, CONTENT_RULES);
        broken = null;
      }
      if (engine && settings && Object.hasOwn(settings, "detectorPacks"))
        engine.applyPacks(compilePacks(settings.detectorPacks));
      if (engine && warmUp && Object.hasOwn(settings, "catalogue")) engine.scan(WARM_UP_TEXT, "output");
    } catch (error) {
      engine = null;
      broken = `the engine could not be built: ${errorText(error)}`;
    }
  }

  function run({ id, job, input }) {
    if (!Object.hasOwn(ENGINE_JOBS, job))
      return post({ id, ok: false, error: `unknown engine job ${JSON.stringify(job)}` });
    if (!engine) return post({ id, ok: false, error: broken });
    let result;
    try {
      result = ENGINE_JOBS[job](engine, input);
    } catch (error) {
      return post({ id, ok: false, error: errorText(error) });
    }
    post({ id, ok: true, result });
  }

  return (message) => {
    if (message?.type === "configure") {
      configure(message.settings);
      post({ type: "configured" });
    } else if (message?.type === "run") run(message);
  };
}
