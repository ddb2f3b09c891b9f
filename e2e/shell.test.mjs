// The application as its users meet it: the real binary in a real window, driven through
// WebDriver.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { BINARY, WINDOW_TITLE, dropOnElement, topLevelWindows, windowIcons, windowTitles } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

// A loopback server that counts what reaches it: nothing the page is refused should arrive.
let server;
let hits = 0;
let serverUrl;

const { display, app } = windowSession({
  prepare: async () => {
    server = createServer((req, res) => {
      hits += 1;
      res.writeHead(200, { 'access-control-allow-origin': '*' }).end('reached');
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    serverUrl = `http://127.0.0.1:${server.address().port}/`;
  },
});

after(async () => {
  server?.close();
});

describe('window', () => {
  test('has the product title, whatever the page calls itself', async () => {
    assert.ok((await windowTitles(display.display)).includes('Zelvor — Managed AI Host'));
    assert.equal(await app.execute('return document.title;'), 'Zelvor — Managed AI Host (demo)');
  });

  test('a screenshot of the window is saved', async () => {
    const png = await readFile(await app.screenshot('shell-window'));
    assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    // The window opens at its configured inner size.
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1200, 820]);
  });

  test('opens centred on the screen and cannot be made smaller than 900 × 600', async () => {
    // The virtual screen is 1400 × 1000 and has no window manager: the position is the window's own.
    assert.deepEqual(await app.session.command('GET', '/window/rect'), { x: 100, y: 90, width: 1200, height: 820 });
    try {
      await app.session.command('POST', '/window/rect', { width: 400, height: 300 });
      assert.deepEqual(await app.execute('return [innerWidth, innerHeight];'), [900, 600]);
    } finally {
      await app.session.command('POST', '/window/rect', { width: 1200, height: 820 });
    }
  });

  test('shows the compiled-in 32 × 32 icon', async () => {
    const window = (await topLevelWindows(display.display)).find((w) => w.title === WINDOW_TITLE);
    assert.ok(window, 'the main window is on the display');
    const icons = await windowIcons(display.display, window.id);
    assert.deepEqual(
      icons.map((i) => [i.width, i.height]),
      [[32, 32]],
    );
    // The build decodes the icon set's first picture into this file; the window must carry
    // exactly those pixels (X keeps them as ARGB, one number a pixel).
    const rgba = await readFile(join(dirname(BINARY), 'generated', 'window_icon.rgba'));
    const expected = [];
    for (let at = 0; at < rgba.length; at += 4) {
      expected.push(((rgba[at + 3] << 24) | (rgba[at] << 16) | (rgba[at + 1] << 8) | rgba[at + 2]) >>> 0);
    }
    assert.equal(expected.length, 32 * 32);
    assert.deepEqual(icons[0].argb, expected);
  });

  test('the zoom shortcuts leave the page at its size', async () => {
    const measure = 'return [innerWidth, document.documentElement.getBoundingClientRect().width, devicePixelRatio];';
    const before = await app.execute(measure);
    await app.execute(`window.__zoomKeys = [];
      addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') __zoomKeys.push(e.key); }, true);`);
    // Ctrl with plus (the driver types it on the "=" key, as an unshifted keyboard does), "=",
    // minus and zero: zoom in, zoom in, zoom out, reset.
    for (const key of ['+', '=', '-', '0']) {
      const press = [
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
      ];
      await app.session.command('POST', '/actions', {
        actions: [
          {
            type: 'key',
            id: 'keyboard',
            actions: [{ type: 'keyDown', value: '\uE009' }, ...press, { type: 'keyUp', value: '\uE009' }],
          },
        ],
      });
      assert.deepEqual(await app.execute(measure), before, `after Ctrl+${key}`);
    }
    // The shortcuts did reach the window: the page saw every one of them.
    assert.deepEqual(await app.execute('return __zoomKeys;'), ['=', '=', '-', '0']);
  });

  test('the page is a secure context of its own origin', async () => {
    assert.deepEqual(await app.execute('return [location.origin, window.isSecureContext];'), [
      'zelvor://localhost',
      true,
    ]);
  });

  test('refuses navigation away and new windows', async () => {
    const result = await app.executeAsync(
      `const [url, done] = arguments;
       const opened = window.open(url);
       location.href = url;
       setTimeout(() => done({ opened: opened === null, origin: location.origin }), 500);`,
      [serverUrl],
    );
    assert.deepEqual(result, { opened: true, origin: 'zelvor://localhost' });
    assert.equal(hits, 0);
  });
});

