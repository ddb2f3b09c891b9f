// Runs the test console as a program of its own:
//   node e2e/console/main.mjs [--host 127.0.0.1] [--port 0] [--tls-key FILE --tls-cert FILE]
//                             [--stdin-control]
// Prints one JSON line {"origin", "port"} once it listens. With --stdin-control it reads control
// operations as JSON lines {"op": …, …arguments} on standard input, answers each with one JSON
// line {"ok": true, "result": …} or {"ok": false, "error": …}, and exits when standard input
// ends, so a test that dies never leaves the server behind.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { startTestConsole } from './test-console.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const keyFile = option('--tls-key', null);
const tls = keyFile ? { key: readFileSync(keyFile), cert: readFileSync(option('--tls-cert', '')) } : null;
const testConsole = await startTestConsole({
  host: option('--host', '127.0.0.1'),
  port: Number(option('--port', 0)),
  tls,
});
process.stdout.write(`${JSON.stringify({ origin: testConsole.origin, port: testConsole.port })}\n`);

async function stop() {
  await testConsole.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

if (process.argv.includes('--stdin-control')) {
  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    let answer;
    try {
      const { op, ...args } = JSON.parse(line);
      answer = { ok: true, result: testConsole.control(op, args) ?? null };
    } catch (error) {
      answer = { ok: false, error: String(error?.message ?? error) };
    }
    process.stdout.write(`${JSON.stringify(answer)}\n`);
  });
  lines.on('close', stop);
}
