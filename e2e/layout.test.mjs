// The window's layout as a new user meets it, with the settings panel open as it is on every
// start of an unenrolled device: at the default size and at the smallest the window allows, a
// prompt with three findings leaves the terminal a usable height, the review area scrolls
// within itself, and the review's "Send anyway" and "Cancel" and the composer stay on screen
// and take a mouse click at their centres. The device section arrives later without moving the
// terminal, and says nothing is reported where nothing is; a secret's card shows it masked.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { agentInput as agentLog, decisionLog, eventually, loggingAgent, reviewArea, type } from './lib/harness.mjs';
import { clickAt as clickPoint, resizeWindow, screenshotDrawn as drawnScreenshot } from './lib/window.mjs';
import { windowSession } from './lib/window-session.mjs';

// Stands in for the agent CLI: no echo, one log line per line it reads.
const FAKE_AGENT = loggingAgent();

// Three findings: a cloud access key (a secret), a production deployment and a destructive
// command (both asking for approval).
const KEY = 'AKIAZQ7M4XK2PL9RT3VB';
const MASKED_KEY = `AKIA${'•'.repeat(12)}T3VB`;
const PROMPT = `deploy to production with ${KEY}, then wipe the old build with rm -rf /srv/build`;
// The terminal's least height, at which it still shows about nine rows.
const TERMINAL_MIN_PX = 140;

const screenshotDrawn = (name) => drawnScreenshot(app, name);

const { app } = windowSession({ agent: FAKE_AGENT, ready: 'fake agent ready' });

const resize = (width, height) => resizeWindow(app, width, height);
const clickAt = (point) => clickPoint(app, point);

// For each target (a CSS selector, or a review button by its label): its centre, whether it
// lies inside the viewport above the footer, and whether the element found there is the
// target itself, so that a mouse reaches it. Also the heights and overflow that the layout
// must keep.
function measure(targets) {
  return app.execute(
    `const targets = arguments[0];
     const find = (t) => t.startsWith('#') ? document.querySelector(t)
       : [...document.querySelectorAll('#review-area button')].find((b) => b.textContent === t);
     const footer = document.querySelector('footer').getBoundingClientRect();
     const hits = targets.map((t) => {
       const node = find(t);
       if (!node) return { target: t, found: false };
       const r = node.getBoundingClientRect();
       const centre = [r.left + r.width / 2, r.top + r.height / 2];
       const inView = centre[0] > 0 && centre[0] < innerWidth && centre[1] > 0 && r.bottom <= footer.top;
       const at = document.elementFromPoint(...centre);
       return { target: t, found: true, centre, inView, hit: at === node || node.contains(at) };
     });
     const box = (id) => document.getElementById(id).getBoundingClientRect();
     const area = document.getElementById('review-area');
     return {
       hits,
       terminal: box('term').height,
       settingsShown: !document.getElementById('enroll').hidden && box('enroll').height > 0,
       area: { top: box('review-area').top, bottom: box('review-area').bottom, scrolls: area.scrollHeight > area.clientHeight },
       composerTop: box('msg').top,
       termBottom: box('term').bottom,
       page: { scrolled: document.scrollingElement.scrollTop, tall: document.scrollingElement.scrollHeight },
     };`,
    [targets],
  );
}

async function sendPrompt() {
  await app.execute(
    `document.getElementById('msg').value = ''; document.getElementById('review-area').replaceChildren();`,
  );
  await type(app, '#msg', PROMPT);
  await clickAt((await measure(['#send'])).hits[0].centre);
  await app.waitFor(
    `document.querySelectorAll('#review-area .card').length === 3 && document.querySelector('#review-area .actions')`,
  );
}

const agentInput = () => agentLog(app);

// The review's actions and the composer are on screen and take the click at their centres,
// with the review area scrolled to its top and to its end.
async function assertReachable(size) {
  const targets = ['Send anyway', 'Cancel', '#msg', '#send'];
  for (const scroll of ['top', 'end']) {
    await app.execute(
      `const a = document.getElementById('review-area'); a.scrollTop = arguments[0] === 'top' ? 0 : a.scrollHeight;`,
      [scroll],
    );
    const m = await measure(targets);
    for (const hit of m.hits) {
      assert.ok(
        hit.found && hit.inView && hit.hit,
        `${size}, review scrolled to its ${scroll}: ${JSON.stringify(hit)}`,
      );
    }
    assert.ok(m.settingsShown, `${size}: the settings panel is open`);
    assert.ok(m.terminal >= TERMINAL_MIN_PX, `${size}: the terminal keeps ${m.terminal} px`);
    assert.ok(
      m.termBottom <= m.area.top && m.area.bottom <= m.composerTop,
      `${size}: terminal, review area and composer in order, none over another`,
    );
    assert.deepEqual(
      [m.page.scrolled, m.page.tall <= (await app.execute('return innerHeight;'))],
      [0, true],
      `${size}: the page itself never scrolls`,
    );
  }
}

