// Files and images as a user hands them to the application: dragged from another application
// onto the window, chosen with "Choose Files", or pasted. Every file is recorded as an upload;
// a text file is reviewed like a prompt; an image has its text recognised on the device and
// reviewed the same way; an image over the limit is never read.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, describe, test } from 'node:test';

import {
  click,
  clickButton,
  decisionLog,
  dropOnElement,
  eventually,
  pressKeys,
  renderTextPng,
  reviewArea,
  type,
} from './lib/harness.mjs';
import { clickAt, hitTargets, screenshotDrawn } from './lib/window.mjs';
import { windowSession } from './lib/window-session.mjs';

// AWS's own documentation example of an access key ID: the shape of a real one, valid nowhere.
const AWS_KEY = 'AKIAIOSFODNN7EXAMPLE';
const KEY_LINES = ['# staging deploy credentials', `aws_access_key_id = ${AWS_KEY}`];
const ON_DEVICE =
  'Text extracted on-device by Tesseract (Linux) and scanned against policy — the image never left this device.';
const TOO_LARGE = 'Image too large to inspect (over 4MB). Upload event logged.';
const CUT_NOTE =
  'Only the first 200,000 characters of this file were reviewed: “Insert into prompt” inserts those, and the rest of the file is left out.';
// Recognition runs two passes over the picture; a machine busy with other work is slower.
const RECOGNITION_MS = 60_000;

let dir;
let keyPng;
let bigPng;
let keyText;
let longNamed;
// Three text files dropped together, the second holding the key.
const NOTES = [
  ['alpha.md', 'alpha: the release notes\n'],
  ['beta.env', `AWS_ACCESS_KEY_ID=${AWS_KEY}\n`],
  ['gamma.txt', 'gamma: the rollout plan\n'],
];
// A file name of 219 characters without a blank, as exports and generated reports are named.
const LONG_NAME = `${'quarterly_infrastructure_migration_report_'.repeat(5)}final.txt`;

// The blocks of the review area: class, and the upload card's or the note's text.
const classes = async () => (await reviewArea(app)).map(([cls]) => cls);
const imageHint = () =>
  app.execute(`return document.querySelector('#review-area .card.coach .card-hint')?.textContent ?? null;`);
const records = async () => (await decisionLog(app)).map((e) => [e.action, e.stage, e.threatId]);

async function clearReview() {
  await app.execute(`document.getElementById('review-area').replaceChildren();`);
}

// No provider key from the test's own environment: the capability is the device's alone.
const { display, app } = windowSession({
  prepare: async () => {
    dir = await mkdtemp(join(tmpdir(), 'zelvor-files-'));
    keyPng = await renderTextPng(join(dir, 'deploy-credentials.png'), KEY_LINES);
    // The same picture with zero bytes after its end: it still decodes, and carries the key, but
    // the file is larger than the 4 MiB the review reads.
    bigPng = await renderTextPng(join(dir, 'large-screenshot.png'), KEY_LINES, { pad: 5 * 1024 * 1024 });
    keyText = join(dir, 'deploy.env');
    await writeFile(keyText, `AWS_ACCESS_KEY_ID=${AWS_KEY}\nREGION=eu-west-1\n`);
    for (const [name, text] of NOTES) await writeFile(join(dir, name), text);
    longNamed = join(dir, LONG_NAME);
    await writeFile(longNamed, 'the notes of the migration\n');
  },
  env: { ANTHROPIC_API_KEY: '' },
  closeEnrolmentPanel: true,
});

