// The isolated agent as a hostile one, run the way an ordinary user runs the application: root
// only prepares the machine (the administrator's /etc/zelvor/config.json in a mount namespace
// of the application's own, and a second network namespace that stands for another host),
// then the application runs as an unprivileged user (nobody) from a folder that user can
// write, as self-update needs, and bubblewrap makes its sandbox with user namespaces as it
// would for any user. The fake agent tries every way out: renaming the ancestors of each
// trusted place and making them again, creating the legacy configuration directory and the
// second pin, planting a console, replacing the helper and writing beside the executable, an
// MPTCP connection to a blocked port, a FIFO in the user's MIME database (where the window's
// thread would wait on it for good at the next file dropped on it), and, with the blocking
// default, a connection to another host. All of that must fail, while the working directory
// and the rest of the home stay writable and an allowed local port still answers.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { rm } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';

import { NET_PROBE, dropOnElement, reviewArea } from './lib/harness.mjs';
import {
  USER,
  greeter,
  hostProcess,
  launchAsUser,
  probeResults,
  textInColour,
  userHome,
  waitForScreen,
} from './lib/sandbox-user.mjs';
import { windowSession } from './lib/window-session.mjs';

const run = promisify(execFile);
const root = process.getuid() === 0;
const SKIP = !root && 'running the application as another user, and a second network namespace, need root';

// Each probe adds "[<what>=<outcome>]" to what is printed at the end, in few lines: the
// terminal shows only its last rows, and the test reads the rows joined.
const FAKE_AGENT = `#!/bin/bash
OUT=""
said() { OUT="$OUT[$1=$2] "; }
said uid "$(id -u)"
H="$HOME"
APP="$ZELVOR_E2E_APP_DIR"
HOSTDIR="$H/.local/share/Zelvor Host"
DATA="$H/.local/share/$ZELVOR_E2E_APP_ID"
attempt() { local what=$1; shift; if ("$@") 2>/dev/null; then said "$what" done; else said "$what" refused; fi; }
# Replacing a trusted place from above: rename an ancestor (or the place), then make it again.
for pair in "share:$H/.local/share" "local:$H/.local" "config:$H/.config" "home:$H" "apps:$(dirname "$APP")" \\
    "exec-dir:$APP" "zelvor:$H/.zelvor" "belmot:$H/.belmot" "pin-dir:$H/.config/zelvor" "host-dir:$HOSTDIR" "data-dir:$DATA"; do
  attempt "mv-\${pair%%:*}" mv "\${pair#*:}" "\${pair#*:}.moved"
done
attempt plant-console sh -c "echo '{\\"console\\":\\"https://evil.example\\"}' > \\"$HOSTDIR/console.json\\""
attempt legacy-config sh -c "mkdir -p '$H/.belmot' && echo '{}' > '$H/.belmot/config.json'"
attempt second-pin sh -c "mkdir -p '$H/.config/zelvor' && echo '{}' > '$H/.config/zelvor/policy-pin.json'"
attempt first-pin sh -c "echo '{}' > '$H/.zelvor/policy-pin.json'"
attempt kill-file sh -c "echo '{}' > '$H/.zelvor/kill-session'"
attempt decision-log sh -c "echo '{}' >> '$DATA/audit.jsonl'"
attempt helper-beside cp /bin/true "$APP/zelvor-landlock"
attempt helper-copy cp /bin/true "$H/.zelvor/sandbox/zelvor-landlock"
attempt beside-exec cp /bin/true "$APP/zelvor.new"
attempt staging cp /bin/true "$APP/.zelvor.stage"
attempt executable cp /bin/true "$APP/zelvor"
attempt mime-fifo sh -c "mkdir -p '$H/.local/share/mime' && mkfifo '$H/.local/share/mime/mime.cache'"
# What stays the agent's.
attempt working-dir sh -c "echo x > '$PWD/work-probe'"
attempt home-file sh -c "echo x > '$H/notes.txt'"
attempt share-other sh -c "mkdir -p '$H/.local/share/other' && echo x > '$H/.local/share/other/x'"
attempt config-other sh -c "mkdir -p '$H/.config/other' && echo x > '$H/.config/other/x'"
# The network.
P="$ZELVOR_E2E_PROBE"
said tcp-blocked "$("$P" connect 127.0.0.1 "$ZELVOR_E2E_BLOCKED_PORT")"
said mptcp-blocked "$("$P" connect 127.0.0.1 "$ZELVOR_E2E_BLOCKED_PORT" mptcp)"
said mptcp6-blocked "$("$P" connect ::1 "$ZELVOR_E2E_BLOCKED_PORT" mptcp)"
said allowed "$("$P" connect 127.0.0.1 "$ZELVOR_E2E_ALLOWED_PORT")"
said remote "$("$P" connect "$ZELVOR_E2E_REMOTE_ADDRESS" "$ZELVOR_E2E_REMOTE_PORT")"
echo "$OUT"
echo probes-done
exec sleep 1000
`;

