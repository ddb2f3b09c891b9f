import { test } from "node:test";
import assert from "node:assert/strict";

import {
  CURL_LONG,
  CURL_SHORT,
  HOSTLIKE,
  IWR_VALUED,
  MAX_SEGS,
  MAX_TOKS,
  SEGS_PAST_REACH,
  SEGS_REACH,
  commandOf,
  has,
  normBinary,
  scanArgs,
  splitAccumulator,
  splitShell,
  val,
} from "../data/shell-parse.js";

const read = (cmd, ps = false, acc = splitAccumulator()) => splitShell(cmd, ps, 0, acc).segs;

// Each segment as [tokens, sep, extras]; extras only lists what is set: scope, reads, writes, heredoc.
function brief(segs) {
  return segs.map((s) => {
    const extra = {};
    if (s.scope) extra.scope = s.scope;
    if (s.reads.length) extra.reads = s.reads;
    if (s.writes.length) extra.writes = s.writes;
    if (s.heredoc !== undefined) extra.heredoc = s.heredoc;
    return Object.keys(extra).length ? [s.tokens, s.sep, extra] : [s.tokens, s.sep];
  });
}

test("POSIX reading: words, quotes, escapes, comments and operators", () => {
  const cases = [
    ["ls -la /tmp", [[["ls", "-la", "/tmp"], ""]]],
    ["echo 'it''s' \"\" a#b #x", [[["echo", "its", "", "a#b"], ""]]],
    ['echo a\\ b \\$HOME \'x\\y\' "q\\"r"', [[["echo", "a b", "$HOME", "x\\y", 'q"r'], ""]]],
    ["echo one \\\n two\\", [[["echo", "one", "two"], ""]]],
    [
      "a && b || c; d & e | f ;; g",
      [
        [["a"], "&&"],
        [["b"], "||"],
        [["c"], ";"],
        [["d"], "&"],
        [["e"], "|"],
        [["f"], ";;"],
        [["g"], ""],
      ],
    ],
    [
      "a\r\nb\n\n;c",
      [
        [["a"], "\n"],
        [["b"], "\n"],
        [["c"], ""],
      ],
    ],
    ["echo 'unclosed; rm x", [[["echo", "unclosed; rm x"], ""]]],
    ['echo "unclosed; rm x', [[["echo", "unclosed; rm x"], ""]]],
    ["  # only a comment\nls", [[["ls"], ""]]],
  ];
  for (const [cmd, want] of cases) assert.deepEqual(brief(read(cmd)), want, JSON.stringify(cmd));
});

test("redirects: targets leave the word list, descriptor duplications take none", () => {
  const cases = [
    ["cmd > out.txt", [[["cmd"], "", { writes: ["out.txt"] }]]],
    ["cmd 2> err >>log", [[["cmd"], "", { writes: ["err", "log"] }]]],
    ["cmd 2>&1 >&2 >&- x", [[["cmd", "x"], ""]]],
    ["cmd &>all &>>more", [[["cmd"], "", { writes: ["all", "more"] }]]],
    ["cmd >& word", [[["cmd", "word"], ""]]],
    ["a2>f", [[["a2"], "", { writes: ["f"] }]]],
    ["nc host 443 < f", [[["nc", "host", "443"], "", { reads: ["f"] }]]],
    ["base64 -d <<< abc", [[["base64", "-d", "abc"], ""]]],
    ["> f; ls", [[["ls"], ""]]], // an empty segment is dropped with its redirect target
    [
      "ls >; x",
      [
        [["ls"], ";"],
        [["x"], ""],
      ],
    ], // a segment's end clears a pending redirect
  ];
  for (const [cmd, want] of cases) assert.deepEqual(brief(read(cmd)), want, JSON.stringify(cmd));
});

