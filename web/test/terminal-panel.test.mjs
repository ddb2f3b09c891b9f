// The terminal panel, booted from the real index.html with a fake host, a fake terminal
// widget and a fake clock: when the session starts, what goes to the agent and what to the
// composer, size changes, the agent picker and tool switches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootApp, consoleOf, deferred, flush } from './support/boot-app.mjs';
import { ENROLLED } from './support/page-env.mjs';
import { FakeEvent } from './support/fake-dom.mjs';
import { observers, widget } from './support/fake-terminal.mjs';

// Fonts are ready at once in the small DOM; two animation frames follow, the second asked
// for when the first has come, so the clock moves in frame-sized steps.
async function layoutSettles(app) {
  for (let i = 0; i < 3; i++) await app.tick(20);
}

const calls = (bridge, command) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

async function started(t, options = {}) {
  const app = await bootApp(t, { ...options, handlers: { term_open: null, term_input: null, term_resize: null, ...options.handlers } });
  await layoutSettles(app);
  return { ...app, widget: widget.current };
}

test('the session starts once fonts and layout are ready, with the widget size and the stored tool', async (t) => {
  const app = await bootApp(t, { storage: { 'tavelin.tool': 'codex' }, handlers: { term_open: null } });
  const w = widget.current;
  assert.deepEqual(w.options, {
    convertEol: false,
    cursorBlink: true,
    scrollback: 10000,
    fontFamily: 'ui-monospace, Menlo, monospace',
    fontSize: 12,
    theme: { background: '#0e1116', foreground: '#e6edf3', cursor: '#4c8dff' },
  });
  assert.equal(w.container, app.$('term'));
  assert.deepEqual(calls(app.bridge, 'term_open'), [], 'not before the layout has settled');

  w.addons[0].proposed = { cols: 132, rows: 40 };
  await layoutSettles(app);
  assert.deepEqual(calls(app.bridge, 'term_open'), [{ cols: 132, rows: 40, tool: 'codex' }]);
  assert.equal(w.focused, 0);
  await app.tick(50);
  assert.equal(w.focused, 1, 'the widget takes the keyboard 50 ms after the start');
});

test('agent output is written as it comes; the end names the tool current at that moment', async (t) => {
  const { bridge, widget: w, $ } = await started(t);
  bridge.emit('term-data', '\x1b[2m[Zelvor] launching claude…\x1b[0m\r\n');
  bridge.emit('term-data', 'prompt> ');
  assert.equal(w.output, '\x1b[2m[Zelvor] launching claude…\x1b[0m\r\nprompt> ');

  const picker = $('tool-picker');
  picker.value = 'copilot';
  picker.dispatchEvent(new FakeEvent('change'));
  bridge.emit('term-exit', null);
  const ended = '\x1b[2m[Zelvor] switching to Copilot CLI…\x1b[0m\r\n\r\n\x1b[2m[Zelvor] Copilot CLI exited.\x1b[0m\r\n';
  assert.equal(w.output, ended);
  // A kill's own end and the end of the agent's output: the user is told once per session.
  bridge.emit('term-exit', null);
  assert.equal(w.output, ended);
});

test('a refused first start is written into the terminal', async (t) => {
  for (const error of ['codex not permitted by policy', 'claude CLI not found']) {
    await t.test(error, async (t) => {
      const { widget: w } = await started(t, { handlers: { term_open: () => { throw error; } } });
      assert.equal(w.output, `\r\n[Zelvor] ${error}\r\n`);
    });
  }
});

// The fake host of the page under test, to emit its events from a command's handler.
const host = () => globalThis.hostBridge;

// A host whose agents are not installed: each open says "launching" in the terminal, then
// fails with the tool's "CLI not found".
function missingAgent({ tool }) {
  host().emit('term-data', `\x1b[2m[Zelvor] launching ${tool}…\x1b[0m\r\n`);
  throw `${tool} CLI not found`;
}

