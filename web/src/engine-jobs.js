// The engine's named jobs and the message handler that runs them, shared by the engine worker
// and by the page's own fallback runner, so a job gives the same answer wherever it runs.
// DOM-free: it runs in a dedicated worker, on the page's thread and in Node alike.
//
// Messages in (each one a structured-cloneable object):
//   {type: "configure", settings}  settings.catalogue (the threat catalogue) builds the engine
//                                  anew; settings.detectorPacks (the policy's packs, uncompiled)
//                                  replaces the organisation packs. Either may come alone.
//   {type: "run", id, job, input}  runs the named job; answered {id, ok: true, result} or
//                                  {id, ok: false, error} with an error text.
// Messages are handled in arrival order, so a job sees every configuration sent before it.
import { CONTENT_RULES } from "../data/content-rules.js";
import { compilePacks } from "../data/detector-packs.js";
import { DETECTORS } from "../data/detectors.js";
import { clipScan } from "./clip-scan.js";
import { DetectionEngine } from "./engine.js";

/**
 * The jobs by name: each takes the engine and the job's input and returns a structured-cloneable
 * result. A new job is one entry here; nothing else in the worker or the pool changes.
 */
export const ENGINE_JOBS = Object.freeze({
  /** Complete lines of agent output, control sequences removed: the scan at stage "output". */
  "output-lines": (engine, text) => engine.scan(text, "output"),
  /** A clipboard text the host's guard asks about, of any length: the clipboard data rules that match it. */
  "clipboard-text": (engine, text) => clipScan(engine, text),
});

function errorText(error) {
  return String(error?.message ?? error);
}

/**
 * A handler of the messages above; `post` sends an answer back. The handler never throws: a
 * failure of a job or of a configuration becomes the answer of the jobs it concerns.
 */
export function createJobHost(post) {
  let engine = null;
  let broken = "the engine has no catalogue yet";

  function configure(settings) {
    try {
      if (settings && Object.hasOwn(settings, "catalogue")) {
        engine = new DetectionEngine(settings.catalogue, DETECTORS, CONTENT_RULES);
        broken = null;
      }
      if (engine && settings && Object.hasOwn(settings, "detectorPacks")) engine.applyPacks(compilePacks(settings.detectorPacks));
    } catch (error) {
      engine = null;
      broken = `the engine could not be built: ${errorText(error)}`;
    }
  }

  function run({ id, job, input }) {
    if (!Object.hasOwn(ENGINE_JOBS, job)) return post({ id, ok: false, error: `unknown engine job ${JSON.stringify(job)}` });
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
    if (message?.type === "configure") configure(message.settings);
    else if (message?.type === "run") run(message);
  };
}
