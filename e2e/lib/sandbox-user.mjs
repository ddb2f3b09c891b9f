// What the sandbox tests share that run the application as an ordinary user (root prepares
// the machine, see e2e/README.md): the user, a home of that user's with the application
// installed in a folder it can write, a local server for the agent to reach, and the agent's
// terminal as the page shows it.
import { once } from 'node:events';
import { chown, copyFile, mkdir, mkdtemp, readdir, stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { BINARY, NET_PROBE, childrenOf, commandOf, launchApp, waitForTerminal } from './harness.mjs';

/** Debian's unprivileged user, present on every installation. */
export const USER = { uid: 65534, gid: 65534 };

/** Gives the path, and everything below it, to the user. */
export async function chownTree(path) {
  await chown(path, USER.uid, USER.gid);
  if (!(await stat(path)).isDirectory()) return;
  for (const entry of await readdir(path)) await chownTree(join(path, entry));
}

/**
 * A home of the user holding the fake agent (`bin/fake-claude`), the network probe
 * (`bin/net_probe`), the user configuration `config` (`~/.zelvor/config.json`), further `files`
 * (a path below the home → its text) and the application installed in `apps/zelvor`, with its
 * helper beside it. Resolves with {home, appDir}.
 */
export async function userHome({ agent, config, files = {} }) {
  const home = await mkdtemp(join(tmpdir(), 'zelvor-user-home-'));
  const appDir = join(home, 'apps', 'zelvor');
  await mkdir(appDir, { recursive: true });
  await copyFile(BINARY, join(appDir, 'zelvor'));
  await copyFile(join(dirname(BINARY), 'zelvor-landlock'), join(appDir, 'zelvor-landlock'));
  await mkdir(join(home, 'bin'));
  await writeFile(join(home, 'bin', 'fake-claude'), agent, { mode: 0o755 });
  await copyFile(NET_PROBE, join(home, 'bin', 'net_probe'));
  await mkdir(join(home, '.zelvor'));
  await writeFile(join(home, '.zelvor', 'config.json'), JSON.stringify(config));
  for (const [path, text] of Object.entries(files)) {
    await mkdir(dirname(join(home, path)), { recursive: true });
    await writeFile(join(home, path), text);
  }
  await chownTree(home);
  return { home, appDir };
}

/**
 * Starts the application installed in a `userHome` as the user, on the display, with the home's
 * fake agent as claude; `ZELVOR_E2E_PROBE` names the home's network probe for the agent.
 */
export function launchAsUser(display, { home, appDir }, { machineConfig, machineFiles, env = {} } = {}) {
  return launchApp({
    display,
    home,
    user: USER,
    binary: join(appDir, 'zelvor'),
    machineConfig,
    machineFiles,
    env: { Zelvor_CLAUDE: join(home, 'bin', 'fake-claude'), ZELVOR_E2E_PROBE: join(home, 'bin', 'net_probe'), ...env },
  });
}

/** The application's process below the driver. */
export function hostProcess(app) {
  const pending = [app.driver.pid];
  while (pending.length) {
    const pid = pending.pop();
    if (commandOf(pid) === app.binary) return pid;
    pending.push(...childrenOf(pid));
  }
  throw new Error('the application is not running under the driver');
}

/** A TCP server on 127.0.0.1 that greets each connection with a line: {port, close()}. */
export async function greeter(line) {
  const server = createServer((socket) => socket.end(`${line}\n`));
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { port: server.address().port, close: () => server.close() };
}

/** The text the terminal shows in one foreground colour (xterm's class for palette colour n). */
export const textInColour = (app, n) =>
  app.execute(
    `return [...document.querySelectorAll('#term .xterm-rows span.xterm-fg-${n}')].map((s) => s.textContent).join('');`,
  );

/** The terminal's rows, trimmed, once their lines show `pattern`. */
export async function waitForScreen(app, pattern, timeoutMs = 60_000) {
  const rows = await waitForTerminal(app, (shown) => pattern.test(shown.join('\n')), {
    what: String(pattern),
    timeoutMs,
  });
  return rows.map((r) => r.trim());
}

/**
 * What a fake agent printed as "[<what>=<outcome>] " items (few lines: the terminal shows only
 * its last rows, and a long line wraps over several), by what.
 */
export function probeResults(rows) {
  return Object.fromEntries([...rows.join('').matchAll(/\[([a-z0-9-]+)=([^\]]*)\]/g)].map((m) => [m[1], m[2]]));
}
