// The test console's own behaviour that later tests rely on: the sign-up and claim protocol,
// provision links, the install-token check, and recording.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { startTestConsole } from './test-console.mjs';

let tc;
before(async () => {
  tc = await startTestConsole();
});
after(() => tc.close());
beforeEach(() => tc.reset());

async function call(method, path, body) {
  const res = await fetch(tc.origin + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

test('sign-up, claim while pending, verified claim once, then expired', async () => {
  const signup = await call('POST', '/api/signup', { name: 'Acme Corp', email: 'a@acme.test', claim: true });
  assert.equal(signup.status, 200);
  assert.equal(signup.body.tenant, 'acme-corp');
  assert.equal(signup.body.emailed, true);
  const claimPath = `/api/signup/claim?claim=${encodeURIComponent(signup.body.claimToken)}`;
  assert.equal((await call('GET', claimPath)).status, 202);
  tc.verify({ email: 'a@acme.test' });
  const ready = await call('GET', claimPath);
  assert.equal(ready.status, 200);
  assert.equal(ready.body.serverUrl, tc.origin);
  assert.match(ready.body.installToken, /^it-/);
  assert.equal((await call('GET', claimPath)).status, 404);
  assert.equal((await call('GET', '/api/signup/claim?claim=nope')).status, 404);
  // The handed-out token has a provision link.
  const provision = await call('GET', `/d/${ready.body.installToken}`);
  assert.deepEqual(provision, { status: 200, body: { tenant: 'acme-corp', serverUrl: tc.origin } });
});

test('sign-up without an e-mail address is refused with an error text', async () => {
  const reply = await call('POST', '/api/signup', { name: 'x' });
  assert.equal(reply.status, 400);
  assert.equal(typeof reply.body.error, 'string');
});

test('credentialed routes check the install token once one is set', async () => {
  assert.equal((await call('GET', '/api/policy')).status, 200);
  tc.setInstallToken('tok');
  assert.equal((await call('GET', '/api/policy')).status, 401);
  const res = await fetch(`${tc.origin}/api/alerts`, { method: 'POST', headers: { 'X-Install-Token': 'tok' } });
  assert.equal(res.status, 200);
  assert.equal((await call('GET', '/api/health')).status, 200);
});

test('records keep method, raw path, header order and body bytes; control routes are not recorded', async () => {
  await fetch(`${tc.origin}/_test/policy`, { method: 'POST', body: JSON.stringify({ policy: { allowedTools: [] } }) });
  await fetch(`${tc.origin}/api/policy?tenant=a%20b`, { headers: { 'X-B': '2', 'X-A': '1' } });
  await fetch(`${tc.origin}/api/alerts`, { method: 'POST', body: Buffer.from([0xff, 0x00]) });
  const [get, post] = tc.records();
  assert.equal(tc.records().length, 2);
  assert.equal(get.path, '/api/policy?tenant=a%20b');
  assert.deepEqual(
    get.headers.filter(([n]) => /^x-/i.test(n)).map(([n, v]) => [n.toLowerCase(), v]),
    [
      ['x-b', '2'],
      ['x-a', '1'],
    ],
  );
  assert.equal(get.status, 200);
  assert.equal(post.bodyBase64, Buffer.from([0xff, 0x00]).toString('base64'));
  assert.deepEqual((await call('GET', '/api/policy')).body, { allowedTools: [] });
});

test('scripted replies are used as many times as asked, then the API answers again', async () => {
  tc.script({ method: 'GET', path: '/api/health', times: 2, reply: { status: 503, text: 'down' } });
  assert.equal((await fetch(`${tc.origin}/api/health`)).status, 503);
  assert.equal((await fetch(`${tc.origin}/api/health?x=1`)).status, 503);
  assert.equal((await fetch(`${tc.origin}/api/health`)).status, 200);
});
