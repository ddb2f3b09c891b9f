// The terminal panel, booted from the real index.html with a fake host, a fake terminal
// widget and a fake clock: when the session starts, what goes to the agent and what to the
// composer, size changes, the agent picker and tool switches.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootApp, consoleOf, deferred, flush } from "./support/boot-app.mjs";
import { ENROLLED } from "./support/page-env.mjs";
import { FakeEvent } from "./support/fake-dom.mjs";
import { observers, widget } from "./support/fake-terminal.mjs";

// Fonts are ready at once in the small DOM; two animation frames follow, the second asked
// for when the first has come, so the clock moves in frame-sized steps.
async function layoutSettles(app) {
  for (let i = 0; i < 3; i++) await app.tick(20);
}

const calls = (bridge, command) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

async function started(t, options = {}) {
  const app = await bootApp(t, {
    ...options,
    handlers: { term_open: null, term_input: null, term_resize: null, ...options.handlers },
  });
  await layoutSettles(app);
  return { ...app, widget: widget.current };
}

test("the session starts once fonts and layout are ready, with the widget size and the stored tool", async (t) => {
  const app = await bootApp(t, { storage: { "tavelin.tool": "codex" }, handlers: { term_open: null } });
  const w = widget.current;
  assert.deepEqual(w.options, {
    convertEol: false,
    cursorBlink: true,
    scrollback: 10000,
    fontFamily: "ui-monospace, Menlo, monospace",
    fontSize: 12,
    theme: { background: "#0e1116", foreground: "#e6edf3", cursor: "#4c8dff" },
  });
  // The widget reads no hyperlink: the page takes every one (OSC 8) and does nothing with it.
  assert.equal(w.oscHandlers.get(8)?.("id=1;https://docs.example.test/guide"), true);
  assert.equal(w.container, app.$("term"));
  assert.deepEqual(calls(app.bridge, "term_open"), [], "not before the layout has settled");

  w.addons[0].proposed = { cols: 132, rows: 40 };
  await layoutSettles(app);
  assert.deepEqual(calls(app.bridge, "term_open"), [{ cols: 132, rows: 40, tool: "codex" }]);
  assert.equal(w.focused, 0);
  await app.tick(50);
  assert.equal(w.focused, 1, "the widget takes the keyboard 50 ms after the start");
});

test("agent output is written as it comes; the end names the tool current at that moment", async (t) => {
  const { bridge, widget: w, $ } = await started(t);
  bridge.emit("term-data", "\x1b[2m[Zelvor] launching claude…\x1b[0m\r\n");
  bridge.emit("term-data", "prompt> ");
  assert.equal(w.output, "\x1b[2m[Zelvor] launching claude…\x1b[0m\r\nprompt> ");

  const picker = $("tool-picker");
  picker.value = "copilot";
  picker.dispatchEvent(new FakeEvent("change"));
  bridge.emit("term-exit", null);
  const ended =
    "\x1b[2m[Zelvor] switching to Copilot CLI…\x1b[0m\r\n\r\n\x1b[2m[Zelvor] Copilot CLI exited.\x1b[0m\r\n";
  assert.equal(w.output, ended);
  // A kill's own end and the end of the agent's output: the user is told once per session.
  bridge.emit("term-exit", null);
  assert.equal(w.output, ended);
});

test("a refused first start is written into the terminal", async (t) => {
  for (const error of ["codex not permitted by policy", "claude CLI not found"]) {
    await t.test(error, async (t) => {
      const { widget: w } = await started(t, {
        handlers: {
          term_open: () => {
            throw error;
          },
        },
      });
      assert.equal(w.output, `\r\n[Zelvor] ${error}\r\n`);
    });
  }
});

// The fake host of the page under test, to emit its events from a command's handler.
const host = () => globalThis.hostBridge;

// A host whose agents are not installed: each open says "launching" in the terminal, then
// fails with the tool's "CLI not found".
function missingAgent({ tool }) {
  host().emit("term-data", `\x1b[2m[Zelvor] launching ${tool}…\x1b[0m\r\n`);
  throw `${tool} CLI not found`;
}

