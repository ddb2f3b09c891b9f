// The management console the tests run against: a real HTTP server on loopback that answers the
// console API as the device uses it, records every request exactly as it arrived, and can be
// scripted to misbehave (a slow head, a stalled body, a redirect, odd charsets, non-JSON, a body
// over the host's cap).
//
// In-process:  const c = await startTestConsole(); … c.records(); await c.close();
// As a child:  node e2e/console/main.mjs (see e2e/README.md), controlled over HTTP under
//              "/_test/" or, with --stdin-control, by JSON lines on standard input.
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';

// Control routes live under this prefix. They are never recorded, and the host's route
// allow-list can never reach them.
export const CONTROL_PREFIX = '/_test/';

const DEFAULT_POLICY = Object.freeze({
  allowedTools: ['claude', 'codex', 'copilot'],
  isolateAgent: false,
  policyName: 'Test console policy',
  posture: 'monitor',
  pollSeconds: 60,
});

// The reports a device posts; each is answered with a plain acknowledgement.
const REPORT_ROUTES = new Set(['/api/device-report', '/api/agent-posture', '/api/prompt-event', '/api/alerts']);
const CREDENTIALED_ROUTES = new Set(['/api/policy', ...REPORT_ROUTES]);

function freshState() {
  return {
    policy: structuredClone(DEFAULT_POLICY),
    // When set, credentialed routes answer 401 to any other "X-Install-Token".
    installToken: null,
    provisions: new Map(), // token → provision object, answered on GET /d/<token>
    signups: new Map(), // claim token → { name, email, tenant, installToken, verified, redeemed }
  };
}

function headerPairs(headers) {
  if (!headers) return [];
  return Array.isArray(headers) ? headers.map(([n, v]) => [String(n), String(v)]) : Object.entries(headers);
}

function hasHeader(pairs, name) {
  return pairs.some(([n]) => n.toLowerCase() === name.toLowerCase());
}

// The bytes of a scripted reply body and the content type it implies.
function replyBody(reply) {
  if (reply.base64 !== undefined) return { bytes: Buffer.from(reply.base64, 'base64'), type: null };
  if (reply.text !== undefined) return { bytes: Buffer.from(String(reply.text), 'utf8'), type: 'text/plain' };
  if (reply.jsonStringBytes !== undefined) {
    // A valid JSON document (one string) of exactly this many bytes.
    const n = Math.max(2, Number(reply.jsonStringBytes));
    const bytes = Buffer.alloc(n, 'a');
    bytes[0] = 0x22;
    bytes[n - 1] = 0x22;
    return { bytes, type: 'application/json' };
  }
  if ('json' in reply) return { bytes: Buffer.from(JSON.stringify(reply.json), 'utf8'), type: 'application/json' };
  return { bytes: Buffer.alloc(0), type: null };
}