after(async () => {
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('text recognition commands', () => {
  test('ocr_capability names the device engine; ocr_image refuses what is not strict base64', async () => {
    assert.deepEqual(await app.invoke('ocr_capability'), {
      ok: true,
      value: { engine: 'linux-tesseract', maxBytes: 4194304, native: true, providerFallback: false },
    });
    const args = { mime: 'image/png', allowProvider: false };
    assert.deepEqual(await app.invoke('ocr_image', { image: 'aGVs\nbG8=', ...args }), {
      ok: false,
      error: 'image is not valid base64',
    });
    assert.deepEqual(await app.invoke('ocr_image', { image: 'aGVsbG8=', ...args }), {
      ok: false,
      error: 'image format not supported',
    });
  });
});

describe('dropped from another application', () => {
  test('a PNG showing an AWS-shaped key is recognised on the device, reviewed, and its card shows', async () => {
    await clearReview();
    await dropOnElement(app, 'host-panel', [keyPng]);
    await eventually(async () => (await classes()).includes('card Critical'), "the key's card", RECOGNITION_MS);
    const area = await reviewArea(app);
    assert.deepEqual(
      area.map(([cls]) => cls),
      ['card High', 'card coach', 'card Critical'],
    );
    const size = Math.round((await stat(keyPng)).size / 1024) || 1;
    assert.ok(
      area[0][1].includes(`drop: "deploy-credentials.png" (image/png, ${size}KB) — scanned before you reference it.`),
      area[0][1],
    );
    assert.equal(await imageHint(), ON_DEVICE);
    assert.match(area[2][1], /Secret \/ credential exposure/);
    // The card shows what was matched, as a secret is always shown: all but its ends masked.
    assert.ok(area[2][1].includes(`matched: ${AWS_KEY.slice(0, 4)}${'•'.repeat(12)}${AWS_KEY.slice(-4)}`), area[2][1]);
    assert.ok(!area[2][1].includes(AWS_KEY), 'never the key in the clear');
    await app.screenshot('files-image-drop');
    assert.deepEqual(await records(), [
      ['alert', 'upload', 18],
      ['notify', 'file', 39],
    ]);
  });

  test('a text file is reviewed like a prompt', async () => {
    await clearReview();
    const before = (await decisionLog(app)).length;
    await dropOnElement(app, 'host-panel', [keyText]);
    await eventually(async () => (await classes()).includes('card Critical'), "the key's card");
    assert.deepEqual(await classes(), ['card High', 'card Critical', 'actions']);
    await app.screenshot('files-text-drop');
    assert.deepEqual((await records()).slice(before), [
      ['alert', 'upload', 18],
      ['notify', 'file', 39],
    ]);
  });

  test("several files dropped at once: each file's review is a block of its own, in the order dropped", async () => {
    await clearReview();
    await dropOnElement(
      app,
      'host-panel',
      NOTES.map(([name]) => join(dir, name)),
    );
    const blocks = () =>
      app.execute(
        `return [...document.getElementById('review-area').children].map((block) =>
           [...block.children].map((c) => c.className + ': ' + (c.querySelector('.card-hint')?.textContent ?? c.textContent)));`,
      );
    await eventually(
      async () => (await blocks()).flat().filter((b) => b.startsWith('actions')).length === 3,
      'three reviews',
    );
    const shown = await blocks();
    assert.deepEqual(
      shown.map((block) => block.map((b) => b.split(':')[0])),
      [
        ['card High', 'actions'],
        ['card High', 'card Critical', 'actions'],
        ['card High', 'actions'],
      ],
    );
    NOTES.forEach(([name], i) => assert.ok(shown[i][0].includes(`drop: "${name}"`), shown[i][0]));
    await app.execute(`document.getElementById('review-area').scrollTop = 0;`);
    await screenshotDrawn(app, 'files-three-dropped');

    // Each file's "Insert into prompt" is in view while its block is, and inserts that file alone.
    await app.execute(`document.getElementById('msg').value = '';`);
    const insertOf = (index) =>
      app.execute(
        `const block = document.getElementById('review-area').children[arguments[0]];
         block.scrollIntoView({ block: 'end' });
         const button = block.querySelector('.actions button');
         const r = button.getBoundingClientRect();
         const area = document.getElementById('review-area').getBoundingClientRect();
         const centre = [r.left + r.width / 2, r.top + r.height / 2];
         const inView = r.top >= area.top && r.bottom <= area.bottom;
         return { centre, inView, hit: document.elementFromPoint(...centre) === button };`,
        [index],
      );
    const gamma = await insertOf(2);
    assert.ok(gamma.inView && gamma.hit, JSON.stringify(gamma));
    await clickAt(app, gamma.centre);
    assert.equal(
      await app.execute(`return document.getElementById('msg').value;`),
      `--- gamma.txt ---\n${NOTES[2][1]}`,
    );
    assert.equal(await app.execute(`return document.getElementById('review-area').children.length;`), 2);
    const alpha = await insertOf(0);
    assert.ok(alpha.inView && alpha.hit, JSON.stringify(alpha));
    await clickAt(app, alpha.centre);
    assert.equal(
      await app.execute(`return document.getElementById('msg').value;`),
      `--- gamma.txt ---\n${NOTES[2][1]}\n\n--- alpha.md ---\n${NOTES[0][1]}`,
    );
    assert.deepEqual(
      (await blocks()).map((block) => block[0].includes('drop: "beta.env"')),
      [true],
      'the review of the file not inserted stays',
    );
    await app.execute(`document.getElementById('msg').value = '';`);
  });

  test('a file with a very long name: its card wraps the name inside the window', async () => {
    await clearReview();
    await dropOnElement(app, 'host-panel', [longNamed]);
    await eventually(async () => (await classes()).includes('actions'), 'the review');
    const fit = await app.execute(
      `const area = document.getElementById('review-area');
       const card = area.querySelector('.card');
       return { area: [area.scrollWidth, area.clientWidth], card: [card.scrollWidth, card.clientWidth],
         right: card.getBoundingClientRect().right, width: innerWidth };`,
    );
    assert.ok(fit.area[0] <= fit.area[1] && fit.card[0] <= fit.card[1] && fit.right <= fit.width, JSON.stringify(fit));
    assert.ok((await reviewArea(app))[0][1].includes(`drop: "${LONG_NAME}"`));
    await screenshotDrawn(app, 'files-long-name');
  });

  test('a text file longer than the review reads says so before "Insert into prompt" inserts its first part', async () => {
    await clearReview();
    await app.execute(`document.getElementById('msg').value = '';`);
    const line = '2026-11-01T11:22:50Z INFO worker-7 request served in 12 ms\n';
    const log = join(dir, 'service.log');
    await writeFile(log, line.repeat(Math.ceil(300_000 / line.length)));
    await dropOnElement(app, 'host-panel', [log]);
    await eventually(async () => (await classes()).includes('actions'), 'the review');
    // The note stands beside the button, in view wherever the review is scrolled.
    assert.deepEqual((await reviewArea(app)).at(-1), ['actions', `Insert into prompt${CUT_NOTE}`]);
    await app.execute(`document.getElementById('review-area').scrollTop = 0;`);
    const [note] = await hitTargets(app, ['#review-area .actions .dz-hint']);
    assert.ok(note.inView && note.hit, JSON.stringify(note));
    await screenshotDrawn(app, 'files-long-text');
    await clickButton(app, 'Insert into prompt');
    const inserted = await app.execute(`return document.getElementById('msg').value;`);
    assert.equal(inserted.length, '--- service.log ---\n'.length + 200_000);
    await app.execute(`document.getElementById('msg').value = '';`);
  });

  test('an image over 4 MiB is not read', async () => {
    await clearReview();
    const before = (await decisionLog(app)).length;
    await dropOnElement(app, 'host-panel', [bigPng]);
    await eventually(async () => (await imageHint()) === TOO_LARGE, 'the size hint');
    const area = await reviewArea(app);
    assert.ok(area[0][1].includes('drop: "large-screenshot.png" (image/png, 5'), area[0][1]);
    // Had the picture been read, its key would have been found as in the first test.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.deepEqual((await records()).slice(before), [['alert', 'upload', 18]]);
    assert.deepEqual(await classes(), ['card High', 'card coach']);
    await app.screenshot('files-image-too-large');
  });
});

describe('chosen and pasted', () => {
  test('"Choose Files" reviews the chosen picture the same way', async () => {
    await clearReview();
    await type(app, '#file', keyPng);
    await eventually(async () => (await classes()).includes('card Critical'), "the key's card", RECOGNITION_MS);
    const area = await reviewArea(app);
    assert.ok(area[0][1].includes('upload: "deploy-credentials.png" (image/png,'), area[0][1]);
    assert.equal(await imageHint(), ON_DEVICE);
    assert.equal(await app.execute(`return document.getElementById('file').value;`), '', 'the input is emptied');
    await app.screenshot('files-choose');
  });

  test('a picture pasted outside the composer is reviewed', async () => {
    await clearReview();
    // xclip keeps serving the clipboard until another owner takes it.
    const env = { ...process.env, DISPLAY: display.display };
    const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', keyPng], {
      env,
      stdio: 'ignore',
    });
    try {
      await eventually(async () => {
        const { stdout } = await promisify(execFile)('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], {
          env,
        }).catch(() => ({ stdout: '' }));
        return stdout.includes('image/png');
      }, 'the picture on the clipboard');
      // Without a paste keystroke the page gets nothing of the clipboard.
      assert.deepEqual(await app.invoke('pasted_image'), { ok: true, value: [] });
      // The user clicks outside the composer and the terminal (on the status bar), then pastes.
      await click(app, '#sb-posture');
      assert.equal(await app.execute('return document.activeElement === document.body;'), true);
      await pressKeys(app, 'ctrl+v');
      await eventually(async () => (await classes()).includes('card Critical'), "the key's card", RECOGNITION_MS);
      const area = await reviewArea(app);
      assert.match(area[0][1], /paste: "image\/png" \(image\/png, \d+KB\)/);
      assert.equal(await imageHint(), ON_DEVICE);
      await app.screenshot('files-image-paste');
      // The picture was given once, for that paste: the page cannot take it again.
      assert.deepEqual(await app.invoke('pasted_image'), { ok: true, value: [] });
    } finally {
      owner.kill();
    }
  });
});
