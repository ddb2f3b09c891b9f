// Copy and paste in the agent's terminal: the copy key, the copy of the selection, the paste of
// the clipboard through the widget, and the terminal's own right-click menu.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeEvent, parseDocument } from "./support/fake-dom.mjs";
import { FakeTerminal } from "./support/fake-terminal.mjs";
import {
  copySelection,
  isCopyKey,
  menuPosition,
  pasteClipboard,
  wireTerminalClipboard,
} from "../src/term-clipboard.js";

const flush = () => new Promise((resolve) => setImmediate(resolve));

// A clipboard that keeps what is written and gives `held` (or throws it when it is an error).
function fakeClipboard(held = "") {
  return {
    written: [],
    async writeText(text) {
      if (held instanceof Error) throw held;
      this.written.push(text);
    },
    async readText() {
      if (held instanceof Error) throw held;
      return held;
    },
  };
}

function widget(selection = "") {
  const term = new FakeTerminal({});
  term.selection = selection;
  term.inputs = [];
  term.onData((d) => term.inputs.push(d));
  return term;
}

test("Ctrl+Shift+C is the copy key; Ctrl+C and other chords are not", () => {
  const key = (init) =>
    new FakeEvent("keydown", {
      ctrlKey: true,
      shiftKey: true,
      altKey: false,
      metaKey: false,
      code: "KeyC",
      key: "C",
      ...init,
    });
  const cases = [
    [key({}), true],
    [key({ code: "KeyJ", key: "C" }), true], // a layout whose C key sits elsewhere
    [key({ code: "KeyI", key: "c" }), true],
    [key({ shiftKey: false, key: "c" }), false], // Ctrl+C stays the agent's interrupt
    [key({ altKey: true }), false],
    [key({ metaKey: true }), false],
    [key({ code: "KeyV", key: "V" }), false],
    [new FakeEvent("keyup", { ctrlKey: true, shiftKey: true, code: "KeyC", key: "C" }), false],
  ];
  for (const [event, expected] of cases) assert.equal(isCopyKey(event), expected, JSON.stringify(event));
});

test("a copy puts the selection on the clipboard; without a selection or a clipboard it copies nothing", async () => {
  const clipboard = fakeClipboard();
  assert.equal(await copySelection(widget("answer: 42"), clipboard), true);
  assert.deepEqual(clipboard.written, ["answer: 42"]);
  assert.equal(await copySelection(widget(""), clipboard), false);
  assert.equal(await copySelection(widget("x"), undefined), false);
  assert.equal(await copySelection(widget("x"), fakeClipboard(new Error("NotAllowedError"))), false);
  assert.deepEqual(clipboard.written, ["answer: 42"]);
});

test("a paste goes through the widget as a keyboard paste does; nothing to read pastes nothing", async () => {
  const term = widget();
  assert.equal(await pasteClipboard(term, fakeClipboard("two\nlines")), true);
  assert.deepEqual(term.inputs, ["two\rlines"]);
  for (const clipboard of [fakeClipboard(""), fakeClipboard(new Error("NotAllowedError")), undefined]) {
    assert.equal(await pasteClipboard(term, clipboard), false);
  }
  assert.equal(term.inputs.length, 1);
});

test("the menu opens where the click was, moved inside the window", () => {
  const size = { width: 120, height: 68 };
  const viewport = { width: 900, height: 600 };
  const cases = [
    [
      { x: 100, y: 200 },
      { left: 100, top: 200 },
    ],
    [
      { x: 880, y: 590 },
      { left: 776, top: 528 },
    ],
    [
      { x: -5, y: 0 },
      { left: 4, top: 4 },
    ],
  ];
  for (const [click, corner] of cases)
    assert.deepEqual(menuPosition(click, size, viewport), corner, JSON.stringify(click));
});

test("the terminal's menu: a right click opens Copy and Paste instead of the web view's menu; each acts and closes it", async (t) => {
  const doc = parseDocument('<html><body><div id="term"></div><textarea id="msg"></textarea></body></html>');
  globalThis.document = doc;
  t.after(() => delete globalThis.document);
  const container = doc.getElementById("term");
  const term = widget();
  const clipboard = fakeClipboard("from another application");
  const { menu } = wireTerminalClipboard({ term, container, doc, clipboard: () => clipboard });
  const items = () => menu.children.map((b) => [b.textContent, b.disabled]);

  const rightClick = () => {
    const event = new FakeEvent("contextmenu", { clientX: 40, clientY: 50 });
    container.dispatchEvent(event);
    return event;
  };
  assert.equal(menu.hidden, true);
  assert.equal(rightClick().defaultPrevented, true, "the web view shows no menu of its own");
  assert.equal(menu.hidden, false);
  assert.deepEqual(
    items(),
    [
      ["Copy", true],
      ["Paste", false],
    ],
    "nothing selected: nothing to copy",
  );
  assert.equal(doc.activeElement, menu.children[1]);

  menu.children[1].click();
  await flush();
  assert.equal(menu.hidden, true);
  assert.deepEqual(term.inputs, ["from another application"]);
  assert.equal(term.focused, 1, "the terminal has the keyboard again");

  term.selection = "answer: 42";
  rightClick();
  assert.deepEqual(items(), [
    ["Copy", false],
    ["Paste", false],
  ]);
  menu.children[0].click();
  await flush();
  assert.deepEqual(clipboard.written, ["answer: 42"]);

  // A press elsewhere, or Escape, closes it without acting.
  rightClick();
  doc.getElementById("msg").dispatchEvent(new FakeEvent("mousedown"));
  assert.equal(menu.hidden, true);
  rightClick();
  const escape = new FakeEvent("keydown", { key: "Escape" });
  doc.getElementById("msg").dispatchEvent(escape);
  assert.deepEqual([menu.hidden, escape.defaultPrevented], [true, true]);
  assert.equal(clipboard.written.length, 1);
});

test("the copy key copies and is kept from the agent; other keys go on to the widget", async () => {
  const doc = parseDocument('<html><body><div id="term"></div></body></html>');
  const term = widget("selected");
  const clipboard = fakeClipboard();
  wireTerminalClipboard({ term, container: doc.getElementById("term"), doc, clipboard: () => clipboard });
  const copy = new FakeEvent("keydown", { ctrlKey: true, shiftKey: true, code: "KeyC", key: "C" });
  assert.equal(term.keyHandler(copy), false, "the widget does not turn it into Ctrl+C");
  assert.equal(copy.defaultPrevented, true);
  await flush();
  assert.deepEqual(clipboard.written, ["selected"]);
  assert.equal(term.keyHandler(new FakeEvent("keydown", { ctrlKey: true, code: "KeyC", key: "c" })), true);
});
