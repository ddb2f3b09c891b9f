// Agent output review off the page's thread: the page only cuts what is ready to scan and hands
// each batch to the engine pool, whose workers remove the control sequences of complete lines,
// and the findings come back to be applied in the order the output arrived, whichever worker
// scanned them. Each batch is scanned at stage "output" as the review on the page's thread scans
// it (`reviewedOutput`), so the findings are the same. A batch that could not be scanned is
// applied as one finding that says so (`UNREVIEWED_OUTPUT`), so that output never passes
// unreviewed without a record. DOM-free.
import { inOrder } from "./engine-pool.js";
import { OutputCuts, OutputRepeats } from "./output-lines.js";
import { outputReviewOn, recordedOutputFindings } from "./review.js";

/** The engine job that scans a batch of agent output, its control sequences removed. */
export const OUTPUT_JOB = "output-lines";
/** The engine job that scans complete lines of agent output as they came: the worker removes the sequences. */
export const RAW_OUTPUT_JOB = "output-raw-lines";

/**
 * The record name of output that went unreviewed, of the family of the clipboard guard's
 * "clipboard-unanswered": the category of the finding that stands for a batch the engine could
 * not scan (a worker that failed it twice, an engine that could not be built).
 */
export const UNREVIEWED_OUTPUT = "output-unreviewed";

/**
 * The finding recorded for output that went unreviewed: ranked "High" like the clipboard's
 * unchecked text, with no threat of the catalogue (0) and no match, so its alert carries no hash.
 */
export const UNREVIEWED_FINDING = Object.freeze({
  mode: "warn",
  hint: "Agent output could not be reviewed.",
  match: "",
  threat: Object.freeze({ id: 0, category: UNREVIEWED_OUTPUT, riskLevel: "High" }),
});

/**
 * How long output may wait short of a line feed before the partial line held is scanned as it
 * stands: a secret that an agent prints without ever ending the line (a prompt, a status line it
 * redraws and then leaves) is reviewed within a second, while a line that is still arriving is
 * scanned again, whole, once it ends.
 */
export const PARTIAL_LINE_WAIT_MS = 1000;

export class OutputReview {
  /**
   * @param pool runs engine jobs (an EnginePool)
   * @param moment gives what the page knows at the moment output arrives: {policy, tool}, the
   *   current console policy (or null) and the agent tool that printed it
   * @param apply takes the findings to record of one batch and the moment its output arrived, in
   *   output order; called only with some findings. For a run of batches that could not be
   *   scanned it is called once, at the first, with `UNREVIEWED_FINDING` alone.
   * @param timers {setTimeout}; the page's by default
   */
  constructor({ pool, moment, apply, timers = globalThis }) {
    this._pool = pool;
    this._moment = moment;
    this._apply = apply;
    this._timers = timers;
    this._partialTimer = null;
    this._lines = new OutputCuts();
    this._repeats = new OutputRepeats();
    this._inOrder = inOrder();
    this._last = Promise.resolve();
    this._backlog = 0;
    this._failing = false;
  }

  /** Takes one chunk of agent output; a batch it makes ready goes to the pool at once. */
  push(chunk) {
    // The policy and tool of the moment the output arrived decide, as on the page's thread.
    const moment = this._moment();
    if (!outputReviewOn(moment.policy) || typeof chunk !== "string") return;
    const batch = this._lines.push(chunk);
    if (batch !== null) this._scan(batch, moment);
    if (this._lines.unscanned)
      this._partialTimer ??= this._timers.setTimeout(() => this._scanPartialLine(), PARTIAL_LINE_WAIT_MS);
  }

  // Scans the partial line held, when some of it has waited unscanned since the timer was set.
  _scanPartialLine() {
    this._partialTimer = null;
    const moment = this._moment();
    if (!outputReviewOn(moment.policy)) return;
    const batch = this._lines.flush();
    if (batch !== null) this._scan(batch, moment);
  }

  _scan(batch, moment) {
    const raw = batch.raw !== undefined;
    const input = raw ? batch.raw : batch.text;
    const cost = input.length;
    this._backlog += cost;
    const scanned = this._pool.run(raw ? RAW_OUTPUT_JOB : OUTPUT_JOB, input);
    scanned.then(
      () => (this._backlog -= cost),
      () => (this._backlog -= cost),
    );
    this._last = this._inOrder(
      scanned,
      (found) => this._applied(batch, found, moment),
      (error) => this._unreviewed(batch, error, moment),
    );
  }

  _applied(batch, found, moment) {
    this._failing = false;
    const findings = recordedOutputFindings(moment.policy, this._repeats.fresh(batch, found));
    if (findings.length > 0) this._apply(findings, moment);
  }

  // One record per run of failed batches: an engine that cannot scan at all would otherwise
  // post an alert for every event of output.
  _unreviewed(batch, error, moment) {
    this._repeats.fresh(batch, []);
    console.error(`output review: ${error}`);
    if (this._failing) return;
    this._failing = true;
    this._apply([UNREVIEWED_FINDING], moment);
  }

  /**
   * Characters of agent output handed to the pool and not scanned yet. Only output counts: the
   * pool's other jobs (a clipboard text) never hold the agent's output back.
   */
  get backlog() {
    return this._backlog;
  }

  /** Settles once every batch taken so far has been applied. */
  settled() {
    return this._last;
  }
}
