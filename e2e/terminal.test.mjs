// The agent terminal as a user meets it: the real window opens the agent's terminal, a fake
// agent (a small script named by the tool override variable) prints a prompt, and what the
// user types in the terminal reaches it: keys directly, text through the guarded composer.
import assert from 'node:assert/strict';
import { readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { eventually, terminalRows, terminalText, waitForTerminal } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

// The fake agent reports its terminal's size, then echoes every line it reads, with control
// characters made visible (an arrow key arrives as "^[[A"); Enter alone asks it for its size again.
const FAKE_AGENT = `#!/bin/sh
printf 'size:%s\\n' "$(stty size)"
printf 'pid:%s\\n' "$$"
printf 'args:[%s]\\n' "$*"
printf 'fake-agent ready> '
while IFS= read -r line; do
  if [ -z "$line" ]; then printf 'now:%s\\n> ' "$(stty size)"; continue; fi
  printf 'got:%s\\n> ' "$(printf '%s' "$line" | od -An -c | tr -s ' ' | tr -d '\\n')"
done
`;

// The first agent's process id, as it printed it at its start: later tests scroll that line out of
// the widget's view.
let firstAgentPid;

const { app } = windowSession({ agent: FAKE_AGENT });

const screenRows = () => terminalRows(app);
const screenText = () => terminalText(app);
const waitForScreen = (pattern, timeoutMs) => waitForTerminal(app, pattern, { timeoutMs });

// Asks the fake agent for its terminal size (Enter alone) and reads its latest answer.
async function agentSize() {
  const asked = (await screenText()).match(/now:/g)?.length ?? 0;
  await typeIntoTerminal('\uE007');
  await eventually(
    async () => ((await screenText()).match(/now:/g)?.length ?? 0) !== asked,
    'the agent to report its size',
  );
  const [, rows, cols] = [...(await screenText()).matchAll(/now:(\d+) (\d+)/g)].at(-1);
  return [Number(rows), Number(cols)];
}

// Types into the terminal widget's keyboard input, as a user would.
async function typeIntoTerminal(text) {
  const element = await app.session.command('POST', '/element', {
    using: 'css selector',
    value: '#term .xterm-helper-textarea',
  });
  await app.session.command('POST', `/element/${Object.values(element)[0]}/value`, { text });
}

test('the page opens the terminal with the widget size and the fake agent prints its prompt', async () => {
  // The whole start, painted: a late change of the window's layout repaints the widget, and a
  // snapshot taken meanwhile can hold only the cursor's row.
  const text = await waitForScreen(/launching claude…[\s\S]*size:\d+ \d+[\s\S]*fake-agent ready>/);
  firstAgentPid = Number(text.match(/pid:(\d+)/)[1]);
  // The agent's terminal as it is now: the panel may still be filling in (the device section
  // arrives late and takes rows from the terminal), and each change reaches the agent as a new
  // size, so the agent is asked until its size settles on the widget's.
  let rows;
  let cols;
  let shown;
  await eventually(async () => {
    [rows, cols] = await agentSize();
    shown = (await screenRows()).length;
    return rows === shown;
  }, 'the agent to see the widget size').catch(() => {});
  assert.equal(rows, shown, 'the terminal has as many rows as the widget shows');
  // The widget fills the panel: its columns are those that fit the panel's width.
  const fits = await app.execute(`
    const screen = document.querySelector('#term .xterm-screen').getBoundingClientRect().width;
    const panel = document.getElementById('term').getBoundingClientRect().width;
    return [screen, panel];`);
  assert.ok(Number(cols) >= 40, `a usable width: ${cols} columns`);
  assert.ok(fits[0] <= fits[1] && fits[0] > fits[1] * 0.8, `the widget fills its panel: ${fits}`);
  assert.match(text, /args:\[\]/, 'the first session starts without --continue');
});

test('keys reach the agent directly and typed text reaches it through the composer', async () => {
  await waitForScreen(/fake-agent ready>/);
  // An arrow key and Enter go straight to the agent.
  await typeIntoTerminal('\uE013\uE007');
  await waitForScreen(/got: 033 \[ A/);

  // Printable text moves to the composer instead, and is sent from there after its review.
  await typeIntoTerminal('hello agent');
  assert.equal(await app.execute(`return document.getElementById('msg').value;`), 'hello agent');
  assert.doesNotMatch(await screenText(), /got: h e l l o/);
  const composer = await app.session.command('POST', '/element', { using: 'css selector', value: '#msg' });
  await app.session.command('POST', `/element/${Object.values(composer)[0]}/value`, { text: '\uE007' });
  await waitForScreen(/got: h e l l o\s+a g e n t/);
  await app.screenshot('terminal-window');
});

// Whether a process has ended (gone, or a zombie not yet reaped).
async function ended(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    return /^\d+ \(.*\) [ZX]/.test(stat);
  } catch {
    return true;
  }
}

test('a page reload starts a new session and ends the earlier agent', async () => {
  const before = firstAgentPid;
  // A mark that only the page before the reload carries.
  await app.execute('window.zelvorBeforeReload = true; location.reload();');
  await app.waitFor(
    '!window.zelvorBeforeReload && typeof hostBridge === "object" && document.readyState === "complete"',
  );
  // The new agent's whole start, painted: a snapshot taken while the widget repaints can hold
  // only the prompt's row.
  const text = await waitForScreen(/pid:\d+[\s\S]*args:\[[^\]]*\][\s\S]*fake-agent ready>/);
  const after = Number(text.match(/pid:(\d+)/)[1]);
  assert.notEqual(after, before);
  assert.match(text, /args:\[--continue\]/, 'a later session continues the earlier one');
  assert.ok(await ended(before), 'the earlier agent does not run on unseen');
  assert.ok(!(await ended(after)));
});

test('the session is recorded, and a kill verdict file ends it with the red line', async () => {
  const config = JSON.parse(await readFile(join(app.home, '.zelvor', 'config.json'), 'utf8'));
  assert.equal(config.hadSession, true);
  const verdict = join(app.home, '.zelvor', 'kill-session');
  await writeFile(verdict, JSON.stringify({ ts: Date.now() }));
  await waitForScreen(/session terminated by policy \(kill verdict\) — nothing further was run\./);
  await waitForScreen(/Claude exited\./);
  await assert.rejects(stat(verdict), 'the verdict file is deleted');
  assert.deepEqual(await app.invoke('term_kill', {}), { ok: true, value: false }, 'nothing left to kill');
  const exits = (await screenText()).match(/Claude exited\./g);
  assert.equal(exits.length, 1, 'the end is said once, though the kill and the output both end the session');
  await app.screenshot('terminal-killed');
});
