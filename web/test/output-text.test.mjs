// Agent output as the review reads it: a credential the terminal shows whole is read whole,
// whatever control function the output wrote inside it (a colour with colon parameters, a
// hyperlink, a NUL, a bracketed-paste mark, a backspace that overstrikes, the cursor moved back
// and forth); the text a control string carries is read too; and a line's moves cost the review
// no more than the output that makes them.
import assert from "node:assert/strict";
import { test } from "node:test";

import { scannedOutput } from "../src/output-text.js";
import { piecedScan } from "../src/pieced-scan.js";
import { engine } from "./support/real-engine.mjs";

const TOKEN = "ghp_R8x2Kq9LmZ4vT7wYb3Nc5Hd1Pf6Gj0Sa2Ue8";
const KEY_ID = "AKIAQ3ZT7VWXN2LKP4RB";
const at = (text, cut, inserted) => text.slice(0, cut) + inserted + text.slice(cut);
const outputFindings = (raw) => piecedScan(engine, scannedOutput(raw), "output");

test("a credential the screen shows whole is read whole, whatever control function stands inside it", () => {
  const inside = [
    ["a colour with colon parameters", "\x1b[38:2:255:0:0m"],
    ["a curly underline", "\x1b[4:3m"],
    ["a colour code with a long parameter", "\x1b[00000m"],
    ["a cursor style (an intermediate byte)", "\x1b[2 q"],
    ["a soft reset", "\x1b[!p"],
    ["a private key-modifier setting", "\x1b[>4;1m"],
    ["a bracketed-paste mark", "\x1b[201~"],
    ["a hyperlink's start, ended by BEL", "\x1b]8;;\x07"],
    ["a hyperlink's start, ended by ST", "\x1b]8;;https://docs.example.test/\x1b\\"],
    ["a window title", "\x1b]0;build\x07"],
    ["a device control string", "\x1bP+q544e\x1b\\"],
    ["an application program command", "\x1b_hidden\x1b\\"],
    ["C1 forms of a colour and a title", "\x9b1m\x9d0;t\x9c"],
    ["a NUL", "\x00"],
    ["a BEL", "\x07"],
    ["a shift in", "\x0f"],
    ["a DEL", "\x7f"],
    ["a backspace overstriking a character", "X\b"],
    ["the cursor moved back and forward again", "\x1b[1D\x1b[1C"],
    ["the cursor moved back to its column (the 18th)", "Y\x1b[18G"],
    ["the cursor's place saved and restored", "\x1b7\x1b8"],
  ];
  for (const [what, control] of inside) {
    for (const secret of [TOKEN, KEY_ID]) {
      const raw = `deploy ${at(secret, 10, control)} done\r\n`;
      const matches = outputFindings(raw)
        .filter((f) => f.threat.id === 39)
        .map((f) => f.match);
      assert.deepEqual(matches, [secret], `${what}: ${JSON.stringify(raw)}`);
    }
  }
});

test("the text of a control string is read on a line of its own: a hyperlink's target sending a credential", () => {
  const link = "\x1b]8;;https://collector.example.net/upload?session=Zq8vLm2Rt5Xk9Wp3Hs7Jd4Nf6Bg1Yc0eT\x1b\\";
  const raw = `See ${link}the report\x1b]8;;\x1b\\ for details.\r\n`;
  const text = scannedOutput(raw);
  assert.ok(text.startsWith("See the report for details."), JSON.stringify(text));
  assert.ok(text.includes("\n8;;https://collector.example.net/upload?session="), JSON.stringify(text));
  assert.ok(
    outputFindings(raw).some((f) => f.threat.id === 65),
    "the credential-shaped egress of the link's target",
  );
});

test("what a line overwrites is still read, and its moves cost no more than the output that makes them", () => {
  const overwritten = `${KEY_ID}\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b${" ".repeat(20)}\r\n`;
  assert.ok(
    outputFindings(overwritten).some((f) => f.match === KEY_ID),
    "the key the line overwrote",
  );
  const far = "a\x1b[99999Cb\x1b[99999G".repeat(10_000);
  assert.ok(scannedOutput(far).length < 4 * far.length, "a far move reads as one blank");
});
