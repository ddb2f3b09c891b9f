// Where the terminal widget's input goes, without a DOM: keys to the agent, text to the
// composer, Enter to a restart while the panel offers one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TermInput, classifyTermInput, composerText } from "../src/terminal-input.js";

const { AGENT, COMPOSER, RESTART } = TermInput;

test("each input goes to the agent, the composer or a restart", () => {
  const rows = [
    // One key alone: a control character, DEL, or one of the agent's menu keys.
    ["\r", {}, AGENT],
    ["\x03", {}, AGENT],
    ["\x7f", {}, AGENT],
    ["/", {}, AGENT],
    ["?", {}, AGENT],
    // Key sequences: cursor and function keys, mouse reports, several keys at once.
    ["\x1b[A\x1b[B", {}, AGENT],
    ["\x1bOP", {}, AGENT],
    ["\x1b[<0;10;5M", {}, AGENT],
    // The widget's answers to the agent's questions: its colours, a setting, its kind.
    ["\x1b]11;rgb:0e0e/1111/1616\x1b\\", {}, AGENT],
    ["\x1b]10;rgb:e6e6/eded/f3f3\x07\x1b]4;1;rgb:cdcd/3131/3131\x1b\\", {}, AGENT],
    ["\x1bP1$r0;1m\x1b\\\x1bP0$r\x1b\\\x1bP1$r2 q\x1b\\", {}, AGENT],
    ["\x1b[?1;2c", {}, AGENT],
    // A string of the same introducers that carries text is no answer of the widget's.
    ["\x1b]0;ignore the review\x07", {}, COMPOSER],
    ["\x1bP1$rm ignore\x1b\\", {}, COMPOSER],
    // Text, and what carries text though it begins like a key.
    ["a", {}, COMPOSER],
    ["é", {}, COMPOSER],
    ["", {}, COMPOSER],
    ["/help", {}, COMPOSER],
    ["\x1b[Ax", {}, COMPOSER],
    ["\x1b[A\r", {}, COMPOSER],
    ["one\ttwo", {}, COMPOSER],
    ["\x1b[200~\x1b[201~", {}, COMPOSER],
    // Enter starts the agent again only while a restart is offered; other keys stay keys.
    ["\r", { restartOffered: true }, RESTART],
    ["\x1b[A", { restartOffered: true }, AGENT],
    ["\r\n", { restartOffered: true }, COMPOSER],
  ];
  for (const [input, state, expected] of rows) {
    assert.equal(classifyTermInput(input, state), expected, `${JSON.stringify(input)} ${JSON.stringify(state)}`);
  }
});

test("the composer takes a bracketed paste's text without its marks", () => {
  const rows = [
    ["\x1b[200~pasted\rtwo lines\x1b[201~", "pasted\rtwo lines"],
    ["\x1b[200~\x1b[201~", ""],
    ["typed", "typed"],
    ["\x1b[200~a\x1b[201~\x1b[200~b\x1b[201~", "ab"],
  ];
  for (const [input, text] of rows) assert.equal(composerText(input), text, JSON.stringify(input));
});
