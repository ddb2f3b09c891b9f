// The page acknowledges terminal events once the widget has written them, in batches, and holds
// the acknowledgements while the output review has too much unscanned, so a flood slows the
// agent; events of a session that was replaced are never acknowledged to the next one.
import assert from "node:assert/strict";
import { test } from "node:test";

import { REVIEW_BACKLOG_MAX, TermAcks } from "../src/term-acks.js";

function acks(t) {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const sent = [];
  let backlog = 0;
  const flow = new TermAcks({ send: (events) => sent.push(events), backlog: () => backlog });
  return { flow, sent, setBacklog: (n) => (backlog = n), tick: (ms) => t.mock.timers.tick(ms) };
}

test("writes finished together are acknowledged together, and only once written", (t) => {
  const { flow, sent, tick } = acks(t);
  const callbacks = [flow.written(), flow.written(), flow.written()];
  tick(0);
  assert.deepEqual(sent, [], "nothing before the widget has written");
  callbacks[0]();
  callbacks[1]();
  tick(0);
  assert.deepEqual(sent, [2]);
  callbacks[2]();
  tick(0);
  assert.deepEqual(sent, [2, 1]);
});

test("a review that falls behind holds the acknowledgements until its backlog is back under the limit", (t) => {
  const { flow, sent, setBacklog, tick } = acks(t);
  setBacklog(REVIEW_BACKLOG_MAX + 1);
  for (let i = 0; i < 5; i++) flow.written()();
  tick(1000);
  assert.deepEqual(sent, [], "held while the review is behind");
  setBacklog(REVIEW_BACKLOG_MAX);
  tick(16);
  assert.deepEqual(sent, [5], "every held event at once, none lost");
});

test("a new session forgets the events of the old one, even those the widget finishes later", (t) => {
  const { flow, sent, tick } = acks(t);
  const old = flow.written();
  const written = flow.written();
  written();
  flow.reset();
  old();
  tick(0);
  assert.deepEqual(sent, []);
  flow.written()();
  tick(0);
  assert.deepEqual(sent, [1]);
});
