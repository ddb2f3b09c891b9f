// The MCP server inventory as the page receives it: the real application on a HOME that holds
// a realistic Claude Code configuration, a Cursor configuration and a reputation cache.
import assert from 'node:assert/strict';
import { cp, readFile, readdir, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { windowSession } from './lib/window-session.mjs';

const FIXTURE = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'host', 'tests', 'data', 'mcp');
// The moment the fixture's expected records were taken at; the cache's times are moved by the
// distance from it to now, so each fact is exactly as fresh or as stale as it was then.
const FIXTURE_NOW_MS = 1_750_000_001_000;
const CACHE = join('.zelvor', 'mcp-pkg.json');

let home;

async function snapshot(dir) {
  const files = {};
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (entry.isFile()) {
      const path = join(entry.path ?? entry.parentPath, entry.name);
      files[path] = await readFile(path, 'utf8');
    }
  }
  return files;
}

const { app } = windowSession({
  home: true,
  prepare: async (session) => {
    home = session.home;
    await cp(join(FIXTURE, 'home'), home, { recursive: true });
    const cache = JSON.parse(await readFile(join(home, CACHE), 'utf8'));
    const shift = Date.now() - FIXTURE_NOW_MS;
    for (const entry of Object.values(cache.entries)) {
      for (const part of Object.values(entry)) part.at += shift;
    }
    await writeFile(join(home, CACHE), JSON.stringify(cache));
  },
});

test('device_mcp returns the records of the agent files in the HOME and changes none of them', async () => {
  const before = await snapshot(join(home, '.zelvor'));
  const claude = await readFile(join(home, '.claude.json'), 'utf8');
  const expected = JSON.parse(await readFile(join(FIXTURE, 'expected.json'), 'utf8'));

  assert.deepEqual(await app.invoke('device_mcp', {}), { ok: true, value: expected });

  assert.deepEqual(await snapshot(join(home, '.zelvor')), before);
  assert.equal(await readFile(join(home, '.claude.json'), 'utf8'), claude);
});

test('records reach the page with their members in ascending order', async () => {
  // WebDriver's JSON does not keep key order, so it is read inside the page.
  const keys = await app.executeAsync(
    `const done = arguments[0];
     hostBridge.core.invoke('device_mcp', {}).then(({ servers }) =>
       done([Object.keys(servers[0]).join(','), Object.keys(servers[0].pkg).join(',')]));`,
  );
  assert.deepEqual(keys, [
    'caps,name,pkg,risk,scope,transport',
    'eco,maintainers,maintainersOrg,name,pinned,scan,version',
  ]);
});
