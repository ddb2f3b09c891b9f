// Enrolment and identity through the real bridge: the identity record the page reads at boot,
// and a provision saved into the user's HOME (a temporary one).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';

import { windowSession } from './lib/window-session.mjs';

let hostName;

const { app } = windowSession({
  prepare: async () => {
    hostName = (await promisify(execFile)('/usr/bin/hostname')).stdout.trim();
  },
  env: { USER: 'ada' },
});

describe('identity and save_provision', () => {
  test('an unenrolled device reports the exact identity record, keys in order', async () => {
    const reply = await app.executeAsync(
      `const done = arguments[0];
       hostBridge.core.invoke('identity').then((r) => done(JSON.stringify(r)), (e) => done('rejected: ' + e));`,
    );
    assert.equal(
      reply,
      JSON.stringify({
        appVersion: '1.47.0',
        console: null,
        consoleWarning: null,
        device: hostName,
        enrolledConsole: null,
        installToken: '',
        platform: 'linux',
        provisionedConsole: null,
        tenant: 'unprovisioned',
        user: 'ada',
      }),
    );
  });

  test('a refused provision names the rule and writes nothing', async () => {
    assert.deepEqual(
      await app.invoke('save_provision', { config: { installToken: 't', serverUrl: 'http://evil.example' } }),
      {
        ok: false,
        error: 'enrolment refused: http://evil.example is not https (plain http is allowed only for localhost)',
      },
    );
    await assert.rejects(stat(join(app.home, '.zelvor', 'config.json')));
  });

  test('an enrolment records the console, stores the provision owner-only and never the agent credentials', async () => {
    const provision = {
      installToken: 'tok-1',
      tenant: 'acme',
      serverUrl: 'http://127.0.0.1:8080/api/',
      agentToken: 'from-console',
    };
    assert.deepEqual(await app.invoke('save_provision', { config: provision }), { ok: true, value: null });

    const configPath = join(app.home, '.zelvor', 'config.json');
    assert.equal((await stat(configPath)).mode & 0o777, 0o600);
    assert.equal(
      await readFile(configPath, 'utf8'),
      '{\n  "installToken": "tok-1",\n  "serverUrl": "http://127.0.0.1:8080/api/",\n  "tenant": "acme"\n}',
    );
    const record = JSON.parse(await readFile(join(app.home, '.local', 'share', 'Zelvor Host', 'console.json'), 'utf8'));
    assert.deepEqual([record.origin, record.source], ['http://127.0.0.1:8080', 'enrolment']);

    const { value } = await app.invoke('identity');
    assert.equal(value.console, 'http://127.0.0.1:8080');
    assert.equal(value.enrolledConsole, 'http://127.0.0.1:8080');
    assert.equal(value.installToken, 'tok-1');
    assert.equal(value.tenant, 'acme');
  });
});
