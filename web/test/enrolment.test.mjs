// Enrolment by token or link, sign-up, and the claim wait with a fake clock.
import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { hostIdentity, installPage, loadFresh, settle } from "./support/page-env.mjs";
import { CLAIM_EXPIRED, CLAIM_TIMED_OUT, pollClaim, startSignup } from "../src/signup.js";

const LINK_FORM = "paste an installation token, or a link of the form https://<console>/d/<token>";
const NOT_HTTPS = "the console must be an https URL";

test("enrolment input: bare tokens and enrolment links", async () => {
  installPage({ handlers: { identity: hostIdentity({ enrolledConsole: "https://enrolled.test" }) } });
  const api = await loadFresh("src/api.js");
  await api.loadIdentity();
  const rows = [
    // [input, console URL, expected {token, base} or error message]
    ["  tok-1  ", undefined, { token: "tok-1", base: "https://enrolled.test" }],
    ["tok", "https://given.test/path/", { token: "tok", base: "https://given.test" }],
    ["tok", "", { token: "tok", base: "https://enrolled.test" }],
    ["tok", "http://given.test", NOT_HTTPS],
    ["https://c.test/d/abc", undefined, { token: "abc", base: "https://c.test" }],
    ["https://c.test/d/abc/", undefined, { token: "abc", base: "https://c.test" }],
    ["HTTPS://C.test:8443/d/a%2Fb%20c?x=1#frag", undefined, { token: "a/b c", base: "https://c.test:8443" }],
    ["http://localhost:8080/d/abc", undefined, { token: "abc", base: "http://localhost:8080" }],
    ["https://c.test/d/abc/def", undefined, LINK_FORM],
    ["https://c.test/d/", undefined, LINK_FORM],
    ["https://c.test/x/abc", undefined, LINK_FORM],
    ["https://user:pw@c.test/d/abc", undefined, NOT_HTTPS],
    ["http://c.test/d/abc", undefined, NOT_HTTPS],
    ["https://exa mple.test/d/abc", undefined, "that link is not a URL"],
    ["https://c.test/d/%E0%A4%A", undefined, "URI malformed"],
  ];
  for (const [input, consoleUrl, expected] of rows) {
    if (typeof expected === "string") {
      assert.throws(() => api.parseEnrollInput(input, consoleUrl), { message: expected }, input);
    } else {
      assert.deepEqual(api.parseEnrollInput(input, consoleUrl), expected, input);
    }
  }
});

// A console behind the fake host: provisions by token, the sign-up and its claim replies.
function consoleHost({ provisions = {}, signup, claims = [] } = {}) {
  return (args) => {
    const { req } = args;
    const url = new URL(req.path, req.base ?? "https://cred.invalid");
    if (req.method === "GET" && url.pathname.startsWith("/d/")) {
      const token = decodeURIComponent(url.pathname.slice(3));
      return token in provisions
        ? { status: 200, body: provisions[token] }
        : { status: 404, body: { error: "no such token" } };
    }
    if (req.method === "POST" && url.pathname === "/api/signup") return signup(req.body);
    if (url.pathname === "/api/signup/claim") return claims.shift();
    return { status: 200, body: {} };
  };
}

async function enrolPage(handlers, identity = hostIdentity()) {
  const page = installPage({ handlers: { identity, save_provision: null, ...handlers } });
  const api = await loadFresh("src/api.js");
  await api.loadIdentity();
  return { ...page, api };
}

test("enrol: fetch the provision, save it with the token, hold tenant and token at once", async () => {
  const { api, bridge, localStorage } = await enrolPage({
    console_fetch: consoleHost({
      provisions: {
        "a/b c": { tenant: "acme", installToken: "console-sent-this" },
        kept: { tenant: "beta", serverUrl: "https://own.test", extra: { x: 1 } },
      },
    }),
  });
  assert.equal(api.enrolled(), false);
  const provision = await api.enroll("https://c.test/d/a%2Fb%20c");
  assert.deepEqual(provision, { tenant: "acme", installToken: "console-sent-this", serverUrl: "https://c.test" });
  const [fetch] = bridge.consoleRequests();
  assert.deepEqual(
    [fetch.method, fetch.path, fetch.base, fetch.credentialed],
    ["GET", "/d/a%2Fb%20c", "https://c.test", false],
  );
  const saved = bridge.calls.find((c) => c.command === "save_provision").args;
  assert.deepEqual(saved, { config: { tenant: "acme", installToken: "a/b c", serverUrl: "https://c.test" } });
  assert.equal(api.enrolled(), true);
  assert.equal(api.currentTenant(), "acme");
  assert.equal(localStorage.getItem("tavelin.tenant"), "acme");

  await api.enroll("kept", "https://c.test");
  assert.deepEqual(bridge.calls.filter((c) => c.command === "save_provision")[1].args.config, {
    tenant: "beta",
    serverUrl: "https://own.test",
    extra: { x: 1 },
    installToken: "kept",
  });
});

