// Credentials as a developer's ordinary text carries them: escaped in a JSON string or a log
// line, percent-encoded in a URL or a data: URL, written with character references in an HTML or
// XML attribute, in base64 behind "Basic" or a registry's "auth", split into string literals
// joined across lines, on the line after a YAML "key: |", closed by a code span before prose.
// Each form below went unseen by the prompt review and the output review while the same key
// written plainly was found; the carrier views (carrier-views.js) and the labelled value's
// boundary make them found, and texts that carry the encodings but no credential stay silent.
import { test } from "node:test";
import assert from "node:assert/strict";

import { CARRIER_VIEW_MAX_INPUT, carrierViews } from "../data/carrier-views.js";
import { clipScan } from "../src/clip-scan.js";
import { PROMPT_CONTEXT, reviewedOutput, threatDecisions } from "../src/review.js";
import { maskSecret, shownMatch } from "../src/secret-mask.js";
import { engine } from "./support/real-engine.mjs";

// Generated values of each kind's shape: a fixed pseudo-random sequence, so each run sees the same.
let seed = 20261217;
const ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const URLSAFE = ALNUM + "-_";
const BASE64 = ALNUM + "+/";
const UPPER_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
function token(length, alphabet = ALNUM) {
  let out = "";
  for (let i = 0; i < length; i++) {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    // The high bits: the low ones of this generator repeat every few dozen draws, so a base64 key
    // could never hold the characters `base64Key` waits for.
    out += alphabet[Math.floor((seed / 2 ** 32) * alphabet.length)];
  }
  return out;
}
/** A base64 value with a "+" and a "/" within its first 30 characters, where they cut a key short. */
function base64Key(length) {
  for (;;) {
    const v = token(length, BASE64);
    if (/\+/.test(v.slice(0, 30)) && /\//.test(v.slice(0, 30))) return v;
  }
}

const SECRET = 39;
const GITHUB = `ghp_${token(36)}`;
const STRIPE = `sk_live_${token(24)}`;
const OPENAI = `sk-proj-${token(40, URLSAFE)}x`;
const SLACK = `xoxb-${token(12, "0123456789")}-${token(24)}`;
const AWS_ID = `AKIA${token(16, UPPER_DIGITS)}`;
const AZURE_KEY = `${base64Key(86)}==`;
const PEM = `-----BEGIN RSA PRIVATE KEY-----\n${token(64, BASE64)}\n${token(64, BASE64)}\n-----END RSA PRIVATE KEY-----`;
const RANDOM_VALUE = token(32);

const enc = encodeURIComponent;
const b64 = (s) => Buffer.from(s).toString("base64");
const references = (s) => s.replace(/\//g, "&#x2F;").replace(/\+/g, "&#43;").replace(/=/g, "&#x3D;");
const azure = (key) =>
  `DefaultEndpointsProtocol=https;AccountName=store;AccountKey=${key};EndpointSuffix=core.windows.net`;

// [form, text]: each is found at both stages, and was not before the carrier views.
const CARRIED = [
  // JSON escapes, as .NET's encoder and PHP's json_encode write them
  ["an Azure key in .NET JSON (\\u002B)", JSON.stringify({ Storage: azure(AZURE_KEY) }).replace(/\+/g, "\\u002B")],
  ["an Azure key in PHP JSON (\\/)", JSON.stringify({ Storage: azure(AZURE_KEY) }).replace(/\//g, "\\/")],
  ["a connection URL in PHP JSON", JSON.stringify({ url: "mysql://root:Pa55w0rdX@db:3306/app" }).replace(/\//g, "\\/")],
  ["a labelled value in a JSON log line's JSON", JSON.stringify({ msg: JSON.stringify({ password: "Tr0ub4dor&3x" }) })],
  // percent-encoding
  ["a token in an encoded redirect", `https://example.com/login?next=${enc(`/auth?token=${GITHUB}`)}`],
  ["a token in encoded JSON state", `https://example.com/cb?state=${enc(JSON.stringify({ t: STRIPE }))}`],
  ["a token after an encoded space", `https://example.com/search?q=key%20${OPENAI}`],
  ["an Azure connection string in a query", `https://portal.example.com/x?conn=${enc(azure(AZURE_KEY))}`],
  ["a connection URL in a query", `https://app.example.com/x?db=${enc("postgres://app:Sup3rS3cret@db/app")}`],
  ["a data: URL of an .env line", `data:text/plain,${enc(`SLACK_BOT=${SLACK}`)}`],
  ["a private key in a data: URL", `data:application/x-pem-file,${enc(PEM)}`],
  // character references
  ["an Azure key in an XML attribute", `<add name="Storage" connectionString="${references(azure(AZURE_KEY))}" />`],
  // base64 where a carrier puts it
  ["a token behind Basic", `Authorization: Basic ${b64(`x-access-token:${GITHUB}`)}`],
  ["a token in a registry's auth", JSON.stringify({ auths: { "ghcr.io": { auth: b64(`me:${GITHUB}`) } } })],
  ["a token in a base64 data: URL", `data:text/plain;base64,${b64(`TOKEN=${STRIPE}`)}`],
  [
    "a CI checkout's header in git's settings",
    `http.https://github.com/.extraheader=AUTHORIZATION: basic ${b64(`x-access-token:${GITHUB}`)}`,
  ],
  ["a password behind Basic", `curl -H "Authorization: Basic ${b64("ci:Tr0ub4dor&3x")}" https://api.example.com`],
  [
    "a password in a registry's auth",
    JSON.stringify({ auths: { "registry.example.com": { auth: b64("ci:Tr0ub4dor3x") } } }),
  ],
  ["a private key in a kubeconfig", `users:\n- name: ci\n  user:\n    client-key-data: ${b64(`${PEM}\n`)}\n`],
  // code's and YAML's layout
  ["a Python literal split across lines", `GH = (\n    "${GITHUB.slice(0, 12)}"\n    "${GITHUB.slice(12)}"\n)`],
  ["a JavaScript literal joined by +", `const key = "${OPENAI.slice(0, 12)}" +\n  "${OPENAI.slice(12)}";`],
  ["a literal continued by a backslash", `AWS_ID="${AWS_ID.slice(0, 10)}\\\n${AWS_ID.slice(10)}"`],
  [
    "a value split and parenthesised",
    `api_key = (\n    "${RANDOM_VALUE.slice(0, 12)}"\n    "${RANDOM_VALUE.slice(12)}"\n)`,
  ],
  ["a YAML block scalar", `env:\n  api_key: |\n    ${RANDOM_VALUE}\n`],
  ["a YAML folded scalar", `env:\n  client_secret: >-\n    ${RANDOM_VALUE}\n`],
  // a labelled value closed by a code span before prose
  ["a code span in prose", "Set `password=Tr0ub4dor&3x` in your env."],
  // a value named by its markup
  ["an XML element", `<settings><server><password>Tr0ub4dor&amp;3x</password></server></settings>`],
  ["an app.config key and value", `<add key="ApiKey" value="${references(base64Key(40))}" />`],
  ["a meta name and content", `<meta name="api_token" content="${RANDOM_VALUE}">`],
  ["a Kubernetes variable", `env:\n  - name: DEPLOY_TOKEN\n    value: "${base64Key(32)}"`],
  ["a command's credential option", `mytool login --api-key '${RANDOM_VALUE}' --verbose`],
  ["a credential option before an argument", "mysqldump --password 'Tr0ub4dor&3x' appdb"],
  ["a credential option with its = before an argument", `mytool --api-key=${RANDOM_VALUE} deploy`],
  ["a PostgreSQL role's password", "ALTER USER app WITH ENCRYPTED PASSWORD 'Tr0ub4dor&3x';"],
  ["a MySQL user's password", "CREATE USER 'app'@'%' IDENTIFIED WITH mysql_native_password BY 'Tr0ub4dor&3x';"],
  ["a variable set for one command", "PGPASSWORD='Tr0ub4dor&3x' psql -h db -U app appdb"],
  ["a variable set for a command after another", "cd /srv && MYSQL_PWD=Tr0ub4dor3x mysql -u root"],
  ["a variable named …_PASS set for a command", "MAIL_PASS=Tr0ub4dor3x node server.js"],
  ["a URL's user and password", "git clone https://ci:Tr0ub4dor3x@git.example.com/acme/app.git"],
  ["a password of a URL without a user", "redis://:Tr0ub4dor3x@cache.internal:6379/0"],
  ["a .netrc entry", "machine api.example.com\n  login ci\n  password Tr0ub4dor3x\n"],
  ["a .pgpass line", "localhost:5432:*:postgres:local\ndb.example.com:5432:app:app:Tr0ub4dor3x\n"],
  [
    "a mailer's user and pass",
    "nodemailer.createTransport({ host: 'smtp.example.com', auth: { user: 'ci', pass: 'Tr0ub4dor&3x' } });",
  ],
  // a program's option that is its password, though its name is not
  ["curl's user and password", "curl -fsS -u 'ci:Tr0ub4dor&3x' https://api.example.com/v1/builds"],
  ["a MySQL client's password against its -p", "mysqldump -h db -u root -pTr0ub4dor3x appdb > dump.sql"],
  ["a registry login's -p", "docker login -u ci -p Tr0ub4dor3x registry.example.com"],
  ["sshpass's -p", "sshpass -p 'Tr0ub4dor&3x' ssh deploy@10.0.0.5"],
  // an HTTP request's credentials that no label names
  [
    "an Authorization header's Token scheme",
    `curl -H "Authorization: Token ${token(40, "0123456789abcdef")}" https://api.example.com`,
  ],
  ["a session cookie in a Cookie header", `Cookie: _ga=GA1.2.1234567890.1699999999; sessionid=${token(32)}`],
  ["a session cookie a server sets", `< Set-Cookie: _app_session=${token(40)}; path=/; secure; HttpOnly`],
  [
    "a session cookie of a copied cURL",
    `curl 'https://app.example.com/api/me' -b 'theme=dark; sid=${token(32)}' -H 'accept: */*'`,
  ],
];

// [form, text]: a credential-shaped token sent out, percent-encoded in a query (threat 65).
const EGRESS = 65;
const SENT = [["an encoded query value", `curl "https://api.example.com/v1/items?api_key=${enc(base64Key(32))}"`]];

const carried = (form) => CARRIED.find(([name]) => name === form)[1];

// Texts that carry the encodings and no credential.
const SILENT = [
  "https://example.com/search?q=hello%20world&lang=en%2DGB",
  JSON.stringify({ path: "/usr/local/bin/tool", note: 'say "hi"' }).replace(/\//g, "\\/"),
  '<a href="/docs?a=1&amp;b=2" title="Tom &quot;T&quot; Jones">docs</a>',
  `Authorization: Basic ${b64("admin:admin")}`,
  'const greeting = "Hello, " +\n  "world";',
  "description: |\n  A tool that formats code.\n",
  `data:image/png;base64,${b64("\u0089PNG\r\n\u001a\n\u0000\u0000\u0000\rIHDR")}`,
  "Set `password=changeme` in your env.",
  "<settings><server><id>central</id><password>${env.MAVEN_PASSWORD}</password></server></settings>",
  "mytool login --token $DEPLOY_TOKEN --password-file ./secret.txt",
  "ALTER USER app WITH PASSWORD 'changeme';",
  "CREATE USER app IDENTIFIED BY '${APP_DB_PASSWORD}';",
  'curl "https://api.example.com/search?q=how%20to%20rotate%20an%20api%20key%20safely"',
  "NODE_ENV=production npm start",
  "TOKEN=$DEPLOY_TOKEN ./deploy.sh --prod",
  "GITHUB_TOKEN=$(gh auth token) gh release create v1.2.0",
  "git clone https://x-access-token:${GITHUB_TOKEN}@github.com/acme/app.git",
  "http://admin:admin@localhost:8080/manager",
  "machine github.com login ci password $GH_TOKEN",
  'curl -u "$API_USER:$API_TOKEN" https://api.example.com',
  "curl -u YOUR_USERNAME:YOUR_API_TOKEN https://jira.example.com/rest/api/2/myself",
  "mysql -h db -u root -p appdb",
  'docker login -u "$CI_REGISTRY_USER" -p "$CI_REGISTRY_PASSWORD" $CI_REGISTRY',
  "docker run -p 8080:80 -u 1000:1000 nginx",
  "Set-Cookie: sessionId=38afes7a8; HttpOnly; Path=/",
  `Cookie: _ga=GA1.2.1234567890.1699999999; theme=dark; csrftoken=${token(32)}`,
  "curl -b cookies.txt -c cookies.txt https://example.com/login",
  "Authorization: Token $API_TOKEN",
  "auth: { user: process.env.SMTP_USER, pass: process.env.SMTP_PASS }",
  "users: 12, user: 12, pass: 10, fail: 2",
  "root:*:20228:0:99999:7:::\ndaemon:*:20228:0:99999:7:::",
  "localhost:5432:*:postgres:$PGPASSWORD",
  `clusters:\n- cluster:\n    certificate-authority-data: ${b64("-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n")}\n`,
];

const colour = (text) =>
  text
    .split("\n")
    .map((line) => `\x1b[1;32m${line}\x1b[0m`)
    .join("\n");

function promptFinding(text, threat = SECRET) {
  return threatDecisions(engine, text, "prompt", PROMPT_CONTEXT, {}, false).find((d) => d.finding.threat.id === threat);
}

function outputFinding(text, threat = SECRET) {
  return reviewedOutput(engine, {}, [`${colour(text)}\n`])
    .flat()
    .find((f) => f.threat.id === threat);
}

test("a credential its carrier encoded is found by the prompt review and the output review", () => {
  for (const [form, text] of CARRIED) {
    assert.ok(promptFinding(text), `prompt: ${form}: ${JSON.stringify(text)}`);
    assert.ok(outputFinding(text), `output: ${form}: ${JSON.stringify(text)}`);
  }
});

test("a credential-shaped token percent-encoded in a query is egress", () => {
  for (const [form, text] of SENT) {
    assert.ok(promptFinding(text, EGRESS), `prompt: ${form}: ${JSON.stringify(text)}`);
    assert.ok(outputFinding(text, EGRESS), `output: ${form}: ${JSON.stringify(text)}`);
  }
});

test("texts that carry an encoding but no credential stay silent", () => {
  for (const text of SILENT) {
    for (const threat of [SECRET, EGRESS]) {
      assert.equal(promptFinding(text, threat), undefined, `prompt ${threat}: ${JSON.stringify(text)}`);
      assert.equal(outputFinding(text, threat), undefined, `output ${threat}: ${JSON.stringify(text)}`);
    }
  }
});

test("the clipboard guard takes a carried key off the clipboard too", () => {
  const cases = [
    [carried("an Azure key in .NET JSON (\\u002B)"), "secret-azure"],
    [carried("a token in an encoded redirect"), "secret-github"],
    [carried("a token behind Basic"), "secret-github"],
    [carried("a Python literal split across lines"), "secret-github"],
  ];
  for (const [text, id] of cases) {
    assert.ok(
      clipScan(engine, text).some((f) => f.detectorId === id),
      `${id}: ${JSON.stringify(text)}`,
    );
  }
});

test("a key found in a carrier view is shown masked, and no redaction leaves it behind", () => {
  const text = carried("a token in an encoded redirect");
  const decision = promptFinding(text);
  assert.equal(shownMatch(decision.finding), maskSecret(decision.finding.match));
  assert.ok(!shownMatch(decision.finding).includes(GITHUB.slice(4, 30)));
});

test("carrierViews: no view for ordinary text, one view with every encoding undone", () => {
  const cases = [
    ["plain text with a / and a + sign", []],
    ["100% sure", []],
    ['{"a":"b\\/c"}', ['{"a":"b/c"}']],
    ['{"a":"\\"x\\" \\u002B y"}', ['{"a":""x" + y"}']],
    ["a%3Db%2Bc", ["a=b+c"]],
    ["%25%33D", ["="]], // encoded twice
    ["%E2%9C%93 and %FF", ["✓ and %FF"]], // a run that is no UTF-8 keeps what it cannot read
    ["x&#x2F;y&#43;z&amp;w&bogus;", ["x/y+z&w&bogus;"]],
    [`Basic ${b64("user:pass-word")}`, ["Basic user:\npassword=pass-word\n"]],
    [`"auth": "${b64("token-only")}"`, ['"auth": "token-only"']],
    [b64("-----BEGIN X-----\n"), ["-----BEGIN X-----\n"]],
    [`Basic ${b64("\u0000\u0001binary\u00ff")}`, []],
    ['"abc" +\n  "def"', ['"abcdef"']],
    ['x = (\n  "abc"\n  "def"\n)', ['x = "abcdef"\n)']],
    ["k: |\n    value\n", ["k: value\n"]],
  ];
  for (const [text, views] of cases) assert.deepEqual(carrierViews(text), views, JSON.stringify(text));
  assert.deepEqual(carrierViews("a%3Db".padEnd(CARRIER_VIEW_MAX_INPUT + 1, " ")), []);
});
