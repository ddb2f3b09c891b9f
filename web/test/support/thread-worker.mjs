// The engine worker in a Node worker thread, behind the part of the web's Worker interface the
// engine pool uses (postMessage, message and error events, terminate), so the pool's tests run
// the real worker module with messages cloned between threads as the web view clones them.
import { Worker } from "node:worker_threads";

const WORKER = new URL("../../src/engine-worker.js", import.meta.url).href;
// The worker's global `self` as a dedicated worker has it, over the thread's port, then the module.
function boot(url) {
  return `
    const { parentPort } = require("node:worker_threads");
    globalThis.self = {
      postMessage: (message) => parentPort.postMessage(message),
      addEventListener: (type, listener) => parentPort.on(type, (data) => listener({ data })),
    };
    import(${JSON.stringify(url)}).catch((error) => { throw error; });
  `;
}

/**
 * Starts one engine worker thread; `url` (a module that fails, say) replaces the worker module.
 * `kill()` ends the thread as a crash would: the pool hears of it by the error event with which
 * the web view tells a page that its worker died, and of nothing when the pool ends it itself.
 */
export function threadWorker(url = WORKER) {
  const thread = new Worker(boot(url), { eval: true });
  thread.unref();
  const errorListeners = [];
  let ended = false;
  thread.on("exit", () => {
    if (!ended) for (const listener of errorListeners) listener({ error: new Error("the worker died") });
  });
  return {
    postMessage: (message) => thread.postMessage(message),
    addEventListener: (type, listener) => {
      if (type === "message") thread.on("message", (data) => listener({ data }));
      else if (type === "error") {
        errorListeners.push(listener);
        thread.on("error", (error) => listener({ error }));
      } else if (type === "messageerror") thread.on("messageerror", (error) => listener({ error }));
    },
    terminate: () => {
      ended = true;
      return thread.terminate();
    },
    kill: () => thread.terminate(),
  };
}
