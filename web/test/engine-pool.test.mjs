// Output review through the engine pool finds, records and orders exactly what the review on the
// page's thread does, over the engine corpus cut into random events; and the pool itself: packs
// reach later jobs, a worker that cannot start leaves the jobs to the page's thread, results come
// back in the order the jobs were handed over, and its backlog counts what is not answered yet.
import assert from "node:assert/strict";
import { test } from "node:test";

import { EnginePool, START_BACKLOG, inOrder, poolSize } from "../src/engine-pool.js";
import { OutputReview } from "../src/output-review.js";
import { reviewedOutput } from "../src/review.js";
import { outputEvents } from "./support/output-events.mjs";
import { catalogue, engine } from "./support/real-engine.mjs";
import { threadWorker } from "./support/thread-worker.mjs";

const view = (findings) => findings.map((f) => [f.threat.id, f.mode, f.hint, f.match]);
const noWorkers = () => {
  throw new ReferenceError("Worker is not defined");
};

// The review's wait for a partial line never ends here, since the synchronous review has no clock.
const NO_TIMERS = { setTimeout: () => 0 };

// What the review on the page's thread records: the findings of each batch that has some.
const reviewedOnPageThread = (events, policy) => reviewedOutput(engine, policy, events).map(view);

async function reviewedThroughPool(events, policy, createWorker, size) {
  const pool = new EnginePool({ settings: { catalogue, detectorPacks: null }, size, createWorker });
  const batches = [];
  const review = new OutputReview({
    pool,
    moment: () => ({ policy, tool: "claude" }),
    apply: (findings) => batches.push(view(findings)),
    timers: NO_TIMERS,
  });
  for (const chunk of events) review.push(chunk);
  await review.settled();
  assert.equal(pool.backlog, 0, "nothing left unanswered");
  pool.close();
  return batches;
}

// A threat the corpus shows often, disabled, so the policy's part is held to the same answer.
const POLICY = { threatPolicy: { 39: "disabled" } };

test("output review through the worker pool records what the page's thread records, batch by batch, in line order", async () => {
  const events = outputEvents(5);
  const expected = reviewedOnPageThread(events, POLICY);
  assert.ok(expected.length > 20, `the corpus gives findings in many batches (${expected.length})`);
  assert.deepEqual(await reviewedThroughPool(events, POLICY, () => threadWorker(), 3), expected);
});

test("the same holds for output redrawn in place and for lines longer than the review holds at once", async () => {
  const events = outputEvents(13, { redrawn: true });
  const expected = reviewedOnPageThread(events, null);
  assert.ok(expected.length > 20, `the corpus gives findings in many batches (${expected.length})`);
  assert.deepEqual(await reviewedThroughPool(events, null, () => threadWorker(), 2), expected);
});

test("without workers the same review runs on the page's thread, a job per turn, with the same findings", async () => {
  const events = outputEvents(9, { limit: 120_000 });
  const expected = reviewedOnPageThread(events, null);
  assert.ok(expected.length > 0);
  assert.deepEqual(await reviewedThroughPool(events, null, noWorkers, 2), expected);
});

test("a worker whose module cannot load hands its jobs to the page's thread, and no more workers start", async () => {
  let started = 0;
  const broken = () => {
    started += 1;
    return threadWorker(new URL("./support/no-such-module.mjs", import.meta.url).href);
  };
  const pool = new EnginePool({ settings: { catalogue }, size: 3, createWorker: broken });
  const text = "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n";
  const results = await Promise.all([pool.run("output-lines", text), pool.run("output-lines", "plain line")]);
  assert.deepEqual(results.map(view), [view(engine.scan(text, "output")), []]);
  assert.equal(pool.onPageThread, true);
  await pool.run("output-lines", text);
  assert.equal(started, 1, "no second worker tried once the first failed");
});

