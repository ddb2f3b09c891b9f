// What a user does with the agent's terminal besides typing, in the real window with a fake
// agent and no other agent installed: a switch to an agent that is not installed leaves the
// running one named and reached; a prompt sent while the terminal is scrolled back brings its
// answer into view; Ctrl+Shift+C and the terminal's own right-click menu copy its selection to
// the X clipboard, and the menu's Paste brings the clipboard to the composer; Escape closes the
// detections drawer and the About dialog, which have the keyboard while they are open; a terminal
// made shorter shows its rows when the keyboard comes to it; a hyperlink the agent prints shows
// as its text, and a click on it opens no dialog and no browser.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  agentInput as agentLog,
  click,
  copyText,
  eventually,
  loggingAgent,
  pasteText,
  pressKeys,
  terminalRows,
  type,
  waitForTerminal,
} from './lib/harness.mjs';
import { clickAt, clickTarget, dragAcross, hitTargets, screenshotDrawn } from './lib/window.mjs';
import { windowSession } from './lib/window-session.mjs';

// The bytes of the terminal's answers to the colour and setting questions of "colours": two
// colours of 25 bytes ("ESC ] 11 ; rgb:rrrr/gggg/bbbb ST") and one setting of 9 ("ESC P 1 $ r 0 m ST").
const ANSWER_BYTES = 59;
// Stands in for the agent CLI: no echo, one log line per line it reads, an answer to each, 300
// lines of history when asked for "many", and for "colours" the questions an agent asks of its
// terminal when it starts (its background and foreground colours, the current text style), whose
// answers it keeps in $HOME/answers.log.
const FAKE_AGENT = loggingAgent({
  reply: `case "$line" in
    many) i=1; while [ $i -le 300 ]; do printf 'history line %s\\r\\n' $i; i=$((i+1)); done ;;
    colours) /bin/stty raw -echo
      printf '\\033]11;?\\033\\\\\\033]10;?\\007\\033P$qm\\033\\\\'
      /usr/bin/timeout --foreground 5 /bin/dd bs=1 count=${ANSWER_BYTES} of="$HOME/answers.log" 2>/dev/null
      /bin/stty sane -echo; printf 'asked\\r\\n' ;;
    paste-marks) printf '\\033[?2004hmarks on\\r\\n' ;;
    link) printf 'see \\033]8;;https://docs.example.test/guide\\033\\\\THE-GUIDE\\033]8;;\\033\\\\ here\\r\\n' ;;
    *) printf 'answer: %s\\r\\n' "$line" ;;
  esac`,
});
// A machine that has codex where the host looks besides the test's HOME and PATH cannot show it
// missing.
const codexInstalled = ['/usr/local/bin', '/opt/homebrew/bin'].some((dir) => existsSync(`${dir}/codex`));

// Stands in for the user's web browser: xdg-open hands a web address to $BROWSER where no desktop
// names one, and this one notes the address in the HOME.
const BROWSER = `#!/bin/sh
printf '%s\\n' "$1" >> "$HOME/browser.log"
`;

// A PATH of system programs only, which holds no agent CLI.
const { display, app } = windowSession({
  agent: FAKE_AGENT,
  env: { PATH: '/usr/bin:/bin' },
  ready: 'fake agent ready',
  closeEnrolmentPanel: true,
  prepare: async ({ home }) => {
    await writeFile(join(home, 'browser'), BROWSER, { mode: 0o755 });
    return { env: { BROWSER: join(home, 'browser') } };
  },
});

const agentInput = () => agentLog(app);
const statusTool = () => app.execute(`return document.getElementById('sb-tool').textContent;`);

// Sends a prompt from the composer as a user does: typed, then Enter.
async function send(text) {
  await app.execute(`document.getElementById('msg').value = '';`);
  await type(app, '#msg', `${text}\uE007`);
  await eventually(async () => (await agentInput()).split('\n').includes(text), `"${text}" at the agent`);
}

// The viewport box of a text that the terminal shows, as it is drawn.
function textBox(text) {
  return app.execute(
    `const text = arguments[0];
     for (const row of document.querySelectorAll('#term .xterm-rows > div')) {
       const at = row.textContent.indexOf(text);
       if (at < 0) continue;
       const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
       const range = document.createRange();
       let seen = 0;
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const end = seen + node.data.length;
         if (seen <= at && at < end) range.setStart(node, at - seen);
         if (seen < at + text.length && at + text.length <= end) range.setEnd(node, at + text.length - seen);
         seen = end;
       }
       const r = range.getBoundingClientRect();
       return [r.left, r.top, r.right, r.bottom];
     }
     return null;`,
    [text],
  );
}