function sleep(ms, signal) {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// Sends a reply, honouring the misbehaviours a script can ask for:
//   delayHeadMs      wait this long before the status line is sent
//   stallAfterBytes  send only this many body bytes, then stall (Content-Length still promises
//                    the whole body); stallMs ends the stall and sends the rest, by default the
//                    stall lasts until the client goes away
async function sendReply(res, reply, gone) {
  const { bytes, type } = replyBody(reply);
  const headers = headerPairs(reply.headers);
  if (type && !hasHeader(headers, 'content-type')) headers.push(['Content-Type', type]);
  if (!hasHeader(headers, 'content-length')) headers.push(['Content-Length', String(bytes.length)]);
  if (reply.delayHeadMs) await sleep(reply.delayHeadMs, gone);
  if (gone.aborted) return;
  res.writeHead(reply.status ?? 200, headers.flat());
  if (reply.stallAfterBytes === undefined) return res.end(bytes);
  res.flushHeaders();
  res.write(bytes.subarray(0, reply.stallAfterBytes));
  await sleep(reply.stallMs ?? 2 ** 31 - 1, gone);
  if (!gone.aborted) res.end(bytes.subarray(reply.stallAfterBytes));
}

const json = (status, value) => ({ status, json: value });

// With `tls` ({ key, cert }: PEM texts) the console speaks https, so a test can show what the
// host does with a certificate it does or does not trust.
export async function startTestConsole({ host = '127.0.0.1', port = 0, tls = null } = {}) {
  let state = freshState();
  let records = [];
  let scripts = []; // { method, path, times, reply }; times 0: until reset
  let seq = 0;
  const sockets = new Set();
  const server = tls ? createTlsServer({ key: tls.key, cert: tls.cert }) : createServer();
  let origin = '';

  function takeScript(method, path) {
    const index = scripts.findIndex((s) => (!s.method || s.method === method) && (!s.path || s.path === path));
    if (index < 0) return null;
    const script = scripts[index];
    if (script.times > 0 && --script.times === 0) scripts.splice(index, 1);
    return script.reply;
  }

  // The console API as the device relies on it.
  function apiReply(method, path, query, headers, body) {
    const route = `${method} ${path}`;
    if (CREDENTIALED_ROUTES.has(path) && state.installToken !== null) {
      if (headers['x-install-token'] !== state.installToken) return json(401, { error: 'unknown install token' });
    }
    if (route === 'GET /api/policy') return json(200, state.policy);
    if (method === 'POST' && REPORT_ROUTES.has(path)) return json(200, { ok: true });
    if (route === 'GET /api/health') return json(200, { ok: true });
    if (route === 'POST /api/signup') return signUp(body);
    if (route === 'GET /api/signup/claim') return claim(query.get('claim'));
    if (method === 'GET' && /^\/d\/[^/]+$/.test(path)) {
      const token = decodeURIComponent(path.slice(3));
      const provision = state.provisions.get(token);
      return provision ? json(200, provision) : json(404, { error: 'unknown token' });
    }
    return json(404, { error: 'not found' });
  }

  function signUp(body) {
    let request;
    try {
      request = JSON.parse(body.toString('utf8'));
    } catch {
      return json(400, { error: 'the request is not JSON' });
    }
    if (typeof request?.name !== 'string' || typeof request?.email !== 'string' || !request.email.includes('@')) {
      return json(400, { error: 'a name and an e-mail address are required' });
    }
    const tenant =
      request.name
        .toLowerCase()
        .replace(/[^a-z0-9]+/g, '-')
        .replace(/^-|-$/g, '') || 'tenant';
    const claimToken = randomBytes(16).toString('hex');
    const installToken = `it-${randomBytes(12).toString('hex')}`;
    state.signups.set(claimToken, {
      name: request.name,
      email: request.email,
      tenant,
      installToken,
      verified: false,
      redeemed: false,
    });
    state.provisions.set(installToken, { tenant, serverUrl: origin });
    return json(200, { tenant, emailed: true, ...(request.claim === true ? { claimToken } : {}) });
  }

  function claim(claimToken) {
    const signup = claimToken === null ? undefined : state.signups.get(claimToken);
    if (!signup || signup.redeemed) return json(404, { error: 'unknown claim' });
    if (!signup.verified) return json(202, { pending: true });
    signup.redeemed = true;
    return json(200, { tenant: signup.tenant, installToken: signup.installToken, serverUrl: origin });
  }

  // One control operation; the HTTP control routes and the stdin line protocol both end here.
  function control(op, args = {}) {
    switch (op) {
      case 'records':
        return records;
      case 'clear-records':
        records = [];
        return null;
      case 'reset':
        state = freshState();
        records = [];
        scripts = [];
        return null;
      case 'script':
        scripts.push({
          method: args.method ?? null,
          path: args.path ?? null,
          times: args.times ?? 1,
          reply: args.reply ?? {},
        });
        return null;
      case 'policy':
        state.policy = args.policy;
        return null;
      case 'install-token':
        state.installToken = args.installToken ?? null;
        return null;
      case 'provision':
        state.provisions.set(String(args.token), args.provision);
        return null;
      case 'verify': {
        const found = [...state.signups.entries()].find(
          ([claimToken, s]) => claimToken === args.claimToken || (args.email !== undefined && s.email === args.email),
        );
        if (!found) throw new Error('no such signup');
        found[1].verified = true;
        return { claimToken: found[0], ...found[1] };
      }
      case 'signups':
        return [...state.signups.entries()].map(([claimToken, s]) => ({ claimToken, ...s }));
      default:
        throw new Error(`unknown control operation ${op}`);
    }
  }

  async function onRequest(req, res) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://console.invalid');
    const gone = new AbortController();
    res.on('close', () => gone.abort());

    if (req.url.startsWith(CONTROL_PREFIX)) {
      try {
        const args = body.length ? JSON.parse(body.toString('utf8')) : {};
        const result = control(url.pathname.slice(CONTROL_PREFIX.length), args);
        return sendReply(res, json(200, { ok: true, result }), gone.signal);
      } catch (error) {
        return sendReply(res, json(400, { ok: false, error: String(error.message ?? error) }), gone.signal);
      }
    }

    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    const record = {
      seq: ++seq,
      method: req.method,
      path: req.url, // the raw request target, query included, exactly as sent
      headers, // raw names and values, in the order they arrived
      bodyBase64: body.toString('base64'),
      bodyText: body.toString('utf8'),
    };
    records.push(record);
    const reply =
      takeScript(req.method, url.pathname) ?? apiReply(req.method, url.pathname, url.searchParams, req.headers, body);
    record.status = reply.status ?? 200;
    await sendReply(res, reply, gone.signal);
  }

  server.on('request', (req, res) => {
    onRequest(req, res).catch(() => res.destroy());
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  origin = `${tls ? 'https' : 'http'}://${address.family === 'IPv6' ? `[${address.address}]` : address.address}:${address.port}`;

  return {
    origin,
    port: address.port,
    control,
    records: () => records,
    reset: () => control('reset'),
    script: (rule) => control('script', rule),
    setPolicy: (policy) => control('policy', { policy }),
    setInstallToken: (installToken) => control('install-token', { installToken }),
    addProvision: (token, provision) => control('provision', { token, provision }),
    verify: (which) => control('verify', which),
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}