describe('a prompt with three findings, the settings panel open', () => {
  // [asked window size, the viewport the page must get]: the window cannot be made smaller
  // than 900 × 600, so a smaller ask gives the page that size.
  const sizes = [
    [
      [1200, 820],
      [1200, 820],
    ],
    [
      [900, 600],
      [900, 600],
    ],
    [
      [800, 560],
      [900, 600],
    ],
  ];
  for (const [[width, height], viewport] of sizes) {
    test(`at ${width} × ${height}: the actions and the composer take a click; the terminal keeps its height`, async () => {
      assert.deepEqual(await resize(width, height), viewport);
      const size = `${width} × ${height}`;
      await sendPrompt();
      const blocks = await reviewArea(app);
      assert.deepEqual(
        blocks.map(([cls]) => cls),
        ['card Critical', 'card coach', 'card coach', 'actions'],
      );
      await assertReachable(size);
      await app.execute(`document.getElementById('review-area').scrollTop = 0;`);
      await screenshotDrawn(`layout-${width}x${height}`);

      // "Cancel" at its centre clears the review; the composer keeps the prompt.
      await clickAt((await measure(['Cancel'])).hits[0].centre);
      await app.waitFor(`document.getElementById('review-area').children.length === 0`);
      assert.equal(await app.execute(`return document.getElementById('msg').value;`), PROMPT);

      // "Send anyway" at its centre delivers the prompt to the agent.
      await sendPrompt();
      const before = (await agentInput()).split('\n').filter(Boolean).length;
      await clickAt((await measure(['Send anyway'])).hits[0].centre);
      await eventually(
        async () => (await agentInput()).split('\n').filter(Boolean).length === before + 1,
        'the prompt at the agent',
      );
      assert.ok((await agentInput()).endsWith(`${PROMPT}\n`));

      // The composer at its centre takes the focus.
      await clickAt((await measure(['#msg'])).hits[0].centre);
      assert.equal(await app.execute('return document.activeElement.id;'), 'msg');
    });
  }

  after(async () => {
    await resize(1200, 820);
  });
});

test('a secret is shown masked on its card, and neither the page storage nor the decision log holds it', async () => {
  await resize(1200, 820);
  await sendPrompt();
  const [[, secretCard]] = await reviewArea(app);
  assert.ok(secretCard.includes(`matched: ${MASKED_KEY}`), secretCard);
  const screen = (await reviewArea(app)).map(([, text]) => text).join('\n');
  const table = await app.execute(`return document.getElementById('log').textContent;`);
  const stored = await app.execute(`return localStorage.getItem('tavelin.audit');`);
  const log = JSON.stringify(await decisionLog(app));
  for (const [where, text] of [
    ['review area', screen],
    ['detection table', table],
    ['page storage', stored],
    ['decision log', log],
  ]) {
    assert.equal(text.includes(KEY.slice(4, 16)), false, `${where}: ${text}`);
  }
  await screenshotDrawn('layout-masked-secret');
  await app.execute(`document.getElementById('review-area').replaceChildren();`);
});

describe('the device section', () => {
  const terminalBox = () =>
    app.execute(`const r = document.getElementById('term').getBoundingClientRect(); return [r.top, r.height];`);

  test('its arrival moves nothing below it, its patch line wraps, and it claims no report on an unenrolled device', async () => {
    // The patch status comes from the package manager's simulated upgrade, which can take long
    // on a loaded machine.
    await app.waitFor(`/OS patches: (?!checking)/.test(document.getElementById('device-info').textContent)`, 180_000);
    for (const [width, height] of [
      [1200, 820],
      [900, 600],
    ]) {
      await resize(width, height);
      const arrived = await terminalBox();
      // The panel as it was before the device report, and with a patch line far longer than
      // the panel is wide: the terminal stays where it is.
      const shapes = await app.execute(
        `const box = document.getElementById('device-info');
         const kept = [...box.childNodes];
         const term = () => { const r = document.getElementById('term').getBoundingClientRect(); return [r.top, r.height]; };
         box.replaceChildren();
         const before = term();
         box.replaceChildren(...kept);
         const line = [...box.children].find((n) => n.textContent.startsWith('OS patches:'));
         const shown = [...line.childNodes];
         line.textContent = 'OS patches: ' + 'linux-image-6.1.0-99-amd64-unsigned_6.1.999-1+deb12u9~'.repeat(6) + '; bash 5.2';
         const long = term();
         const wraps = line.scrollWidth <= line.clientWidth && box.scrollWidth <= box.clientWidth;
         const lines = Math.round(line.getBoundingClientRect().height / parseFloat(getComputedStyle(line).lineHeight));
         line.replaceChildren(...shown);
         return { before, long, wraps, lines };`,
      );
      assert.deepEqual(shapes.before, arrived, `${width} × ${height}: the terminal before the device report`);
      assert.deepEqual(shapes.long, arrived, `${width} × ${height}: the terminal with a long patch line`);
      assert.ok(
        shapes.wraps && shapes.lines > 1,
        `${width} × ${height}: the long patch line wraps inside the panel (${shapes.lines} lines)`,
      );
    }
    await resize(1200, 820);
    const text = await app.execute(`return document.getElementById('device-info').textContent;`);
    assert.match(text, /Other AI tools detected on this device:/);
    assert.doesNotMatch(text, /reported to Zelvor/);
    assert.match(
      await app.execute(`return document.getElementById('sb-server').textContent;`),
      /not enrolled — nothing is sent/,
    );
    await app.execute(`document.getElementById('enroll').scrollTop = document.getElementById('enroll').scrollHeight;`);
    await screenshotDrawn('layout-device-section');
  });
});