// Selects a text the terminal shows by dragging the mouse across it, from its first cell to
// past its end (the widget drops the empty cells there).
async function select(text) {
  const [left, top, right, bottom] = await textBox(text);
  const y = (top + bottom) / 2;
  await dragAcross(app, [left + 1, y], [right + 20, y]);
}

test(
  'a switch to an agent that is not installed leaves the running one named, and what the user types reaches it',
  { skip: codexInstalled && 'codex is installed here' },
  async () => {
    await click(app, '#tool-picker option[value="codex"]');
    const rows = await waitForTerminal(app, (r) => r.includes('[Zelvor] Claude is still running.'), {
      what: 'the earlier agent named again',
    });
    assert.ok(rows.includes('[Zelvor] codex CLI not found'), rows.join('\n'));
    await screenshotDrawn(app, 'terminal-failed-switch');
    assert.equal(await app.execute(`return document.getElementById('tool-picker').value;`), 'claude');
    assert.equal(await statusTool(), 'claude · guarded');
    assert.equal(
      await app.execute(`return document.getElementById('term-ended').hidden;`),
      true,
      'no restart is offered while it runs',
    );

    // Typed in the terminal, the text goes to the composer; Enter there sends it to the agent.
    const textarea = await app.session.command('POST', '/element', {
      using: 'css selector',
      value: '#term .xterm-helper-textarea',
    });
    await app.session.command('POST', `/element/${Object.values(textarea)[0]}/value`, { text: 'still here' });
    assert.equal(await app.execute(`return document.getElementById('msg').value;`), 'still here');
    await type(app, '#msg', '\uE007');
    await eventually(
      async () => (await agentInput()).split('\n').includes('still here'),
      'the text at the earlier agent',
    );
    await waitForTerminal(app, (r) => r.includes('answer: still here'), { what: 'its answer' });
    assert.deepEqual(
      await app.execute(`return document.getElementById('review-area').textContent;`),
      '',
      'nothing says it was not sent',
    );
  },
);

test("the terminal's answers to the agent's questions reach the agent, not the composer", async () => {
  await send('colours');
  await waitForTerminal(app, (rows) => rows.includes('asked'), { what: 'the agent done asking' });
  const answers = await readFile(join(app.home, 'answers.log'), 'latin1');
  assert.match(
    answers,
    /^\x1b\]11;rgb:[0-9a-f]{4}\/[0-9a-f]{4}\/[0-9a-f]{4}\x1b\\\x1b\]10;rgb:[0-9a-f/]{14}\x1b\\\x1bP1\$r0?m\x1b\\$/,
    JSON.stringify(answers),
  );
  assert.equal(await app.execute(`return document.getElementById('msg').value;`), '', 'the composer holds no answer');
});

test('a prompt sent while the terminal is scrolled back brings its answer into view', async () => {
  await send('many');
  await waitForTerminal(app, (rows) => rows.includes('history line 300'), { what: 'the end of the history' });
  await click(app, '#term');
  for (let i = 0; i < 4; i++) await pressKeys(app, 'shift+Prior');
  const back = await terminalRows(app);
  assert.ok(
    !back.includes('history line 300') && back.some((row) => row.startsWith('history line')),
    `scrolled back:\n${back.join('\n')}`,
  );

  await send('where are we');
  await waitForTerminal(app, (rows) => rows.includes('answer: where are we'), { what: 'the answer, in view' });
  await screenshotDrawn(app, 'terminal-answer-after-scrollback');
});

// The terminal's rows as drawn, and its box: whether every row lies inside the box, and how far
// the box itself is scrolled.
function drawnRows() {
  return app.execute(
    `const term = document.getElementById('term');
     const box = term.getBoundingClientRect();
     const rows = [...term.querySelectorAll('.xterm-rows > div')].map((r) => r.getBoundingClientRect());
     return { scrolled: term.scrollTop, inside: rows.every((r) => r.top >= box.top && r.bottom <= box.bottom + 1) };`,
  );
}

test('a terminal made shorter (the settings panel opened) still shows its rows once Tab brings the keyboard to it', async () => {
  await send('many');
  await waitForTerminal(app, (rows) => rows.includes('history line 300'), { what: 'the end of the history' });
  const rows = await app.execute(`return document.querySelectorAll('#term .xterm-rows > div').length;`);
  await click(app, '#enroll-toggle');
  await app.waitFor(`document.querySelectorAll('#term .xterm-rows > div').length < ${rows}`, 5_000);
  // From the agent picker, Tab brings the keyboard to the terminal, as a keyboard user reaches it.
  await app.execute(`document.getElementById('tool-picker').focus();`);
  await pressKeys(app, 'Tab');
  await app.waitFor(`document.getElementById('term').contains(document.activeElement)`, 5_000);
  await screenshotDrawn(app, 'terminal-shorter-keyboard');
  assert.deepEqual(await drawnRows(), { scrolled: 0, inside: true }, 'the rows are where the terminal is');
  assert.ok((await terminalRows(app)).includes('history line 300'));
  await click(app, '#enroll-toggle');
});