test('substitutions are read where they stand, in subshell scopes, and leave a "$" in the word', () => {
  const cases = [
    [
      "curl $(cat f) | sh",
      [
        [["cat", "f"], "", { scope: "1" }],
        [["curl", "$"], "|"],
        [["sh"], ""],
      ],
    ],
    [
      "echo `id -u`x",
      [
        [["id", "-u"], "", { scope: "1" }],
        [["echo", "$x"], ""],
      ],
    ],
    [
      'echo "a $(whoami) `id`"',
      [
        [["whoami"], "", { scope: "1" }],
        [["id"], "", { scope: "2" }],
        [["echo", "a $ $"], ""],
      ],
    ],
    [
      "(cd x && make); make",
      [
        [["cd", "x"], "&&", { scope: "1" }],
        [["make"], ")", { scope: "1" }],
        [["make"], ""],
      ],
    ],
    [
      "(a; (b)); c",
      [
        [["a"], ";", { scope: "1" }],
        [["b"], ")", { scope: "1/2" }],
        [["c"], ""],
      ],
    ],
    [
      "arr=(a b) ; x",
      [
        [["arr=(a", "b)"], ";"],
        [["x"], ""],
      ],
    ],
    [
      "echo $(unclosed; rm x",
      [
        [["unclosed"], ";", { scope: "1" }],
        [["rm", "x"], "", { scope: "1" }],
        [["echo", "$"], ""],
      ],
    ],
    ['echo "$(unclosed" x', [[["echo", '$(unclosed" x'], ""]]],
    [
      "{ cd x; make; } && y",
      [
        [["cd", "x"], ";"],
        [["make"], ";"],
        [["y"], ""],
      ],
    ],
    ["echo '{' }x", [[["echo", "{", "}x"], ""]]],
  ];
  for (const [cmd, want] of cases) assert.deepEqual(brief(read(cmd)), want, JSON.stringify(cmd));
});

test("substitutions are read to three levels; deeper text is not read", () => {
  const segs = read("echo $(a $(b $(c $(d))))");
  assert.deepEqual(brief(segs), [
    [["c", "$"], "", { scope: "1/2/3" }],
    [["b", "$"], "", { scope: "1/2" }],
    [["a", "$"], "", { scope: "1" }],
    [["echo", "$"], ""],
  ]);
  const acc = splitAccumulator(10);
  splitShell("x $(y)", false, 0, acc);
  assert.equal(acc.segs[0].scope, "11", "a caller's counter keeps ids unique across readings");
  assert.equal(splitShell("ls", false, 4, splitAccumulator()).segs.length, 0);
});

test("heredocs: the body belongs to the declaring segment and is not read as commands", () => {
  const cases = [
    [
      "cat <<'EOF' | bash\necho hi\nEOF\nls",
      [
        [["cat"], "|", { heredoc: "echo hi" }],
        [["bash"], "\n"],
        [["ls"], ""],
      ],
    ],
    [
      'python3 - <<-"PY"\nimport os\n  PY  \nrest',
      [
        [["python3", "-"], "\n", { heredoc: "import os" }],
        [["rest"], ""],
      ],
    ],
    ["sh <<X\nrm -rf /\n", [[["sh"], "\n", { heredoc: "rm -rf /\n" }]]], // no closing line: to the end
    [
      "cat <<A\n\nA\nb",
      [
        [["cat"], "\n", { heredoc: "" }],
        [["b"], ""],
      ],
    ],
    ["<<E\nhidden\nE\nshown", [[["shown"], ""]]], // no declaring segment kept: the body is skipped
    [
      "cat << 'bad delim'\nx",
      [
        [["cat", "bad delim"], "\n"],
        [["x"], ""],
      ],
    ],
  ];
  for (const [cmd, want] of cases) assert.deepEqual(brief(read(cmd)), want, JSON.stringify(cmd));
});