test("every failed open says why in the terminal, once, and the status bar names the selected tool as not running", async (t) => {
  const launching = (tool) => `\x1b[2m[Zelvor] launching ${tool}…\x1b[0m\r\n`;
  const notFound = (tool) => `\r\n[Zelvor] ${tool} CLI not found\r\n`;
  const choose = ($, tool) => {
    $("tool-picker").value = tool;
    $("tool-picker").dispatchEvent(new FakeEvent("change"));
  };
  const cases = [
    // [name, what the user or the console does, the tool then, the terminal then]
    ["the first start", () => {}, "claude", launching("claude") + notFound("claude")],
    [
      "a switch to Codex",
      ({ $ }) => choose($, "codex"),
      "codex",
      launching("codex") + "\x1b[2m[Zelvor] switching to Codex…\x1b[0m\r\n" + notFound("codex"),
    ],
    [
      "a switch to Codex and back to Claude",
      ({ $ }) => {
        choose($, "codex");
        choose($, "claude");
      },
      "claude",
      launching("claude") + "\x1b[2m[Zelvor] switching to Claude…\x1b[0m\r\n" + notFound("claude"),
    ],
    [
      "a reconnect after a new sign-in",
      ({ $ }) => {
        $("agent-key-btn").click();
      },
      "claude",
      launching("claude") + notFound("claude"),
    ],
  ];
  for (const [name, act, tool, shown] of cases) {
    await t.test(name, async (t) => {
      const app = await started(t, { handlers: { term_open: missingAgent, set_agent_auth: null } });
      await flush();
      act(app);
      await flush();
      assert.equal(app.widget.output, shown);
      assert.equal(app.$("sb-tool").textContent, `${tool} · not running`);
      assert.equal(app.$("term-ended").hidden, false, "a restart is offered");
    });
  }

  await t.test("a policy that moves the tool", async (t) => {
    const policy = deferred();
    const app = await started(t, {
      identity: ENROLLED,
      handlers: { term_open: missingAgent, console_fetch: consoleOf({ policy: [() => policy.promise] }) },
    });
    assert.equal(app.$("sb-tool").textContent, "claude · not running");
    policy.resolve({ status: 200, body: { allowedTools: ["copilot"] } });
    await flush();
    assert.equal(app.widget.output, launching("copilot") + notFound("copilot"));
    assert.equal(app.$("sb-tool").textContent, "copilot · not running");
  });
});

test("a reason the host has written itself is not written again; an open that was superseded says nothing", async (t) => {
  const sandboxLine = "\x1b[31m[Zelvor] the sandbox cannot start: no namespaces\x1b[0m\r\n";
  const app = await started(t, {
    handlers: {
      term_open: () => {
        host().emit("term-data", sandboxLine);
        throw "the sandbox cannot start: no namespaces";
      },
      set_agent_auth: null,
    },
  });
  await flush();
  assert.equal(app.widget.output, sandboxLine, "the host said it at the first start; the page does not say it again");
  app.$("agent-key-btn").click();
  await flush();
  assert.equal(app.widget.output, sandboxLine, "nor at a reconnect");
  const { bridge } = app;

  // Two opens in a row: the first one's late refusal is not the terminal's any more.
  const first = deferred();
  const replies = [() => first.promise, () => null];
  bridge.handlers.term_open = () => replies.shift()();
  app.$("tool-picker").value = "codex";
  app.$("tool-picker").dispatchEvent(new FakeEvent("change"));
  app.$("tool-picker").value = "copilot";
  app.$("tool-picker").dispatchEvent(new FakeEvent("change"));
  first.reject("codex CLI not found");
  await flush();
  assert.equal(app.widget.output, "\x1b[2m[Zelvor] switching to Copilot CLI…\x1b[0m\r\n");
  assert.equal(app.$("sb-tool").textContent, "copilot · guarded");
});

