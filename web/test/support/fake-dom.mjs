// A small DOM for page tests: parses the real web/index.html into elements with ids,
// classes, attributes, text, form values and bubbling events, enough for src/app.js to boot
// in Node. Markup assigned through innerHTML is parsed the same way.
import { readFileSync } from "node:fs";
import { installTerminalWidget } from "./fake-terminal.mjs";

const VOID_TAGS = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "source",
  "track",
  "wbr",
]);
const RAW_TEXT_TAGS = new Set(["script", "style"]);
const ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeEntities(text) {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === "#")
      return String.fromCodePoint(
        name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : Number(name.slice(1)),
      );
    return ENTITIES[name] ?? whole;
  });
}

export class FakeEvent {
  constructor(type, init = {}) {
    Object.assign(this, init);
    this.type = type;
    this.defaultPrevented = false;
    this.propagationStopped = false;
  }
  preventDefault() {
    this.defaultPrevented = true;
  }
  stopPropagation() {
    this.propagationStopped = true;
  }
}

class Node {
  constructor(nodeType) {
    this.nodeType = nodeType;
    this.parentNode = null;
    this.childNodes = [];
    this.listeners = new Map();
  }
  get textContent() {
    return this.childNodes.map((c) => c.textContent).join("");
  }
  set textContent(value) {
    this.replaceChildren();
    if (value !== null && value !== undefined && value !== "") this.appendChild(new Text(String(value)));
  }
  get children() {
    return this.childNodes.filter((c) => c.nodeType === 1);
  }
  get firstChild() {
    return this.childNodes[0] ?? null;
  }
  appendChild(node) {
    if (node.nodeType === 11) {
      for (const child of [...node.childNodes]) this.appendChild(child);
      return node;
    }
    node.remove();
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  append(...nodes) {
    for (const node of nodes) this.appendChild(typeof node === "string" ? new Text(node) : node);
  }
  replaceChildren(...nodes) {
    for (const child of this.childNodes) child.parentNode = null;
    this.childNodes = [];
    this.append(...nodes);
  }
  remove() {
    if (!this.parentNode) return;
    const siblings = this.parentNode.childNodes;
    siblings.splice(siblings.indexOf(this), 1);
    this.parentNode = null;
  }
  addEventListener(type, handler) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(handler);
  }
  removeEventListener(type, handler) {
    const list = this.listeners.get(type) ?? [];
    const at = list.indexOf(handler);
    if (at >= 0) list.splice(at, 1);
  }
  // Runs the listeners of the target, then of each ancestor up to the document.
  dispatchEvent(event) {
    event.target = this;
    for (let node = this; node && !event.propagationStopped; node = node.parentNode) {
      event.currentTarget = node;
      for (const handler of [...(node.listeners.get(event.type) ?? [])]) handler.call(node, event);
    }
    return !event.defaultPrevented;
  }
  *descendants() {
    for (const child of this.childNodes) {
      if (child.nodeType !== 1) continue;
      yield child;
      yield* child.descendants();
    }
  }
  contains(other) {
    for (let node = other; node; node = node.parentNode) if (node === this) return true;
    return false;
  }
  querySelectorAll(selector) {
    return [...this.descendants()].filter((e) => e.matches(selector));
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] ?? null;
  }
}

class Text extends Node {
  constructor(data) {
    super(3);
    this.data = data;
  }
  get textContent() {
    return this.data;
  }
  set textContent(value) {
    this.data = String(value);
  }
}

class Fragment extends Node {
  constructor() {
    super(11);
  }
}

