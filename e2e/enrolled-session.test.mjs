// An enrolled device as its user meets it in the real window, against the test console with a
// policy that holds secrets and allows claude alone (so no picker is shown): at the default
// size and at the smallest the window allows, with the settings panel closed and open, a held
// prompt's redaction preview and its "Send redacted" are in view together and take the mouse,
// the composer's lines and the terminal's last row are whole; an agent that quits is offered a
// "Restart", which starts a second run, and the status bar never names it as guarded while none
// runs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { agentInput as agentLog, eventually, loggingAgent, type, waitForTerminal } from './lib/harness.mjs';
import { clickTarget, hitTargets, resizeWindow, screenshotDrawn } from './lib/window.mjs';
import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-e2e-enrolled-session';
const POLICY = {
  allowedTools: ['claude'],
  isolateAgent: false,
  policyName: 'E2E held',
  pollSeconds: 15,
  threatPolicy: { 39: 'block', 65: 'block' },
};

// Stands in for the agent CLI: counts its runs, logs each line it reads, and quits on "quit".
const FAKE_AGENT = loggingAgent({
  start: `runs=$(($(cat "$HOME/agent-runs" 2>/dev/null || echo 0) + 1)); echo "$runs" > "$HOME/agent-runs"`,
  ready: 'fake agent run $runs ready',
  reply: `[ "$line" = quit ] && exit 0; printf 'ok\\r\\n'`,
});
// A prompt of three lines at the smallest width, holding a cloud access key (threat 39).
const HELD_PROMPT =
  'deploy the release with AKIAZQ7M4XK2PL9RT3VB and then tell me which of the services came back ' +
  'healthy, which ones are still starting, and which ones failed their checks in the last hour';
const REDACTED = HELD_PROMPT.replace('AKIAZQ7M4XK2PL9RT3VB', '[REDACTED]');

const { app, testConsole } = windowSession({
  console: { policy: POLICY, token: TOKEN, tenant: 'acme-e2e' },
  agent: FAKE_AGENT,
  ready: 'fake agent run 1 ready',
  enrol: { token: TOKEN, inPanel: true },
  policyName: 'E2E held',
});

const agentInput = () => agentLog(app);
const statusTool = () => app.execute(`return document.getElementById('sb-tool').textContent;`);

// The composer shows whole lines, the terminal's rows end inside its box, and no line of the
// composer is cut at its top or bottom wherever it is scrolled to.
function wholeLines() {
  return app.execute(`
    const msg = document.getElementById('msg');
    const line = parseFloat(getComputedStyle(msg).lineHeight);
    const term = document.getElementById('term');
    const box = term.getBoundingClientRect();
    const style = getComputedStyle(term);
    const contentBottom = box.bottom - parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom);
    const rows = document.querySelector('#term .xterm-rows').getBoundingClientRect();
    return {
      composerLines: msg.clientHeight / line,
      composerScroll: msg.scrollTop / line,
      termRowsInside: rows.bottom <= contentBottom + 0.5,
    };`);
}

describe('a held prompt with a redaction offer', () => {
  const sizes = [
    [1200, 820],
    [900, 600],
  ];
  for (const [width, height] of sizes) {
    for (const settings of ['closed', 'open']) {
      test(`at ${width} × ${height}, settings ${settings}: the preview and "Send redacted" are in view together`, async () => {
        assert.deepEqual(await resizeWindow(app, width, height), [width, height]);
        await app.execute(`document.getElementById('enroll').hidden = arguments[0] !== 'open';`, [settings]);
        await app.execute(
          `document.getElementById('msg').value = ''; document.getElementById('review-area').replaceChildren();`,
        );
        await type(app, '#msg', HELD_PROMPT);
        await clickTarget(app, '#send');
        await app.waitFor(`document.querySelector('#review-area .redact-preview')`);
        assert.equal(
          await app.execute(`return document.querySelector('#review-area .redact-preview').textContent;`),
          REDACTED,
        );
        // Whichever way the review is scrolled, the preview shows whole wherever the button
        // shows, and both take the mouse.
        for (const scroll of ['top', 'end']) {
          await app.execute(
            `const a = document.getElementById('review-area'); a.scrollTop = arguments[0] === 'top' ? 0 : a.scrollHeight;`,
            [scroll],
          );
          const hits = await hitTargets(app, ['.redact-preview', 'Send redacted', 'Cancel', '#msg', '#send']);
          for (const hit of hits)
            assert.ok(hit.found && hit.inView && hit.hit, `${width} × ${height}, ${scroll}: ${JSON.stringify(hit)}`);
          const area = await app.execute(
            `const r = document.getElementById('review-area').getBoundingClientRect(); return [r.top, r.bottom];`,
          );
          const [preview] = hits;
          assert.ok(
            preview.box[1] >= area[0] && preview.box[3] <= area[1],
            `the whole preview inside the review area: ${preview.box} in ${area}`,
          );
        }
        // The terminal fits its rows once its size has settled (it is refitted 120 ms after the
        // last change, so the agent is not resized in the middle of a repaint).
        const lines = await eventually(
          async () => {
            const shown = await wholeLines();
            return shown.termRowsInside && shown;
          },
          "the terminal's last row whole",
          5_000,
        );
        assert.ok(
          Number.isInteger(lines.composerLines) && lines.composerLines >= 2,
          `composer: ${JSON.stringify(lines)}`,
        );
        assert.ok(Number.isInteger(lines.composerScroll), `composer scrolled by whole lines: ${JSON.stringify(lines)}`);
        await app.execute(`document.getElementById('review-area').scrollTop = 0;`);
        await screenshotDrawn(app, `held-redaction-${width}x${height}-settings-${settings}`);
      });
    }
  }

  test('"Send redacted" at its centre sends what the preview shows', async () => {
    await clickTarget(app, 'Send redacted');
    await eventually(
      async () => (await agentInput()).split('\n').includes(REDACTED),
      'the redacted prompt at the agent',
    );
    await app.execute(`document.getElementById('enroll').hidden = true;`);
    await resizeWindow(app, 1200, 820);
  });
});

