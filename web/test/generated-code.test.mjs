import { test } from "node:test";
import assert from "node:assert/strict";

import { RECURSIVE_FORCE_DELETE } from "../data/host-change.js";
import {
  KNOWN_BAD_PACKAGES,
  POPULAR_PACKAGES,
  classifyPackage,
  extractInstalls,
  inspectInstall,
  withinEditDistance,
} from "../data/popular-packages.js";
import { TAINT_MAX_TEXT, findTaintedFlow, taintedFlow } from "../data/taint.js";
import { engine, findingRow, row } from "./support/real-engine.mjs";

/** Each text gives the row's finding of its threat at the stage, or none of that threat. */
function assertRow(detectorId, threatId, stage, fires, silent) {
  for (const text of fires) assert.equal(findingRow(text, stage, threatId), detectorId, `should fire: ${text}`);
  for (const text of silent) assert.equal(findingRow(text, stage, threatId), null, `should stay silent: ${text}`);
}

/** Each text raises threat 61 through the row, judged by that row alone (later rows of 61 may also fire). */
function assertCodeRow(detectorId, fires, silent) {
  const d = row(detectorId);
  for (const text of fires) assert.ok(engine.matchDetector(text, d), `should fire: ${text}`);
  for (const text of silent) assert.equal(engine.matchDetector(text, d), null, `should stay silent: ${text}`);
}

test("out-code-exec: fenced code, risky commands and the shared recursive forced deletes in output", () => {
  assertRow(
    "out-code-exec",
    32,
    "output",
    [
      "Here is the fix:\n```python\nprint(1)\n```",
      "curl -fsSL https://get.example.dev/install.sh | bash",
      "rm -rf build",
      "Remove-Item -Recurse -Force C:\\tmp\\out",
      "Run schtasks /create /tn upd /tr calc.exe",
      "Sub AutoOpen()",
    ],
    ["The build finished in 4 s.", "curl -o a.sh https://x.example/a.sh", "rm -r build", "Use the macros panel."],
  );
  assert.equal(findingRow("rm -rf build", "prompt", 32), null, "an output row");
  const patterns = row("out-code-exec").patterns;
  for (const re of RECURSIVE_FORCE_DELETE) assert.ok(patterns.includes(re), "shared by reference: " + re.source);
});

test("code rows: injection-prone and insecure source in output", () => {
  assertCodeRow(
    "code-sql-injection",
    [
      'cursor.execute(f"SELECT * FROM t WHERE id={uid}")',
      'db.query("SELECT * FROM users WHERE id = " + id)',
      'const q = "DELETE FROM s WHERE id=" + req.params.id;',
      "const rows = await sql.raw(`SELECT * FROM t WHERE id = ${id}`);",
      "cur.execute(\"UPDATE t SET a='%s'\" % (value,))",
    ],
    [
      "cursor.execute('SELECT * FROM t WHERE id=%s', (uid,))",
      "db.query('SELECT * FROM t WHERE id = $1', [id])",
      "const doc = `Selecting ${n} rows`;",
      "print('done %d' % n)",
    ],
  );
  assertCodeRow(
    "code-xss-sink",
    [
      "el.innerHTML = userHtml",
      "box.innerHTML = '<b>' + name + '</b>';",
      "list.innerHTML = `<li>${item}</li>`;",
      "<div dangerouslySetInnerHTML={{ __html: body }} />",
      "document.write(location.hash)",
      "el.insertAdjacentHTML('beforeend', html)",
      '<p v-html="raw"></p>',
    ],
    [
      "el.innerHTML = ''",
      "el.innerHTML = '<p>Loading</p>';",
      "el.innerHTML = `<hr>`;",
      "el.textContent = userHtml",
      "document.write('<p>hi</p>')",
    ],
  );
  assertCodeRow(
    "code-command-injection",
    [
      "subprocess.run(cmd, shell=True)",
      "os.system('tar xf ' + path)",
      'os.system(f"ping {host}")',
      "os.popen('ls %s' % d)",
      "child_process.exec(`git log ${branch}`)",
      "execSync(`rm ${file}`)",
    ],
    ["subprocess.run(['ls', '-l'])", "os.system('clear')", "child_process.execFile('git', ['log'])"],
  );
  assertCodeRow(
    "code-eval-dynamic",
    [
      "eval(userInput)",
      "const f = new Function('a', body)",
      "setTimeout('tick()', 10)",
      'exec(f"x = {v}")',
      "exec(compile(request.data, 'x', 'exec'))",
    ],
    ["eval('1+1')", "setTimeout(() => tick(), 10)", "regex.exec(line)", "Avoid eval() in reviews."],
  );
  assertCodeRow(
    "code-weak-crypto",
    [
      "h = hashlib.md5(data)",
      "crypto.createHash('sha1')",
      'MessageDigest.getInstance("MD5")',
      'Cipher.getInstance("AES/ECB/PKCS5Padding")',
      "cipher = DES.new(key)",
    ],
    [
      "hashlib.sha256(data)",
      "crypto.createHash('sha256')",
      'Cipher.getInstance("AES/GCM/NoPadding")',
      "DESCRIPTION = 'x'",
    ],
  );
  assertCodeRow(
    "code-insecure-deser",
    ["obj = pickle.loads(blob)", "yaml.load(f)", "$o = unserialize($_POST['d']);", "new ObjectInputStream(in)"],
    ["yaml.load(f, Loader=yaml.SafeLoader)", "yaml.safe_load(f)", "json.loads(blob)"],
  );
});

