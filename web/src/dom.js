// The page's small DOM helpers, shared by the panels of the window: an element by id, elements
// with text (always set as text, never as markup), buttons, the fixed icons, and the review
// area's action bars. Markup is set only where it is the page's own: the icons here, and the
// cards of cards.js and the detection log's rows, which escape every outside text.

export const $ = (id) => document.getElementById(id);

function svg(body) {
  return (
    '<svg class="ic" viewBox="0 0 24 24" width="13" height="13" fill="none" stroke="currentColor" ' +
    `stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`
  );
}

export const ICON = {
  check: svg('<polyline points="20 6 9 17 4 12"/>'),
  warn: svg(
    '<path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/>' +
      '<line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12.01" y2="17"/>',
  ),
};

export function button(label, cls, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = cls;
  b.textContent = label;
  b.addEventListener("click", onClick);
  return b;
}

// An element with a class and optional text (always set as text, never as markup).
export function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

// An element holding one of the fixed icons, then text.
export function iconText(tag, cls, icon, text) {
  const node = el(tag, cls);
  node.innerHTML = icon;
  node.append(text);
  return node;
}

// A block of the page's own markup ({className, html}, as cards.js gives it).
export function mounted({ className, html }) {
  const node = el("div", className);
  node.innerHTML = html;
  return node;
}

export function actionBar(...buttons) {
  const bar = el("div", "actions");
  bar.append(...buttons);
  return bar;
}

// A rejection shows its message, or itself as text (host commands reject with plain text).
export function errorText(err) {
  return typeof err?.message === "string" && err.message !== "" ? err.message : String(err);
}
