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
// Jobs wait in the pool and go to whichever worker is free, so a busy or cold worker never holds
// jobs another could run. One worker starts with the pool, since a worker takes seconds to load
// the engine's modules on a busy machine; more start one at a time while more work waits than
// one worker would scan in about half a second, up to `size`.
// When a worker cannot start or fails before it ever answered, the pool stops starting workers
// and runs every job on the page's thread instead, one job per turn of the event loop, so the
// page still answers between jobs. A worker that fails later (it dies, or throws outside a job)
// leaves its jobs to the others, which run each with the configuration it was handed over with;
// a job that two workers failed on is answered with an error rather than tried on a third.
// The fallback is quiet: the jobs give the same answers either way.
import { createJobHost } from "./engine-jobs.js";

/** At most this many workers: more compete with the agent and the page for the machine. */
export const POOL_MAX = 4;

/**
 * The page's own pool starts at most this many workers. Measured in the web view on an 8-core
 * machine under a 40 MB flood, two workers keep up with the widget (the review's backlog stays
 * near the point where acknowledgements are held) and four show the output no sooner: the
 * others only compete with the widget for the machine, and each costs the web process 60–70 MiB.
 */
export const POOL_DEFAULT_MAX = 2;

/** Workers for a machine of this many logical processors: all but one (the page's), 1 to 2. */
export function poolSize(processors = globalThis.navigator?.hardwareConcurrency) {
  const count = Number.isInteger(processors) && processors > 0 ? processors : 2;
  return Math.min(POOL_DEFAULT_MAX, Math.max(1, count - 1));
}

/** A dedicated module worker of the engine, loaded from the page's own origin. */
export function startEngineWorker() {
  return new Worker(new URL("./engine-worker.js", import.meta.url), { type: "module", name: "engine" });
}

// Hands control back to the event loop between two jobs: a message to itself is a task of its
// own, which input, drawing and host events can come before, without the clamping of timers.
// Gives {wake, idle}: wake schedules the step, idle says no step is due any more.
function yielder(step) {
  if (typeof MessageChannel !== "function") return { wake: () => setTimeout(step, 0), idle: () => {} };
  const channel = new MessageChannel();
  channel.port1.onmessage = step;
  // In Node a port keeps the process alive: only while a step is due.
  return {
    wake: () => {
      channel.port1.ref?.();
      channel.port2.postMessage(null);
    },
    idle: () => channel.port1.unref?.(),
  };
}

/** Runs the job messages on the page's thread, one job per turn of the event loop. */
class PageThreadRunner {
  constructor() {
    this._queue = [];
    this._listener = null;
    this._host = createJobHost((answer) => this._listener?.({ data: answer }));
    this._yield = yielder(() => this._step());
    this._scheduled = false;
  }

  addEventListener(type, listener) {
    if (type === "message") this._listener = listener;
  }

  postMessage(message) {
    this._queue.push(message);
    if (this._scheduled) return;
    this._scheduled = true;
    this._yield.wake();
  }

  terminate() {
    this._queue.length = 0;
    this._yield.idle();
  }

  // Configurations ahead of a job are cheap and are taken with it; then one job, then a yield.
  _step() {
    this._scheduled = false;
    while (this._queue.length > 0) {
      const message = this._queue.shift();
      this._host(message);
      if (message?.type === "run") break;
    }
    if (this._queue.length === 0) {
      this._yield.idle();
    } else if (!this._scheduled) {
      this._scheduled = true;
      this._yield.wake();
    }
  }
}

// A started runner takes another job while it holds fewer than HELD_PER_RUNNER and no long one.
function hasRoom(runner) {
  return runner.started && runner.held.size < HELD_PER_RUNNER && !holdsLongJob(runner);
}

function holdsLongJob(runner) {
  for (const entry of runner.held.values()) if (entry.cost > LONG_JOB) return true;
  return false;
}

function costOf(input, cost) {
  if (Number.isFinite(cost) && cost >= 0) return cost;
  return typeof input === "string" ? input.length : 1;
}

/**
 * Jobs a runner holds at once: one to run and one ready behind it, so a worker never waits for
 * the page's thread between jobs while the rest wait in the pool, for whichever worker is free.
 */
const HELD_PER_RUNNER = 2;
/**
 * Cost waiting in the pool before another worker starts: about half a second of one worker's
 * scanning in the web view. Below it one worker keeps up, and each further worker costs the web
 * process some 60–70 MiB once warm (its modules, tables and compiled code; see bench/engine-memory),
 * which its scans do not add to.
 */
export const START_BACKLOG = 512 * 1024;
/**
 * A job of more cost than this (a long clipboard text) keeps its worker busy for long: no job
 * is put behind it, so that short jobs (agent output) go to another worker instead of waiting.
 */
export const LONG_JOB = START_BACKLOG;
/** Workers a job may fail on before it is answered with an error instead of being run again. */
const ATTEMPTS_MAX = 2;

export class EnginePool {
  /**
   * @param settings the engine's first configuration: {catalogue, detectorPacks}
   * @param size the most workers the pool starts (`poolSize()` by default)
   * @param createWorker starts one worker (a dedicated module worker by default); throws when it cannot
   */
  constructor({ settings = {}, size = poolSize(), createWorker = startEngineWorker } = {}) {
    // Configuration versions: the full settings of each, and the change that made it. A job
    // runs with the version in force when it was handed over; a runner moves forward only.
    this._versions = [{ ...settings }];
    this._changes = [null];
    this._size = Math.max(1, Math.min(POOL_MAX, Math.trunc(size) || 1));
    this._createWorker = createWorker;
    /** Each runner: {port, held: Map id → job, started, version}. */
    this._workers = [];
    this._local = null;
    this._workersFailed = false;
    /** Jobs not handed to a runner yet, oldest first. */
    this._waiting = [];
    this._nextId = 1;
    this._backlog = 0;
    this._startWorker(0);
  }