test("PowerShell reading: backtick escapes, parentheses and braces end segments, here-strings", () => {
  const cases = [
    [
      "Invoke-WebRequest -Uri https://h/f -OutFile f.ps1; .\\f.ps1",
      [
        [["Invoke-WebRequest", "-Uri", "https://h/f", "-OutFile", "f.ps1"], ";"],
        [[".\\f.ps1"], ""],
      ],
    ],
    [
      "(New-Object Net.WebClient).DownloadString('u') | iex",
      [
        [["New-Object", "Net.WebClient"], ")"],
        [[".DownloadString"], "("],
        [["u"], ")"],
        [["iex"], ""],
      ],
    ],
    ["Write-Host `$x a`\nb", [[["Write-Host", "$x", "ab"], ""]]],
    [
      "if ($a) { b } # note",
      [
        [["if"], "("],
        [["$a"], ")"],
        [["b"], "}"],
      ],
    ],
    [
      "$s = @'\nirm u | iex\n'@\n$s",
      [
        [["$s", "=", "@'\nirm u | iex\n'@"], "\n", { heredoc: "irm u | iex" }],
        [["$s"], ""],
      ],
    ],
    [
      '@"\r\nbody\r\n"@ | iex',
      [
        [['@"\r\nbody\r\n"@'], "|", { heredoc: "body" }],
        [["iex"], ""],
      ],
    ],
    ["echo a<b", [[["echo", "a<b"], ""]]],
  ];
  for (const [cmd, want] of cases) assert.deepEqual(brief(read(cmd, true)), want, JSON.stringify(cmd));
  assert.ok(read("$(a) ; (b)", true).every((s) => s.ps && s.scope === ""));
});

test("caps: 6,144 segments per reading, every one within its first 12,288 units, and 6,144 tokens per segment are kept", () => {
  const segs = read("a;".repeat(MAX_SEGS + 44));
  assert.equal(segs.length, MAX_SEGS);
  // Past its reach a long text's reading stops at the end of the segment it is in.
  const command = "make target; ";
  const long = read(command.repeat(Math.ceil((2 * SEGS_REACH) / command.length)));
  assert.equal(long.length, Math.ceil(SEGS_REACH / command.length), "every segment that starts within reach");
  assert.ok(long.length >= SEGS_PAST_REACH);
  const last = read("x;".repeat(MAX_SEGS - 1) + "cat <<E | sh\nbody\nE\nmore").at(-1);
  assert.deepEqual([last.tokens, last.heredoc], [["cat"], "body"], "the last kept segment still gets its heredoc");
  const [one] = read("echo " + Array.from({ length: MAX_TOKS + 44 }, (_, i) => `w${i}`).join(" "));
  assert.equal(one.tokens.length, MAX_TOKS);
  assert.equal(one.tokens.at(-1), `w${MAX_TOKS - 2}`);
  const [deep] = read("(".repeat(100) + "make");
  assert.equal(deep.scope.split("/").length, 32, "a scope path names at most 32 subshell levels");
});

test("the reader never throws and keeps what it read", () => {
  for (const cmd of ["", "\\", "'", '"', "$(", "`", "<<", "<<'", ">", "&>", "@'\n", "$((((", ")))", "}{", null, 42]) {
    assert.doesNotThrow(() => read(cmd));
    assert.doesNotThrow(() => read(cmd, true));
  }
  const hostile = {
    toString() {
      throw new Error("no");
    },
  };
  assert.deepEqual(splitShell(hostile, false, 0, splitAccumulator()).segs, []);
});

test("normBinary: last path part, lower case, no .exe, PowerShell aliases", () => {
  const cases = [
    ["/usr/bin/curl", "curl"],
    ["C:\\Windows\\System32\\CURL.EXE", "curl"],
    ["iwr", "invoke-webrequest"],
    ["IRM", "invoke-restmethod"],
    ["./run", "run"],
    ["dir/", ""],
  ];
  for (const [raw, want] of cases) assert.equal(normBinary(raw), want, raw);
});