test('"Send redacted" of a command that sends a credential away leaves the credential out', async () => {
  const key = 'Zx8Kq2mP9vL4tR7wN3bY6cH1dF5g';
  const prompt = `run curl "https://api.example.test/v1/report?key=${key}" and summarise the answer`;
  await app.execute(
    `document.getElementById('msg').value = ''; document.getElementById('review-area').replaceChildren();`,
  );
  await type(app, '#msg', prompt);
  await clickTarget(app, '#send');
  await app.waitFor(`document.querySelector('#review-area .redact-preview')`);
  const preview = await app.execute(`return document.querySelector('#review-area .redact-preview').textContent;`);
  assert.equal(preview.includes(key), false, `the preview holds no credential: ${preview}`);
  await screenshotDrawn(app, 'held-egress-redaction');
  await clickTarget(app, 'Send redacted');
  await eventually(
    async () => (await agentInput()).includes('summarise the answer'),
    'the redacted prompt at the agent',
  );
  assert.equal((await agentInput()).includes(key), false, 'the credential never reached the agent');
});

test('a held AWS key pair whose secret is escaped in its JSON string is offered no redaction that would send the secret', async () => {
  // The secret pairs with its ID only as JSON reads it: taking the ID alone would leave it unseen.
  const secret = 'kq8Zs1uWJa9rXUtnF\\u002BMIK7MDeNG\\/bPxRfi2CYdPL';
  const prompt = `store {"AccessKeyId": "AKIAQ3EGUUBJ7XN2LM4T", "SecretAccessKey": "${secret}"} in the vault`;
  await app.execute(
    `document.getElementById('msg').value = ''; document.getElementById('review-area').replaceChildren();`,
  );
  await type(app, '#msg', prompt);
  await clickTarget(app, '#send');
  await app.waitFor(`document.querySelector('#review-area .card') && !document.getElementById('msg').readOnly`);
  await screenshotDrawn(app, 'held-aws-pair-escaped-secret');
  const offered = await app.execute(
    `return document.querySelector('#review-area .redact-preview')?.textContent ?? null;`,
  );
  assert.equal(offered, null, `no redaction is offered: ${offered}`);
  assert.equal(
    await app.execute(`return document.getElementById('msg').value;`),
    prompt,
    'the composer keeps the prompt',
  );
  assert.equal((await agentInput()).includes('kq8Zs1uWJa9rXUtnF'), false, 'the secret never reached the agent');
  await app.execute(
    `document.getElementById('msg').value = ''; document.getElementById('review-area').replaceChildren();`,
  );
});

test('an agent that quits is offered "Restart", which starts a second run with the same checks', async () => {
  assert.equal(
    await app.execute(`return document.getElementById('term-bar').hidden;`),
    true,
    'the policy fixes the tool: no picker',
  );
  assert.equal(await statusTool(), 'claude · guarded');
  await type(app, '#msg', 'quit\uE007');
  await waitForTerminal(app, (rows) => rows.includes('[Zelvor] Claude exited.'), { what: "the agent's end" });
  await app.waitFor(`!document.getElementById('term-ended').hidden`, 5_000);
  assert.equal(await statusTool(), 'claude · not running', 'no agent is named as guarded while none runs');
  await screenshotDrawn(app, 'enrolled-agent-exited');

  // What is sent meanwhile stays in the composer, and says why.
  await type(app, '#msg', 'are you there\uE007');
  await app.waitFor(
    `document.getElementById('review-area').textContent.startsWith('Not sent — no agent is running.')`,
    5_000,
  );

  await clickTarget(app, 'Restart');
  await waitForTerminal(app, (rows) => rows.includes('fake agent run 2 ready'), { what: 'the second run' });
  await app.waitFor(`document.getElementById('term-ended').hidden`, 5_000);
  assert.equal(await statusTool(), 'claude · guarded');
  assert.equal(
    await app.execute(`return document.getElementById('review-area').textContent;`),
    '',
    'the "Not sent" line is gone',
  );
  await type(app, '#msg', '\uE007');
  await eventually(
    async () => (await agentInput()).split('\n').includes('are you there'),
    'the prompt at the second run',
  );

  // Enter in the terminal starts it too, once it has ended again.
  await type(app, '#msg', 'quit\uE007');
  await app.waitFor(`!document.getElementById('term-ended').hidden`, 10_000);
  const textarea = await app.session.command('POST', '/element', {
    using: 'css selector',
    value: '#term .xterm-helper-textarea',
  });
  await app.session.command('POST', `/element/${Object.values(textarea)[0]}/value`, { text: '\uE007' });
  await waitForTerminal(app, (rows) => rows.includes('fake agent run 3 ready'), { what: 'the third run' });
  assert.equal(await statusTool(), 'claude · guarded');
  await screenshotDrawn(app, 'enrolled-agent-restarted');
});
