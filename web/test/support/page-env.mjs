// A stand-in for what the web view gives the page modules: the host bridge, local storage,
// navigator and screen, and a way to load a fresh copy of a module graph.
import { register } from "node:module";

register("./fresh-graph-hooks.mjs", import.meta.url);

let generation = 0;

// Imports a page module (path relative to web/) with its own module state.
export function loadFresh(path) {
  generation += 1;
  return import(new URL(`../../${path}?fresh=${generation}`, import.meta.url).href);
}

export class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
  clear() {
    this.map.clear();
  }
}

// The host bridge: each command is answered by its handler (a value, or a function of the
// arguments that returns or throws); an unknown command is rejected as the host rejects it.
// Rejections carry a plain text, as the real bridge's do.
export class FakeBridge {
  constructor(handlers = {}) {
    this.handlers = { ...handlers };
    this.calls = [];
    this.listeners = new Map();
    this.core = { invoke: (command, args) => this.invoke(command, args) };
    this.event = {
      // As the real bridge: the handler is taken at once; the promise gives its remover.
      listen: (name, handler) => {
        if (!this.listeners.has(name)) this.listeners.set(name, []);
        this.listeners.get(name).push(handler);
        return Promise.resolve(() => {
          const list = this.listeners.get(name);
          const at = list.indexOf(handler);
          if (at >= 0) list.splice(at, 1);
        });
      },
    };
  }
  async invoke(command, args) {
    this.calls.push({ command, args });
    if (!(command in this.handlers)) throw `Command ${command} not found`;
    const handler = this.handlers[command];
    return typeof handler === "function" ? handler(args) : structuredClone(handler);
  }
  emit(name, payload) {
    for (const handler of this.listeners.get(name) ?? []) handler({ payload });
  }
  commands() {
    return this.calls.map((c) => c.command);
  }
  // The console requests the page made, in order.
  consoleRequests() {
    return this.calls.filter((c) => c.command === "console_fetch").map((c) => c.args.req);
  }
}

// Installs the web view's globals; returns what was installed.
export function installPage({
  handlers = {},
  storage = {},
  userAgent = "TestAgent/1.0",
  width = 1280,
  platform = "TestOS",
} = {}) {
  const bridge = new FakeBridge(handlers);
  const localStorage = new FakeStorage(storage);
  globalThis.hostBridge = bridge;
  globalThis.localStorage = localStorage;
  Object.defineProperty(globalThis, "navigator", {
    value: { userAgent, platform },
    configurable: true,
    writable: true,
  });
  globalThis.screen = { width };
  return { bridge, localStorage };
}

// Lets every pending promise callback run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// An identity record as the host gives it.
export function hostIdentity(fields = {}) {
  return {
    appVersion: "1.47.0",
    console: null,
    consoleWarning: null,
    device: "devbox",
    enrolledConsole: null,
    installToken: "",
    platform: "linux",
    provisionedConsole: null,
    tenant: "unprovisioned",
    user: "ada",
    ...fields,
  };
}

export const ENROLLED = hostIdentity({
  console: "https://console.acme.test",
  enrolledConsole: "https://console.acme.test",
  installToken: "tok-123",
  tenant: "acme",
});
