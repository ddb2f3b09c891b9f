// The inventory in the real application over a HOME whose files were replaced by what an agent
// could plant there: a sparse ~/.claude.json of 2 GiB, ~/.zshrc linked to a kernel file that
// never ends, a FIFO for the GitHub hosts file. The commands skip each of them, still read the
// files beside them, and the window answers all along.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, open, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { windowSession } from './lib/window-session.mjs';

const TWO_GIB = 2 * 1024 ** 3;

const { app } = windowSession({
  home: true,
  prepare: async ({ home }) => {
    const sparse = await open(join(home, '.claude.json'), 'w');
    await sparse.truncate(TWO_GIB);
    await sparse.close();
    await symlink('/proc/self/pagemap', join(home, '.zshrc'));
    await mkdir(join(home, '.config', 'gh'), { recursive: true });
    execFileSync('mkfifo', [join(home, '.config', 'gh', 'hosts.yml')]);
    await mkdir(join(home, '.cursor'));
    await writeFile(
      join(home, '.cursor', 'mcp.json'),
      JSON.stringify({ mcpServers: { c: { command: 'npx', args: ['c'] } } }),
    );
    await mkdir(join(home, '.codex'));
    await writeFile(join(home, '.codex', 'auth.json'), '{}');
  },
});

test('planted home files are skipped, the files beside them read, and the window answers meanwhile', async () => {
  const mcp = app.invoke('device_mcp', {});
  const accounts = app.invoke('device_accounts', {});
  const assets = app.invoke('device_ai_assets', {});
  assert.equal((await app.invoke('app_version', {})).ok, true);

  const servers = (await mcp).value.servers.map((s) => `${s.scope}:${s.name}`);
  assert.deepEqual(servers, ['cursor:c']);
  assert.deepEqual((await accounts).value, { accounts: [{ account: null, agent: 'codex' }] });
  assert.deepEqual((await assets).value.apiKeysAtRest, []);
  await app.screenshot('inventory-planted-home');
});
