// Agent output on its way to the terminal widget: a control sequence that repeats its work once
// per count has the count bounded by what the work can do on the screen, and the marks stacked on
// one character are bounded as terminals bound them, wherever the output's pieces cut either;
// every other sequence, and all other text, reaches the widget as it was written.
import assert from "node:assert/strict";
import { test } from "node:test";

import { WidgetOutput } from "../src/widget-output.js";

const SCREEN = { rows: 24, cols: 80 };
const HUGE = "2147483647";
const filter = () => new WidgetOutput(() => SCREEN);
// What the widget is given for the pieces, one after the other, and what is held back after them.
function given(pieces) {
  const counts = filter();
  const out = pieces.map((piece) => counts.bounded(piece)).join("");
  return { out, held: counts.held };
}

test("a repeating function's count is bounded by the screen, its other parameters kept", () => {
  const cases = [
    ["scroll up", `x\x1b[${HUGE}Sy`, "x\x1b[24Sy"],
    ["scroll down", `\x1b[${HUGE}T`, "\x1b[24T"],
    ["insert lines", `\x1b[${HUGE}L`, "\x1b[24L"],
    ["delete lines", `\x1b[${HUGE}M`, "\x1b[24M"],
    ["tab stops forward", `\x1b[${HUGE}I`, "\x1b[80I"],
    ["tab stops back", `\x1b[${HUGE}Z`, "\x1b[80Z"],
    ["repeat the last character", `a\x1b[${HUGE}b`, `a\x1b[${24 * 80}b`],
    ["a count the widget keeps at its largest", `\x1b[99999999999999999999S`, "\x1b[24S"],
    ["the C1 introducer", `\x9b${HUGE}S`, "\x9b24S"],
    ["more parameters after the count", `\x1b[${HUGE};7;1S`, "\x1b[24;7;1S"],
    ["a sub-parameter after the count", `\x1b[${HUGE}:3L`, "\x1b[24:3L"],
    ["a control inside, carried out before it", `\x1b[${HUGE}\nM`, "\n\x1b[24M"],
    ["leading zeros", `\x1b[000${HUGE}T`, "\x1b[24T"],
    ["two in a row", `\x1b[${HUGE}S\x1b[${HUGE}b`, `\x1b[24S\x1b[${24 * 80}b`],
  ];
  for (const [what, text, expected] of cases) assert.deepEqual(given([text]), { out: expected, held: "" }, what);
});

test("every other sequence, and text, is given as written", () => {
  const cases = [
    ["counts the screen holds", "\x1b[24S\x1b[3T\x1b[1L\x1b[M\x1b[80I\x1b[2Z\x1b[1920b"],
    ["a count of other functions", `\x1b[${HUGE}A\x1b[${HUGE}P\x1b[${HUGE}X\x1b[${HUGE};${HUGE}H`],
    ["a large count in a later parameter, which the function does not read", `\x1b[5;${HUGE}S`],
    ["a private marker (another function)", `\x1b[?${HUGE}S\x1b[>${HUGE}T`],
    ["an intermediate byte (scrolling left, which the line bounds)", `\x1b[${HUGE} @`],
    ["a marker after the count (the widget ignores the sequence)", `\x1b[${HUGE}?S`],
    ["a sequence ended unfinished by ESC, CAN or SUB", `\x1b[${HUGE}\x1b7S\x1b[${HUGE}\x18S\x1b[${HUGE}\x1aS`],
    ["colours, modes and strings", "\x1b[38;2;255;0;0mred\x1b[0m\x1b[?2004h\x1b]0;title\x07\x1b(B"],
    ["text alone", "plain output\r\nline two"],
  ];
  for (const [what, text] of cases) assert.deepEqual(given([text]), { out: text, held: "" }, what);
});

