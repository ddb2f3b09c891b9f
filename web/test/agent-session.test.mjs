// What the page knows of the agent in its terminal: which agent a failed open leaves running,
// when a prompt may be delivered, when "Restart" is offered, and what the status bar says.
import { test } from "node:test";
import assert from "node:assert/strict";
import { AgentSession } from "../src/agent-session.js";

// A session whose first open of claude has succeeded.
function running() {
  const agent = new AgentSession();
  agent.succeeded(agent.begin("claude"));
  return agent;
}

test("before and during the first open nothing is deliverable and nothing is named as guarded", () => {
  const agent = new AgentSession();
  assert.equal(agent.statusText("claude"), "claude · starting…");
  assert.equal(agent.restartOffered, false, "nothing to restart before the start");
  const open = agent.begin("claude");
  assert.deepEqual([agent.opening, agent.deliverable, agent.restartOffered], [true, false, false]);
  assert.equal(agent.succeeded(open), true);
  assert.deepEqual([agent.opening, agent.deliverable, agent.restartOffered], [false, true, false]);
  assert.equal(agent.statusText("claude"), "claude · guarded");
});

test("a failed open: what runs afterwards, by what the open was for", () => {
  const cases = [
    // [name, how the session got there, keepEarlier of the failing open, outcome, running after]
    ["a first start", () => new AgentSession(), true, {}, false],
    ["a switch while an agent runs", running, true, { kept: "claude" }, true],
    ["a policy that revoked the running agent", running, false, { endEarlier: true }, false],
    [
      "a switch after the agent has ended",
      () => {
        const agent = running();
        agent.exited();
        return agent;
      },
      true,
      {},
      false,
    ],
  ];
  for (const [name, make, keepEarlier, outcome, after] of cases) {
    const agent = make();
    const open = agent.begin("codex", { keepEarlier });
    assert.deepEqual(agent.failed(open), outcome, name);
    assert.equal(agent.running, after, name);
    assert.equal(agent.deliverable, after, name);
    assert.equal(agent.restartOffered, !after, name);
    assert.equal(agent.statusText("claude"), after ? "claude · guarded" : "claude · not running", name);
  }
});

test("the earlier agent ends while a switch is under way: its failure keeps nothing", () => {
  const agent = running();
  const open = agent.begin("codex");
  assert.equal(agent.deliverable, false, "not while the agent is being replaced");
  assert.equal(agent.exited(), true, "its end is written");
  assert.deepEqual(agent.failed(open), {});
  assert.equal(agent.restartOffered, true);
});

test("opens in a row: only the newest is shown, and an older one that started is what a failure keeps", () => {
  const agent = running();
  const codex = agent.begin("codex");
  const copilot = agent.begin("copilot");
  assert.equal(agent.succeeded(codex), false, "an older success is not shown");
  assert.equal(agent.opening, true);
  assert.deepEqual(agent.failed(copilot), { kept: "codex" }, "the host runs codex now");

  const late = agent.begin("claude");
  const newest = agent.begin("copilot");
  assert.deepEqual(agent.failed(late), { stale: true }, "an older failure changes nothing");
  assert.equal(agent.opening, true);
  assert.equal(agent.succeeded(newest), true);
  assert.equal(agent.statusText("copilot"), "copilot · guarded");
});

test("each session's end is written once, a kill's and the output's end together", () => {
  const agent = running();
  assert.equal(agent.exited(), true);
  assert.equal(agent.exited(), false);
  agent.succeeded(agent.begin("claude"));
  assert.equal(agent.exited(), true, "a new session ends anew");
});
