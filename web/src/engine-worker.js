// The engine worker: a dedicated module worker that runs the engine's named jobs off the page's
// thread (see engine-jobs.js for its messages and engine-pool.js for the page's side).
import { createJobHost } from "./engine-jobs.js";

const handle = createJobHost((answer) => self.postMessage(answer));
self.addEventListener("message", (event) => handle(event.data));
