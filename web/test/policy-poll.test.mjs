// The console policy poll without a DOM: its delay, its long waits, what a refresh keeps and
// hands on, and one schedule however often it is started.
import { test } from "node:test";
import assert from "node:assert/strict";
import { PolicyPoll, pollDelayMs, scheduleAfter } from "../src/policy-poll.js";
import { settle } from "./support/page-env.mjs";

const PACK = { packId: "acme", detectors: [{ detectorId: "acme-1", patterns: ["acme-[0-9]{6}"], threatId: 3 }] };

// A poll over a fake engine and pool; `replies` are the console's answers in turn (null: none).
function pollOf(replies) {
  const seen = { shown: [], packs: [], configured: [], saved: [], fetches: 0 };
  const ctx = {
    engine: { applyPacks: (compiled) => seen.packs.push(compiled.length) },
    pool: { configure: (settings) => seen.configured.push(settings) },
    policy: null,
  };
  const poll = new PolicyPoll(ctx, {
    showPolicy: (reachable) => seen.shown.push([reachable, ctx.policy?.policyName]),
    fetchPolicy: async () => {
      seen.fetches += 1;
      const next = replies.shift();
      return typeof next === "function" ? next() : next;
    },
    save: (config) => seen.saved.push(config),
  });
  return { ctx, poll, seen };
}

async function tick(t, ms) {
  t.mock.timers.tick(ms);
  for (let i = 0; i < 5; i++) await settle();
}

test("the delay after a refresh: max(15, pollSeconds or 60) seconds", () => {
  const rows = [
    [null, 60],
    [{}, 60],
    [{ pollSeconds: 120 }, 120],
    [{ pollSeconds: "30" }, 30],
    [{ pollSeconds: 5 }, 15],
    [{ pollSeconds: -10 }, 15],
    [{ pollSeconds: 0 }, 60],
    [{ pollSeconds: " " }, 60],
    [{ pollSeconds: "abc" }, 60],
    [{ pollSeconds: true }, 60],
  ];
  for (const [policy, seconds] of rows) assert.equal(pollDelayMs(policy), seconds * 1000, JSON.stringify(policy));
});

test("a wait past the largest timer delay runs once, when it is due and not before", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
  const ms = 2 ** 31 + 5_000;
  let runs = 0;
  scheduleAfter(ms, () => (runs += 1));
  t.mock.timers.tick(2 ** 31 - 1);
  t.mock.timers.tick(5_000);
  assert.equal(runs, 0);
  t.mock.timers.tick(1);
  assert.equal(runs, 1);
  t.mock.timers.tick(ms);
  assert.equal(runs, 1);
});

test("a refresh keeps the last good policy and hands its packs on only when they change", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
  const good = { policyName: "P1", pollSeconds: 20, allowedTools: ["codex"], isolateAgent: 1, detectorPacks: [PACK] };
  const { ctx, poll, seen } = pollOf([good, null, { policyName: "P2", pollSeconds: 20 }]);
  await poll.start();
  await tick(t, 20_000);
  assert.equal(ctx.policy, good, "an unreachable console leaves the last good policy");
  await tick(t, 20_000);
  assert.deepEqual(seen.shown, [
    [true, "P1"],
    [false, "P1"],
    [true, "P2"],
  ]);
  assert.deepEqual(seen.packs, [1, 1, 0], "the engine takes the packs of the policy it keeps");
  assert.deepEqual(seen.configured, [{ detectorPacks: [PACK] }, { detectorPacks: null }]);
  assert.deepEqual(seen.saved, [
    { allowedTools: ["codex"], isolateAgent: true },
    { allowedTools: ["codex"], isolateAgent: true },
  ]);
});

test("a start while a refresh still waits for the console leaves one schedule", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
  let answer;
  const waiting = new Promise((resolve) => (answer = resolve));
  const { poll, seen } = pollOf([() => waiting, {}, {}, {}, {}]);
  poll.start();
  const restarted = poll.start();
  answer({});
  await restarted;
  assert.equal(seen.fetches, 2);
  await tick(t, 60_000);
  assert.equal(seen.fetches, 3);
  await tick(t, 60_000);
  assert.equal(seen.fetches, 4);
});

test("a refresh that throws does not end the poll", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
  const { poll, seen } = pollOf([
    () => {
      throw new Error("broken reader");
    },
    {},
  ]);
  await poll.start();
  await tick(t, 60_000);
  assert.equal(seen.fetches, 2);
});