test("a sequence that output cuts across pieces is held until it ends, and bounded then", () => {
  const cases = [
    ["cut in its count", ["a\x1b[21", "47483647Sb"], "a\x1b[24Sb"],
    ["cut after its introducer", ["a\x1b[", `${HUGE}L`], "a\x1b[24L"],
    ["cut inside its introducer", ["a\x1b", `[${HUGE}M`], "a\x1b[24M"],
    ["cut before its final byte", [`\x1b[${HUGE}`, "", "I"], "\x1b[80I"],
    ["cut in many pieces", [...`\x1b[${HUGE};1b`].map((c) => c), `\x1b[${24 * 80};1b`],
    ["an escape that begins no sequence", ["a\x1b", "(Bc"], "a\x1b(Bc"],
    ["a short count", ["\x1b[1", "2S"], "\x1b[12S"],
  ];
  for (const [what, pieces, expected] of cases) assert.deepEqual(given(pieces), { out: expected, held: "" }, what);

  // Controls inside a held sequence are given at once; what is held stays small however many
  // digits the count has.
  const counts = filter();
  assert.equal(counts.bounded("a\x1b[9\r\n"), "a\r\n");
  assert.equal(counts.bounded("9".repeat(100_000)), "");
  assert.ok(counts.held.length <= 16, counts.held);
  assert.equal(counts.bounded("T"), "\x1b[24T");
});

test("a sequence too long to hold has its count bounded as strictly as any function bounds it", () => {
  const counts = filter();
  const parameters = ";1".repeat(400);
  assert.equal(counts.bounded(`\x1b[${HUGE}${parameters}`), `\x1b[24${parameters}`);
  assert.equal(counts.held, "");
  assert.equal(counts.bounded("S"), "S", "the widget reads the rest of it by itself");
});

test("the bound follows the widget's size as each piece is given", () => {
  let screen = { rows: 10, cols: 40 };
  const counts = new WidgetOutput(() => screen);
  assert.equal(counts.bounded(`\x1b[${HUGE}S`), "\x1b[10S");
  screen = { rows: 50, cols: 200 };
  assert.equal(counts.bounded(`\x1b[${HUGE}S\x1b[${HUGE}I`), "\x1b[50S\x1b[200I");
});

test("marks stacked on one character are kept up to sixteen, across pieces; text of any script is kept", () => {
  const acute = "\u0301";
  const cases = [
    ["accents on one letter", ["a" + acute.repeat(40) + "b"], "a" + acute.repeat(16) + "b"],
    [
      "a stack across pieces",
      ["a" + acute.repeat(10), acute.repeat(10), "", acute.repeat(10) + "c"],
      "a" + acute.repeat(16) + "c",
    ],
    [
      "tags and variation selectors (beyond the basic plane)",
      ["\u{1F3F4}" + "\u{E0067}".repeat(30)],
      "\u{1F3F4}" + "\u{E0067}".repeat(16),
    ],
    ["joiners of no width", ["x" + "\u200d".repeat(20)], "x" + "\u200d".repeat(16)],
    ["Hangul vowel jamo", ["\u1100" + "\u1161".repeat(20)], "\u1100" + "\u1161".repeat(16)],
  ];
  for (const [what, pieces, expected] of cases) assert.equal(given(pieces).out, expected, what);

  const kept = [
    ["sixteen accents", "a" + acute.repeat(16)],
    ["accents on many letters", ("e" + acute).repeat(100)],
    [
      "a stack ended by a control, then another",
      "a" + acute.repeat(16) + "\x1b[0m" + acute.repeat(16) + "\r" + acute.repeat(16),
    ],
    ["soft hyphens, which take a column", "\u00ad".repeat(40)],
    ["Vietnamese, Hindi, Arabic with its vowel marks", "Tiếng Việt कार्यक्षमता مَدْرَسَةٌ"],
    ["emoji sequences", "👩‍👩‍👧‍👦 👍🏽 🏴\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F} ✔️"],
  ];
  for (const [what, text] of kept) assert.equal(given([text]).out, text, what);
});