describe('file drops', () => {
  let dir;
  let file;
  // Collected by the page's listeners: the drag's events over the main panel and what the drop carried.
  const LISTEN = `const panel = document.getElementById('host-panel');
    if (!window.__drag) {
      for (const type of ['dragenter', 'dragover', 'drop']) {
        panel.addEventListener(type, (e) => {
          e.preventDefault();
          if (__drag.events.at(-1) !== type) __drag.events.push(type);
          if (type !== 'drop') return;
          __drag.types = [...e.dataTransfer.types];
          __drag.files = [...e.dataTransfer.files].map((f) => f.name);
        });
      }
    }
    window.__drag = { events: [], files: null, types: null };`;

  // Now and then, on a loaded machine, the window finishes a synthetic drag that closely follows
  // the one before without the web view dispatching its drop to the page (the drag tool saw the
  // drop finished, the page no drop event); such a drag is made once more.
  const DROP_WAIT_MS = 10_000;
  const DROP_ATTEMPTS = 2;

  async function dropOnPanel() {
    for (let attempt = 1; ; attempt++) {
      await app.execute(LISTEN);
      await dropOnElement(app, 'host-panel', [file]);
      try {
        await app.waitFor('window.__drag.files !== null', DROP_WAIT_MS);
        return app.execute('return window.__drag;');
      } catch (error) {
        if (attempt >= DROP_ATTEMPTS) throw error;
      }
    }
  }

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'zelvor-drop-'));
    file = join(dir, 'notes for the agent.txt');
    await writeFile(file, 'dropped');
  });
  after(() => rm(dir, { recursive: true, force: true }));

  test('a file dragged from another application reaches the page as drag-and-drop events', async () => {
    const drag = await dropOnPanel();
    assert.deepEqual(drag.events, ['dragenter', 'dragover', 'drop']);
    assert.ok(drag.types.includes('text/uri-list'), `offered types: ${drag.types}`);
    // The shell took nothing: the window still shows the application's page, not the file.
    assert.equal(await app.execute('return location.href;'), 'zelvor://localhost/index.html');
  });

  test('the drop carries the dragged file: the shell hands it to the page, which reviews it', async () => {
    assert.equal(await app.execute(`document.getElementById('review-area').replaceChildren(); return true;`), true);
    const drag = await dropOnPanel();
    // The web view itself still gives the page no files for a drop from another application.
    assert.deepEqual(drag.files, []);
    await app.waitFor(`document.querySelector('#review-area .actions button')`, 20_000);
    const upload = await app.execute(`return document.querySelector('#review-area .card').textContent;`);
    assert.ok(
      upload.includes('drop: "notes for the agent.txt" (text/plain, 1KB) — scanned before you reference it.'),
      upload,
    );
    await app.execute(`document.getElementById('msg').value = '';
      document.querySelector('#review-area .actions button').click();`);
    assert.equal(
      await app.execute(`return document.getElementById('msg').value;`),
      '--- notes for the agent.txt ---\ndropped',
    );
    // The shell gave that drop's files once: asking again gives nothing.
    assert.deepEqual(await app.invoke('dropped_files'), { ok: true, value: [] });
  });
});

describe('command bridge', () => {
  test('app_version resolves with the version; device_posture with an empty object', async () => {
    assert.deepEqual(await app.invoke('app_version'), { ok: true, value: '1.47.0' });
    assert.deepEqual(await app.invoke('device_posture', {}), { ok: true, value: {} });
  });

  test('an unknown name is rejected with its name exactly as invoked', async () => {
    for (const name of ['App_version', 'app_version ', 'no_such_command']) {
      assert.deepEqual(await app.invoke(name), { ok: false, error: `Command ${name} not found` });
    }
  });

  test('argument errors reject with the bridge text', async () => {
    assert.deepEqual(await app.invoke('native_log', {}), {
      ok: false,
      error: 'invalid args `entry` for command `native_log`: command native_log missing required key entry',
    });
    const bytes = await app.executeAsync(
      `const done = arguments[0];
       hostBridge.core.invoke('open_url', new Uint8Array([1, 2])).then(() => done('resolved'), done);`,
    );
    assert.equal(
      bytes,
      'invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call used a bytes payload',
    );
  });

  test("a malformed message on the page's channel is answered, and the host goes on", async () => {
    const answers = await app.executeAsync(
      `const done = arguments[0];
       const channel = window.webkit.messageHandlers.zelvor;
       const messages = [{}, { cmd: 7 }, { cmd: 'app_version', bytes: 'yes' }, { cmd: 'app_version', args: 'text' },
                         { cmd: 'open_url', args: null }, 'not an object'];
       Promise.all(messages.map((m) => channel.postMessage(m).then((r) => JSON.parse(r), (e) => String(e))))
         .then(done);`,
    );
    assert.deepEqual(answers, [
      { ok: false, error: 'malformed command message' },
      { ok: false, error: 'malformed command message' },
      { ok: true, value: '1.47.0' },
      { ok: true, value: '1.47.0' },
      { ok: false, error: 'invalid args `url` for command `open_url`: command open_url missing required key url' },
      { ok: false, error: 'malformed command message' },
    ]);
    assert.deepEqual(await app.invoke('app_version'), { ok: true, value: '1.47.0' });
  });

  test('open_url refuses what is not a web link', async () => {
    assert.deepEqual(await app.invoke('open_url', { url: 'file:///etc/passwd' }), {
      ok: false,
      error: 'blocked non-http URL',
    });
  });

  test('about_info reports this machine', async () => {
    const { value } = await app.invoke('about_info');
    // WebDriver's own JSON does not keep key order, so the order is read inside the page.
    const keys = await app.executeAsync(
      `const done = arguments[0];
       hostBridge.core.invoke('about_info').then((v) => done(Object.keys(v).join(',')));`,
    );
    assert.equal(keys, 'arch,identifier,platform,signed,version');
    assert.equal(value.platform, 'linux');
    assert.equal(value.version, '1.47.0');
    assert.equal(value.signed, false); // the build tree's executable carries no release signature
  });
});