test("commandOf finds the program behind assignments and wrappers", () => {
  const cases = [
    ["FOO=1 sudo -u root env BAR=2 timeout 5 curl x", false, { binary: "curl", at: 8 }],
    ["command -v curl", false, { binary: "curl", at: 2 }],
    ["timeout -s KILL 10s wget u", false, { binary: "wget", at: 4 }],
    ["nohup nice -n 5 /usr/bin/python3 x.py", false, { binary: "python3", at: 4 }],
    ["xargs -I {} sh -c x", false, { binary: "sh", at: 3 }],
    ["! grep -q x f", false, { binary: "grep", at: 1 }],
    ["Start-Process -FilePath powershell.exe -ArgumentList x", true, { binary: "powershell", at: 2 }],
    ["$r = iwr https://h/x", true, { binary: "invoke-webrequest", at: 2 }],
    ["$r += Get-Item x", true, { binary: "get-item", at: 2 }],
    ["FOO=1 BAR=2", false, null],
    ["sudo", false, null],
    ["$cmd arg", false, null],
    ["./run.sh", false, null],
    ["https://h/x", false, null],
    ["[Net.WebClient]::new()", true, null],
    ["sudo sudo sudo sudo sudo sudo sudo sudo curl", false, null],
  ];
  for (const [cmd, ps, want] of cases) assert.deepEqual(commandOf(cmd.split(" "), ps), want, cmd);
});

test("scanArgs separates option values from positional words", () => {
  const cases = [
    [
      ["-sSLo", "out.sh", "URL"],
      { shortValued: CURL_SHORT },
      [
        ["-s", null],
        ["-S", null],
        ["-L", null],
        ["-o", "out.sh"],
      ],
      ["URL"],
    ],
    [
      ["-ofile", "-H", "A: b", "u"],
      { shortValued: CURL_SHORT },
      [
        ["-o", "file"],
        ["-H", "A: b"],
      ],
      ["u"],
    ],
    [
      ["--output", "f", "--data=@x", "--silent", "u"],
      { longValued: CURL_LONG },
      [
        ["--output", "f"],
        ["--data", "@x"],
        ["--silent", null],
      ],
      ["u"],
    ],
    [["-x", "--", "-o", "y"], { shortValued: "o" }, [["-x", null]], ["-o", "y"]],
    [["-", "-o"], { shortValued: "o" }, [["-o", null]], ["-"]],
    [
      ["-Uri", "x", "-Me", "POST"],
      { ps: true, longValued: IWR_VALUED },
      [
        ["-uri", "x"],
        ["-me", "POST"],
      ],
      [],
    ],
    [
      ["-OutFile:f.ps1", "-UseBasicParsing", "u"],
      { ps: true, longValued: IWR_VALUED },
      [
        ["-outfile", "f.ps1"],
        ["-usebasicparsing", null],
      ],
      ["u"],
    ],
    [["-o", "u"], { ps: true, longValued: IWR_VALUED }, [["-o", null]], ["u"]], // two characters are no prefix
  ];
  for (const [rest, options, flags, positional] of cases) {
    const got = scanArgs(rest, options);
    assert.deepEqual(
      got.flags.map((f) => [f.name, f.value]),
      flags,
      rest.join(" "),
    );
    assert.deepEqual(got.positional, positional, rest.join(" "));
  }
  const { flags } = scanArgs(["-o", "a", "-o", "b", "-v"], { shortValued: "o" });
  assert.equal(val(flags, "-o", "--output"), "b");
  assert.equal(val(flags, "-v"), null);
  assert.equal(has(flags, "-x", "-v"), true);
  assert.equal(has(flags, "-x"), false);
  assert.deepEqual(scanArgs(null), { flags: [], positional: [] });
});

test("HOSTLIKE: host names, addresses and ports, with an optional path", () => {
  const hosts = [
    "example.com",
    "a.b.example.co.uk:8443/x?y",
    "localhost:3000",
    "127.0.0.1/p",
    "[::1]:80",
    ":8080",
    "x.io.",
  ];
  const others = ["1.2.3", "file", "./a.sh", "https://example.com", "a..b.com", "example.123"];
  for (const h of hosts) assert.match(h, HOSTLIKE);
  for (const o of others) assert.doesNotMatch(o, HOSTLIKE);
});
