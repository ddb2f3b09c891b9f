// A small pool of engine workers that runs the engine's named jobs (engine-jobs.js) off the
// page's thread, so a long scan never holds up the page's input, drawing or terminal.
//
//   const pool = new EnginePool({ settings: { catalogue, detectorPacks } });
//   pool.configure({ detectorPacks });              // later jobs use the new packs
//   const findings = await pool.run("output-lines", text);
//   pool.backlog;                                   // cost handed over and not answered yet
//
// `run(job, input, {cost})` hands one job to a worker and resolves with the job's result (or
// rejects with its error text). Results of different jobs can come back in any order: a caller
// that needs them in its own order chains them (see `inOrder`). `cost` is what the job counts
// for in `backlog` (the input's length for a text, else 1), so a caller can hold back new work
// while the backlog is large.
//
// Workers start one at a time, only when every running worker is busy, up to `size`. When a
// worker cannot start or fails before it ever answered, the pool stops starting workers and runs
// every job on the page's thread instead, one job per turn of the event loop, so the page still
// answers between jobs; a worker that fails later hands its unanswered jobs to the next runner.
// The fallback is quiet: the jobs give the same answers either way.
import { createJobHost } from "./engine-jobs.js";

/** At most this many workers: more compete with the agent and the page for the machine. */
export const POOL_MAX = 4;

/** Workers for a machine of this many logical processors: all but one (the page's), 1 to 4. */
export function poolSize(processors = globalThis.navigator?.hardwareConcurrency) {
  const count = Number.isInteger(processors) && processors > 0 ? processors : 2;
  return Math.min(POOL_MAX, Math.max(1, count - 1));
}

/** A dedicated module worker of the engine, loaded from the page's own origin. */
export function startEngineWorker() {
  return new Worker(new URL("./engine-worker.js", import.meta.url), { type: "module", name: "engine" });
}

// Hands control back to the event loop between two jobs: a message to itself is a task of its
// own, which input, drawing and host events can come before, without the clamping of timers.
function yielder(step) {
  if (typeof MessageChannel !== "function") return () => setTimeout(step, 0);
  const channel = new MessageChannel();
  channel.port1.onmessage = step;
  // In Node an open port would keep the process alive after the last job.
  channel.port1.unref?.();
  return () => channel.port2.postMessage(null);
}

/** Runs the job messages on the page's thread, one job per turn of the event loop. */
class PageThreadRunner {
  constructor() {
    this._queue = [];
    this._listener = null;
    this._host = createJobHost((answer) => this._listener?.({ data: answer }));
    this._wake = yielder(() => this._step());
    this._scheduled = false;
  }

  addEventListener(type, listener) {
    if (type === "message") this._listener = listener;
  }

  postMessage(message) {
    this._queue.push(message);
    if (this._scheduled) return;
    this._scheduled = true;
    this._wake();
  }

  terminate() {
    this._queue.length = 0;
  }

  // Configurations ahead of a job are cheap and are taken with it; then one job, then a yield.
  _step() {
    this._scheduled = false;
    while (this._queue.length > 0) {
      const message = this._queue.shift();
      this._host(message);
      if (message?.type === "run") break;
    }
    if (this._queue.length > 0 && !this._scheduled) {
      this._scheduled = true;
      this._wake();
    }
  }
}

function costOf(input, cost) {
  if (Number.isFinite(cost) && cost >= 0) return cost;
  return typeof input === "string" ? input.length : 1;
}

export class EnginePool {
  /**
   * @param settings the engine's first configuration: {catalogue, detectorPacks}
   * @param size the most workers the pool starts (`poolSize()` by default)
   * @param createWorker starts one worker (a dedicated module worker by default); throws when it cannot
   */
  constructor({ settings = {}, size = poolSize(), createWorker = startEngineWorker } = {}) {
    this._settings = { ...settings };
    this._size = Math.max(1, Math.min(POOL_MAX, Math.trunc(size) || 1));
    this._createWorker = createWorker;
    /** Each runner: {port, pending: Map id → job, answered, local}. */
    this._workers = [];
    this._local = null;
    this._workersFailed = false;
    this._nextId = 1;
    this._backlog = 0;
  }

  /** The cost of every job handed over and not answered yet. */
  get backlog() {
    return this._backlog;
  }

