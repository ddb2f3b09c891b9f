// Agent output review off the page's thread: the page only gathers complete lines and hands each
// batch to the engine pool, and the findings come back to be applied in the order the lines
// arrived, whichever worker scanned them. Each batch is the text the review has always scanned
// (every complete line once, control sequences removed, at stage "output"), so the findings are
// the same as a scan on the page's thread would give. DOM-free.
import { inOrder } from "./engine-pool.js";
import { OutputLines, outputReviewOn, recordedOutputFindings } from "./review.js";

/** The engine job that scans complete lines of agent output. */
export const OUTPUT_JOB = "output-lines";

export class OutputReview {
  /**
   * @param pool runs engine jobs (an EnginePool)
   * @param moment gives what the page knows at the moment output arrives: {policy, tool}, the
   *   current console policy (or null) and the agent tool that printed it
   * @param apply takes the findings to record of one batch and the moment its lines arrived, in
   *   line order; called only with some findings
   */
  constructor({ pool, moment, apply }) {
    this._pool = pool;
    this._moment = moment;
    this._apply = apply;
    this._lines = new OutputLines();
    this._inOrder = inOrder();
    this._last = Promise.resolve();
  }

  /** Takes one chunk of agent output; the complete lines it finishes go to the pool at once. */
  push(chunk) {
    // The policy and tool of the moment the lines arrived decide, as on the page's thread.
    const moment = this._moment();
    if (!outputReviewOn(moment.policy) || typeof chunk !== "string") return;
    const lines = this._lines.push(chunk);
    if (lines === null) return;
    const scanned = this._pool.run(OUTPUT_JOB, lines);
    this._last = this._inOrder(
      scanned,
      (found) => {
        const findings = recordedOutputFindings(moment.policy, found);
        if (findings.length > 0) this._apply(findings, moment);
      },
      (error) => console.error(`output review: ${error}`),
    );
  }

  /** Characters of output handed to the pool and not scanned yet. */
  get backlog() {
    return this._pool.backlog;
  }

  /** Settles once every batch taken so far has been applied. */
  settled() {
    return this._last;
  }
}
