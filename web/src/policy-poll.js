// The console policy poll: each refresh asks the console for its policy, keeps the last good one
// in the page's context (only a reload empties it), gives the organisation's detector packs to
// the engine and its workers, keeps the host's copy of the allowed tools, and schedules the next
// refresh by the policy's poll interval. What the window shows of a refresh is the caller's
// (`showPolicy`); this module touches no DOM.
import { getPolicy } from "./api.js";
import { compilePacks } from "../data/detector-packs.js";

const POLL_DEFAULT_SECONDS = 60;
// A console cannot make the page ask more often than this.
const POLL_MIN_SECONDS = 15;

/** The delay after a refresh: max(15, pollSeconds or 60) seconds, by the last good policy. */
export function pollDelayMs(current) {
  const raw = current?.pollSeconds;
  let seconds = NaN;
  if (typeof raw === "number") seconds = raw;
  else if (typeof raw === "string" && raw.trim() !== "") seconds = Number(raw);
  if (!seconds) seconds = POLL_DEFAULT_SECONDS;
  return Math.max(POLL_MIN_SECONDS, seconds) * 1000;
}

// Timers fire early (at once) past the largest 32-bit delay, so a longer wait is held as a
// chain of shorter ones; never shorter than asked.
const MAX_TIMER_MS = 2 ** 31 - 1;

/** Runs `run` once `ms` have passed; the handle's `id` is the timer that waits now. */
export function scheduleAfter(ms, run) {
  const handle = { id: null };
  const due = Date.now() + ms;
  const arm = () => {
    const left = due - Date.now();
    if (left <= 0) run();
    else handle.id = setTimeout(arm, Math.min(left, MAX_TIMER_MS));
  };
  handle.id = setTimeout(arm, Math.min(ms, MAX_TIMER_MS));
  return handle;
}

// The copy in the user configuration lets the host decide which agent may start, and whether to
// isolate it, when a later console fetch fails; a host without the command refuses it.
function saveProvision(config) {
  Promise.resolve()
    .then(() => globalThis.hostBridge.core.invoke("save_provision", { config }))
    .catch(() => {});
}

export class PolicyPoll {
  /**
   * @param ctx the page's context: its `engine` and `pool` take the packs, its `policy` is the
   *   last good policy
   * @param showPolicy shows a refresh's outcome (true when the console answered)
   * @param fetchPolicy gives the console's policy, or null when it could not be had
   * @param save keeps the host's copy of the allowed tools
   */
  constructor(ctx, { showPolicy, fetchPolicy = getPolicy, save = saveProvision }) {
    this.ctx = ctx;
    this.showPolicy = showPolicy;
    this.fetchPolicy = fetchPolicy;
    this.save = save;
    // The organisation packs the workers were last given, as JSON, so a poll that changes
    // nothing sends nothing.
    this.poolPacks = "null";
    // The scheduled next refresh.
    this.timer = null;
    // Each start begins a new chain; a refresh of an older chain that is still waiting for the
    // console schedules nothing after it, so at most one schedule exists.
    this.chain = 0;
  }

  async refresh() {
    const { ctx } = this;
    const result = await this.fetchPolicy();
    if (result !== null) ctx.policy = result;
    this.showPolicy(result !== null);
    ctx.engine.applyPacks(compilePacks(ctx.policy?.detectorPacks));
    this.configurePoolPacks(ctx.policy?.detectorPacks ?? null);
    // Written every time, so the host's copy follows the console.
    if (ctx.policy && Array.isArray(ctx.policy.allowedTools)) {
      this.save({ allowedTools: ctx.policy.allowedTools, isolateAgent: Boolean(ctx.policy.isolateAgent) });
    }
  }

  configurePoolPacks(detectorPacks) {
    const packs = JSON.stringify(detectorPacks);
    if (packs === this.poolPacks) return;
    this.poolPacks = packs;
    this.ctx.pool.configure({ detectorPacks });
  }

  /** Refreshes now and then on schedule, replacing any schedule; gives the first refresh. */
  start() {
    if (this.timer) clearTimeout(this.timer.id);
    this.timer = null;
    const chain = ++this.chain;
    const refreshThenSchedule = async () => {
      try {
        await this.refresh();
      } catch {
        // A failing reader of the policy must not end the poll.
      }
      if (chain === this.chain) this.timer = scheduleAfter(pollDelayMs(this.ctx.policy), refreshThenSchedule);
    };
    return refreshThenSchedule();
  }
}