test("enrol: refusals change nothing", async () => {
  const { api, bridge, localStorage } = await enrolPage(
    {
      console_fetch: consoleHost({ provisions: { good: { tenant: "acme" }, empty: null } }),
      save_provision: () => {
        throw "this device's console is set by your administrator (https://admin.test); enrolment with https://c.test was refused";
      },
    },
    hostIdentity({ tenant: "before" }),
  );
  await assert.rejects(api.enroll("unknown", "https://c.test"), { message: "invalid or unknown token" });
  await assert.rejects(api.enroll("empty", "https://c.test"), { message: "invalid or unknown token" });
  await assert.rejects(
    api.enroll("good", "https://c.test"),
    (e) => typeof e === "string" && e.startsWith("this device's console is set"),
  );
  assert.equal(api.enrolled(), false);
  assert.equal(api.currentTenant(), "before");
  assert.equal(localStorage.getItem("tavelin.tenant"), "before");

  bridge.handlers.console_fetch = () => {
    throw "refused console route GET /d/";
  };
  await assert.rejects(api.enroll("", "https://c.test"), (e) => e === "refused console route GET /d/");
});

test("sign-up: request body, console error texts", async () => {
  const requests = [];
  const reply = (status, body) => async (url, options) => {
    requests.push({ url, options });
    return {
      ok: status >= 200 && status < 300,
      status,
      json: async () => (body === undefined ? Promise.reject(new SyntaxError("no body")) : body),
    };
  };
  const base = "https://c.test";
  assert.deepEqual(
    await startSignup({
      base,
      name: "Acme",
      email: "a@acme.test",
      fetchImpl: reply(200, { tenant: "acme", emailed: true, claimToken: "cl-1", other: 1 }),
    }),
    { tenant: "acme", emailed: true, claimToken: "cl-1" },
  );
  assert.equal(requests[0].url, "https://c.test/api/signup");
  assert.equal(requests[0].options.method, "POST");
  assert.deepEqual(JSON.parse(requests[0].options.body), { name: "Acme", email: "a@acme.test", claim: true });
  await assert.rejects(
    startSignup({ base, name: "a", email: "b", fetchImpl: reply(400, { error: "email already registered" }) }),
    { message: "email already registered" },
  );
  await assert.rejects(startSignup({ base, name: "a", email: "b", fetchImpl: reply(500, undefined) }), {
    message: "signup failed (500)",
  });
  await assert.rejects(startSignup({ base, name: "a", email: "b", fetchImpl: reply(429, { error: 42 }) }), {
    message: "signup failed (429)",
  });
});

// A clock that only moves when the wait sleeps.
function fakeClock(start = 1_000_000) {
  const clock = { t: start, sleeps: [] };
  clock.now = () => clock.t;
  clock.sleep = async (ms) => {
    clock.sleeps.push(ms);
    clock.t += ms;
  };
  return clock;
}

function claimReplies(statuses, body = { tenant: "acme", installToken: "tok-9", serverUrl: "https://c.test" }) {
  const urls = [];
  const fetchImpl = async (url) => {
    urls.push(url);
    const status = statuses.shift();
    return { ok: status === 200, status, json: async () => body };
  };
  return { fetchImpl, urls };
}