test("Ctrl+Shift+C copies the terminal's selection to the clipboard, and does not interrupt the agent", async () => {
  await send('copy me please');
  await waitForTerminal(app, (rows) => rows.includes('answer: copy me please'), { what: 'the answer' });
  await select('answer: copy me please');
  await pressKeys(app, 'ctrl+shift+c');
  assert.equal(
    await eventually(
      async () => (await pasteText(display.display).catch(() => '')) || false,
      'the copy on the clipboard',
    ),
    'answer: copy me please',
  );
  // Ctrl+C alone would have interrupted the agent, which ends it.
  await send('after the copy');
  assert.equal(await statusTool(), 'claude · guarded');
});

test("the terminal's right-click menu offers Copy and Paste: Copy takes the selection, Paste brings the clipboard to the composer", async () => {
  await send('menu copy');
  await waitForTerminal(app, (rows) => rows.includes('answer: menu copy'), { what: 'the answer' });
  await select('answer: menu copy');
  const [left, top, , bottom] = await textBox('answer: menu copy');
  await clickAt(app, [left + 10, (top + bottom) / 2], 2);
  await app.waitFor(`!document.getElementById('term-menu').hidden`, 5_000);
  const items = await app.execute(
    `return [...document.querySelectorAll('#term-menu button')].map((b) => [b.textContent, b.disabled]);`,
  );
  assert.deepEqual(
    items,
    [
      ['Copy', false],
      ['Paste', false],
    ],
    'the menu of a terminal, not of a text box',
  );
  await screenshotDrawn(app, 'terminal-menu');
  await clickTarget(app, '#term-menu button:first-child');
  assert.equal(
    await eventually(
      async () => (await pasteText(display.display)) === 'answer: menu copy' && 'copied',
      'the menu copy on the clipboard',
    ),
    'copied',
  );
  assert.equal(await app.execute(`return document.getElementById('term-menu').hidden;`), true, 'the menu closes');

  // Another application's copy, pasted through the menu: it reaches the composer, not the agent.
  // The page reads the clipboard in the standard text types, which GTK and Qt applications and
  // browsers offer.
  await copyText(display.display, 'from another application', { type: 'text/plain;charset=utf-8' });
  await app.execute(`document.getElementById('msg').value = '';`);
  await clickAt(app, [left + 10, (top + bottom) / 2], 2);
  await app.waitFor(`!document.getElementById('term-menu').hidden`, 5_000);
  await clickTarget(app, '#term-menu button:last-child');
  await app.waitFor(`document.getElementById('msg').value === 'from another application'`, 5_000);
  assert.ok(!(await agentInput()).includes('from another application'));
});

test("a paste into the terminal of an agent that asked for bracketed pastes reaches the composer without the paste's marks", async () => {
  await send('paste-marks');
  await waitForTerminal(app, (rows) => rows.includes('marks on'), { what: 'bracketed pastes asked for' });
  await copyText(display.display, 'pasted with marks\non two lines', { type: 'text/plain;charset=utf-8' });
  await app.execute(`document.getElementById('msg').value = '';`);
  const [left, top, , bottom] = await textBox('marks on');
  await clickAt(app, [left + 10, (top + bottom) / 2], 2);
  await app.waitFor(`!document.getElementById('term-menu').hidden`, 5_000);
  await clickTarget(app, '#term-menu button:last-child');
  await eventually(async () => (await app.execute(`return document.getElementById('msg').value;`)) !== '', 'the paste');
  assert.equal(await app.execute(`return document.getElementById('msg').value;`), 'pasted with marks\non two lines');
  await app.execute(`document.getElementById('msg').value = '';`);
});

test('Escape closes the detections drawer', async () => {
  await clickTarget(app, '#det-btn');
  await app.waitFor(`!document.getElementById('det-drawer').hidden`, 5_000);
  const [closeButton] = await hitTargets(app, ['#det-close']);
  assert.ok(closeButton.inView && closeButton.hit, JSON.stringify(closeButton));
  await pressKeys(app, 'Escape');
  await app.waitFor(
    `document.getElementById('det-drawer').hidden && document.getElementById('det-backdrop').hidden`,
    5_000,
  );
});