class ClassList {
  constructor(element) {
    this.element = element;
  }
  get names() {
    return this.element.className.split(/\s+/).filter(Boolean);
  }
  contains(name) {
    return this.names.includes(name);
  }
  add(...names) {
    this.element.className = [...new Set([...this.names, ...names])].join(" ");
  }
  remove(...names) {
    this.element.className = this.names.filter((n) => !names.includes(n)).join(" ");
  }
  toggle(name, force) {
    const on = force ?? !this.contains(name);
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

// Attributes reflected as properties of the same name.
const REFLECTED = ["id", "title", "placeholder", "type", "role"];

class Element extends Node {
  constructor(tag) {
    super(1);
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.style = {};
    this.classList = new ClassList(this);
    this.disabled = false;
    this.checked = false;
    this.files = [];
    this.ownValue = null;
    for (const name of REFLECTED) {
      Object.defineProperty(this, name, {
        get: () => this.getAttribute(name) ?? "",
        set: (value) => this.setAttribute(name, value),
      });
    }
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
    if (name === "disabled") this.disabled = true;
    if (name === "checked") this.checked = true;
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  get className() {
    return this.getAttribute("class") ?? "";
  }
  set className(value) {
    this.setAttribute("class", value);
  }
  get hidden() {
    return this.hasAttribute("hidden");
  }
  set hidden(value) {
    if (value) this.setAttribute("hidden", "");
    else this.removeAttribute("hidden");
  }
  get value() {
    if (this.tagName === "SELECT") {
      const chosen = this.ownValue ?? this.children.find((o) => o.tagName === "OPTION")?.getAttribute("value");
      return chosen ?? "";
    }
    if (this.ownValue !== null) return this.ownValue;
    return this.tagName === "TEXTAREA" ? this.textContent : (this.getAttribute("value") ?? "");
  }
  set value(value) {
    if (this.tagName === "OPTION") {
      this.setAttribute("value", value);
      return;
    }
    if (this.tagName === "SELECT") {
      const known = this.children.some((o) => o.getAttribute("value") === String(value));
      this.ownValue = known ? String(value) : "";
      return;
    }
    this.ownValue = String(value);
  }
  set innerHTML(html) {
    this.replaceChildren(...parseFragment(html).childNodes);
  }
  matches(selector) {
    if (selector.startsWith(".")) return this.classList.contains(selector.slice(1));
    if (selector.startsWith("#")) return this.id === selector.slice(1);
    return this.tagName === selector.toUpperCase();
  }
  click() {
    if (!this.disabled) this.dispatchEvent(new FakeEvent("click"));
  }
  focus() {
    globalThis.document.activeElement = this;
  }
}

class Document extends Node {
  constructor() {
    super(9);
    this.fonts = { ready: Promise.resolve(), status: "loaded" };
    this.activeElement = null;
  }
  get documentElement() {
    return this.children[0] ?? null;
  }
  get body() {
    return this.querySelector("body");
  }
  getElementById(id) {
    return this.querySelector(`#${id}`);
  }
  createElement(tag) {
    return new Element(tag);
  }
  createTextNode(text) {
    return new Text(text);
  }
  createDocumentFragment() {
    return new Fragment();
  }
}

// Parses markup into the given parent; enough HTML for a well-formed page of our own.
function parseInto(parent, html) {
  const stack = [parent];
  const tokens =
    /<!--[\s\S]*?-->|<!DOCTYPE[^>]*>|<\/([a-zA-Z][\w-]*)\s*>|<([a-zA-Z][\w-]*)((?:\s+[^\s=/>]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*(\/?)>|([^<]+)/g;
  let match;
  while ((match = tokens.exec(html)) !== null) {
    const [, closing, opening, attrs, selfClose, text] = match;
    const top = stack[stack.length - 1];
    if (text !== undefined) {
      top.appendChild(new Text(decodeEntities(text)));
    } else if (closing) {
      const at = stack.map((n) => n.tagName).lastIndexOf(closing.toUpperCase());
      if (at > 0) stack.length = at;
    } else if (opening) {
      const element = new Element(opening);
      for (const [, name, dq, sq, bare] of (attrs ?? "").matchAll(
        /([^\s=/>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g,
      )) {
        element.setAttribute(name, decodeEntities(dq ?? sq ?? bare ?? ""));
      }
      top.appendChild(element);
      const tag = opening.toLowerCase();
      if (RAW_TEXT_TAGS.has(tag)) {
        const end = html.indexOf(`</${tag}`, tokens.lastIndex);
        element.appendChild(new Text(html.slice(tokens.lastIndex, end)));
        tokens.lastIndex = end;
      } else if (!VOID_TAGS.has(tag) && !selfClose) {
        stack.push(element);
      }
    }
  }
}

function parseFragment(html) {
  const fragment = new Fragment();
  parseInto(fragment, html);
  return fragment;
}

export function parseDocument(html) {
  const doc = new Document();
  parseInto(doc, html);
  return doc;
}

const WEB_ROOT = new URL("../../", import.meta.url);

// Installs a document built from web/index.html, a location whose reload is recorded, a
// fetch that serves files of the web root as the host's asset table does, and the terminal
// widget that the page's plain scripts provide.
export function installDom() {
  const doc = parseDocument(readFileSync(new URL("index.html", WEB_ROOT), "utf8"));
  installTerminalWidget();
  const reloads = [];
  globalThis.document = doc;
  globalThis.window = globalThis;
  globalThis.location = { reload: () => reloads.push(Date.now()) };
  globalThis.fetch = async (url) => {
    const path = new URL(url, "zelvor://localhost/").pathname.slice(1);
    const body = readFileSync(new URL(path, WEB_ROOT), "utf8");
    return { ok: true, status: 200, json: async () => JSON.parse(body), text: async () => body };
  };
  return { document: doc, reloads };
}

export { FakeEvent as Event };