test("keys go to the agent, typed text and pastes to the composer", async (t) => {
  const { bridge, widget: w, $, tick } = await started(t);
  const toAgent = [
    "\x1b[A",
    "\x1b[<0;10;5M",
    "\x03",
    "\r",
    "/",
    "?",
    "\x1b",
    "\x7f",
    "\t",
    "\x1bOP",
    "\x1b[15~",
    "\x1b[A\x1b[B",
  ];
  for (const key of toAgent) w.type(key);
  assert.deepEqual(
    calls(bridge, "term_input"),
    toAgent.map((data) => ({ data })),
  );
  assert.equal($("msg").value, "");

  // A longer input that holds a line break or tab, or is a bracketed paste, is text even when
  // every character of it is a control character.
  const toComposer = [
    "a",
    "ls\r",
    "one\ttwo",
    "\x1b[200~text\x1b[201~",
    "\x1b[200~\x1b[201~",
    "\r\n",
    "\x1b[A\r",
    "\x1b[Ax",
    "é",
  ];
  for (const text of toComposer) w.type(text);
  assert.equal(calls(bridge, "term_input").length, toAgent.length, "no text reached the agent");
  // A bracketed paste's marks are the agent's framing: the composer takes the text alone.
  assert.equal($("msg").value, "als\rone\ttwotext\r\n\x1b[A\r\x1b[Axé");
  assert.equal(globalThis.document.activeElement, $("msg"));

  // The composer shows it was nudged for 500 ms after the last input.
  assert.ok($("msg").classList.contains("nudge"));
  await tick(400);
  w.type("b");
  await tick(400);
  assert.ok($("msg").classList.contains("nudge"));
  await tick(100);
  assert.ok(!$("msg").classList.contains("nudge"));
});

test("before the start keys are dropped and size changes only refit", async (t) => {
  const app = await bootApp(t, { handlers: { term_open: null, term_input: null, term_resize: null } });
  const w = widget.current;
  w.type("\x03");
  observers[0].fire();
  await app.tick(130);
  assert.deepEqual(calls(app.bridge, "term_input"), []);
  assert.deepEqual(calls(app.bridge, "term_resize"), []);
  assert.ok(w.addons[0].fits >= 1);
});

test("the terminal follows its container 120 ms after the last size change", async (t) => {
  const { bridge, widget: w, tick } = await started(t);
  const fitAddon = w.addons[0];
  for (const cols of [90, 100, 110]) {
    fitAddon.proposed = { cols, rows: 30 };
    observers[0].fire();
    await tick(50);
  }
  assert.deepEqual(calls(bridge, "term_resize"), [], "still changing");
  await tick(70);
  assert.deepEqual(calls(bridge, "term_resize"), [{ cols: 110, rows: 30 }]);
});

test("the picker offers the allowed tools and moves a revoked choice to an allowed one", async (t) => {
  const policy = deferred();
  const {
    bridge,
    widget: w,
    $,
    localStorage,
  } = await started(t, {
    identity: ENROLLED,
    handlers: { console_fetch: consoleOf({ policy: [() => policy.promise] }) },
  });
  // No policy yet: all three tools, labelled, the bar shown.
  const options = () => $("tool-picker").children.map((o) => [o.value, o.textContent]);
  assert.deepEqual(options(), [
    ["claude", "Claude"],
    ["codex", "Codex"],
    ["copilot", "Copilot CLI"],
  ]);
  assert.equal($("term-bar").hidden, false);
  assert.equal($("tool-picker").value, "claude");

  policy.resolve({ status: 200, body: { allowedTools: ["codex"] } });
  await flush();
  assert.deepEqual(options(), [["codex", "Codex"]]);
  assert.equal($("term-bar").hidden, true);
  assert.equal(localStorage.getItem("tavelin.tool"), "codex");
  assert.deepEqual(calls(bridge, "term_open").at(-1), { cols: 80, rows: 24, tool: "codex" });
  assert.equal(w.resets, 1, "the running session was reopened");
});

test("an empty allowed list offers every tool; names are shown as text", async (t) => {
  const cases = [
    [[], ["Claude", "Codex", "Copilot CLI"]],
    [
      ["claude", "<b>gemini</b>"],
      ["Claude", "<b>gemini</b>"],
    ],
  ];
  for (const [allowedTools, labels] of cases) {
    await t.test(JSON.stringify(allowedTools), async (t) => {
      const { $ } = await started(t, {
        identity: ENROLLED,
        handlers: { console_fetch: consoleOf({ policy: { status: 200, body: { allowedTools } } }) },
      });
      assert.deepEqual(
        $("tool-picker").children.map((o) => o.textContent),
        labels,
      );
      assert.equal($("term-bar").querySelector("b"), null);
    });
  }
});