test("claim wait: pending answers, expiry and the deadline", async () => {
  const cases = [
    // [statuses, expected result or error, pending calls, sleeps]
    [[202, 202, 200], { tenant: "acme", installToken: "tok-9", serverUrl: "https://c.test" }, 2, 2],
    [[202, 404], CLAIM_EXPIRED, 1, 1],
    [[500, 200], { tenant: "acme", installToken: "tok-9", serverUrl: "https://c.test" }, 1, 1],
  ];
  for (const [statuses, expected, pendings, sleeps] of cases) {
    const clock = fakeClock();
    const { fetchImpl, urls } = claimReplies([...statuses]);
    let pending = 0;
    const run = pollClaim({
      base: "https://c.test",
      claimToken: "cl /1",
      fetchImpl,
      sleep: clock.sleep,
      now: clock.now,
      onPending: () => pending++,
    });
    if (typeof expected === "string") await assert.rejects(run, { message: expected });
    else assert.deepEqual(await run, expected);
    assert.equal(pending, pendings, String(statuses));
    assert.deepEqual(clock.sleeps, Array(sleeps).fill(3000));
    assert.ok(
      urls.every((u) => u === "https://c.test/api/signup/claim?claim=cl%20%2F1"),
      "only the claim token travels",
    );
  }

  // The whole wait: 200 requests within ten minutes, then the time-out text without another sleep.
  const clock = fakeClock();
  const { fetchImpl, urls } = claimReplies(Array(1000).fill(202));
  await assert.rejects(
    pollClaim({ base: "https://c.test", claimToken: "c", fetchImpl, sleep: clock.sleep, now: clock.now }),
    { message: CLAIM_TIMED_OUT },
  );
  assert.equal(urls.length, 200);
  assert.equal(clock.sleeps.length, 199);

  // Two seconds before the deadline after a pending reply: give up at once.
  const late = fakeClock();
  const started = late.t;
  const lateReplies = claimReplies([202]);
  const run = pollClaim({
    base: "https://c.test",
    claimToken: "c",
    fetchImpl: async (u) => {
      late.t = started + 600_000 - 2_000;
      return lateReplies.fetchImpl(u);
    },
    sleep: late.sleep,
    now: late.now,
  });
  await assert.rejects(run, { message: CLAIM_TIMED_OUT });
  assert.deepEqual(late.sleeps, []);

  // A failed request ends the wait with its own text.
  const broken = pollClaim({
    base: "b",
    claimToken: "c",
    fetchImpl: async () => Promise.reject("connection refused"),
    sleep: late.sleep,
  });
  await assert.rejects(broken, (e) => e === "connection refused");
});

test("sign-up then claim through the host enrols against the console the claim names", async () => {
  const claims = [
    { status: 202, body: null },
    { status: 200, body: { tenant: "newco", installToken: "tok-new", serverUrl: "https://claimed.test/" } },
  ];
  const { api, bridge } = await enrolPage(
    {
      console_fetch: consoleHost({
        signup: (body) => ({
          status: 200,
          body: { tenant: "newco", emailed: true, claimToken: `claim-for-${body.name}` },
        }),
        claims,
        provisions: { "tok-new": { tenant: "newco" } },
      }),
    },
    hostIdentity({ provisionedConsole: "https://admin.test", console: "https://admin.test" }),
  );
  const started = await api.signUp("Newco", "it@newco.test");
  assert.equal(started.claimToken, "claim-for-Newco");
  let pending = 0;
  let provision;
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const waiting = api.awaitClaim(started.claimToken, () => pending++);
    await settle();
    assert.equal(pending, 1);
    mock.timers.tick(3000);
    provision = await waiting;
  } finally {
    mock.timers.reset();
  }
  assert.deepEqual(provision, { tenant: "newco", serverUrl: "https://claimed.test" });
  const reqs = bridge.consoleRequests();
  assert.deepEqual(
    reqs.map((r) => [r.method, r.base, r.path]),
    [
      ["POST", "https://admin.test", "/api/signup"],
      ["GET", "https://admin.test", "/api/signup/claim?claim=claim-for-Newco"],
      ["GET", "https://admin.test", "/api/signup/claim?claim=claim-for-Newco"],
      ["GET", "https://claimed.test", "/d/tok-new"],
    ],
  );
  assert.deepEqual(reqs[0].body, { name: "Newco", email: "it@newco.test", claim: true });
  assert.ok(reqs.every((r) => r.credentialed === false));
  assert.equal(api.enrolled(), true);
  assert.equal(api.currentTenant(), "newco");
});
