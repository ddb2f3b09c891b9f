// A hostile isolated agent against the host's forwarder: with the egress default "block" the
// agent runs in a network namespace of its own and reaches this machine's allowed ports only
// through the host's forwarder, whose socket it can reach as its inside half must. The agent
// opens thousands of connections to that socket and holds them open. The host's threads stay
// bounded, the window keeps answering, and the agent still reaches the allowed port.
import assert from 'node:assert/strict';
import { copyFile } from 'node:fs/promises';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { BINARY, NET_PROBE, childrenOf, waitForTerminal } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const root = process.getuid() === 0;
const FLOOD = 3000;
// The clients the host serves at once; past them each new one is closed at once.
const MAX_CLIENTS = 16;
// A script round trip of an idle window takes milliseconds.
const ROUND_TRIP_LIMIT_MS = 1500;

// The inside half is the sandbox helper's own process, started with "--forward <socket>": the
// agent finds the socket there, as anything in the sandbox could.
const FAKE_AGENT = `#!/bin/bash
P="$ZELVOR_E2E_PROBE"
SOCK=$(for c in /proc/[0-9]*/cmdline; do { tr '\\0' '\\n' < "$c"; } 2>/dev/null | sed -n '/^--forward$/{n;p;q}'; done | head -n 1)
echo "socket:\${SOCK:-none}"
"$P" hold-unix "$SOCK" ${FLOOD} 14 &
sleep 4
echo "allowed:$("$P" connect 127.0.0.1 "$ZELVOR_E2E_ALLOWED_PORT")"
wait
echo probes-done
exec sleep 1000
`;

let server;

const { app } = windowSession({
  when: root,
  agent: FAKE_AGENT,
  isolateAgent: true,
  prepare: async ({ home }) => {
    server = createServer((socket) => socket.end('hello from this machine\n'));
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const allowed = server.address().port;
    await copyFile(NET_PROBE, join(home, 'bin', 'net_probe'));
    return {
      env: { ZELVOR_E2E_PROBE: join(home, 'bin', 'net_probe'), ZELVOR_E2E_ALLOWED_PORT: String(allowed) },
      machineConfig: {
        egressDefault: 'block',
        egressRules: [{ host: 'localhost', port: allowed, action: 'allow' }],
      },
    };
  },
});

after(async () => {
  server?.close();
});

// The application's process: the one below the driver that runs the binary for automation.
function applicationPid() {
  const pending = [app.driver.pid];
  while (pending.length > 0) {
    const pid = pending.shift();
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (args[0] === BINARY && args.includes('--automation')) return pid;
      pending.push(...childrenOf(pid));
    } catch {
      // The process ended while it was looked at.
    }
  }
  throw new Error('the application process was not found');
}

const threadsOf = (pid) => readdirSync(`/proc/${pid}/task`).length;

test(
  'an agent holding thousands of connections to the forwarder costs the host few threads and no answers',
  { skip: !root && 'the machine configuration of the test needs root' },
  async () => {
    const held = await waitForTerminal(app, /held:\d+/, { timeoutMs: 60_000 });
    assert.match(held, /socket:\/\S+/, "the agent found the forwarder's socket");
    assert.match(held, new RegExp(`held:${FLOOD}\\b`), 'every connection was made');
    const pid = applicationPid();
    const during = threadsOf(pid);

    // The window answers while the connections are held.
    let slowest = 0;
    for (let i = 0; i < 10; i++) {
      const started = Date.now();
      assert.equal(await app.execute('return 1 + 1;'), 2);
      slowest = Math.max(slowest, Date.now() - started);
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(slowest < ROUND_TRIP_LIMIT_MS, `the slowest script round trip took ${slowest} ms`);

    const text = await waitForTerminal(app, /probes-done/, { timeoutMs: 60_000 });
    assert.match(text, /allowed:open said:hello from this machine/, 'the allowed port is reached through the flood');
    // Past the bound the host closed each connection at once, and the rest once they stayed silent.
    assert.match(text, /still-open:0\b/);
    const afterwards = threadsOf(pid);
    assert.ok(
      during - afterwards <= MAX_CLIENTS + 8,
      `the host ran ${during} threads while the connections were held, ${afterwards} after`,
    );
    await app.screenshot('forwarder-flood');
  },
);