describe('decision log', () => {
  test('native_log appends the record as one sorted line, created owner-only', async () => {
    const path = join(app.dataDir, 'audit.jsonl');
    // The file drops above were reviewed, and their uploads recorded, before.
    const earlier = await readFile(path, 'utf8').catch(() => '');
    assert.deepEqual(await app.invoke('native_log', { entry: { b: 1, a: { d: 2, c: 3 } } }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('native_log', { entry: 'two\nlines' }), { ok: true, value: null });
    assert.equal(await readFile(path, 'utf8'), `${earlier}{"a":{"c":3,"d":2},"b":1}\n"two\\nlines"\n`);
    assert.equal((await stat(path)).mode & 0o777, 0o600);
  });
});

// The web root the application was built from, without the page's own tests.
const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'web');

async function scriptFilesOf(dir) {
  const files = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (relative(WEB_ROOT, path) !== 'test') files.push(...(await scriptFilesOf(path)));
    } else if (/\.m?js$/.test(entry.name)) {
      files.push(path);
    }
  }
  return files;
}

describe('content-security policy', () => {
  test("script-src holds 'self' and then the hash of every script file of the web root", async () => {
    const policy = await app.executeAsync(
      `const done = arguments[0];
       fetch('./index.html').then((r) => done(r.headers.get('content-security-policy')));`,
    );
    const scriptSrc = policy
      .split('; ')
      .find((d) => d.startsWith('script-src '))
      .split(' ')
      .slice(1);
    assert.equal(scriptSrc[0], "'self'");
    const files = await scriptFilesOf(WEB_ROOT);
    for (const known of ['src/app.js', 'src/host-bridge.js', 'src/vendor/xterm.js']) {
      assert.ok(files.includes(join(WEB_ROOT, known)), `${known} is a script file of ${WEB_ROOT}`);
    }
    const expected = [];
    for (const file of files) {
      expected.push(
        `'sha256-${createHash('sha256')
          .update(await readFile(file))
          .digest('base64')}'`,
      );
    }
    assert.deepEqual(scriptSrc.slice(1).sort(), expected.sort());
  });

  test('the page is served with the policy and a fetch to another origin is refused', async () => {
    const result = await app.executeAsync(
      `const [url, done] = arguments;
       let violated = null;
       document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
       (async () => {
         const own = await fetch('./');
         const policy = own.headers.get('content-security-policy');
         try {
           await fetch(url);
           done({ policy, refused: false, violated });
         } catch (error) {
           setTimeout(() => done({ policy, refused: true, violated }), 100);
         }
       })();`,
      [serverUrl],
    );
    assert.equal(result.refused, true);
    assert.equal(result.violated, 'connect-src');
    assert.equal(hits, 0);
    const directives = result.policy.split('; ').map((d) => d.split(' ')[0]);
    assert.deepEqual(directives.sort(), ['connect-src', 'default-src', 'script-src', 'style-src']);
  });
});

describe('page storage', () => {
  test('local storage survives a restart of the application', async () => {
    await app.execute(`localStorage.setItem('tavelin.e2e', 'kept');`);
    await app.restart();
    assert.equal(await app.execute(`return localStorage.getItem('tavelin.e2e');`), 'kept');
  });
});