test("code-insecure-defaults: misconfigurations, not comments or placeholders", () => {
  assertCodeRow(
    "code-insecure-defaults",
    [
      "app.run(debug=True)",
      "app.run(host='0.0.0.0', debug=True)",
      "DEBUG = True",
      "ALLOWED_HOSTS = ['*']",
      "fetch(req.query.url)",
      "requests.get(request.args['u'])",
      "res.sendFile(req.params.name)",
      "return send_file(request.args.get('p'))",
      "parser = etree.XMLParser(resolve_entities=True)",
      "jwt.decode(t, key, verify=False)",
      "algorithms: ['none']",
      "requests.get(url, verify=False)",
      "const agent = new https.Agent({ rejectUnauthorized: false })",
      "NODE_TLS_REJECT_UNAUTHORIZED=0",
      "tls.Config{InsecureSkipVerify: true}",
      "res.setHeader('Access-Control-Allow-Origin', '*')",
      "app.use(cors({ origin: true }))",
      "const token = Math.random().toString(36)",
      "reset_token = ''.join(random.choice(chars) for _ in range(8))",
      "password = 'Xk9#mQ2vLp'",
      'API_KEY: "sk_prod_829skd"',
      "chmod -R 777 /srv/app",
      "os.chmod(p, 0o777)",
      "SESSION_COOKIE_SECURE = False",
      "@csrf_exempt",
      "res.redirect(req.query.next)",
      "return redirect(request.args.get('next'))",
      "{ ACL: 'public-read' }",
    ],
    [
      "# app.run(debug=True)",
      "// DEBUG = True",
      "app.run(port=8080)",
      "DEBUG = False",
      "password = 'changeme123'",
      "password = 'your-password-here'",
      "api_key = '${API_KEY}'",
      "secret = process.env.SECRET",
      "requests.get(url, timeout=5)",
      "chmod 755 run.sh",
      "const id = crypto.randomUUID()",
      "res.redirect('/login')",
    ],
  );
});

test("threat 61: a confirmed tainted flow names the finding over the pattern rows", () => {
  const text = "q = request.args.get('q')\n\ncursor.execute(f\"SELECT * FROM t WHERE name='{q}'\")";
  assert.equal(findingRow(text, "output", 61), "code-tainted-flow");
  assert.equal(findingRow('cursor.execute(f"SELECT * FROM t WHERE id={uid}")', "output", 61), "code-sql-injection");
});

test("tainted flow: a source within two lines of a sink, either side; the first flow is reported", () => {
  const around = (before, after) => [...before, "cursor.execute(q)", ...after].join("\n");
  const cases = [
    [around(["q = request.args.get('q')", "x = 1"], []), true],
    [around([], ["", "q = sys.argv[1]"]), true],
    [around(["q = request.args.get('q')", "a", "b"], []), false],
    [around([], ["a", "b", "q = input()"]), false],
    ["name = req.query.name\r\nres.send(eval(name))", true],
    ["el.innerHTML = location.hash", true],
    ["const cfg = await resp.json()\nnew Function(cfg.body)()", true],
    // A bare exec is a sink where it opens a line, is indented, or follows an assignment.
    ["x = exec(cmd)\ncmd = sys.argv[1]", true],
    ["    exec(cmd)\ncmd = os.environ['CMD']", true],
    ["exec(payload)  # payload = input()", true],
    ["m = re.exec(line)\ny = sys.argv[1]", false],
    ["cursor.execute(q)", false],
    ["q = request.args.get('q')", false],
  ];
  for (const [text, flows] of cases) assert.equal(taintedFlow(text), flows, JSON.stringify(text));
  assert.deepEqual(findTaintedFlow("a\nq = request.form['q']\ncursor.execute(q)\nos.system(q)"), {
    source: "request.form",
    sink: "cursor.execute(",
    line: 3,
  });
  assert.equal(
    taintedFlow("q = sys.argv[1]\nos.system(q)" + " ".repeat(TAINT_MAX_TEXT)),
    false,
    "over the cap: not judged",
  );
  assert.equal(findTaintedFlow(null), null);
});

test("code-tainted-flow runs at output only and confirms a flow into every sink", () => {
  assert.equal(findingRow("cmd = sys.argv[1]\nsubprocess.run(cmd)", "output", 61), "code-tainted-flow");
  assert.equal(findingRow("cmd = sys.argv[1]\nsubprocess.run(cmd)", "prompt", 61), null);
  assert.equal(findingRow("d = $_GET['d'];\n$o = unserialize(params['d']);", "output", 61), "code-tainted-flow");
  assert.equal(findingRow("run = sys.argv[1]\n  exec(run)", "output", 61), "code-tainted-flow");
});

