// Stand-ins for what the page's plain scripts and the web view give the terminal panel: the
// terminal widget (the global Terminal of xterm.js), its fit add-on (FitAddon.FitAddon),
// ResizeObserver and animation frames. Animation frames run on setTimeout, so a test's fake
// clock decides when they come.
const FRAME_MS = 16;

export class FakeTerminal {
  constructor(options) {
    this.options = options;
    this.cols = 80;
    this.rows = 24;
    this.output = "";
    this.resets = 0;
    this.focused = 0;
    this.addons = [];
    this.container = null;
    this.onInput = null;
    this.keyHandler = null;
    // The text the user has selected in the widget.
    this.selection = "";
    this.scrolledToBottom = 0;
    // The handlers of operating-system commands the page registers, by number.
    this.oscHandlers = new Map();
    this.parser = { registerOscHandler: (id, handler) => this.oscHandlers.set(id, handler) };
    widget.current = this;
  }
  attachCustomKeyEventHandler(handler) {
    this.keyHandler = handler;
  }
  hasSelection() {
    return this.selection !== "";
  }
  getSelection() {
    return this.selection;
  }
  // As the widget does: a paste is handed on as input, its line breaks as carriage returns.
  paste(text) {
    this.onInput(text.replace(/\r?\n/g, "\r"));
  }
  scrollToBottom() {
    this.scrolledToBottom += 1;
  }
  loadAddon(addon) {
    this.addons.push(addon);
    addon.activate(this);
  }
  open(element) {
    this.container = element;
  }
  onData(handler) {
    this.onInput = handler;
    return { dispose: () => {} };
  }
  write(text) {
    this.output += text;
  }
  reset() {
    this.resets += 1;
    this.output = "";
  }
  focus() {
    this.focused += 1;
  }
  // What the user's keys or paste hand to the page.
  type(data) {
    this.onInput(data);
  }
}

export class FakeFitAddon {
  constructor() {
    this.fits = 0;
    // The size the container allows; fit() gives it to the widget.
    this.proposed = null;
  }
  activate(terminal) {
    this.terminal = terminal;
  }
  fit() {
    this.fits += 1;
    if (this.proposed) Object.assign(this.terminal, this.proposed);
  }
}

export class FakeResizeObserver {
  constructor(callback) {
    this.callback = callback;
    this.targets = [];
    observers.push(this);
  }
  observe(element) {
    this.targets.push(element);
  }
  disconnect() {
    this.targets = [];
  }
  // The observed element changed size.
  fire() {
    this.callback(
      this.targets.map((target) => ({ target })),
      this,
    );
  }
}

// The page's one widget and its observers, for the test to drive.
export const widget = { current: null };
export const observers = [];

export function installTerminalWidget() {
  widget.current = null;
  observers.length = 0;
  globalThis.Terminal = FakeTerminal;
  globalThis.FitAddon = { FitAddon: FakeFitAddon };
  globalThis.ResizeObserver = FakeResizeObserver;
  globalThis.requestAnimationFrame = (callback) => setTimeout(() => callback(Date.now()), FRAME_MS);
}
