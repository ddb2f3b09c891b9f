// The end-to-end harness: the real application binary in a real window on a virtual X server,
// driven through WebDriver (WebKitWebDriver). See e2e/README.md.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { lstatSync, readFileSync, readdirSync } from 'node:fs';
import { chmod, lstat, mkdtemp, mkdir, readFile, readdir, readlink, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { homedir, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { LOST_SESSION, WebDriverSession, waitForDriver, withLastMessages } from './webdriver.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The application under test: $ZELVOR_BINARY, else the build tree's. */
export const BINARY = process.env.ZELVOR_BINARY ?? join(REPO, 'build', 'host', 'zelvor');
/** The stand-in for another application's file drag (e2e/tools/xdnd_drop.cpp), built with the rest. */
export const XDND_DROP = process.env.ZELVOR_XDND_DROP ?? join(REPO, 'build', 'xdnd_drop');
/** Renders pictures of known text for the text-recognition tests (e2e/tools/text_png.cpp). */
export const TEXT_PNG = process.env.ZELVOR_TEXT_PNG ?? join(REPO, 'build', 'text_png');
/** The other applications of the clipboard tests (e2e/tools/x_client.cpp), built with the rest. */
export const X_CLIENT = process.env.ZELVOR_X_CLIENT ?? join(REPO, 'build', 'x_client');
/** What a program in the agent's sandbox meets on the network (e2e/tools/net_probe.cpp). */
export const NET_PROBE = process.env.ZELVOR_NET_PROBE ?? join(REPO, 'build', 'net_probe');
/** Where screenshots and other artifacts go: $ZELVOR_ARTIFACTS, else build/artifacts. */
export const ARTIFACTS = process.env.ZELVOR_ARTIFACTS ?? join(REPO, 'build', 'artifacts');
/** The application identifier of the default build; names the application data directory. */
export const APP_ID = process.env.ZELVOR_APP_ID ?? 'dev.zelvor.host';

const SCREEN = '1400x1000x24';
// Start-up takes a few seconds; on a machine saturated by parallel builds it can take many more.
const STARTUP_TIMEOUT_MS = 60_000;
// A window snapshot is tried this often, this far apart, before its failure counts (see screenshot).
const SCREENSHOT_ATTEMPTS = 3;
const SCREENSHOT_RETRY_MS = 250;
// The end of the driver's messages kept for an error: some screens of a crash report.
const DRIVER_LOG_KEPT = 16384;

function waitForExit(child, timeoutMs) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return Promise.race([once(child, 'exit'), new Promise((r) => setTimeout(r, timeoutMs))]);
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await waitForExit(child, 3000);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// A thread that ends between the listing of the threads and this read has no children to give.
function taskChildren(pid, task) {
  try {
    return readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ESRCH') return '';
    throw error;
  }
}

/** The child processes of a process (of all its threads), e.g. the application under a driver. */
export function childrenOf(pid) {
  const out = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const text = taskChildren(pid, task);
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

/** The program a process runs (the first word of its command line). */
export function commandOf(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
}

/** A TCP port on the loopback address that was free a moment ago. */
export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

/**
 * Starts Xvfb on a free display (the server picks it and reports it through -displayfd). With
 * `authFile`, the server also listens on TCP and lets in only the clients that show a cookie
 * of that file, as an SSH-forwarded display does.
 * @returns {Promise<{display: string, stop: () => Promise<void>}>}
 */
export async function startDisplay({ authFile } = {}) {
  const listen = authFile ? ['-listen', 'tcp', '-auth', authFile] : ['-nolisten', 'tcp'];
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', SCREEN, ...listen], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  const number = await new Promise((resolveNumber, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${errors}`)), STARTUP_TIMEOUT_MS);
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolveNumber(text.trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${errors}`)));
  });
  return { display: `:${number}`, stop: () => stopProcess(child) };
}

// The X tools print in the locale's character set: without a UTF-8 locale (a root shell of a
// fresh machine has none) "Zelvor — Managed AI Host" comes out as a conversion failure.
function xEnvironment(display) {
  return { ...process.env, DISPLAY: display, LC_ALL: 'C.UTF-8' };
}

/** The named top-level windows on the display (from xwininfo): [{id: '0x…', title}]. */
export async function topLevelWindows(display) {
  const { stdout } = await promisify(execFile)('xwininfo', ['-root', '-children'], { env: xEnvironment(display) });
  return [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "(.*)":/gm)].map((m) => ({ id: m[1], title: m[2] }));
}

/** Names of the top-level windows on the display, e.g. the window title. */
export async function windowTitles(display) {
  return (await topLevelWindows(display)).map((w) => w.title);
}

/**
 * The pictures of a window's _NET_WM_ICON (from xprop): [{width, height, argb}], `argb` one
 * number a pixel (alpha in the top byte), row by row.
 */
export async function windowIcons(display, id) {
  const { stdout } = await promisify(execFile)(
    'xprop',
    ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON'],
    { env: xEnvironment(display), maxBuffer: 64 * 1024 * 1024 },
  );
  const values = stdout.includes('=') ? stdout.split('=')[1].split(',').map(Number) : [];
  const icons = [];
  for (let at = 0; at + 2 <= values.length;) {
    const [width, height] = values.slice(at, at + 2);
    icons.push({ width, height, argb: values.slice(at + 2, at + 2 + width * height) });
    at += 2 + width * height;
  }
  return icons;
}

/**
 * Drags files from outside onto a window and drops them at (x, y) of the window, as a file
 * manager's drag does (XDND). Resolves once the window has taken the drop; rejects with the
 * tool's message when it refuses or does not answer.
 */
export async function dropFiles(display, id, x, y, paths) {
  await promisify(execFile)(XDND_DROP, [id, String(x), String(y), ...paths], { env: xEnvironment(display) });
}

/** The window title of the application, by which the tests find its window on the display. */
export const WINDOW_TITLE = 'Zelvor — Managed AI Host';

/**
 * Drops files from another application on the middle of a page element (by its id): the window
 * is found by its title, the point is the element's centre in the page, which fills the window.
 */
export async function dropOnElement(app, elementId, paths) {
  const [x, y] = await app.execute(
    `const r = document.getElementById(arguments[0]).getBoundingClientRect();
     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
    [elementId],
  );
  const window = (await topLevelWindows(app.display)).find((w) => w.title === WINDOW_TITLE);
  if (!window) throw new Error('the application window is not on the display');
  await dropFiles(app.display, window.id, x, y, paths);
}

/**
 * Presses keys on the application window as the user's keyboard does (XTest, through xdotool;
 * `keys` in its form, e.g. "ctrl+v"). WebDriver's key actions reach the page but not the
 * window's own key handling, which some shortcuts need (a paste from another application).
 */
export async function pressKeys(app, keys) {
  const window = (await topLevelWindows(app.display)).find((w) => w.title === WINDOW_TITLE);
  if (!window) throw new Error('the application window is not on the display');
  await promisify(execFile)('xdotool', ['windowfocus', '--sync', window.id, 'key', '--clearmodifiers', keys], {
    env: xEnvironment(app.display),
  });
}

/** Writes a PNG of the lines of text (dark on white, monospace); `pad` zero bytes after its end. */
export async function renderTextPng(path, lines, { pad = 0 } = {}) {
  const args = pad > 0 ? [path, '--pad', String(pad), ...lines] : [path, ...lines];
  await promisify(execFile)(TEXT_PNG, args);
  return path;
}

/** The records of the application's decision log "audit.jsonl", oldest first. */
export async function decisionLog(app) {
  const text = await readFile(join(app.dataDir, 'audit.jsonl'), 'utf8').catch(() => '');
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

/**
 * Another application's window in front: a window of the class `cls` that is the display's
 * active window (x_client window). Resolves with {id, close()} once it is mapped.
 */
export async function frontWindow(display, cls) {
  const child = spawn(X_CLIENT, ['window', cls], { env: xEnvironment(display), stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(child.stdout, 'data');
  return { id: String(line).trim(), close: () => stopProcess(child) };
}

/**
 * Copies the text to the display's clipboard as an application does (xclip). By default it
 * offers the text as X programs of old do (UTF8_STRING); `type` offers it under that target
 * instead, e.g. "text/plain;charset=utf-8" as GTK and Qt applications and browsers do.
 */
export async function copyText(display, text, { type } = {}) {
  const args = ['-selection', 'clipboard', ...(type ? ['-t', type] : []), '-i'];
  const child = spawn('xclip', args, { env: xEnvironment(display), stdio: ['pipe', 'ignore', 'inherit'] });
  child.stdin.end(text);
  // xclip stays in the background, serving the copy, until another application copies.
  await once(child, 'exit');
}

/**
 * Copies the text to the display's clipboard as the clipboard tests' other application
 * (x_client offer) with its options, e.g. ['--incr', '1', '--pause', '500'] for an owner that
 * hands the text over a byte at a time; resolves with {close()} once it owns the clipboard.
 */
export async function offerCopy(display, text, options = []) {
  const child = spawn(X_CLIENT, ['offer', ...options], {
    env: xEnvironment(display),
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  child.stdin.end(text);
  await once(child.stdout, 'data');
  return { close: () => stopProcess(child) };
}

/** What a paste from the display's clipboard gives (xclip -o). */
export async function pasteText(display) {
  const { stdout } = await promisify(execFile)('xclip', ['-selection', 'clipboard', '-o'], {
    env: xEnvironment(display),
    timeout: 5000,
  });
  return stdout;
}

/**
 * Polls `probe` (sync or async) every 100 ms until it gives a truthy value, and resolves with
 * it; rejects naming `what` once `timeoutMs` has passed.
 */
export async function eventually(probe, what, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Real input through the driver: keys and clicks reach the page as a user's would.

/** The WebDriver reference of the first element matching the CSS selector. */
export async function element(app, selector) {
  const found = await app.session.command('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(found)[0];
}

/** Types keys into the element (for a file input: the path of a file to choose). */
export async function type(app, selector, keys) {
  await app.session.command('POST', `/element/${await element(app, selector)}/value`, { text: keys });
}

export async function click(app, selector) {
  await app.session.command('POST', `/element/${await element(app, selector)}/click`, {});
}

/** Clicks the button of the review area that carries this label. */
export async function clickButton(app, label) {
  const found = await app.session.command('POST', '/elements', { using: 'css selector', value: '#review-area button' });
  for (const ref of found) {
    const id = Object.values(ref)[0];
    if ((await app.session.command('GET', `/element/${id}/text`)) === label) {
      await app.session.command('POST', `/element/${id}/click`, {});
      return;
    }
  }
  throw new Error(`no "${label}" button in the review area`);
}

/** The review area as the user sees it: each block's class and text (a file's review gives its own blocks). */
export const reviewArea = (app) =>
  app.execute(
    `return [...document.getElementById('review-area').children]
       .flatMap((c) => (c.classList.contains('file-review') ? [...c.children] : [c]))
       .map((c) => [c.className, c.textContent]);`,
  );

/** An unenrolled device opens on its enrolment panel; the user closes it to see the review. */
export async function closeEnrolmentPanel(app) {
  if (await app.execute(`return !document.getElementById('enroll').hidden;`)) await click(app, '#enroll-toggle');
}

/**
 * Environment that keeps the places the environment can name for configuration, caches, data
 * and model stores inside the HOME (or unset), whatever the test runner's own environment says.
 */
export function placesInHome(home) {
  return {
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    OLLAMA_MODELS: '',
    LLAMA_CACHE: '',
    HF_HOME: '',
    HF_HUB_CACHE: '',
  };
}

/** A new empty directory under the system's temporary directory, for a test's HOME. */
export function temporaryHome() {
  return mkdtemp(join(tmpdir(), 'zelvor-home-'));
}

/**
 * The script of a fake agent CLI that logs what it is sent: it turns the terminal's echo off
 * (so only what it prints is output), runs `start`, prints `ready`, and for each line it reads
 * (in $line) appends the line to $HOME/agent-input.log (`agentInput`) and runs `reply`, a shell
 * command that prints "ok" unless given.
 */
export function loggingAgent({ ready = 'fake agent ready', start = '', reply = "printf 'ok\\r\\n'" } = {}) {
  return `#!/bin/sh
/bin/stty -echo 2>/dev/null
${start}
printf '%s\\r\\n' "${ready}"
while IFS= read -r line; do
  printf '%s\\n' "$line" >> "$HOME/agent-input.log"
  ${reply}
done
`;
}

/** What the fake agent of `loggingAgent` has read, one line each; empty before it has read any. */
export function agentInput(app) {
  return readFile(join(app.home, 'agent-input.log'), 'utf8').catch(() => '');
}

/**
 * A temporary HOME holding `script` as a fake claude CLI (and `codex`, when given, as a fake
 * codex CLI), with the environment that makes the host start them: {home, env}, for
 * `launchApp`. With `isolateAgent` the user's configuration asks for the agent's sandbox.
 */
export async function fakeAgentHome(script, { codex, isolateAgent = false } = {}) {
  const home = await temporaryHome();
  await mkdir(join(home, 'bin'));
  const env = {};
  for (const [tool, variable, text] of [
    ['claude', 'Zelvor_CLAUDE', script],
    ['codex', 'Zelvor_CODEX', codex],
  ]) {
    if (text === undefined) continue;
    const agent = join(home, 'bin', `fake-${tool}`);
    await writeFile(agent, text);
    await chmod(agent, 0o755);
    env[variable] = agent;
  }
  if (isolateAgent) {
    await mkdir(join(home, '.zelvor'));
    await writeFile(join(home, '.zelvor', 'config.json'), JSON.stringify({ isolateAgent: true }));
  }
  return { home, env };
}

/** Enrols the application's device with the console at `origin`, as a provision link would. */
export async function enrol(app, origin, installToken, tenant = 'acme') {
  const saved = await app.invoke('save_provision', { config: { installToken, tenant, serverUrl: origin } });
  if (!saved.ok) throw new Error(`the enrolment failed: ${saved.error}`);
}

/** What the terminal widget shows, one text per row, without the blanks at a row's end. */
export async function terminalRows(app) {
  const rows = await app.execute(
    `return [...document.querySelectorAll('#term .xterm-rows > div')].map((r) => r.textContent);`,
  );
  return rows.map((row) => row.trimEnd());
}

/** What the terminal widget shows, its rows joined by line feeds. */
export const terminalText = async (app) => (await terminalRows(app)).join('\n');

/**
 * Waits until the terminal shows what is expected: text matching a pattern (gives the text) or
 * rows that satisfy a predicate (gives the rows).
 */
export async function waitForTerminal(app, expected, { what = String(expected), timeoutMs = 30_000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const rows = await terminalRows(app);
    const text = rows.join('\n');
    if (expected instanceof RegExp ? expected.test(text) : expected(rows))
      return expected instanceof RegExp ? text : rows;
    if (Date.now() > deadline) throw new Error(`the terminal never showed ${what}; it shows:\n${text}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * bubblewrap's arguments for a mount namespace of the application's own in which
 * /etc/zelvor/config.json holds `machineConfig` (root's file, as the trust rule wants it), each
 * of `machineFiles` (a path below /etc/zelvor → its text) is another of root's files there, and
 * each directory of `scratch` is an empty tmpfs. /etc there is a tmpfs holding every entry of
 * the real one, so neither the machine's /etc nor the scratch directories are ever written.
 * Needs root: without a user namespace, root-owned files stay root's.
 * @returns {Promise<{args: string[], remove: () => Promise<void>}>}
 */
async function privateMachine({ machineConfig, machineFiles = {}, scratch = [] }) {
  if (process.getuid() !== 0)
    throw new Error('a machine configuration of its own needs root (a mount namespace without a user namespace)');
  const dir = await mkdtemp(join(tmpdir(), 'zelvor-etc-'));
  await mkdir(join(dir, 'zelvor'), { mode: 0o755 });
  await writeFile(join(dir, 'zelvor', 'config.json'), JSON.stringify(machineConfig), { mode: 0o644 });
  for (const [path, text] of Object.entries(machineFiles)) {
    await mkdir(dirname(join(dir, 'zelvor', path)), { recursive: true, mode: 0o755 });
    await writeFile(join(dir, 'zelvor', path), text, { mode: 0o644 });
  }
  const args = ['--dev-bind', '/', '/', '--die-with-parent', '--tmpfs', '/etc'];
  for (const name of await readdir('/etc')) {
    if (name === 'zelvor') continue;
    const path = join('/etc', name);
    if ((await lstat(path)).isSymbolicLink()) args.push('--symlink', await readlink(path), path);
    else args.push('--dev-bind', path, path);
  }
  args.push('--ro-bind', join(dir, 'zelvor'), '/etc/zelvor');
  for (const path of scratch) args.push('--tmpfs', path);
  return { args, remove: () => rm(dir, { recursive: true, force: true }) };
}

// The command that takes a user's identity before the one after it runs (root only): its
// user and group ids, no supplementary groups; the capabilities go with root's identity.
function asUser(user) {
  if (!user) return [];
  if (process.getuid() !== 0) throw new Error('running the application as another user needs root');
  return ['setpriv', `--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups', '--'];
}

function withoutUnset(env) {
  return Object.fromEntries(Object.entries(env).filter(([, value]) => value !== undefined));
}

// Whether the directory and all its ancestors are directories of root or this user that neither
// group nor others can write: the host trusts administrator files only below such a chain.
function trustedChain(dir) {
  for (let at = resolve(dir); ; at = dirname(at)) {
    try {
      const st = lstatSync(at);
      if (!st.isDirectory() || (st.uid !== 0 && st.uid !== process.getuid()) || (st.mode & 0o022) !== 0) return false;
    } catch {
      return false;
    }
    if (at === dirname(at)) return true;
  }
}

/**
 * A temporary directory that stands for the machine's "/etc/zelvor" (the application reads it
 * instead when given ZELVOR_E2E_MACHINE_DIR in an automation session). It is made where every
 * ancestor passes the administrator trust rule (the build tree, else HOME, else /run; the
 * system's temporary directory is world-writable). `write(name, text)` writes a file of it
 * (mode 0644); `remove()` deletes it.
 */
export async function machineTree() {
  const parent = [join(REPO, 'build'), homedir(), '/run'].find(trustedChain);
  if (!parent) throw new Error('no directory here passes the administrator trust rule');
  const dir = await mkdtemp(join(parent, 'zelvor-machine-'));
  await chmod(dir, 0o755);
  return {
    dir,
    env: { ZELVOR_E2E_MACHINE_DIR: dir },
    async write(name, text) {
      await writeFile(join(dir, name), text);
      await chmod(join(dir, name), 0o644);
    },
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

/**
 * The application under test, driven through WebDriver. An App is made before it runs, so that a
 * test file can name it at its top (see window-session.mjs); `launch` starts it.
 */
export class App {
  constructor() {
    this.session = null;
  }

  /**
   * Starts the application on a display with a HOME of its own; resolves with the App.
   * @param {object} options
   * @param {string} options.display the X display (from startDisplay)
   * @param {string} [options.home] HOME for the application; a new temporary one by default
   * @param {Record<string,string>} [options.env] further environment of the application
   * @param {object} [options.machineConfig] the machine configuration file's content, in a mount
   *   namespace of the application's own (needs root; see privateMachine)
   * @param {Record<string,string>} [options.machineFiles] further files below /etc/zelvor in that
   *   namespace (a path below it → its text), root's like the configuration file
   * @param {string[]} [options.scratch] directories that are an empty tmpfs in that namespace
   * @param {{uid: number, gid: number}} [options.user] runs the driver, and with it the
   *   application, as this user (needs root; the HOME must be that user's): root prepares the
   *   mount namespace of `machineConfig`, then the user's identity is taken (setpriv) before the
   *   driver starts, so the application runs as an ordinary user's would
   * @param {string} [options.binary] the application to start (BINARY by default)
   * @returns {Promise<App>}
   */
  async launch({ display, home, env = {}, machineConfig, machineFiles, scratch, user, binary = BINARY }) {
    this.ownsHome = !home;
    home ??= await temporaryHome();
    const port = await freePort();
    const machine = machineConfig ? await privateMachine({ machineConfig, machineFiles, scratch }) : null;
    const driverCommand = [...asUser(user), 'WebKitWebDriver', `--port=${port}`];
    const command = machine
      ? ['bwrap', [...machine.args, '--', ...driverCommand]]
      : [driverCommand[0], driverCommand.slice(1)];
    // The driver starts the application, so the application's environment is the driver's. Root's
    // session places are not the other user's to use.
    const own = user ? { XDG_RUNTIME_DIR: undefined, DBUS_SESSION_BUS_ADDRESS: undefined } : {};
    const driver = spawn(...command, {
      env: withoutUnset({ ...process.env, ...own, DISPLAY: display, HOME: home, NO_AT_BRIDGE: '1', ...env }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    // The driver's and the application's messages: shown as they come when asked for, and their
    // end kept for an error that says the application is gone.
    this.driverLog = '';
    driver.stderr.on('data', (d) => {
      if (process.env.ZELVOR_E2E_VERBOSE) process.stderr.write(d);
      this.driverLog = (this.driverLog + d).slice(-DRIVER_LOG_KEPT);
    });
    Object.assign(this, { display, home, env, driver, base: `http://127.0.0.1:${port}`, binary, machine });
    try {
      await waitForDriver(this.base);
      return await this.start();
    } catch (error) {
      await this.close();
      throw error;
    }
  }

  /** The application data directory of this HOME (holds "audit.jsonl" and page storage). */
  get dataDir() {
    return join(this.home, '.local', 'share', APP_ID);
  }

  /** Starts the application (a new WebDriver session) and waits until hostBridge exists. */
  async start() {
    this.session = await WebDriverSession.create(
      this.base,
      { 'webkitgtk:browserOptions': { binary: this.binary, args: ['--automation'] } },
      () => this.driverLog,
    );
    await this.session.setTimeouts({ script: 30_000 });
    await this.waitFor('typeof hostBridge === "object" && document.readyState === "complete"');
    return this;
  }

  /** Polls a JavaScript expression in the page until it is truthy. */
  async waitFor(expression, timeoutMs = STARTUP_TIMEOUT_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        if (await this.session.execute(`return !!(${expression});`)) return;
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  /** hostBridge.core.invoke in the page → {ok: true, value} or {ok: false, error}. */
  invoke(name, args) {
    return this.session.executeAsync(
      `const [name, args, done] = arguments;
       hostBridge.core.invoke(name, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error }));`,
      [name, args],
    );
  }

  /** Runs a function body in the page (arguments as `arguments`), returning its value. */
  execute(script, args) {
    return this.session.execute(script, args);
  }

  /** Runs an asynchronous function body; it answers by calling its last argument. */
  executeAsync(script, args) {
    return this.session.executeAsync(script, args);
  }

  /**
   * Saves a PNG of the window under the artifacts directory; returns its path. The driver's
   * snapshot of the view has failed with an empty "unknown error" in a full run of the suite, the
   * page and the test fine; it is tried again before that counts.
   */
  async screenshot(name) {
    await mkdir(ARTIFACTS, { recursive: true });
    const path = join(ARTIFACTS, `${name}.png`);
    for (let attempt = 1; ; attempt++) {
      try {
        await writeFile(path, await this.session.screenshot());
        return path;
      } catch (error) {
        if (attempt === SCREENSHOT_ATTEMPTS) {
          // A lost session's error carries them already.
          throw error.code === LOST_SESSION ? error : withLastMessages(error, this.driverLog);
        }
        await new Promise((resolve) => setTimeout(resolve, SCREENSHOT_RETRY_MS));
      }
    }
  }

  /** Ends the application (the session closes its window) and starts it again on the same HOME. */
  async restart() {
    await this.stopApp();
    return this.start();
  }

  async stopApp() {
    if (this.session) await this.session.delete().catch(() => {});
    this.session = null;
  }

  /** Ends the application and the driver; removes the HOME when the harness made it. */
  async close({ keepHome = false } = {}) {
    await this.stopApp();
    await stopProcess(this.driver);
    await this.machine?.remove();
    if (this.ownsHome && !keepHome) await rm(this.home, { recursive: true, force: true });
  }
}

/** Starts the application on a display with a HOME of its own (see App.launch). */
export function launchApp(options) {
  return new App().launch(options);
}
