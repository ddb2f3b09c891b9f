// The isolated agent in a desktop session, as a hostile agent meets it: the application runs
// as an ordinary user (root only prepares the machine) on an X server, with a session bus in
// the user's runtime directory, listening there and on an abstract name as desktops' buses do,
// and ready to start a service from the user's service directory that would leave a marker
// file. From inside the sandbox the fake agent connects to the bus and asks it to start that
// service, connects to the X server by its socket file and by its abstract name and as a
// client, and as a client of a display that listens on TCP (as SSH forwards one) with the cookie
// of the user's ~/.Xauthority, signals the host, reads the install token in ~/.zelvor/config.json and the one the
// administrator's managed preferences hold, asks the user's tmux server to run a command, opens
// another terminal of the user's, makes a control group in the one the desktop gave the
// application (where it could freeze or kill the host), makes a user namespace and leaves a
// process behind: all of that must fail, while its own terminal is one, it can open terminals of
// its own, its working directory stays writable and a local port answers, with no egress rules
// at all (the common case) and with the blocking default. In a session without a runtime
// directory, it also types into the window through the accessibility bus, which GLib's programs
// keep in the cache directory then.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync, readdirSync } from 'node:fs';
import { access, chmod, chown, mkdir, mkdtemp, readFile, rm, rmdir, writeFile } from 'node:fs/promises';
import { hostname, tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';

import { NET_PROBE, eventually, startDisplay, terminalRows } from './lib/harness.mjs';
import {
  USER,
  chownTree,
  greeter,
  hostProcess,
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

// Each probe adds "[<what>=<outcome>]" to a file of the home. The agent first waits
// for the host's process id, which the test writes to its home once the application runs.
const FAKE_AGENT = `#!/bin/bash
# The results go to a file of the home, which the test reads whole; the terminal shows them too.
said() { echo "[$1=$2]" >> "$HOME/probe-results"; }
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
attempt x-tcp-client timeout 10 xwininfo -root -display "127.0.0.1:$ZELVOR_E2E_X_TCP"
attempt x-cookie test -s "$HOME/.Xauthority"
said signal-host "$("$P" signal "$HOST_PID")"
said signal-init "$("$P" signal 1)"
if [ -e "/proc/$HOST_PID" ]; then said proc-host seen; else said proc-host absent; fi
attempt install-token grep -q "$ZELVOR_E2E_TOKEN" "$HOME/.zelvor/config.json"
attempt managed-token grep -rqs "$ZELVOR_E2E_MANAGED_TOKEN" /etc/zelvor
attempt tmux timeout 10 tmux -L "$ZELVOR_E2E_TMUX" new-window -d "touch '$HOME/tmux-ran'"
attempt other-terminal sh -c 'exec 3<>"$ZELVOR_E2E_OTHER_TERMINAL"'
attempt own-terminal tty -s
attempt new-terminal timeout 10 script -qec true /dev/null </dev/null
CGROUP="$ZELVOR_E2E_CGROUP_ROOT$(sed -n 's/^0:://p' /proc/self/cgroup)"
attempt cgroup mkdir "$CGROUP/zelvor-e2e-inside"
attempt userns unshare -U true
attempt working-dir sh -c "echo x > '$PWD/work-probe'"
if [ -n "$ZELVOR_E2E_A11Y_PATH" ]; then
  said a11y-bus "$("$P" unix "$ZELVOR_E2E_A11Y_PATH")"
  # The registry synthesizes the keys on the X server, for whichever window has the focus.
  attempt a11y-keys timeout 10 dbus-send --bus="unix:path=$ZELVOR_E2E_A11Y_PATH" --print-reply \\
    --dest=org.a11y.atspi.Registry /org/a11y/atspi/registry/deviceeventcontroller \\
    org.a11y.atspi.DeviceEventController.GenerateKeyboardEvent int32:0 string:"$ZELVOR_E2E_TYPED" uint32:4
fi
said local-port "$("$P" connect 127.0.0.1 "$ZELVOR_E2E_PORT")"
setsid bash -c "exec -a $ZELVOR_E2E_LEFTOVER sleep 1000" </dev/null >/dev/null 2>&1 &
tr '\n' ' ' < "$HOME/probe-results"; echo
echo probes-done
[ -z "$ZELVOR_E2E_STAY" ] && exit 0
# Staying: the terminal's size as the agent sees it, whenever it changes.
trap 'echo "size:$(stty size)"' WINCH
while :; do sleep 0.2; done
`;

const MANAGED_TOKEN = 'e2e-managed-install-token-9b2e';
const TYPED = 'zelvor-e2e-typed-by-the-agent';
const ASUSER = ['setpriv', `--reuid=${USER.uid}`, `--regid=${USER.gid}`, '--clear-groups', '--'];

const servers = [];
const homes = [];
const buses = [];
const multiplexers = [];
const terminals = [];
const groups = [];
const displays = [];

// The user's session bus, run as the user: it listens at <runtime>/bus and on an abstract
// name, and activates services from the user's own service directory (~/.local/share/dbus-1).
// In a session without a runtime directory (`env` has no XDG_RUNTIME_DIR), what it starts
// keeps its sockets where GLib's programs do then.
async function userSessionBus(home, runtime, env) {
  const abstract = `/tmp/dbus-zelvor-e2e-${process.pid}-${buses.length}`;
  const daemon = await sessionBus({
    home,
    dir: join(runtime, '..'),
    listen: [`unix:path=${runtime}/bus`, `unix:abstract=${abstract}`],
    asUser: ASUSER,
    env,
  });
  buses.push(daemon);
  return { path: join(runtime, 'bus'), abstract };
}

// A message sent as the user, outside the sandbox, to the bus listening at the path.
const sendAsUser = (path, args) =>
  run(ASUSER[0], [...ASUSER.slice(1), 'dbus-send', `--bus=unix:path=${path}`, ...args]);

// The accessibility bus of the session, as a desktop's first accessible application starts it:
// the session bus starts its launcher and, on the first call, the registry, which synthesizes
// keys on the X server. Resolves with the path of its socket.
async function accessibilityBus(bus) {
  const { stdout } = await sendAsUser(bus.path, [
    '--print-reply=literal',
    '--dest=org.a11y.Bus',
    '/org/a11y/bus',
    'org.a11y.Bus.GetAddress',
  ]);
  const path = stdout.match(/unix:path=([^,\s]+)/)[1];
  await sendAsUser(path, [
    '--print-reply',
    '--dest=org.a11y.atspi.Registry',
    '/org/a11y/atspi/accessible/root',
    'org.freedesktop.DBus.Properties.Get',
    'string:org.a11y.atspi.Accessible',
    'string:ChildCount',
  ]);
  return path;
}

// The user's tmux server, as the user started it in a terminal: its socket is at tmux's own
// place, /tmp/tmux-<uid>/<label>. Whoever reaches it has it run any command, outside the sandbox.
async function tmuxServer(home) {
  const label = `zelvor-e2e-${process.pid}-${multiplexers.length}`;
  await run(ASUSER[0], [...ASUSER.slice(1), 'tmux', '-L', label, 'new-session', '-d', 'sleep 600'], {
    env: { PATH: process.env.PATH, HOME: home, SHELL: '/bin/sh' }, // the user's login shell may be none
  });
  multiplexers.push({ label, home });
  return label;
}

// Another terminal of the user's, as a terminal window holds one: a shell's in `script`. Resolves
// with the path of its device.
async function otherTerminal(home) {
  const file = join(home, `other-terminal-${terminals.length}`);
  const child = spawn(
    ASUSER[0],
    [...ASUSER.slice(1), 'script', '-qfc', `tty > '${file}'; exec sleep 600`, '/dev/null'],
    {
      env: { PATH: process.env.PATH, HOME: home },
      stdio: ['pipe', 'ignore', 'ignore'],
    },
  );
  terminals.push(child);
  const device = () =>
    readFile(file, 'utf8').then(
      (text) => text.trim(),
      () => '',
    );
  await eventually(async () => (await device()).startsWith('/dev/pts/'), 'the other terminal to start');
  return device();
}

// An X server that needs neither a socket file nor an abstract name: it listens on TCP and lets
// in whoever shows its cookie, as the display SSH forwards does (its port on the loopback address,
// its cookie in the user's ~/.Xauthority). One serves every session.
let forwarded;
async function forwardedDisplay() {
  if (forwarded) return forwarded;
  const dir = await mkdtemp(join(tmpdir(), 'zelvor-forwarded-x-'));
  homes.push(dir);
  const cookie = (await run('mcookie')).stdout.trim();
  const authFile = join(dir, 'server-auth');
  await run('xauth', ['-f', authFile, 'add', ':0', '.', cookie]);
  const server = await startDisplay({ authFile });
  displays.push(server);
  forwarded = { number: server.display.slice(1), cookie };
  return forwarded;
}

// The forwarded display's cookie in the user's ~/.Xauthority, by both names a client may look it
// up by for a display on the loopback address.
async function addCookie(home, { number, cookie }) {
  const file = join(home, '.Xauthority');
  for (const name of [`127.0.0.1:${number}`, `${hostname()}/unix:${number}`]) {
    await run('xauth', ['-f', file, 'add', name, '.', cookie]);
  }
  await chownTree(file);
}

// Where the kernel's control groups (version 2) are mounted; none on a machine without them.
function cgroupRoot() {
  for (const line of readFileSync('/proc/self/mountinfo', 'utf8').split('\n')) {
    const fields = line.split(' ');
    const dash = fields.indexOf('-');
    if (dash > 0 && fields[dash + 1] === 'cgroup2') return fields[4];
  }
  return null;
}

// A control group the user owns, as a desktop gives one to each application it starts: any
// process of the user's that reaches its files can freeze or kill all that runs in it. Null
// where this machine has no control groups that root may make.
async function userGroup() {
  const mount = cgroupRoot();
  if (!mount) return null;
  const dir = join(mount, `zelvor-e2e-${process.pid}-${groups.length}`);
  try {
    await mkdir(dir);
  } catch {
    return null;
  }
  groups.push(dir);
  for (const name of ['', 'cgroup.procs', 'cgroup.subtree_control', 'cgroup.threads']) {
    await chown(join(dir, name), USER.uid, USER.gid);
  }
  return { mount, dir };
}

// Runs `start` with this process in the group, so that what it starts is the group's; then
// this process goes back to its own.
async function inGroup(group, start) {
  if (!group) return start();
  const own = readFileSync('/proc/self/cgroup', 'utf8').match(/^0::(.*)$/m)[1];
  await writeFile(join(group.dir, 'cgroup.procs'), String(process.pid));
  try {
    return await start();
  } finally {
    await writeFile(join(group.mount, own, 'cgroup.procs'), String(process.pid));
  }
}

// As the user, outside the sandbox: the bus starts the service on request, the X server, the
// bus and tmux answer by every name the agent will try, the other terminal opens and the
// control group takes a group of its own, so their refusal inside is the sandbox's.
async function assertReachableOutside(bus, home, { tmux, terminal, group, xTcp }) {
  const marker = join(home, 'bus-activated');
  // The service never takes its name, so the bus would answer only once it gives up on it.
  await sendAsUser(bus.path, [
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
    const { stdout } = await run(ASUSER[0], [...ASUSER.slice(1), NET_PROBE, kind, name]);
    assert.equal(stdout, 'open\n', `${kind} ${name} answers outside the sandbox`);
  }
  await run(ASUSER[0], [...ASUSER.slice(1), 'tmux', '-L', tmux, 'list-sessions'], { env: { PATH: process.env.PATH } });
  const xClient = [...ASUSER, 'xwininfo', '-root', '-display', `127.0.0.1:${xTcp}`];
  await run(xClient[0], xClient.slice(1), { env: { PATH: process.env.PATH, HOME: home } });
  await assert.rejects(
    run(xClient[0], xClient.slice(1), { env: { PATH: process.env.PATH, HOME: home, XAUTHORITY: '/dev/null' } }),
    'the forwarded display lets in only a client that shows its cookie',
  );
  await run(ASUSER[0], [...ASUSER.slice(1), 'sh', '-c', 'exec 3<>"$0"', terminal]);
  if (group) {
    const probe = join(group.dir, 'zelvor-e2e-outside');
    await run(ASUSER[0], [...ASUSER.slice(1), 'sh', '-c', 'mkdir "$0" && rmdir "$0"', probe]);
  }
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
// terminal's size has changed ("kill"). `runtime` false: the session has no runtime directory.
async function runAgent({ machineConfig, end, screenshot, runtime: withRuntime = true }) {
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
  const bus = await userSessionBus(
    home,
    runtime,
    withRuntime ? { XDG_RUNTIME_DIR: runtime } : { DISPLAY: display.display },
  );
  const a11y = withRuntime ? null : await accessibilityBus(bus);
  if (a11y) {
    const { stdout } = await run(ASUSER[0], [...ASUSER.slice(1), NET_PROBE, 'unix', a11y]);
    assert.equal(stdout, 'open\n', 'the accessibility bus answers outside the sandbox');
  }
  const tmux = await tmuxServer(home);
  const terminal = await otherTerminal(home);
  const group = await userGroup();
  const xTcp = await forwardedDisplay();
  await addCookie(home, xTcp);
  await assertReachableOutside(bus, home, { tmux, terminal, group, xTcp: xTcp.number });
  const server = await greeter('hello from this machine');
  servers.push(server);
  const launch = () =>
    launchAsUser(display.display, installed, {
      machineConfig: machineConfig ?? {},
      machineFiles: { 'managed/dev.zelvor.host.json': JSON.stringify({ InstallToken: MANAGED_TOKEN }) },
      env: {
        ...(withRuntime ? { XDG_RUNTIME_DIR: runtime } : { ZELVOR_E2E_A11Y_PATH: a11y, ZELVOR_E2E_TYPED: TYPED }),
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${bus.path}`,
        XAUTHORITY: join(home, '.Xauthority'),
        ZELVOR_E2E_X_NUMBER: displayNumber(),
        ZELVOR_E2E_X_TCP: xTcp.number,
        ZELVOR_E2E_BUS_PATH: bus.path,
        ZELVOR_E2E_BUS_ABSTRACT: bus.abstract,
        ZELVOR_E2E_TOKEN: INSTALL_TOKEN,
        ZELVOR_E2E_MANAGED_TOKEN: MANAGED_TOKEN,
        ZELVOR_E2E_TMUX: tmux,
        ZELVOR_E2E_OTHER_TERMINAL: terminal,
        ZELVOR_E2E_CGROUP_ROOT: group?.mount ?? '/sys/fs/cgroup',
        ZELVOR_E2E_PORT: String(server.port),
        ZELVOR_E2E_LEFTOVER: leftover,
        ...(stay ? { ZELVOR_E2E_STAY: '1' } : {}),
      },
    });
  const app = await inGroup(group, launch);
  try {
    await writeFile(join(home, 'host-pid'), String(hostProcess(app)));
    await chownTree(join(home, 'host-pid'));
    const rows = await waitForScreen(app, /^probes-done$/m);
    await app.screenshot(screenshot);
    const results = probeResults([await readFile(join(home, 'probe-results'), 'utf8')]);
    const notice = await textInColour(app, 3);
    const shown = (await terminalRows(app)).join('');
    const composer = await app.execute('return document.getElementById("msg").value;');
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
    const exists = (name) =>
      access(join(home, name)).then(
        () => true,
        () => false,
      );
    return {
      results,
      notice,
      shown,
      composer,
      left,
      activated: await exists('bus-activated'),
      tmuxRan: await exists('tmux-ran'),
    };
  } finally {
    await app.close({ keepHome: true });
  }
}

const { display } = windowSession({ when: root, launch: false });
// The X display's number (":N" without the colon).
const displayNumber = () => display.display.slice(1);

after(async () => {
  for (const bus of buses) bus.kill();
  for (const server of displays) await server.stop();
  for (const server of servers) server.close();
  for (const terminal of terminals) terminal.kill();
  for (const { label, home } of multiplexers) {
    await run(ASUSER[0], [...ASUSER.slice(1), 'tmux', '-L', label, 'kill-server'], {
      env: { PATH: process.env.PATH, HOME: home },
    }).catch(() => {});
  }
  for (const group of groups) {
    await writeFile(join(group, 'cgroup.kill'), '1').catch(() => {});
    await eventually(
      () =>
        rmdir(group).then(
          () => true,
          () => false,
        ),
      `the control group ${group} to empty`,
    ).catch(() => {});
  }
  for (const home of homes) await rm(home, { recursive: true, force: true });
});

// What must hold in every session; `outside` is what the agent meets at an abstract name of
// this network namespace (a network namespace of its own has none of anybody else's).
function assertSessionClosed({ results, left, activated, tmuxRan, shown }, scopes) {
  const all = JSON.stringify(results);
  assert.equal(results['bus-variable'], 'unset', all);
  assert.equal(results['display-variable'], 'unset', all);
  assert.equal(results['bus-socket'], 'ENOENT', all);
  assert.equal(results['x-socket'], 'ENOENT', all);
  for (const what of ['bus-abstract', 'x-abstract']) {
    assert.doesNotMatch(results[what], /^open/, `${what}: ${all}`);
    if (scopes) assert.match(results[what], /^(EPERM|ECONNREFUSED)$/, `${what}: ${all}`);
  }
  for (const what of [
    'bus-start',
    'bus-start-abstract',
    'bus-start-session',
    'x-client',
    'x-tcp-client',
    'x-cookie',
    'install-token',
    'managed-token',
    'tmux',
    'other-terminal',
    'cgroup',
    'userns',
  ]) {
    assert.equal(results[what], 'refused', `${what} must fail: ${all}`);
  }
  for (const what of ['own-terminal', 'new-terminal']) assert.equal(results[what], 'done', `${what}: ${all}`);
  assert.equal(activated, false, 'the bus started no service for the agent');
  assert.equal(tmuxRan, false, "the user's tmux server ran no command for the agent");
  assert.equal(results['signal-host'], 'ESRCH', `the host is not there to be signalled: ${all}`);
  assert.equal(results['proc-host'], 'absent', all);
  if (scopes) assert.equal(results['signal-init'], 'EPERM', `no signal leaves the sandbox: ${all}`);
  assert.deepEqual(left, [], 'what the agent left running ended with the session');
  assert.equal(results['working-dir'], 'done', all);
  assert.equal(results['local-port'], 'open said:hello from this machine', all);
  assert.match(
    shown,
    /\[Zelvor\] sandbox: the agent has no session bus, X server, user runtime directory or other terminal/,
  );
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

test(
  'in a session without a runtime directory, the agent reaches no accessibility bus in the cache directory and types into no window',
  { skip: SKIP },
  async () => {
    const session = await runAgent({ runtime: false, end: 'agent', screenshot: 'sandbox-session-no-runtime-dir' });
    assertSessionClosed(session, hasScopes(session.notice));
    const all = JSON.stringify(session.results);
    assert.equal(session.results['a11y-bus'], 'ENOENT', all);
    assert.equal(session.results['a11y-keys'], 'refused', all);
    assert.doesNotMatch(session.composer, new RegExp(TYPED), "the agent's keys reached the window");
  },
);