test("a tool switch stores the tool, clears the terminal and reopens it; the same tool does nothing", async (t) => {
  const { bridge, widget: w, $, localStorage } = await started(t);
  bridge.emit("term-data", "old output");
  const picker = $("tool-picker");
  picker.value = "claude";
  picker.dispatchEvent(new FakeEvent("change"));
  assert.equal(calls(bridge, "term_open").length, 1);

  picker.value = "codex";
  picker.dispatchEvent(new FakeEvent("change"));
  assert.equal(localStorage.getItem("tavelin.tool"), "codex");
  assert.equal(w.resets, 1);
  assert.deepEqual(calls(bridge, "term_open").at(-1), { cols: 80, rows: 24, tool: "codex" });
  bridge.emit("term-data", "new prompt");
  assert.equal(w.output, "\x1b[2m[Zelvor] switching to Codex…\x1b[0m\r\nnew prompt");
});

test("a saved agent credential reopens the running session, so the agent starts with it", async (t) => {
  const { bridge, widget: w, $ } = await started(t, { handlers: { set_agent_auth: null } });
  assert.equal(calls(bridge, "term_open").length, 1);
  $("agent-token").value = "sk-ant-oat01-new";
  $("agent-key-btn").click();
  await flush();
  assert.deepEqual(calls(bridge, "set_agent_auth"), [{ method: "oauth", token: "sk-ant-oat01-new" }]);
  assert.deepEqual(calls(bridge, "term_open"), [
    { cols: 80, rows: 24, tool: "claude" },
    { cols: 80, rows: 24, tool: "claude" },
  ]);
  assert.equal(w.resets, 1);
});

// An agent whose CLI is installed for some tools only: the others fail as a missing CLI does.
const installedOnly =
  (...tools) =>
  ({ tool }) => {
    if (!tools.includes(tool)) throw `${tool} CLI not found`;
    return null;
  };

test('after the agent ends, "Restart" and Enter in the terminal start it again; the status bar never calls it guarded meanwhile', async (t) => {
  const { bridge, widget: w, $ } = await started(t);
  await flush();
  assert.equal($("sb-tool").textContent, "claude · guarded");
  assert.equal($("term-ended").hidden, true);

  bridge.emit("term-exit", null);
  assert.equal($("sb-tool").textContent, "claude · not running");
  assert.equal($("term-ended").hidden, false);
  assert.equal($("term-ended-text").textContent, "Claude is not running.");
  $("term-restart").click();
  assert.equal($("sb-tool").textContent, "claude · starting…");
  assert.equal($("term-ended").hidden, true, "not offered again while it starts");
  await flush();
  assert.deepEqual(
    calls(bridge, "term_open").map((a) => a.tool),
    ["claude", "claude"],
  );
  assert.equal($("sb-tool").textContent, "claude · guarded");

  // Enter in the terminal restarts only while nothing runs; otherwise it is the agent's key.
  w.type("\r");
  assert.deepEqual(calls(bridge, "term_input"), [{ data: "\r" }]);
  bridge.emit("term-exit", null);
  w.type("\r");
  w.type("\r");
  await flush();
  assert.equal(calls(bridge, "term_open").length, 3, "one restart, however often Enter is pressed");
  assert.deepEqual(
    calls(bridge, "term_input"),
    [{ data: "\r" }, { data: "\r" }],
    "a key pressed while it starts is the agent's, as in any terminal",
  );
});

test("a restart starts a tool the console allows, as the first start does", async (t) => {
  const policy = deferred();
  const { bridge, $ } = await started(t, {
    identity: ENROLLED,
    handlers: {
      console_fetch: consoleOf({
        policy: [() => policy.promise, { status: 200, body: { allowedTools: ["copilot"] } }],
      }),
    },
  });
  await flush();
  bridge.emit("term-exit", null);
  // The first answer arrives while nothing runs: the tool moves and starts at once.
  policy.resolve({ status: 200, body: { allowedTools: ["codex"] } });
  await flush();
  assert.deepEqual(
    calls(bridge, "term_open").map((a) => a.tool),
    ["claude", "codex"],
  );
  bridge.emit("term-exit", null);
  $("term-restart").click();
  await flush();
  assert.deepEqual(
    calls(bridge, "term_open").map((a) => a.tool),
    ["claude", "codex", "codex"],
  );
});