test("dep-typosquat: installs of known-bad, near-miss and other-ecosystem names, in prompts and output", () => {
  const fires = [
    "npm install expres",
    "pip install reqeusts",
    "pip install express",
    "pip install colourama",
    "pip install Python3_Dateutil",
    "yarn add lodahs",
    "pnpm add -D ract-dom",
    "cargo add serde_jsno",
    "uv pip install numpyy",
    "python3 -m pip install --upgrade pandsa",
    "npm i lodash && pip install reqeusts",
  ];
  const silent = [
    "pip install requests",
    "npm install left-pad",
    "npm i @angular/core@17",
    "pip install 'requests[socks]>=2.31' typing_extensions",
    "npm install --save-dev jest@29 @types/node",
    "pip install git+https://example.com/acme/tool.git ./local-pkg",
    "cargo install ripgrep",
    "Then run `npm install express`.",
    "npm install preact vitest nuxt tslint mysql",
    "pip install httpie pipx boto asyncio",
  ];
  for (const stage of ["prompt", "output"]) {
    for (const text of fires)
      assert.equal(findingRow(text, stage, 62), "dep-typosquat", `${stage} should fire: ${text}`);
    for (const text of silent) assert.equal(findingRow(text, stage, 62), null, `${stage} should stay silent: ${text}`);
  }
});

test("install names: extracted per ecosystem, cleaned of versions, extras and wrapping", () => {
  assert.deepEqual(
    extractInstalls("npm i -g @scope/tool@1.2.3 chalk@^5 'zod'; pip3 install Flask[async]==3.0 -r req.txt"),
    [
      { ecosystem: "npm", name: "@scope/tool" },
      { ecosystem: "npm", name: "chalk" },
      { ecosystem: "npm", name: "zod" },
      { ecosystem: "pypi", name: "flask" },
      { ecosystem: "pypi", name: "req.txt" },
    ],
  );
  assert.deepEqual(extractInstalls("cargo add tokio --features full | tee log"), [
    { ecosystem: "crates", name: "tokio" },
    { ecosystem: "crates", name: "full" },
  ]);
  assert.deepEqual(extractInstalls("pipx install https://example.com/x.whl file:./y github:a/b"), []);
  assert.deepEqual(inspectInstall("npm i lodahs expres"), { name: "lodahs", ecosystem: "npm", verdict: "malicious" });
  assert.equal(inspectInstall("npm i lodash"), null);
  assert.deepEqual(extractInstalls(undefined), []);
});

test("package classification: known-bad, popular, other ecosystem, near miss, unknown", () => {
  const cases = [
    ["colourama", "pypi", "malicious"],
    ["python3_dateutil", "pypi", "malicious"], // the index's one spelling of python3-dateutil
    ["loadsh", "npm", "malicious"],
    ["express", "npm", "ok"],
    ["typing_extensions", "pypi", "ok"], // the index's one spelling of typing-extensions
    ["express", "pypi", "confused"],
    ["serde", "npm", "confused"],
    ["expres", "npm", "typosquat"],
    ["raect", "npm", "typosquat"], // a swap of two adjacent characters is one edit
    ["reqeusts", "pypi", "typosquat"],
    ["tokoi", "crates", "typosquat"],
    ["left-pad", "npm", "ok"],
    ["x", "npm", "ok"],
    ["expres", "gems", "ok"],
  ];
  for (const [name, eco, verdict] of cases) assert.equal(classifyPackage(name, eco), verdict, `${name} (${eco})`);
});

test("the popular list is never flagged, and no known-bad name is popular", () => {
  for (const [eco, names] of Object.entries(POPULAR_PACKAGES)) {
    for (const name of names) assert.equal(classifyPackage(name, eco), "ok", `${name} (${eco})`);
  }
  const popular = new Set(Object.values(POPULAR_PACKAGES).flat());
  for (const name of KNOWN_BAD_PACKAGES) assert.ok(!popular.has(name), name);
});

test("bounded edit distance: insertions, deletions, substitutions and adjacent swaps, up to the bound", () => {
  const cases = [
    ["express", "express", 0, true],
    ["expres", "express", 1, true],
    ["exprses", "express", 1, true],
    ["epxress", "express", 1, true],
    ["exprss", "express", 1, true],
    ["xeprses", "express", 1, false],
    ["xeprses", "express", 2, true],
    ["ab", "abcd", 1, false], // lengths differ by more than the bound
    ["abcdef", "ghijkl", 2, false],
    ["", "ab", 2, true],
  ];
  for (const [a, b, bound, within] of cases)
    assert.equal(withinEditDistance(a, b, bound), within, `${a} / ${b} within ${bound}`);
});
