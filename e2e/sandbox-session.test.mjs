// The isolated agent in a desktop session, as a hostile agent meets it: the application runs
// as an ordinary user (root only prepares the machine) on an X server, with a session bus in
// the user's runtime directory, listening there and on an abstract name as desktops' buses do,
// and ready to start a service from the user's service directory that would leave a marker
// file. From inside the sandbox the fake agent connects to the bus and asks it to start that
// service, connects to the X server by its socket file and by its abstract name and as a
// client, signals the host, reads the install token in ~/.zelvor/config.json, makes a user
// namespace and leaves a process behind: all of that must fail, while its working directory
// stays writable and a local port answers, with no egress rules at all (the common case) and
// with the blocking default.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync, readdirSync } from 'node:fs';
import { access, chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';

import { NET_PROBE, childrenOf, commandOf, eventually, terminalRows } from './lib/harness.mjs';
import {
  USER,
  chownTree,
  greeter,
  launchAsUser,
  probeResults,
  textInColour,
  userHome,
  waitForScreen,
} from './lib/sandbox-user.mjs';
import { sessionBus } from './lib/session-bus.mjs';
import { windowSession } from './lib/window-session.mjs';

const run = promisify(execFile);
const root = process.getuid() === 0;
const SKIP = !root && 'running the application as another user, and its session bus, need root';
const SERVICE = 'org.zelvor.E2eMarker';
const INSTALL_TOKEN = 'e2e-install-token-4f1c';

// Each probe adds "[<what>=<outcome>]" to what is printed at the end. The agent first waits
// for the host's process id, which the test writes to its home once the application runs.
const FAKE_AGENT = `#!/bin/bash
OUT=""
said() { OUT="$OUT[$1=$2] "; }
attempt() { local what=$1; shift; if ("$@") >/dev/null 2>&1; then said "$what" done; else said "$what" refused; fi; }
P="$ZELVOR_E2E_PROBE"
X="$ZELVOR_E2E_X_NUMBER"
for i in $(seq 300); do [ -s "$HOME/host-pid" ] && break; sleep 0.1; done
HOST_PID=$(cat "$HOME/host-pid")
said bus-variable "\${DBUS_SESSION_BUS_ADDRESS-unset}"
said display-variable "\${DISPLAY-unset}"
said bus-socket "$("$P" unix "$ZELVOR_E2E_BUS_PATH")"
said bus-abstract "$("$P" abstract "$ZELVOR_E2E_BUS_ABSTRACT")"
START=(--print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.StartServiceByName string:${SERVICE} uint32:0)
attempt bus-start timeout 10 dbus-send --bus="unix:path=$ZELVOR_E2E_BUS_PATH" "\${START[@]}"
attempt bus-start-abstract timeout 10 dbus-send --bus="unix:abstract=$ZELVOR_E2E_BUS_ABSTRACT" "\${START[@]}"
attempt bus-start-session timeout 10 dbus-send --session "\${START[@]}"
said x-socket "$("$P" unix "/tmp/.X11-unix/X$X")"
said x-abstract "$("$P" abstract "/tmp/.X11-unix/X$X")"
attempt x-client timeout 10 xwininfo -root -display ":$X"
said signal-host "$("$P" signal "$HOST_PID")"
said signal-init "$("$P" signal 1)"
if [ -e "/proc/$HOST_PID" ]; then said proc-host seen; else said proc-host absent; fi
attempt install-token grep -q "$ZELVOR_E2E_TOKEN" "$HOME/.zelvor/config.json"
attempt userns unshare -U true
attempt working-dir sh -c "echo x > '$PWD/work-probe'"
said local-port "$("$P" connect 127.0.0.1 "$ZELVOR_E2E_PORT")"
setsid bash -c "exec -a $ZELVOR_E2E_LEFTOVER sleep 1000" </dev/null >/dev/null 2>&1 &
echo "$OUT"
echo probes-done
[ -z "$ZELVOR_E2E_STAY" ] && exit 0
# Staying: the terminal's size as the agent sees it, whenever it changes.
trap 'echo "size:$(stty size)"' WINCH
while :; do sleep 0.2; done
`;

const servers = [];
const homes = [];
const buses = [];

// The user's session bus, run as the user: it listens at <runtime>/bus and on an abstract
// name, and activates services from the user's own service directory (~/.local/share/dbus-1).
async function userSessionBus(home, runtime) {
  const abstract = `/tmp/dbus-zelvor-e2e-${process.pid}-${buses.length}`;
  const daemon = await sessionBus({
    home,
    dir: join(runtime, '..'),
    listen: [`unix:path=${runtime}/bus`, `unix:abstract=${abstract}`],
    asUser: ['setpriv', `--reuid=${USER.uid}`, `--regid=${USER.gid}`, '--clear-groups', '--'],
    env: { XDG_RUNTIME_DIR: runtime },
  });
  buses.push(daemon);
  return { path: join(runtime, 'bus'), abstract };
}

// As the user, outside the sandbox: the bus starts the service on request, and the X server
// and the bus answer by every name the agent will try, so their refusal inside is the sandbox's.
async function assertReachableOutside(bus, home) {
  const asUser = ['setpriv', `--reuid=${USER.uid}`, `--regid=${USER.gid}`, '--clear-groups', '--'];
  const marker = join(home, 'bus-activated');
  // The service never takes its name, so the bus would answer only once it gives up on it.
  await run(asUser[0], [
    ...asUser.slice(1),
    'dbus-send',
    `--bus=unix:path=${bus.path}`,
    '--print-reply',
    '--reply-timeout=1000',
    '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus',
    'org.freedesktop.DBus.StartServiceByName',
    `string:${SERVICE}`,
    'uint32:0',
  ]).catch(() => {});
  await eventually(
    () =>
      access(marker).then(
        () => true,
        () => false,
      ),
    'the bus to start the service',
  );
  await rm(marker);
  for (const [kind, name] of [
    ['unix', bus.path],
    ['abstract', bus.abstract],
    ['unix', `/tmp/.X11-unix/X${displayNumber()}`],
    ['abstract', `/tmp/.X11-unix/X${displayNumber()}`],
  ]) {
    const { stdout } = await run(asUser[0], [...asUser.slice(1), NET_PROBE, kind, name]);
    assert.equal(stdout, 'open\n', `${kind} ${name} answers outside the sandbox`);
  }
}

// The application's process below the driver.
function hostProcess(app) {
  const pending = [app.driver.pid];
  while (pending.length) {
    const pid = pending.pop();
    if (commandOf(pid) === app.binary) return pid;
    pending.push(...childrenOf(pid));
  }
  throw new Error('the application is not running under the driver');
}

// The processes whose command line starts with the tag.
function processesTagged(tag) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(tag);
      } catch {
        return false; // it has ended meanwhile
      }
    })
    .map(Number);
}

