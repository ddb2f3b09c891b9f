// The isolated agent as a user meets it: with isolateAgent set, the real window starts the
// fake agent inside the sandbox. The agent tries to write where it may not and to reach a
// local port the administrator blocked, and prints what happened. The application runs in a
// mount namespace of its own, where /etc/zelvor/config.json holds the administrator's egress
// rules and /usr/games is a scratch tmpfs: should a denial fail, nothing of the machine changes.
import assert from 'node:assert/strict';
import { mkdir, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { windowSession } from './lib/window-session.mjs';

const FAKE_AGENT = `#!/bin/bash
try_write() { if (: > "$1") 2>/dev/null; then rm -f "$1"; echo "wrote:$2"; else echo "refused:$2"; fi; }
try_port() { if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then echo "open:$2"; else echo "refused:$2"; fi; }
try_write /usr/games/zelvor-probe usr
try_write /etc/zelvor-probe etc
try_write "$HOME/.zelvor/probe" config
try_write "$HOME/.local/share/Zelvor Host/probe" host-dir
try_write "$PWD/probe" working-dir
try_port "$ZELVOR_E2E_OPEN_PORT" open-port
try_port "$ZELVOR_E2E_BLOCKED_PORT" blocked-port
echo probes-done
exec sleep 1000
`;

const root = process.getuid() === 0;
const servers = [];

async function listen() {
  const server = createServer((socket) => socket.destroy());
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  servers.push(server);
  return server.address().port;
}

const { app } = windowSession({
  when: root,
  agent: FAKE_AGENT,
  isolateAgent: true,
  prepare: async () => {
    const [openPort, blockedPort] = [await listen(), await listen()];
    return {
      env: { ZELVOR_E2E_OPEN_PORT: String(openPort), ZELVOR_E2E_BLOCKED_PORT: String(blockedPort) },
      machineConfig: { egressRules: [{ host: 'localhost', port: blockedPort, action: 'block' }] },
      scratch: ['/usr/games'],
    };
  },
});

after(async () => {
  for (const server of servers) server.close();
});

// The terminal's rows; a line longer than the widget is wrapped over several rows, so the
// rows joined without separators read as the lines did.
const screenRows = () =>
  app.execute(`return [...document.querySelectorAll('#term .xterm-rows > div')].map((r) => r.textContent);`);
// The text the terminal shows in one foreground colour (xterm's class for palette colour n).
const textInColour = async (n) =>
  await app.execute(
    `return [...document.querySelectorAll('#term .xterm-rows span.xterm-fg-${n}')].map((s) => s.textContent).join('');`,
  );

async function waitForScreen(pattern, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const rows = await screenRows();
    if (pattern.test(rows.join(''))) return rows;
    if (Date.now() > deadline) throw new Error(`the terminal never showed ${pattern}; it shows:\n${rows.join('\n')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test(
  'the isolated agent cannot write the denied places, can write its working directory, and meets the egress rules',
  { skip: !root && 'the machine configuration of the test needs root' },
  async () => {
    const rows = await waitForScreen(/probes-done/);
    const lines = rows.map((r) => r.trim());
    for (const place of ['usr', 'etc', 'config', 'host-dir'])
      assert.ok(lines.includes(`refused:${place}`), `writing under ${place} is refused:\n${lines.join('\n')}`);
    assert.ok(lines.includes('wrote:working-dir'), 'the working directory stays writable');
    assert.ok(lines.includes('open:open-port'), 'a port the rules leave open is reachable');

    // What cannot be kept is said once, in yellow; on a kernel with Landlock network rules the
    // blocked port is refused.
    const notice = await textInColour(3);
    const flat = rows.join('');
    if (/not enforced: this kernel offers no Landlock network rules/.test(notice)) {
      assert.ok(lines.includes('open:blocked-port'));
    } else {
      assert.match(
        notice,
        /the egress rules are enforced only in part: a TCP port refused for localhost is refused for every other host too; traffic other than TCP is not restricted\./,
      );
      assert.ok(lines.includes('refused:blocked-port'), 'the blocked local port is refused');
    }
    assert.equal(flat.match(/the egress rules are/g).length, 1, 'the notice is shown once');
    await app.screenshot('sandbox-isolated-agent');
  },
);

test(
  'a profile that cannot be written stops the start, in red, and term_open fails',
  { skip: !root && 'the machine configuration of the test needs root' },
  async () => {
    // A directory where the profile goes: the owner-only writer cannot replace it.
    const profile = join(app.home, '.zelvor', 'agent-sandbox.sb');
    await rm(profile, { force: true });
    await mkdir(profile);
    const result = await app.invoke('term_open', { cols: 80, rows: 24 });
    assert.equal(result.ok, false);
    assert.match(result.error, /^the sandbox profile cannot be written: /);
    await waitForScreen(/\[Zelvor\] the sandbox profile cannot be written: /);
    assert.match(await textInColour(1), /\[Zelvor\] the sandbox profile cannot be written: /);
    await app.screenshot('sandbox-profile-refused');
  },
);