  /** The cost of every job handed over and not answered yet. */
  get backlog() {
    return this._backlog;
  }

  /** How many workers run (started or starting). */
  get workers() {
    return this._workers.length;
  }

  /** Whether jobs run on the page's thread because workers cannot. */
  get onPageThread() {
    return this._workersFailed;
  }

  /** Changes the engine's configuration for every job handed over after this call. */
  configure(settings) {
    this._versions.push({ ...this._versions.at(-1), ...settings });
    this._changes.push(settings);
  }

  /** Runs the named job on the input; resolves with its result, rejects with its error text. */
  run(job, input, { cost } = {}) {
    return new Promise((resolve, reject) => {
      const version = this._versions.length - 1;
      const entry = { id: this._nextId++, job, input, version, cost: costOf(input, cost), resolve, reject };
      this._backlog += entry.cost;
      this._waiting.push(entry);
      this._pump();
    });
  }

  /** Ends every worker; jobs not answered yet are rejected. */
  close() {
    const reason = "the engine pool was closed";
    for (const runner of this._runners()) {
      runner.port.terminate();
      this._reject(runner.held.values(), reason);
      runner.held.clear();
    }
    this._reject(this._waiting.splice(0), reason);
    this._workers = [];
    this._local = null;
  }

  _runners() {
    return this._local ? [...this._workers, this._local] : [...this._workers];
  }

  // Hands waiting jobs to started runners with room, in order; while more than START_BACKLOG
  // still waits, or every worker is busy with a long job, and every worker has started, one
  // more worker starts, if there is room for it.
  _pump() {
    if (this._workersFailed) this._pageRunner();
    for (;;) {
      const entry = this._waiting[0];
      if (!entry) return;
      const runner = this._runners().find(hasRoom);
      if (!runner) break;
      this._waiting.shift();
      this._hand(runner, entry);
    }
    const starting = this._workers.some((w) => !w.started);
    if (this._workersFailed || starting || this._workers.length >= this._size) return;
    const tiedUp = this._workers.every((w) => holdsLongJob(w));
    if (this._workers.length === 0 || tiedUp || this._waitingCost() > START_BACKLOG)
      this._startWorker(this._waiting[0].version);
  }

  _waitingCost() {
    let cost = 0;
    for (const entry of this._waiting) cost += entry.cost;
    return cost;
  }

  // The runner takes the job's configuration first: it catches up with the changes since its
  // own, or, for a job older than its configuration (one a failed worker left), takes that
  // configuration whole.
  _hand(runner, entry) {
    if (entry.version < runner.version) {
      runner.port.postMessage({ type: "configure", settings: this._versions[entry.version] });
    }
    for (let v = runner.version + 1; v <= entry.version; v++) {
      runner.port.postMessage({ type: "configure", settings: this._changes[v] });
    }
    runner.version = entry.version;
    runner.held.set(entry.id, entry);
    runner.port.postMessage({ type: "run", id: entry.id, job: entry.job, input: entry.input });
  }

  _startWorker(version) {
    let port;
    try {
      port = this._createWorker();
    } catch {
      this._workersFailed = true;
      return;
    }
    const runner = this._runner(port, version);
    port.addEventListener("error", (event) => {
      event?.preventDefault?.();
      this._fail(runner);
    });
    port.addEventListener("messageerror", () => this._fail(runner));
    this._workers.push(runner);
  }

  _pageRunner() {
    this._local ??= this._runner(new PageThreadRunner(), this._waiting[0]?.version ?? this._versions.length - 1);
    return this._local;
  }

  _runner(port, version) {
    const runner = { port, held: new Map(), started: false, version };
    port.addEventListener("message", (event) => this._answer(runner, event.data));
    port.postMessage({ type: "configure", settings: this._versions[version] });
    return runner;
  }

  _answer(runner, answer) {
    runner.started = true;
    const entry = runner.held.get(answer?.id);
    if (entry) {
      runner.held.delete(entry.id);
      this._backlog -= entry.cost;
      if (answer.ok) entry.resolve(answer.result);
      else entry.reject(String(answer.error));
    }
    this._pump();
  }

  // A worker that never started means workers do not work here: every job moves to the page's
  // thread. One that failed later leaves its jobs to the others and its place to a new one.
  _fail(runner) {
    const at = this._workers.indexOf(runner);
    if (at < 0) return;
    this._workers.splice(at, 1);
    try {
      runner.port.terminate();
    } catch {
      // A worker that is already gone has nothing to end.
    }
    if (!runner.started) this._workersFailed = true;
    const held = [...runner.held.values()];
    runner.held.clear();
    for (const entry of held) entry.attempts = (entry.attempts ?? 0) + 1;
    this._reject(
      held.filter((entry) => entry.attempts >= ATTEMPTS_MAX),
      "the engine workers stopped on this job",
    );
    this._waiting.unshift(...held.filter((entry) => entry.attempts < ATTEMPTS_MAX));
    if (this._waiting.length > 0) this._pump();
  }

  _reject(entries, reason) {
    for (const entry of entries) {
      this._backlog -= entry.cost;
      entry.reject(reason);
    }
  }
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