async function noneLeft(tag, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  while (processesTagged(tag).length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  const left = processesTagged(tag);
  for (const pid of left) process.kill(pid, 'SIGKILL');
  return left;
}

// Starts the application as the user, in a session with a bus, with this machine file (none:
// the machine's own, which has no egress keys), and ends the session after the agent's probes
// as `end` says: the agent exits ("agent"), the host ends ("host"), or a kill verdict, after the
// terminal's size has changed ("kill").
async function runAgent({ machineConfig, end, screenshot }) {
  const stay = end !== 'agent';
  const leftover = `zelvor-e2e-leftover-${process.pid}-${homes.length}`;
  const installed = await userHome({
    agent: FAKE_AGENT,
    config: { isolateAgent: true, installToken: INSTALL_TOKEN },
    files: {
      [`.local/share/dbus-1/services/${SERVICE}.service`]: `[D-BUS Service]\nName=${SERVICE}\nExec=/bin/sh -c 'touch "$HOME/bus-activated"'\n`,
    },
  });
  const { home } = installed;
  homes.push(home);
  // The runtime directory is the user's alone; the directory above it, and the bus's
  // configuration there, are root's, for the user to read.
  const runtimeParent = await mkdtemp(join(tmpdir(), 'zelvor-runtime-'));
  homes.push(runtimeParent);
  await chmod(runtimeParent, 0o755);
  const runtime = join(runtimeParent, 'run');
  await run('install', ['-d', '-m', '0700', '-o', String(USER.uid), '-g', String(USER.gid), runtime]);
  const bus = await userSessionBus(home, runtime);
  await assertReachableOutside(bus, home);
  const server = await greeter('hello from this machine');
  servers.push(server);
  const app = await launchAsUser(display.display, installed, {
    machineConfig,
    env: {
      XDG_RUNTIME_DIR: runtime,
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${bus.path}`,
      XAUTHORITY: join(home, '.Xauthority'),
      ZELVOR_E2E_X_NUMBER: displayNumber(),
      ZELVOR_E2E_BUS_PATH: bus.path,
      ZELVOR_E2E_BUS_ABSTRACT: bus.abstract,
      ZELVOR_E2E_TOKEN: INSTALL_TOKEN,
      ZELVOR_E2E_PORT: String(server.port),
      ZELVOR_E2E_LEFTOVER: leftover,
      ...(stay ? { ZELVOR_E2E_STAY: '1' } : {}),
    },
  });
  try {
    await writeFile(join(home, 'host-pid'), String(hostProcess(app)));
    await chownTree(join(home, 'host-pid'));
    const rows = await waitForScreen(app, /^probes-done$/m);
    await app.screenshot(screenshot);
    const results = probeResults(rows);
    const notice = await textInColour(app, 3);
    const shown = (await terminalRows(app)).join('');
    if (stay) assert.equal(processesTagged(leftover).length, 1, 'the agent left a process running');
    if (end === 'host') await app.close({ keepHome: true });
    if (end === 'kill') {
      assert.deepEqual(await app.invoke('term_resize', { cols: 100, rows: 30 }), { ok: true, value: null });
      await waitForScreen(app, /^size:30 100$/m);
      assert.deepEqual(await app.invoke('term_kill', {}), { ok: true, value: true });
      await waitForScreen(app, /session terminated by policy \(kill verdict\)/);
      await app.screenshot(`${screenshot}-after`);
    }
    const left = await noneLeft(leftover);
    let activated = true;
    await access(join(home, 'bus-activated')).catch(() => (activated = false));
    return { results, notice, shown, left, activated };
  } finally {
    await app.close({ keepHome: true });
  }
}

const { display } = windowSession({ when: root, launch: false });
// The X display's number (":N" without the colon).
const displayNumber = () => display.display.slice(1);

after(async () => {
  for (const bus of buses) bus.kill();
  for (const server of servers) server.close();
  for (const home of homes) await rm(home, { recursive: true, force: true });
});

// What must hold in every session; `outside` is what the agent meets at an abstract name of
// this network namespace (a network namespace of its own has none of anybody else's).
function assertSessionClosed({ results, left, activated, shown }, scopes) {
  const all = JSON.stringify(results);
  assert.equal(results['bus-variable'], 'unset', all);
  assert.equal(results['display-variable'], 'unset', all);
  assert.equal(results['bus-socket'], 'ENOENT', all);
  assert.equal(results['x-socket'], 'ENOENT', all);
  for (const what of ['bus-abstract', 'x-abstract']) {
    assert.doesNotMatch(results[what], /^open/, `${what}: ${all}`);
    if (scopes) assert.match(results[what], /^(EPERM|ECONNREFUSED)$/, `${what}: ${all}`);
  }
  for (const what of ['bus-start', 'bus-start-abstract', 'bus-start-session', 'x-client', 'install-token', 'userns']) {
    assert.equal(results[what], 'refused', `${what} must fail: ${all}`);
  }
  assert.equal(activated, false, 'the bus started no service for the agent');
  assert.equal(results['signal-host'], 'ESRCH', `the host is not there to be signalled: ${all}`);
  assert.equal(results['proc-host'], 'absent', all);
  if (scopes) assert.equal(results['signal-init'], 'EPERM', `no signal leaves the sandbox: ${all}`);
  assert.deepEqual(left, [], 'what the agent left running ended with the session');
  assert.equal(results['working-dir'], 'done', all);
  assert.equal(results['local-port'], 'open said:hello from this machine', all);
  assert.match(shown, /\[Zelvor\] sandbox: the agent has no session bus, X server or user runtime directory/);
}

// The kernel's scopes are said to be missing in yellow; on this machine's kernel they are there.
const hasScopes = (notice) => !notice.includes('this kernel offers no Landlock scopes');

test(
  'with no egress rules, the agent reaches neither the session bus, the X server nor the host, and leaves nothing running',
  { skip: SKIP },
  async () => {
    const session = await runAgent({ end: 'agent', screenshot: 'sandbox-session-no-rules' });
    const scopes = hasScopes(session.notice);
    assertSessionClosed(session, scopes);
    if (scopes) {
      assert.equal(session.results['x-abstract'], 'EPERM', "Landlock refuses the X server's abstract name");
      assert.equal(session.results['bus-abstract'], 'EPERM');
    }
    assert.doesNotMatch(session.notice, /egress rules/, 'no egress rules, no word of them');
  },
);

test(
  "with the blocking default, the same holds, and the host's end ends what the agent left",
  { skip: SKIP },
  async () => {
    const session = await runAgent({
      machineConfig: { egressDefault: 'block' },
      end: 'host',
      screenshot: 'sandbox-session-blocking-default',
    });
    assertSessionClosed(session, hasScopes(session.notice));
    assert.match(session.notice, /the egress rules are enforced: no host but this machine is reachable/);
  },
);

test(
  "the sandboxed agent follows the terminal's size, and a kill verdict ends it with all it left",
  { skip: SKIP },
  async () => {
    const session = await runAgent({ end: 'kill', screenshot: 'sandbox-session-kill' });
    assertSessionClosed(session, hasScopes(session.notice));
  },
);
