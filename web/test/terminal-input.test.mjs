// Where the terminal widget's input goes, without a DOM: keys to the agent, text to the
// composer, Enter to a restart while the panel offers one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TermInput, classifyTermInput } from "../src/terminal-input.js";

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