test('with the keyboard alone the detections drawer has the focus while open and gives it back on closing', async () => {
  await app.execute(`document.getElementById('det-btn').focus();`);
  await pressKeys(app, 'Return');
  await app.waitFor(`!document.getElementById('det-drawer').hidden`, 5_000);
  // Its own buttons, not what lies behind the backdrop, take the keys.
  await app.waitFor(`document.activeElement.id === 'det-close'`, 5_000);
  await pressKeys(app, 'shift+Tab');
  await app.waitFor(`document.activeElement.id === 'clear-log'`, 5_000);
  await screenshotDrawn(app, 'detections-drawer-keyboard');
  // Tab goes round the drawer's buttons, never on to "Detections" and the page behind it.
  for (const expected of ['det-close', 'clear-log']) {
    await pressKeys(app, 'Tab');
    await app.waitFor(`document.activeElement.id === '${expected}'`, 5_000);
  }
  await pressKeys(app, 'shift+Tab');
  await app.waitFor(`document.activeElement.id === 'det-close'`, 5_000);
  await pressKeys(app, 'Escape');
  await app.waitFor(`document.getElementById('det-drawer').hidden`, 5_000);
  await app.waitFor(`document.activeElement.id === 'det-btn'`, 5_000);
  // And with "✕" too.
  await pressKeys(app, 'Return');
  await app.waitFor(`document.activeElement.id === 'det-close'`, 5_000);
  await pressKeys(app, 'Return');
  await app.waitFor(`document.getElementById('det-drawer').hidden && document.activeElement.id === 'det-btn'`, 5_000);
  // And with a click beside it, on the backdrop.
  await pressKeys(app, 'Return');
  await app.waitFor(`document.activeElement.id === 'det-close'`, 5_000);
  assert.equal(await app.execute(`return document.elementFromPoint(8, 8).id;`), 'det-backdrop');
  await clickAt(app, [8, 8]);
  await app.waitFor(`document.getElementById('det-drawer').hidden && document.activeElement.id === 'det-btn'`, 5_000);
});

test('with the keyboard alone the About dialog has the focus while open and gives it back on closing', async () => {
  await app.execute(`document.getElementById('about-btn').focus();`);
  await pressKeys(app, 'Return');
  await app.waitFor(`!document.getElementById('about-dialog').hidden`, 5_000);
  // "Close", not the footer behind the backdrop, has the keys, and Tab does not leave the dialog.
  await app.waitFor(`document.activeElement.id === 'about-close'`, 5_000);
  for (const keys of ['Tab', 'shift+Tab', 'Tab']) {
    await pressKeys(app, keys);
    await app.waitFor(`document.activeElement.id === 'about-close'`, 5_000);
  }
  await screenshotDrawn(app, 'about-keyboard');
  await pressKeys(app, 'Escape');
  await app.waitFor(`document.getElementById('about-dialog').hidden`, 5_000);
  await app.waitFor(`document.activeElement.id === 'about-btn'`, 5_000);
  // And with Enter on "Close".
  await pressKeys(app, 'Return');
  await app.waitFor(`document.activeElement.id === 'about-close'`, 5_000);
  await pressKeys(app, 'Return');
  await app.waitFor(
    `document.getElementById('about-dialog').hidden && document.activeElement.id === 'about-btn'`,
    5_000,
  );
  // And with a click beside it, on the backdrop: the keyboard goes back to "Version", not to
  // the page's body, where keys reach nothing.
  await pressKeys(app, 'Return');
  await app.waitFor(`document.activeElement.id === 'about-close'`, 5_000);
  assert.equal(await app.execute(`return document.elementFromPoint(8, 8).id;`), 'about-backdrop');
  await clickAt(app, [8, 8]);
  await app.waitFor(
    `document.getElementById('about-dialog').hidden && document.activeElement.id === 'about-btn'`,
    5_000,
  );
});

test('a hyperlink the agent prints shows as its text, and a click on it opens no dialog and no browser', async () => {
  await send('link');
  await waitForTerminal(app, /see THE-GUIDE here/);
  const [left, top, right, bottom] = await textBox('THE-GUIDE');
  await clickAt(app, [(left + right) / 2, (top + bottom) / 2]);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await assert.rejects(app.session.command('GET', '/alert/text'), /no such alert/, 'no dialog is open');
  assert.equal(await readFile(join(app.home, 'browser.log'), 'utf8').catch(() => ''), '', 'no browser was started');
  assert.equal(await app.execute('return 1;'), 1);
  await app.screenshot('terminal-link');
});