test('every failed open says why in the terminal, once, and the status bar names the selected tool', async (t) => {
  const launching = (tool) => `\x1b[2m[Zelvor] launching ${tool}…\x1b[0m\r\n`;
  const notFound = (tool) => `\r\n[Zelvor] ${tool} CLI not found\r\n`;
  const choose = ($, tool) => {
    $('tool-picker').value = tool;
    $('tool-picker').dispatchEvent(new FakeEvent('change'));
  };
  const cases = [
    // [name, what the user or the console does, the tool then, the terminal then]
    ['the first start', () => {}, 'claude', launching('claude') + notFound('claude')],
    ['a switch to Codex', ({ $ }) => choose($, 'codex'), 'codex',
      launching('codex') + '\x1b[2m[Zelvor] switching to Codex…\x1b[0m\r\n' + notFound('codex')],
    ['a switch to Codex and back to Claude', ({ $ }) => { choose($, 'codex'); choose($, 'claude'); }, 'claude',
      launching('claude') + '\x1b[2m[Zelvor] switching to Claude…\x1b[0m\r\n' + notFound('claude')],
    ['a reconnect after a new sign-in', ({ $ }) => { $('agent-key-btn').click(); }, 'claude', launching('claude') + notFound('claude')],
  ];
  for (const [name, act, tool, shown] of cases) {
    await t.test(name, async (t) => {
      const app = await started(t, { handlers: { term_open: missingAgent, set_agent_auth: null } });
      await flush();
      act(app);
      await flush();
      assert.equal(app.widget.output, shown);
      assert.equal(app.$('sb-tool').textContent, `${tool} · guarded`);
    });
  }

  await t.test('a policy that moves the tool', async (t) => {
    const policy = deferred();
    const app = await started(t, {
      identity: ENROLLED,
      handlers: { term_open: missingAgent, console_fetch: consoleOf({ policy: [() => policy.promise] }) },
    });
    assert.equal(app.$('sb-tool').textContent, 'claude · guarded');
    policy.resolve({ status: 200, body: { allowedTools: ['copilot'] } });
    await flush();
    assert.equal(app.widget.output, launching('copilot') + notFound('copilot'));
    assert.equal(app.$('sb-tool').textContent, 'copilot · guarded');
  });
});

test('a reason the host has written itself is not written again; an open that was superseded says nothing', async (t) => {
  const sandboxLine = '\x1b[31m[Zelvor] the sandbox cannot start: no namespaces\x1b[0m\r\n';
  const app = await started(t, {
    handlers: {
      term_open: () => {
        host().emit('term-data', sandboxLine);
        throw 'the sandbox cannot start: no namespaces';
      },
      set_agent_auth: null,
    },
  });
  await flush();
  assert.equal(app.widget.output, sandboxLine, 'the host said it at the first start; the page does not say it again');
  app.$('agent-key-btn').click();
  await flush();
  assert.equal(app.widget.output, sandboxLine, 'nor at a reconnect');
  const { bridge } = app;

  // Two opens in a row: the first one's late refusal is not the terminal's any more.
  const first = deferred();
  const replies = [() => first.promise, () => null];
  bridge.handlers.term_open = () => replies.shift()();
  app.$('tool-picker').value = 'codex';
  app.$('tool-picker').dispatchEvent(new FakeEvent('change'));
  app.$('tool-picker').value = 'copilot';
  app.$('tool-picker').dispatchEvent(new FakeEvent('change'));
  first.reject('codex CLI not found');
  await flush();
  assert.equal(app.widget.output, '\x1b[2m[Zelvor] switching to Copilot CLI…\x1b[0m\r\n');
  assert.equal(app.$('sb-tool').textContent, 'copilot · guarded');
});

test('keys go to the agent, typed text and pastes to the composer', async (t) => {
  const { bridge, widget: w, $, tick } = await started(t);
  const toAgent = ['\x1b[A', '\x1b[<0;10;5M', '\x03', '\r', '/', '?', '\x1b', '\x7f', '\t', '\x1bOP', '\x1b[15~', '\x1b[A\x1b[B'];
  for (const key of toAgent) w.type(key);
  assert.deepEqual(calls(bridge, 'term_input'), toAgent.map((data) => ({ data })));
  assert.equal($('msg').value, '');

  // A longer input that holds a line break or tab, or is a bracketed paste, is text even when
  // every character of it is a control character.
  const toComposer = ['a', 'ls\r', 'one\ttwo', '\x1b[200~text\x1b[201~', '\x1b[200~\x1b[201~', '\r\n', '\x1b[A\r', '\x1b[Ax', 'é'];
  for (const text of toComposer) w.type(text);
  assert.equal(calls(bridge, 'term_input').length, toAgent.length, 'no text reached the agent');
  assert.equal($('msg').value, toComposer.join(''));
  assert.equal(globalThis.document.activeElement, $('msg'));

  // The composer shows it was nudged for 500 ms after the last input.
  assert.ok($('msg').classList.contains('nudge'));
  await tick(400);
  w.type('b');
  await tick(400);
  assert.ok($('msg').classList.contains('nudge'));
  await tick(100);
  assert.ok(!$('msg').classList.contains('nudge'));
});