  /** How many workers run; 0 while none was needed yet and when jobs run on the page's thread. */
  get workers() {
    return this._workers.length;
  }

  /** Whether jobs run on the page's thread because workers cannot. */
  get onPageThread() {
    return this._workersFailed;
  }

  /** Changes the engine's configuration for every job handed over after this call. */
  configure(settings) {
    Object.assign(this._settings, settings);
    for (const runner of this._runners()) runner.port.postMessage({ type: "configure", settings });
  }

  /** Runs the named job on the input; resolves with its result, rejects with its error text. */
  run(job, input, { cost } = {}) {
    return new Promise((resolve, reject) => {
      const entry = { id: this._nextId++, job, input, cost: costOf(input, cost), resolve, reject };
      this._backlog += entry.cost;
      this._dispatch(this._runnerFor(), entry);
    });
  }

  /** Ends every worker; jobs not answered yet are rejected. */
  close() {
    for (const runner of this._runners()) {
      runner.port.terminate();
      this._rejectAll(runner, "the engine pool was closed");
    }
    this._workers = [];
    this._local = null;
  }

  _runners() {
    return this._local ? [...this._workers, this._local] : [...this._workers];
  }

  _dispatch(runner, entry) {
    runner.pending.set(entry.id, entry);
    runner.port.postMessage({ type: "run", id: entry.id, job: entry.job, input: entry.input });
  }

  // An idle worker first, then a new one while there is room, then the least loaded one.
  _runnerFor() {
    if (this._workersFailed) return this._pageRunner();
    const idle = this._workers.find((w) => w.pending.size === 0);
    if (idle) return idle;
    if (this._workers.length < this._size) {
      const started = this._startWorker();
      if (started) return started;
    }
    if (this._workers.length === 0) return this._pageRunner();
    return this._workers.reduce((a, b) => (load(b) < load(a) ? b : a));
  }

  _startWorker() {
    let port;
    try {
      port = this._createWorker();
    } catch {
      this._workersFailed = true;
      return null;
    }
    const runner = this._runner(port, false);
    port.addEventListener("error", (event) => {
      event?.preventDefault?.();
      this._fail(runner);
    });
    port.addEventListener("messageerror", () => this._fail(runner));
    this._workers.push(runner);
    return runner;
  }

  _pageRunner() {
    this._local ??= this._runner(new PageThreadRunner(), true);
    return this._local;
  }

  _runner(port, local) {
    const runner = { port, pending: new Map(), answered: false, local };
    port.addEventListener("message", (event) => this._answer(runner, event.data));
    port.postMessage({ type: "configure", settings: this._settings });
    return runner;
  }

  _answer(runner, answer) {
    const entry = runner.pending.get(answer?.id);
    if (!entry) return;
    runner.answered = true;
    runner.pending.delete(entry.id);
    this._backlog -= entry.cost;
    if (answer.ok) entry.resolve(answer.result);
    else entry.reject(String(answer.error));
  }

  // A worker that never answered means workers do not work here: every job moves to the page's
  // thread. One that failed later is replaced by the next job's choice of runner.
  _fail(runner) {
    const at = this._workers.indexOf(runner);
    if (at < 0) return;
    this._workers.splice(at, 1);
    try {
      runner.port.terminate();
    } catch {
      // A worker that is already gone has nothing to end.
    }
    if (!runner.answered) this._workersFailed = true;
    const moved = [...runner.pending.values()];
    runner.pending.clear();
    for (const entry of moved) this._dispatch(this._runnerFor(), entry);
  }

  _rejectAll(runner, reason) {
    for (const entry of runner.pending.values()) {
      this._backlog -= entry.cost;
      entry.reject(reason);
    }
    runner.pending.clear();
  }
}

function load(runner) {
  let cost = 0;
  for (const entry of runner.pending.values()) cost += entry.cost;
  return cost;
}

/**
 * Applies results in the order their jobs were handed over, whatever order they finish in:
 * `apply(promise, onResult, onError)` calls onResult(result) (or onError(error)) only after every
 * earlier call's callback has run. Gives the promise of this call's callback.
 */
export function inOrder() {
  let last = Promise.resolve();
  return (promise, onResult, onError = () => {}) => {
    // A callback that throws is reported and ends only its own turn, never the ones after it.
    last = last.then(() => promise.then(onResult, onError)).catch((error) => console.error(error));
    return last;
  };
}
