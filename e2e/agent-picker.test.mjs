// The agent picker and the terminal's paste as a new user meets them on a machine where no agent
// CLI is installed: every start that fails says why in the terminal, once, whether it was the
// first start or a switch in the picker, the status bar names the agent that is selected as not
// running and the terminal panel offers to start it again, and a paste into the terminal reaches
// the composer once. (A reconnect after saving the sign-in needs
// a credential store, which the test display has not; the page's tests hold it to the same.)
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';

import { click, copyText, element, pressKeys } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

// Where the host looks for each agent besides the test's own HOME and PATH: a machine that has
// one installed there cannot show that agent missing.
const TOOLS = ['claude', 'codex', 'copilot'];
const installed = TOOLS.filter((tool) =>
  ['/usr/local/bin', '/opt/homebrew/bin'].some((dir) => existsSync(`${dir}/${tool}`)),
);
const LABELS = { claude: 'Claude', codex: 'Codex', copilot: 'Copilot CLI' };

// A PATH of system programs only, which holds no agent CLI.
const { display, app } = windowSession({ env: { PATH: '/usr/bin:/bin' } });

// What the terminal shows, one text per row, without the empty rows.
const screenRows = async () =>
  (await app.execute(`return [...document.querySelectorAll('#term .xterm-rows > div')].map((r) => r.textContent);`))
    .map((row) => row.trimEnd())
    .filter(Boolean);

async function waitForRows(predicate, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const rows = await screenRows();
    if (predicate(rows)) return rows;
    if (Date.now() > deadline) throw new Error(`the terminal never showed ${what}; it shows:\n${rows.join('\n')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const statusTool = () => app.execute(`return document.getElementById('sb-tool').textContent;`);

// Chooses an agent in the picker as a user does: the option of the select is clicked.
async function choose(tool) {
  await click(app, `#tool-picker option[value="${tool}"]`);
}

// The terminal after a start of `tool` that failed: the host's "launching" line and the
// reason, "<tool> CLI not found", exactly once.
async function failedStart(tool, firstRow) {
  const reason = `[Zelvor] ${tool} CLI not found`;
  const rows = await waitForRows((r) => r.includes(reason), `"${reason}"`);
  // The reason is the last thing said: nothing follows it, however long one waits for more.
  await new Promise((r) => setTimeout(r, 500));
  const settled = await screenRows();
  assert.deepEqual(settled, rows, 'nothing more arrives after the reason');
  const expected = [...(firstRow ? [firstRow] : []), `[Zelvor] launching ${tool}…`, reason];
  assert.deepEqual(
    settled.filter((row) => row !== `[Zelvor] switching to ${LABELS[tool]}…`),
    expected,
  );
  assert.equal(await statusTool(), `${tool} · not running`);
  assert.equal(
    await app.execute(`return document.getElementById('term-ended').hidden;`),
    false,
    'a restart is offered',
  );
}

test(
  'every failed start of a missing agent says why in the terminal, and the status bar names the agent as not running',
  { skip: installed.length > 0 && `installed here: ${installed}` },
  async () => {
    await failedStart('claude');
    await app.screenshot('agent-picker-first-start');

    // The picker: each switch clears the terminal and reopens it with the agent chosen.
    for (const tool of ['codex', 'copilot', 'claude']) {
      await choose(tool);
      await failedStart(tool);
      const rows = await screenRows();
      assert.equal(rows[0], `[Zelvor] switching to ${LABELS[tool]}…`, 'the switch is said first');
      if (tool === 'codex') await app.screenshot('agent-picker-codex-missing');
    }
  },
);

test('Ctrl+Shift+V and Shift+Insert in the terminal paste the clipboard into the composer once', async () => {
  await app.waitFor(`document.querySelector('#term .xterm-helper-textarea')`);
  for (const keys of ['ctrl+shift+v', 'shift+Insert']) {
    const text = `pasted with ${keys}`;
    await copyText(display.display, text);
    await app.execute(`document.getElementById('msg').value = '';`);
    await click(app, '#term');
    await app.waitFor(`document.activeElement === document.querySelector('#term .xterm-helper-textarea')`);
    await pressKeys(app, keys);
    await app.waitFor(`document.getElementById('msg').value !== ''`);
    assert.equal(await app.execute(`return document.getElementById('msg').value;`), text, keys);
    assert.equal(await app.execute(`return document.activeElement.id;`), 'msg', 'the composer has the focus');
  }
  // The composer's own paste is the web view's: once too.
  await copyText(display.display, 'into the composer');
  await app.execute(`document.getElementById('msg').value = '';`);
  await app.session.command('POST', `/element/${await element(app, '#msg')}/click`, {});
  await pressKeys(app, 'ctrl+v');
  await app.waitFor(`document.getElementById('msg').value !== ''`);
  assert.equal(await app.execute(`return document.getElementById('msg').value;`), 'into the composer');
});
