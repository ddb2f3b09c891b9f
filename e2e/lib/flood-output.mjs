// A burst of ordinary agent output, the kind `cat` on a source tree, a verbose build or a test
// run prints: source lines, JSON log lines with hex ids and test-runner lines, the same text on
// every run. `floodText` is self-contained (no imports, no outer names), so a script can carry
// its source into the page and make the same bytes there.

/** About `bytes` bytes of output (UTF-8), whole lines ending in "\n". */
export function floodText(bytes, seed = 1) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const pick = (list) => list[Math.floor(next() * list.length)];
  const hex = (n) => {
    let out = '';
    while (out.length < n)
      out += Math.floor(next() * 2 ** 32)
        .toString(16)
        .padStart(8, '0');
    return out.slice(0, n);
  };
  const names = [
    'handler',
    'request',
    'session',
    'buffer',
    'config',
    'router',
    'parser',
    'client',
    'result',
    'payload',
  ];
  const modules = ['server/routes', 'db/pool', 'auth/session', 'core/parser', 'ui/panel', 'jobs/queue', 'net/client'];
  const words = ['returns', 'rejects', 'keeps', 'writes', 'reads', 'parses', 'retries', 'caches', 'sorts', 'skips'];
  const things = [
    'the empty list',
    'a missing header',
    'unicode names',
    'the last page',
    'a closed socket',
    'large bodies',
  ];
  const source = () => {
    const a = pick(names);
    const b = pick(names);
    return pick([
      `  const ${a} = await ${b}.${pick(words)}(${pick(names)}, { timeout: ${Math.floor(next() * 5000)} });`,
      `export function ${a}${b[0].toUpperCase()}${b.slice(1)}(${a}, ${b}) {`,
      `    if (!${a} || ${a}.length === 0) return ${b};`,
      `import { ${a}, ${b} } from "../${pick(modules)}.js";`,
      `  for (let i = 0; i < ${a}.length; i += 1) ${b}.push(${a}[i] * ${Math.floor(next() * 100)});`,
      `}`,
      `  // ${pick(words)} ${pick(things)} before the ${a} is handed to the ${b}`,
    ]);
  };
  const json = () => {
    const ms = Math.floor(next() * 86_400_000);
    const ts = new Date(Date.UTC(2026, 2, 1) + ms).toISOString();
    const level = pick(['info', 'info', 'info', 'debug', 'warn']);
    return JSON.stringify({
      ts,
      level,
      msg: `${pick(words)} ${pick(things)}`,
      module: pick(modules),
      traceId: hex(32),
      spanId: hex(16),
      requestId: `${hex(8)}-${hex(4)}-${hex(4)}-${hex(4)}-${hex(12)}`,
      durationMs: Math.floor(next() * 900),
      status: pick([200, 200, 201, 204, 304, 404]),
    });
  };
  const test = () =>
    pick([
      `  \u2713 ${pick(words)} ${pick(things)} (${Math.floor(next() * 40)} ms)`,
      `PASS src/${pick(modules)}.test.ts (${(next() * 3).toFixed(2)} s)`,
      `    ok ${Math.floor(next() * 400)} - ${pick(names)} ${pick(words)} ${pick(things)}`,
      `Compiling ${pick(names)}-core v0.${Math.floor(next() * 9)}.${Math.floor(next() * 20)} (/home/dev/src/${pick(names)})`,
    ]);
  const lines = [];
  let size = 0;
  while (size < bytes) {
    const roll = next();
    const line = `${roll < 0.45 ? source() : roll < 0.75 ? json() : test()}\n`;
    lines.push(line);
    // The check mark is three bytes in UTF-8.
    size += line.length + (line.includes('\u2713') ? 2 : 0);
  }
  return lines.join('');
}