test("a switch to an agent that cannot start leaves the running one named, stored and sent to", async (t) => {
  const { bridge, widget: w, $, localStorage } = await started(t, { handlers: { term_open: installedOnly("claude") } });
  await flush();
  $("tool-picker").value = "codex";
  $("tool-picker").dispatchEvent(new FakeEvent("change"));
  assert.equal($("sb-tool").textContent, "codex · starting…");
  await flush();
  assert.equal(
    w.output,
    "\x1b[2m[Zelvor] switching to Codex…\x1b[0m\r\n\r\n[Zelvor] codex CLI not found\r\n\x1b[2m[Zelvor] Claude is still running.\x1b[0m\r\n",
  );
  assert.deepEqual(
    [$("tool-picker").value, $("sb-tool").textContent, localStorage.getItem("tavelin.tool")],
    ["claude", "claude · guarded", "claude"],
  );
  assert.equal($("term-ended").hidden, true);
  // The cleared screen is drawn again: a size change makes the agent repaint.
  assert.deepEqual(calls(bridge, "term_resize"), [
    { cols: 80, rows: 23 },
    { cols: 80, rows: 24 },
  ]);

  $("msg").value = "still there?";
  $("send").click();
  await flush();
  assert.deepEqual(calls(bridge, "term_input"), [{ data: "still there?\r" }]);
  // Its end names it.
  bridge.emit("term-exit", null);
  assert.ok(w.output.endsWith("\x1b[2m[Zelvor] Claude exited.\x1b[0m\r\n"));
  assert.equal($("sb-tool").textContent, "claude · not running");
});

test("a console that revokes the running agent, whose replacement cannot start, has it ended", async (t) => {
  const policy = deferred();
  const { bridge, $ } = await started(t, {
    identity: ENROLLED,
    handlers: {
      term_open: installedOnly("claude"),
      term_kill: true,
      console_fetch: consoleOf({ policy: [() => policy.promise] }),
    },
  });
  await flush();
  policy.resolve({ status: 200, body: { allowedTools: ["codex"] } });
  await flush();
  assert.equal(calls(bridge, "term_kill").length, 1, "the revoked agent does not run on unseen");
  assert.equal($("sb-tool").textContent, "codex · not running");
  assert.equal($("tool-picker").value, "codex");
});

test("a prompt is not sent while the agent starts; a start clears the line that said none runs", async (t) => {
  const open = deferred();
  const opens = [
    () => {
      throw "claude CLI not found";
    },
    () => open.promise,
  ];
  const { bridge, $ } = await started(t, { handlers: { term_open: () => opens.shift()() } });
  await flush();
  const send = async (text) => {
    $("msg").value = text;
    $("send").click();
    await flush();
  };
  await send("hello");
  assert.equal($("review-area").textContent, "Not sent — no agent is running. The text stays in the composer.");
  $("term-restart").click();
  await send("hello");
  assert.equal($("review-area").textContent, "Not sent — the agent is starting. The text stays in the composer.");
  open.resolve(null);
  await flush();
  assert.equal($("review-area").children.length, 0, "the agent runs: the line is gone");
  assert.equal($("msg").value, "hello", "the composer still holds the text");
  await send("hello");
  assert.deepEqual(calls(bridge, "term_input"), [{ data: "hello\r" }]);
});

test("a sent prompt brings the terminal to its newest output", async (t) => {
  const { widget: w, $ } = await started(t);
  await flush();
  $("msg").value = "what changed?";
  $("send").click();
  await flush();
  assert.equal(w.scrolledToBottom, 1);
});

test("Escape closes the detections drawer, and the About dialog above it first", async (t) => {
  const { $ } = await started(t);
  const escape = () => {
    const event = new FakeEvent("keydown", { key: "Escape" });
    $("msg").dispatchEvent(event);
    return event;
  };
  $("det-btn").click();
  assert.equal($("det-drawer").hidden, false);
  assert.equal(escape().defaultPrevented, true);
  assert.deepEqual([$("det-drawer").hidden, $("det-backdrop").hidden], [true, true]);

  $("det-btn").click();
  $("about-btn").click();
  await flush();
  assert.equal($("about-dialog").hidden, false);
  escape();
  assert.deepEqual([$("about-dialog").hidden, $("det-drawer").hidden], [true, false]);
  escape();
  assert.equal($("det-drawer").hidden, true);
});
