// The page's bridge to the host, injected by the shell before any script of the page on every
// load: `hostBridge.core.invoke` calls a named host command, `hostBridge.event.listen` receives
// host events. Commands travel as script messages; the host's reply is a JSON envelope
// {ok, value} or {ok, error}, and a rejection carries the host's error text itself.
(() => {
  "use strict";
  const channel = window.webkit?.messageHandlers?.zelvor;
  /** event name → the set of its handlers */
  const listeners = new Map();

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(cmd, args = {}) {
    if (!channel) throw "the host bridge is not available";
    const message = isBytes(args) ? { cmd: String(cmd), bytes: true } : { cmd: String(cmd), args: args ?? {} };
    const reply = JSON.parse(await channel.postMessage(message));
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  // Resolves with a function that removes the handler again.
  async function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (e) => handler(e);
    listeners.get(name).add(entry);
    return () => listeners.get(name)?.delete(entry);
  }

  // Called by the host with the event's name and its payload as JSON text. An event nobody
  // listens to is dropped: nothing is queued for a later listener.
  function deliver(name, payloadText) {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const bridge = Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) });
  Object.defineProperty(window, "hostBridge", { value: bridge, enumerable: true });
  Object.defineProperty(window, "__zelvorDeliver", { value: deliver });
})();