test('before the start keys are dropped and size changes only refit', async (t) => {
  const app = await bootApp(t, { handlers: { term_open: null, term_input: null, term_resize: null } });
  const w = widget.current;
  w.type('\x03');
  observers[0].fire();
  await app.tick(130);
  assert.deepEqual(calls(app.bridge, 'term_input'), []);
  assert.deepEqual(calls(app.bridge, 'term_resize'), []);
  assert.ok(w.addons[0].fits >= 1);
});

test('the terminal follows its container 120 ms after the last size change', async (t) => {
  const { bridge, widget: w, tick } = await started(t);
  const fitAddon = w.addons[0];
  for (const cols of [90, 100, 110]) {
    fitAddon.proposed = { cols, rows: 30 };
    observers[0].fire();
    await tick(50);
  }
  assert.deepEqual(calls(bridge, 'term_resize'), [], 'still changing');
  await tick(70);
  assert.deepEqual(calls(bridge, 'term_resize'), [{ cols: 110, rows: 30 }]);
});

test('the picker offers the allowed tools and moves a revoked choice to an allowed one', async (t) => {
  const policy = deferred();
  const { bridge, widget: w, $, localStorage } = await started(t, {
    identity: ENROLLED,
    handlers: { console_fetch: consoleOf({ policy: [() => policy.promise] }) },
  });
  // No policy yet: all three tools, labelled, the bar shown.
  const options = () => $('tool-picker').children.map((o) => [o.value, o.textContent]);
  assert.deepEqual(options(), [['claude', 'Claude'], ['codex', 'Codex'], ['copilot', 'Copilot CLI']]);
  assert.equal($('term-bar').hidden, false);
  assert.equal($('tool-picker').value, 'claude');

  policy.resolve({ status: 200, body: { allowedTools: ['codex'] } });
  await flush();
  assert.deepEqual(options(), [['codex', 'Codex']]);
  assert.equal($('term-bar').hidden, true);
  assert.equal(localStorage.getItem('tavelin.tool'), 'codex');
  assert.deepEqual(calls(bridge, 'term_open').at(-1), { cols: 80, rows: 24, tool: 'codex' });
  assert.equal(w.resets, 1, 'the running session was reopened');
});

test('an empty allowed list offers every tool; names are shown as text', async (t) => {
  const cases = [
    [[], ['Claude', 'Codex', 'Copilot CLI']],
    [['claude', '<b>gemini</b>'], ['Claude', '<b>gemini</b>']],
  ];
  for (const [allowedTools, labels] of cases) {
    await t.test(JSON.stringify(allowedTools), async (t) => {
      const { $ } = await started(t, {
        identity: ENROLLED,
        handlers: { console_fetch: consoleOf({ policy: { status: 200, body: { allowedTools } } }) },
      });
      assert.deepEqual($('tool-picker').children.map((o) => o.textContent), labels);
      assert.equal($('term-bar').querySelector('b'), null);
    });
  }
});

test('a tool switch stores the tool, clears the terminal and reopens it; the same tool does nothing', async (t) => {
  const { bridge, widget: w, $, localStorage } = await started(t);
  bridge.emit('term-data', 'old output');
  const picker = $('tool-picker');
  picker.value = 'claude';
  picker.dispatchEvent(new FakeEvent('change'));
  assert.equal(calls(bridge, 'term_open').length, 1);

  picker.value = 'codex';
  picker.dispatchEvent(new FakeEvent('change'));
  assert.equal(localStorage.getItem('tavelin.tool'), 'codex');
  assert.equal(w.resets, 1);
  assert.deepEqual(calls(bridge, 'term_open').at(-1), { cols: 80, rows: 24, tool: 'codex' });
  bridge.emit('term-data', 'new prompt');
  assert.equal(w.output, '\x1b[2m[Zelvor] switching to Codex…\x1b[0m\r\nnew prompt');
});

test('a saved agent credential reopens the running session, so the agent starts with it', async (t) => {
  const { bridge, widget: w, $ } = await started(t, { handlers: { set_agent_auth: null } });
  assert.equal(calls(bridge, 'term_open').length, 1);
  $('agent-token').value = 'sk-ant-oat01-new';
  $('agent-key-btn').click();
  await flush();
  assert.deepEqual(calls(bridge, 'set_agent_auth'), [{ method: 'oauth', token: 'sk-ant-oat01-new' }]);
  assert.deepEqual(calls(bridge, 'term_open'), [
    { cols: 80, rows: 24, tool: 'claude' },
    { cols: 80, rows: 24, tool: 'claude' },
  ]);
  assert.equal(w.resets, 1);
});
