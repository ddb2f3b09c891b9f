// A picture the recogniser cannot finish (dense noise keeps it busy for minutes), dropped on the
// window as a user would: the window keeps answering while the recognition runs, and at the
// time budget the work stops and the page says the image could not be inspected, as for any
// other recognition failure. The application runs with a short budget so the test ends soon.
import assert from 'node:assert/strict';
import { readdir, readFile, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { after, test } from 'node:test';

import { decisionLog, dropOnElement, eventually } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const BUDGET_MS = 10_000;
// A script round trip of an idle window takes milliseconds; a window whose main thread is held
// by the recognition would not answer until the budget ran out.
const ROUND_TRIP_LIMIT_MS = 3_000;
const EXTRACTING = 'Extracting text on-device (Tesseract (Linux)) to scan for secrets & PII…';
const TOO_SLOW = "Couldn't inspect the image (text recognition took too long). Upload event logged.";

let dir;
let noisyPng;

/** A 1-bit greyscale PNG of random dots, well under the 4 MiB the review reads. */
function noisePng(side) {
  const rowBytes = Math.ceil(side / 8);
  const rows = [];
  for (let y = 0; y < side; y++) {
    const row = Buffer.alloc(rowBytes + 1); // filter byte 0, then the dots
    for (let i = 1; i <= rowBytes; i++) row[i] = Math.floor(Math.random() * 256);
    rows.push(row);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 1; // bit depth
  header[9] = 0; // greyscale
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The processes whose parent is `pid`, with their command lines. */
async function childrenOf(pid) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent !== pid) continue;
      const cmdline = (await readFile(`/proc/${entry}/cmdline`, 'utf8')).split('\0').filter(Boolean);
      found.push({ pid: Number(entry), cmdline });
    } catch {
      // The process ended while it was looked at.
    }
  }
  return found;
}

/** The recognition children of this test's application (the driver starts the application). */
async function recognitions() {
  const apps = (await childrenOf(app.driver.pid)).filter((p) => p.cmdline.includes('--automation'));
  const children = (await Promise.all(apps.map((p) => childrenOf(p.pid)))).flat();
  return children.filter((p) => p.cmdline.includes('--recognize-image'));
}

const imageHint = () =>
  app.execute(`return document.querySelector('#review-area .card.coach .card-hint')?.textContent ?? null;`);

const { app } = windowSession({
  prepare: async () => {
    dir = await mkdtemp(join(tmpdir(), 'zelvor-slow-ocr-'));
    noisyPng = join(dir, 'noise.png');
    await writeFile(noisyPng, noisePng(2500));
  },
  env: { ANTHROPIC_API_KEY: '', ZELVOR_E2E_OCR_BUDGET_MS: String(BUDGET_MS) },
  closeEnrolmentPanel: true,
});

after(async () => {
  if (dir) await rm(dir, { recursive: true, force: true });
});

test('the window answers while a noisy picture is recognised, and the budget ends it with a clear error', async () => {
  const before = (await decisionLog(app)).length;
  await dropOnElement(app, 'host-panel', [noisyPng]);
  await eventually(async () => (await imageHint()) === EXTRACTING, 'the recognition to start');
  await eventually(async () => (await recognitions()).length === 1, 'the recognition child');

  let answeredWhileRunning = 0;
  let slowest = 0;
  for (;;) {
    const started = Date.now();
    const hint = await app.execute(
      'return document.querySelector("#review-area .card.coach .card-hint")?.textContent;',
    );
    slowest = Math.max(slowest, Date.now() - started);
    if (hint !== EXTRACTING) break;
    answeredWhileRunning++;
    assert.ok(Date.now() - started < ROUND_TRIP_LIMIT_MS, `a round trip took ${Date.now() - started} ms`);
    assert.ok(answeredWhileRunning < (2 * BUDGET_MS) / 200, 'the recognition ends near its budget');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.ok(slowest < ROUND_TRIP_LIMIT_MS, `the slowest round trip took ${slowest} ms`);
  assert.ok(answeredWhileRunning >= 5, `only ${answeredWhileRunning} round trips while recognising`);

  assert.equal(await imageHint(), TOO_SLOW);
  assert.deepEqual(await recognitions(), [], 'the work stopped with the error');
  const records = (await decisionLog(app)).slice(before).map((e) => [e.action, e.stage, e.threatId]);
  assert.deepEqual(records, [['alert', 'upload', 18]], 'the upload record stands');
  await app.screenshot('slow-recognition-error');
});