test("packs configured later apply to the jobs handed over after them, in every worker", async () => {
  const pool = new EnginePool({
    settings: { catalogue, detectorPacks: null },
    size: 2,
    createWorker: () => threadWorker(),
  });
  const line = "deploy token zq-marker-7f3a printed\n";
  const pack = [
    {
      packId: "org",
      detectors: [{ detectorId: "marker", threatId: 97, stage: "output", patterns: ["zq-marker-[0-9a-f]{4}"] }],
    },
  ];
  const before = pool.run("output-lines", line);
  pool.configure({ detectorPacks: pack });
  const after = await Promise.all([pool.run("output-lines", line), pool.run("output-lines", line)]);
  assert.equal(
    (await before).some((f) => f.threat.id === 97),
    false,
  );
  for (const found of after)
    assert.deepEqual(
      found.filter((f) => f.threat.id === 97).map((f) => f.match),
      ["zq-marker-7f3a"],
    );
  pool.close();
});

test("errors and limits: an unknown job is refused by name, a catalogue without threats refuses every job", async () => {
  const pool = new EnginePool({ settings: { catalogue }, size: 1, createWorker: noWorkers });
  await assert.rejects(pool.run("no-such-job", "x"), (error) => error === 'unknown engine job "no-such-job"');
  const empty = new EnginePool({ settings: { catalogue: {} }, size: 1, createWorker: noWorkers });
  await assert.rejects(
    empty.run("output-lines", "x\n"),
    /the engine could not be built: the threat catalogue has no threats list/,
  );
  assert.equal(empty.backlog, 0);
  for (const [processors, size] of [
    [undefined, 1],
    [1, 1],
    [2, 1],
    [3, 2],
    [8, 2],
    [64, 2],
  ])
    assert.equal(poolSize(processors), size, String(processors));
});

// Workers the test answers for itself: each records what it was sent.
function fakeWorkers() {
  const ports = [];
  const fake = () => {
    const port = { sent: [], listeners: {}, terminate() {} };
    port.postMessage = (message) => port.sent.push(message);
    port.addEventListener = (type, listener) => (port.listeners[type] = listener);
    port.reply = (data) => port.listeners.message({ data });
    port.answer = (id, result) => port.reply({ id, ok: true, result });
    port.die = () => port.listeners.error({ preventDefault() {} });
    port.runs = () => port.sent.filter((m) => m.type === "run");
    ports.push(port);
    return port;
  };
  return { ports, fake };
}

test("a worker starts with the pool, another only while jobs wait, jobs go only to started workers, and results are applied in hand-over order", async () => {
  const { ports, fake } = fakeWorkers();
  const pool = new EnginePool({ settings: { catalogue }, size: 2, createWorker: fake });
  assert.equal(ports.length, 1, "one worker from the start");
  assert.deepEqual(ports[0].sent, [{ type: "configure", settings: { catalogue } }], "configured before its first job");
  ports[0].reply({ type: "configured" });
  const apply = inOrder();
  const applied = [];
  const jobs = [];
  const hand = (text) => {
    const job = pool.run("output-lines", text);
    apply(job, (result) => applied.push([text, result]));
    jobs.push(job);
  };
  hand("aaaa");
  hand("bb");
  assert.equal(ports.length, 1, "two jobs are held by the first worker");
  hand("c");
  assert.equal(ports.length, 1, "a short wait starts no worker");
  hand("d".repeat(START_BACKLOG));
  assert.equal(ports.length, 2, "a second worker once more waits than one worker scans quickly");
  const runs = () => ports.map((p) => p.sent.filter((m) => m.type === "run").map((m) => m.input));
  assert.deepEqual(runs(), [["aaaa", "bb"], []], "no job is handed to a worker that has not started");
  ports[1].reply({ type: "configured" });
  assert.deepEqual(
    runs().map((r) => r.map((t) => t.slice(0, 4))),
    [
      ["aaaa", "bb"],
      ["c", "dddd"],
    ],
    "the waiting jobs go to the worker that started",
  );
  assert.equal(pool.backlog, 7 + START_BACKLOG);
  const id = (port, at) => port.sent.filter((m) => m.type === "run")[at].id;
  ports[1].answer(id(ports[1], 1), "fourth");
  ports[1].answer(id(ports[1], 0), "third");
  ports[0].answer(id(ports[0], 1), "second");
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(applied, [], "nothing applied before the first job's result");
  assert.equal(pool.backlog, 4);
  ports[0].answer(id(ports[0], 0), "first");
  await Promise.all(jobs);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(
    applied.map(([text, result]) => [text.slice(0, 4), result]),
    [
      ["aaaa", "first"],
      ["bb", "second"],
      ["c", "third"],
      ["dddd", "fourth"],
    ],
  );
  assert.equal(pool.backlog, 0);
  assert.equal(ports.length, 2, "never more than the pool's size");
});

