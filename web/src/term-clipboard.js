// Copy and paste in the agent's terminal, as terminals offer them: Ctrl+Shift+C copies the
// widget's selection (Ctrl+C stays the agent's interrupt), and a right click opens a menu of
// Copy and Paste instead of the web view's menu for the widget's hidden text box (Cut, Delete,
// Insert Emoji), which acts on nothing the user can see. A paste goes through the widget as a
// keyboard paste does, so its text reaches the composer, never the agent unreviewed.

// Ctrl+Shift+C, whatever the keyboard layout calls the key's character.
export function isCopyKey(event) {
  if (event.type !== "keydown" || !event.ctrlKey || !event.shiftKey || event.altKey || event.metaKey) return false;
  return event.code === "KeyC" || event.key === "C" || event.key === "c";
}

// Puts the widget's selection on the clipboard; false when there is none or the clipboard
// refused it.
export async function copySelection(term, clipboard) {
  const text = term.hasSelection() ? term.getSelection() : "";
  if (text === "" || !clipboard) return false;
  try {
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Hands the clipboard's text to the widget as a paste; false when there is none or it could not
// be read.
export async function pasteClipboard(term, clipboard) {
  let text = "";
  try {
    text = clipboard ? await clipboard.readText() : "";
  } catch {
    return false;
  }
  if (typeof text !== "string" || text === "") return false;
  term.paste(text);
  return true;
}

// The menu keeps this far from the window's edges, so all of it shows wherever the click was.
const MENU_MARGIN_PX = 4;

// The menu's top-left corner for a click at (x, y), moved inside the viewport.
export function menuPosition({ x, y }, { width, height }, viewport) {
  const left = Math.max(MENU_MARGIN_PX, Math.min(x, viewport.width - width - MENU_MARGIN_PX));
  const top = Math.max(MENU_MARGIN_PX, Math.min(y, viewport.height - height - MENU_MARGIN_PX));
  return { left, top };
}

// Wires the copy key and the menu to the widget `term` shown in `container`.
export function wireTerminalClipboard({
  term,
  container,
  doc = globalThis.document,
  clipboard = () => globalThis.navigator?.clipboard,
}) {
  term.attachCustomKeyEventHandler((event) => {
    if (!isCopyKey(event)) return true;
    event.preventDefault();
    copySelection(term, clipboard());
    return false;
  });

  const menu = doc.createElement("div");
  menu.id = "term-menu";
  menu.className = "term-menu";
  menu.setAttribute("role", "menu");
  menu.hidden = true;
  const item = (label, act) => {
    const entry = doc.createElement("button");
    entry.type = "button";
    entry.textContent = label;
    entry.setAttribute("role", "menuitem");
    entry.addEventListener("click", () => {
      close();
      act();
      term.focus();
    });
    menu.append(entry);
    return entry;
  };
  const copy = item("Copy", () => copySelection(term, clipboard()));
  const paste = item("Paste", () => pasteClipboard(term, clipboard()));
  doc.body.append(menu);

  function close() {
    menu.hidden = true;
  }

  container.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    copy.disabled = !term.hasSelection();
    menu.hidden = false;
    const view = doc.defaultView ?? globalThis;
    const { left, top } = menuPosition(
      { x: event.clientX, y: event.clientY },
      { width: menu.offsetWidth, height: menu.offsetHeight },
      { width: view.innerWidth, height: view.innerHeight },
    );
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;
    (copy.disabled ? paste : copy).focus();
  });
  // Any press outside the menu, Escape, or the window losing the focus closes it.
  doc.addEventListener(
    "mousedown",
    (event) => {
      if (!menu.hidden && !menu.contains(event.target)) close();
    },
    true,
  );
  doc.addEventListener(
    "keydown",
    (event) => {
      if (menu.hidden || event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      close();
      term.focus();
    },
    true,
  );
  (doc.defaultView ?? globalThis).addEventListener?.("blur", close);
  return { menu, close };
}
