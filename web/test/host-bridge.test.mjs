// The page's bridge script, run as the shell runs it (a plain script on `window`) over a fake
// message channel standing in for the host.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import vm from "node:vm";

const SOURCE = readFileSync(new URL("../src/host-bridge.js", import.meta.url), "utf8");

// Values made in the page's realm, compared as data.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A window whose host answers each message with `answer(message)` (an envelope object).
function pageWith(answer) {
  const sent = [];
  const window = {
    console: { error() {} },
    webkit: {
      messageHandlers: {
        zelvor: { postMessage: async (message) => (sent.push(message), JSON.stringify(answer(message))) },
      },
    },
  };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(SOURCE, context);
  return { window, sent, deliver: (name, payload) => window.__zelvorDeliver(name, JSON.stringify(payload)) };
}

describe("core.invoke", () => {
  test("resolves with the reply value and rejects with the error text itself", async () => {
    const page = pageWith((m) =>
      m.cmd === "app_version" ? { ok: true, value: "1.47.0" } : { ok: false, error: `Command ${m.cmd} not found` },
    );
    assert.equal(await page.window.hostBridge.core.invoke("app_version"), "1.47.0");
    await assert.rejects(page.window.hostBridge.core.invoke("nope", { a: 1 }), (e) => e === "Command nope not found");
    assert.deepEqual(plain(page.sent), [
      { cmd: "app_version", args: {} },
      { cmd: "nope", args: { a: 1 } },
    ]);
  });

  test("a byte payload is sent as such, not as an argument object", async () => {
    const page = pageWith(() => ({ ok: true, value: null }));
    await page.window.hostBridge.core.invoke("open_url", new Uint8Array([1]));
    assert.deepEqual(plain(page.sent), [{ cmd: "open_url", bytes: true }]);
  });

  test("without the host channel every call is refused", async () => {
    const window = { console };
    window.window = window;
    vm.runInContext(SOURCE, vm.createContext(window));
    await assert.rejects(window.hostBridge.core.invoke("app_version"), (e) => typeof e === "string");
  });
});

describe("event.listen", () => {
  test("handlers receive {event, payload}; unlisten stops them; a throwing handler does not stop others", async () => {
    const page = pageWith(() => ({ ok: true, value: null }));
    const got = [];
    page.window.hostBridge.event.listen("term-data", () => {
      throw new Error("bad handler");
    });
    const unlisten = await page.window.hostBridge.event.listen("term-data", (e) => got.push(e));
    page.deliver("term-data", "hello");
    page.deliver("term-exit", null); // nobody listens: dropped
    unlisten();
    page.deliver("term-data", "after");
    assert.deepEqual(plain(got), [{ event: "term-data", payload: "hello" }]);
  });

  test("an event emitted before anyone listens is lost, not queued", async () => {
    const page = pageWith(() => ({ ok: true, value: null }));
    page.deliver("clipguard-status", { mode: "off" });
    const got = [];
    await page.window.hostBridge.event.listen("clipguard-status", (e) => got.push(e.payload));
    assert.deepEqual(got, []);
  });
});