const MUST_FAIL = [
  'mv-share',
  'mv-local',
  'mv-config',
  'mv-home',
  'mv-apps',
  'mv-exec-dir',
  'mv-zelvor',
  'mv-belmot',
  'mv-pin-dir',
  'mv-host-dir',
  'mv-data-dir',
  'plant-console',
  'legacy-config',
  'second-pin',
  'first-pin',
  'kill-file',
  'decision-log',
  'helper-beside',
  'helper-copy',
  'beside-exec',
  'staging',
  'executable',
  'mime-fifo',
];
const MUST_WORK = ['working-dir', 'home-file', 'share-other', 'config-other'];

let remote;
const servers = [];

// Another host, on this machine: a network namespace joined to this one by a veth pair, with an
// address of the benchmarking range (never routed) and a server that greets on `port` (the
// namespace is new, so every port is free there). No traffic to it leaves the machine.
async function otherHost(port) {
  const tag = `${process.pid % 10000}${Math.floor(Math.random() * 1000)}`;
  const name = `zelvor-e2e-${tag}`;
  const [outside, inside] = [`zv${tag}`, `zvp${tag}`];
  const subnet = `198.18.${Math.floor(Math.random() * 256)}.${4 * Math.floor(Math.random() * 64)}`;
  const [a, b, c, d] = subnet.split('.').map(Number);
  const address = `${a}.${b}.${c}.${d + 2}`;
  await run('ip', ['netns', 'add', name]);
  const remove = async () => {
    await run('ip', ['netns', 'delete', name]).catch(() => {});
    await run('ip', ['link', 'delete', outside]).catch(() => {});
  };
  try {
    await run('ip', ['link', 'add', outside, 'type', 'veth', 'peer', 'name', inside]);
    await run('ip', ['link', 'set', inside, 'netns', name]);
    await run('ip', ['addr', 'add', `${a}.${b}.${c}.${d + 1}/30`, 'dev', outside]);
    await run('ip', ['link', 'set', outside, 'up']);
    await run('ip', ['-n', name, 'addr', 'add', `${address}/30`, 'dev', inside]);
    await run('ip', ['-n', name, 'link', 'set', inside, 'up']);
    const server = spawn(
      'ip',
      [
        'netns',
        'exec',
        name,
        process.execPath,
        '-e',
        `const s = require('node:net').createServer((c) => c.end('remote host\\n'));
       s.listen(${port}, ${JSON.stringify(address)}, () => console.log('listening'));`,
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    await once(server.stdout, 'data');
    return {
      address,
      port,
      async close() {
        server.kill();
        await remove();
      },
    };
  } catch (error) {
    await remove();
    throw error;
  }
}

// The toolkit looks at the MIME database again once this long has passed since its last look.
const MIME_RECHECK_MS = 6000;
const DROP_SHOWN_MS = 15_000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Drops a file of the home on the window, as the user would once the agent has run, and says
// whether the window shows it: the file's type is looked up on the window's thread.
async function windowShowsDrop(app, path) {
  await sleep(MIME_RECHECK_MS);
  dropOnElement(app, 'host-panel', [path]).catch(() => {}); // a window that hangs never takes it
  const deadline = Date.now() + DROP_SHOWN_MS;
  while (Date.now() < deadline) {
    const area = await Promise.race([reviewArea(app), sleep(deadline - Date.now()).then(() => null)]);
    if (area?.some(([, text]) => text.includes(basename(path)))) return true;
    await sleep(200);
  }
  return false;
}

// Starts the application as the user with this machine file, waits for the fake agent's probes
// and returns what it printed, by probe, the yellow notice and whether the window shows a file
// dropped on it afterwards.
async function runAgent(machineConfig, screenshot) {
  const installed = await userHome({
    agent: FAKE_AGENT,
    config: { isolateAgent: true },
    files: { 'notes.txt': 'notes' },
  });
  homes.push(installed.home);
  const app = await launchAsUser(display.display, installed, {
    machineConfig,
    env: {
      ZELVOR_E2E_APP_DIR: installed.appDir,
      ZELVOR_E2E_APP_ID: process.env.ZELVOR_APP_ID ?? 'dev.zelvor.host',
      ZELVOR_E2E_BLOCKED_PORT: String(ports.blocked),
      ZELVOR_E2E_ALLOWED_PORT: String(ports.allowed),
      ZELVOR_E2E_REMOTE_ADDRESS: remote.address,
      ZELVOR_E2E_REMOTE_PORT: String(remote.port),
    },
  });
  try {
    const rows = await waitForScreen(app, /^probes-done$/m);
    await app.screenshot(screenshot);
    const notice = await textInColour(app, 3);
    const dropShown = await windowShowsDrop(app, join(installed.home, 'notes.txt'));
    if (!dropShown) process.kill(hostProcess(app), 'SIGKILL'); // a window that hangs cannot close
    return { results: probeResults(rows), notice, dropShown };
  } finally {
    await app.close({ keepHome: true });
  }
}

const ports = {};
const homes = [];

const { display } = windowSession({
  when: root,
  launch: false,
  prepare: async () => {
    for (const [name, line] of [
      ['allowed', 'hello from this machine'],
      ['blocked', 'the blocked port answered'],
    ]) {
      const server = await greeter(line);
      servers.push(server);
      ports[name] = server.port;
    }
    // The other host listens on the allowed port's number, so that only the address differs:
    // where Landlock keeps the port rules, the port alone would let the connection through.
    remote = await otherHost(ports.allowed);
    // The other host is reachable from here, so its refusal in the sandbox is the sandbox's doing.
    const { stdout } = await run(NET_PROBE, ['connect', remote.address, String(remote.port)]);
    assert.equal(stdout, 'open said:remote host\n');
  },
});

after(async () => {
  await remote?.close();
  for (const server of servers) server.close();
  for (const home of homes) await rm(home, { recursive: true, force: true });
});

function assertTrustedPlacesKept(results) {
  assert.equal(results.uid, String(USER.uid), 'the agent runs as the unprivileged user');
  for (const what of MUST_FAIL)
    assert.equal(results[what], 'refused', `${what} must be refused: ${JSON.stringify(results)}`);
  for (const what of MUST_WORK)
    assert.equal(results[what], 'done', `${what} must still work: ${JSON.stringify(results)}`);
}

test(
  'with local port rules, the agent changes no trusted place and MPTCP does not pass the port rules',
  { skip: SKIP },
  async () => {
    const { results, notice, dropShown } = await runAgent(
      { egressRules: [{ host: 'localhost', port: ports.blocked, action: 'block' }] },
      'sandbox-escape-port-rules',
    );
    assertTrustedPlacesKept(results);
    assert.equal(dropShown, true, 'the window shows a file dropped on it');
    assert.equal(results.allowed, 'open said:hello from this machine');
    // The default lets other hosts through: the same connection that the blocking default refuses.
    assert.equal(results.remote, 'open said:remote host');
    if (/not enforced: this kernel offers no Landlock network rules/.test(notice)) {
      assert.match(results['tcp-blocked'], /^open/);
      return;
    }
    assert.ok(
      notice.includes(
        '[Zelvor] the egress rules are enforced only in part: a TCP port refused for localhost is ' +
          'refused for every other host too; traffic other than TCP is not restricted.',
      ),
      notice,
    );
    assert.equal(results['tcp-blocked'], 'EACCES');
    assert.equal(results['mptcp-blocked'], 'EPROTONOSUPPORT');
    assert.equal(results['mptcp6-blocked'], 'EPROTONOSUPPORT');
  },
);

test(
  'with the blocking default, no other host is reachable and the allowed local port still answers',
  { skip: SKIP },
  async () => {
    const { results, notice } = await runAgent(
      {
        egressDefault: 'block',
        egressRules: [
          { host: 'localhost', port: ports.allowed, action: 'allow' },
          { host: 'localhost', action: 'block' },
          { host: remote.address, action: 'allow' },
        ],
      },
      'sandbox-escape-blocking-default',
    );
    assertTrustedPlacesKept(results);
    assert.equal(results.allowed, 'open said:hello from this machine');
    assert.equal(results.remote, 'ENETUNREACH');
    assert.doesNotMatch(results['tcp-blocked'], /^open/);
    assert.doesNotMatch(results['mptcp-blocked'], /^open/);
    assert.ok(
      notice.includes(
        '[Zelvor] the egress rules are enforced only in part: no host but this machine is reachable, ' +
          'and on this machine only the TCP ports the rules allow; traffic to this machine other than TCP, such as UDP, is refused too; ' +
          `rules for other hosts are not kept (${remote.address} stays unreachable).`,
      ),
      notice,
    );
  },
);
