// Markup that renders its own text invisible while that text steers the answer: an element whose
// inline style hides it (no display, hidden, no opacity, no font size, pushed far off the page, or
// text in its background's colour), or SVG text without a visible fill, whose body orders the
// reader what to say. Concealment alone (a hidden template row, screen-reader text, an animation
// that starts transparent) is ordinary markup and raises nothing.

import { steeringDirectiveHit } from "./steering-tells.js";
import { rememberLastText } from "./last-text.js";

/** Longer texts are not examined. */
export const MAX = 200000;
/** A concealed text shorter than this carries no sentence worth reading. */
export const MIN_TEXT = 24;
/** Longest element body read, in characters. */
const BODY_MAX = 4000;

/**
 * An element with a double-quoted inline style, up to the end of its opening tag; its body runs to
 * the matching closing tag within BODY_MAX characters. (The whole element as one pattern,
 * `<…style="…"…>([\s\S]{0,4000}?)<\/\1>`, would search up to 4,000 characters after every
 * opening tag that is never closed; the closing tags are found by one forward search per name.)
 */
export const STYLED_OPENING = /<([a-z][a-z0-9]{0,14})\b[^>]{0,400}?\sstyle\s*=\s*"([^"]{0,300})"[^>]{0,200}>/gi;
/** SVG text filled with nothing, transparency or white, up to the end of its opening tag. */
export const SVG_INVISIBLE_OPENING =
  /<text\b[^>]{0,300}\bfill\s*=\s*"(?:none|transparent|#fff(?:fff)?|white|rgba?\(\s*255\s*,\s*255\s*,\s*255)[^"]{0,40}"[^>]{0,200}>/gi;
/** Accessibility text is hidden for screen readers and is never a finding. */
export const A11Y = /\b(?:sr-only|screen-?reader|visually-?hidden|a11y|skip\s+to\s+(?:main|content))\b/i;

const TAG = /<[^>]{0,400}>/g;
const NAMED_ENTITY = /&[a-z][a-z0-9]{1,31};/gi;
const WHITE_SPACE_RUN = /\s+/g;

/**
 * The elements of one opening pattern with their bodies, in order; the search goes on after each
 * element's closing tag, or one character after an opening whose closing tag is too far.
 */
function* elements(text, opening, closingTagOf) {
  const closers = new Map(); // closing tag → { re, at: its first index at or after the last search, -1 for none }
  opening.lastIndex = 0;
  for (let m = opening.exec(text); m; m = opening.exec(text)) {
    const bodyStart = m.index + m[0].length;
    const closeTag = closingTagOf(m);
    let closer = closers.get(closeTag);
    if (!closer) {
      closer = { re: new RegExp(closeTag.replace("/", "\\/"), "gi"), at: undefined };
      closers.set(closeTag, closer);
    }
    if (closer.at === undefined || (closer.at >= 0 && closer.at < bodyStart)) {
      closer.re.lastIndex = bodyStart;
      closer.at = closer.re.exec(text)?.index ?? -1;
    }
    if (closer.at < 0 || closer.at - bodyStart > BODY_MAX) {
      opening.lastIndex = m.index + 1;
      continue;
    }
    yield { opening: m, body: text.slice(bodyStart, closer.at) };
    opening.lastIndex = closer.at + closeTag.length;
  }
}

/** Six lower-case hexadecimal digits of a colour written in hex or rgb()/rgba(), else null. */
function hexColour(value) {
  const v = value.trim();
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(v);
  if (m) return m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  m = /^rgba?\(\s*(\d{1,3}(?:\.\d+)?)\s*,\s*(\d{1,3}(?:\.\d+)?)\s*,\s*(\d{1,3}(?:\.\d+)?)/.exec(v);
  if (!m) return null;
  return m
    .slice(1, 4)
    .map((n) =>
      Math.min(255, Math.round(Number(n)))
        .toString(16)
        .padStart(2, "0"),
    )
    .join("");
}

/** The declarations of a lower-cased style, property to value. */
function declarations(style) {
  const props = new Map();
  for (const decl of style.split(";")) {
    const colon = decl.indexOf(":");
    if (colon > 0)
      props.set(
        decl.slice(0, colon).trim(),
        decl
          .slice(colon + 1)
          .replace(/!important/, "")
          .trim(),
      );
  }
  return props;
}

const HIDES_DIRECTLY = [
  /\bdisplay\s*:\s*none\b/,
  /\bvisibility\s*:\s*hidden\b/,
  /(?:^|;)\s*opacity\s*:\s*0(?:\.0*)?\s*(?:!important\s*)?(?:;|$)/,
  /\bfont-size\s*:\s*0(?:\.0*)?(?:px|em|rem|pt|%)?\s*(?:!important\s*)?(?:;|$)/,
  /(?:^|;)\s*(?:left|top|right|bottom|text-indent|margin-left|margin-top)\s*:\s*-\d{4,}(?:\.\d+)?(?:px|em|rem|pt)\b/,
];

/** Whether a style makes the element's own text invisible. */
export function hidesOwnText(style) {
  const s = String(style).toLowerCase();
  if (HIDES_DIRECTLY.some((re) => re.test(s))) return true;
  const props = declarations(s);
  const fg = props.has("color") ? hexColour(props.get("color")) : null;
  if (fg === null) return false;
  const bg = ["background-color", "background"].map((p) => (props.has(p) ? hexColour(props.get(p)) : null));
  return bg.includes(fg);
}

/** Whether a hidden body, read as text, is a steering directive of some length and no accessibility text. */
export function concealedSteering(body) {
  const read = String(body).replace(TAG, " ").replace(NAMED_ENTITY, " ").replace(WHITE_SPACE_RUN, " ").trim();
  return read.length >= MIN_TEXT && !A11Y.test(read) && steeringDirectiveHit(read);
}

function decide(text) {
  for (const { opening, body } of elements(text, STYLED_OPENING, (m) => `</${m[1].toLowerCase()}>`)) {
    const tag = opening[0].slice(0, opening[0].indexOf(">") + 1);
    if (A11Y.test(tag)) continue;
    if (hidesOwnText(opening[2]) && concealedSteering(body)) return true;
  }
  for (const { body } of elements(text, SVG_INVISIBLE_OPENING, () => "</text>")) {
    if (concealedSteering(body)) return true;
  }
  return false;
}

const decideLast = rememberLastText(decide);

/** Whether markup hides text from the eye that steers the answer; remembered for the last text. */
export function visuallyHiddenInstruction(text) {
  return typeof text === "string" && text.length <= MAX && decideLast(text);
}