test("a worker that dies leaves its jobs to another, which runs each with the configuration it was handed over with", async () => {
  const { ports, fake } = fakeWorkers();
  const pool = new EnginePool({ settings: { catalogue, detectorPacks: null }, size: 2, createWorker: fake });
  const first = ports[0];
  first.reply({ type: "configured" });
  const old = [pool.run("output-lines", "a"), pool.run("output-lines", "b")];
  pool.run("output-lines", "x".repeat(START_BACKLOG + 1));
  assert.equal(ports.length, 2, "a second worker for the backlog");
  ports[1].reply({ type: "configured" });
  const packs = [{ packId: "org", detectors: [] }];
  pool.configure({ detectorPacks: packs });
  const later = pool.run("output-lines", "c");
  ports[1].answer(ports[1].runs()[0].id, "long");
  const last = (port, n) =>
    port.sent.slice(-n).map((m) => (m.type === "run" ? ["run", m.input] : ["configure", m.settings]));
  assert.deepEqual(
    last(ports[1], 2),
    [
      ["configure", { detectorPacks: packs }],
      ["run", "c"],
    ],
    "the second worker moved on to the packs",
  );

  // The survivor takes the dead worker's jobs, each after the whole configuration of its time.
  first.die();
  assert.deepEqual(last(ports[1], 2), [
    ["configure", { catalogue, detectorPacks: null }],
    ["run", "a"],
  ]);
  // Each answer lets the next waiting job in: answer until none is left unanswered.
  const answered = new Set();
  const answerAll = () => {
    for (let m = unanswered(); m; m = unanswered()) {
      answered.add(m.id);
      ports[1].answer(m.id, m.input);
    }
  };
  const unanswered = () => ports[1].runs().find((m) => !answered.has(m.id));
  answered.add(ports[1].runs()[0].id);
  answerAll();
  assert.deepEqual(await Promise.all(old), ["a", "b"]);
  assert.equal(await later, "c");
  const after = pool.run("output-lines", "d");
  assert.deepEqual(
    last(ports[1], 2),
    [
      ["configure", { detectorPacks: packs }],
      ["run", "d"],
    ],
    "and moves on again for a job of later",
  );
  answerAll();
  assert.equal(await after, "d");
  assert.equal(pool.backlog, 0);
});

test("a job that two workers die on is answered with an error, not run on a third", async () => {
  const { ports, fake } = fakeWorkers();
  const pool = new EnginePool({ settings: { catalogue }, size: 1, createWorker: fake });
  ports[0].reply({ type: "configured" });
  const job = pool.run("output-lines", "poison");
  ports[0].die();
  assert.equal(ports.length, 2, "a new worker takes the place of the dead one");
  ports[1].reply({ type: "configured" });
  assert.deepEqual(
    ports[1].runs().map((m) => m.input),
    ["poison"],
  );
  ports[1].die();
  await assert.rejects(job, (error) => error === "the engine workers stopped on this job");
  assert.equal(pool.backlog, 0);
  assert.equal(pool.onPageThread, false, "the workers had started: the pool goes on with workers");
});
