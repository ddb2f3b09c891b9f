// The AI assets report as the page receives it: the real application on a HOME holding agent
// configurations and model stores, a fake Ollama server answering the tag list on the loopback
// port, and a local MCP server listening where the Claude Code configuration points. The
// sockets are found by the machine's own lsof, ss and ps.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';

import { freePort, placesInHome } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const OLLAMA_PORT = 11434;
const TAGS = { models: [{ name: 'llama3:8b' }, { name: 'tiny-uncensored:1b' }, { name: 'qwen3:4b' }] };

let home;
let tagServer;
let mcpServer;
let mcpPort;
let tagRequests = 0;

async function put(relative, text) {
  const path = join(home, relative);
  await mkdir(dirname(path), { recursive: true });
  await writeFile(path, text);
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

// The fake Ollama server and the MCP server; false when the Ollama port is taken on this machine.
async function startServers() {
  tagServer = createServer((request, response) => {
    tagRequests += 1;
    const body = request.url === '/api/tags' ? JSON.stringify(TAGS) : '{}';
    response.writeHead(request.url === '/api/tags' ? 200 : 404, { 'Content-Type': 'application/json' });
    response.end(body);
  });
  try {
    await listen(tagServer, OLLAMA_PORT);
  } catch (error) {
    tagServer = undefined; // a real Ollama (or another test) holds the port: the file is skipped
    if (error.code !== 'EADDRINUSE') throw error;
    return false;
  }
  mcpPort = await freePort();
  mcpServer = await listen(
    createServer((_, response) => response.end()),
    mcpPort,
  );
  return true;
}

const { app } = windowSession({
  when: startServers,
  home: true,
  prepare: async (session) => {
    home = session.home;
    await put('.claude/settings.json', JSON.stringify({ model: 'claude-opus-4' }));
    await put('.codex/config.toml', 'model = "gpt-5"\nmodel_reasoning_effort = "high"\n');
    await put(
      '.claude.json',
      JSON.stringify({
        projects: { '/work/app': { mcpServers: { 'local-docs': { url: `http://localhost:${mcpPort}/sse` } } } },
      }),
    );
    await put('.ollama/models/manifests/registry.ollama.ai/library/llama3/8b', '{}');
    await put('.lmstudio/models/acme/Tiny-8B-GGUF/Tiny-8B-abliterated.Q4_K_M.gguf', '');
    // Model stores named by the environment stay inside the HOME, whatever the test runner's is.
    return { env: placesInHome(home) };
  },
});

after(async () => {
  tagServer?.close();
  mcpServer?.close();
});

test('device_ai_assets reports the fake device, its sockets and the tag list', async (t) => {
  if (!tagServer) return t.skip(`port ${OLLAMA_PORT} is taken on this machine`);
  const before = tagRequests;
  const reply = await app.invoke('device_ai_assets', {});
  assert.equal(reply.ok, true, reply.error);
  const report = reply.value;

  assert.deepEqual(report.providers, [
    { agent: 'claude', model: 'claude-opus-4', provider: 'Anthropic', source: 'settings.json' },
    { agent: 'codex', model: 'gpt-5', provider: 'OpenAI', source: 'config.toml' },
  ]);
  assert.deepEqual(report.localModels, [
    { name: 'llama3', runtime: 'ollama' },
    { name: 'acme', runtime: 'lmstudio' },
  ]);
  assert.deepEqual(report.localMcpListeners, [
    { name: 'local-docs', port: mcpPort, running: true, scope: 'claude', transport: 'sse' },
  ]);
  assert.equal(report.runtimeProbe, 'ok');
  // The test's server on the Ollama port is a runtime by its port alone, reachable only locally.
  const ollama = report.localRuntimes.find((r) => r.runtime === 'ollama');
  assert.deepEqual(ollama, {
    bind: 'loopback',
    detectedBy: ollama.detectedBy,
    listening: 'loopback',
    ports: [OLLAMA_PORT],
    running: true,
    runtime: 'ollama',
  });
  assert.ok(ollama.detectedBy.includes('port'), ollama.detectedBy);
  // The store's llama3:8b and the server's three names; two are flagged by name.
  assert.deepEqual(report.localModelSafety, {
    basis: 'name',
    count: 2,
    safetyRemovedByName: true,
    timedOut: false,
    truncated: false,
    sources: [
      { models: 3, runtime: 'ollama', safetyRemovedByName: 1 },
      { models: 1, runtime: 'lmstudio', safetyRemovedByName: 1 },
    ],
  });
  assert.deepEqual(report.apiKeysAtRest, []);
  assert.equal(report.summary.localModelsSafetyRemovedByName, 2);
  assert.equal(report.summary.runningLocalRuntimes, report.localRuntimes.length);
  assert.equal('windowsAi' in report, false);
  assert.ok(tagRequests > before, 'the tag list was asked for');
});

test('two overlapping calls each settle with a whole report', async (t) => {
  if (!tagServer) return t.skip(`port ${OLLAMA_PORT} is taken on this machine`);
  const results = await app.executeAsync(
    `const done = arguments[0];
     Promise.all([hostBridge.core.invoke('device_ai_assets', {}), hostBridge.core.invoke('device_ai_assets', {})])
       .then((replies) => done(replies.map((r) => Object.keys(r).join(','))), (e) => done(String(e)));`,
  );
  const keys =
    'apiKeysAtRest,localMcpListeners,localModelSafety,localModels,localRuntimes,localRuntimesInstalled,providers,runtimeProbe,summary';
  assert.deepEqual(results, [keys, keys]);
});
