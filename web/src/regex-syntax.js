// The one reader of a regular expression's source for the engine's analyses of its patterns
// (regex-literals.js, regex-prefilter.js): it parses a pattern, with its flags, into a tree of
// the constructs JavaScript gives the source (characters and escapes, classes, groups and
// lookarounds, backreferences, assertions, quantifiers), each node with its place in the
// source. What an analysis makes of the tree is its own.
//
// A construct the reader does not take on (the v flag's syntax, pattern modifiers, a legacy
// octal escape in a class or after "\0", a control escape without its letter) throws
// `UnsupportedPattern`: an analysis then says nothing of the pattern, which keeps it sound.
//
// The tree: a pattern and every group hold `alternatives`, a list of alternatives, each a list of
// terms. Every node has `start` and `end`, its place in the source. The terms:
//   {type: "assertion", kind}      "^", "$", "\b" or "\B"
//   {type: "char", char}           one character: a literal, or an escape that stands for one
//   {type: "dot"}                  "."
//   {type: "set"}                  "\d", "\D", "\w", "\W", "\s", "\S", "\p{…}", "\P{…}"
//   {type: "class", negated, members}
//                                  "[…]"; each member {first, last}: a character, or a range
//                                  from `first` to `last`, where null stands for a set
//   {type: "backreference"}        "\1" (by number) or "\k<name>"
//   {type: "legacyOctal"}          "\1" and on where the pattern has fewer groups (outside a
//                                  class; inside one it throws)
//   {type: "group", kind, alternatives, bodyStart, bodyEnd}
//                                  kind "group" (non-capturing), "capture", "lookahead" or
//                                  "lookbehind", with `negated` for "(?!" and "(?<!"; the body's
//                                  source is source.slice(bodyStart, bodyEnd)
//   {type: "quantified", body, min, max, lazy, quantifierStart}
//                                  a term and its quantifier (max Infinity when open); the
//                                  quantifier's source is source.slice(quantifierStart, end)

export class UnsupportedPattern extends Error {}

const isDigit = (c) => c >= "0" && c <= "9";
// Sticky, so that each is tried where the reader stands (`at`) without copying the rest.
const HEX2 = /[0-9A-Fa-f]{2}/y;
const HEX4 = /[0-9A-Fa-f]{4}/y;
const DIGITS = /\d+/y;
const LOW_SURROGATE_ESCAPE = /\\u(D[C-F][0-9A-F]{2})/iy;
const BRACED_QUANTIFIER = /\{(\d+)(?:(,)(\d*))?\}/y;
const CONTROL_LETTER = /^[A-Za-z]$/;

function matchAt(re, s, at) {
  re.lastIndex = at;
  return re.exec(s);
}
const SET_ESCAPES = new Set(["d", "D", "w", "W", "s", "S"]);
const CONTROL_ESCAPES = new Map([
  ["t", "\t"],
  ["n", "\n"],
  ["v", "\v"],
  ["f", "\f"],
  ["r", "\r"],
]);

/**
 * Backreferences and "\k" mean what they mean only in the light of the groups the whole pattern
 * has: {groups, named}, the capturing groups and whether any has a name.
 */
function countGroups(s) {
  let groups = 0;
  let named = false;
  for (let i = 0, inClass = false; i < s.length; i++) {
    const c = s[i];
    if (c === "\\") i++;
    else if (inClass) inClass = c !== "]";
    else if (c === "[") inClass = true;
    else if (c === "(") {
      if (s[i + 1] !== "?") groups++;
      else if (s[i + 2] === "<" && s[i + 3] !== "=" && s[i + 3] !== "!") {
        groups++;
        named = true;
      }
    }
  }
  return { groups, named };
}

class Reader {
  constructor(source, flags) {
    this.src = source;
    this.i = 0;
    this.unicode = flags.includes("u");
    ({ groups: this.groups, named: this.named } = countGroups(source));
  }

  peek(offset = 0) {
    return this.src.charAt(this.i + offset);
  }

  startsWith(text) {
    return this.src.startsWith(text, this.i);
  }

  pattern() {
    const alternatives = this.disjunction();
    if (this.i !== this.src.length) throw new UnsupportedPattern();
    return { alternatives, groups: this.groups };
  }

  disjunction() {
    const alternatives = [this.alternative()];
    while (this.peek() === "|") {
      this.i++;
      alternatives.push(this.alternative());
    }
    return alternatives;
  }

  alternative() {
    const terms = [];
    while (this.i < this.src.length && this.peek() !== "|" && this.peek() !== ")") terms.push(this.term());
    return terms;
  }

  term() {
    const start = this.i;
    const c = this.peek();
    if (c === "^" || c === "$") {
      this.i++;
      return { type: "assertion", kind: c, start, end: this.i };
    }
    if (c === "\\" && (this.peek(1) === "b" || this.peek(1) === "B")) {
      this.i += 2;
      return { type: "assertion", kind: this.src.slice(start, this.i), start, end: this.i };
    }
    const atom = this.atom();
    return this.quantified(atom) ?? atom;
  }

  /** The atom with the quantifier that follows it, or null when none follows. */
  quantified(body) {
    const quantifierStart = this.i;
    const c = this.peek();
    let q = null;
    if (c === "*") q = { min: 0, max: Infinity, length: 1 };
    else if (c === "+") q = { min: 1, max: Infinity, length: 1 };
    else if (c === "?") q = { min: 0, max: 1, length: 1 };
    else if (c === "{") {
      const m = matchAt(BRACED_QUANTIFIER, this.src, this.i);
      if (m)
        q = {
          min: Number(m[1]),
          max: m[2] ? (m[3] === "" ? Infinity : Number(m[3])) : Number(m[1]),
          length: m[0].length,
        };
    }
    if (!q) return null;
    this.i += q.length;
    const lazy = this.peek() === "?";
    if (lazy) this.i++;
    const { min, max } = q;
    return { type: "quantified", body, min, max, lazy, quantifierStart, start: body.start, end: this.i };
  }

  atom() {
    const start = this.i;
    const c = this.peek();
    if (c === "(") return this.group();
    if (c === "[") return this.characterClass();
    if (c === ".") {
      this.i++;
      return { type: "dot", start, end: this.i };
    }
    if (c === "\\") return this.atomEscape();
    if (c === "*" || c === "+" || c === "?" || c === ")" || c === "|" || c === "") throw new UnsupportedPattern();
    if (c === "{" && matchAt(BRACED_QUANTIFIER, this.src, this.i)) throw new UnsupportedPattern();
    return { type: "char", char: this.character(), start, end: this.i };
  }

  /** One pattern character: a code point in Unicode mode, a code unit otherwise. */
  character() {
    const cp = this.unicode ? this.src.codePointAt(this.i) : this.src.charCodeAt(this.i);
    const ch = String.fromCodePoint(cp);
    this.i += ch.length;
    return ch;
  }

  group() {
    const start = this.i;
    let kind = "group";
    let negated = false;
    if (this.startsWith("(?:")) this.i += 3;
    else if (this.startsWith("(?=") || this.startsWith("(?!")) {
      negated = this.peek(2) === "!";
      this.i += 3;
      kind = "lookahead";
    } else if (this.startsWith("(?<=") || this.startsWith("(?<!")) {
      negated = this.peek(3) === "!";
      this.i += 4;
      kind = "lookbehind";
    } else if (this.startsWith("(?<")) {
      const close = this.src.indexOf(">", this.i);
      if (close < 0) throw new UnsupportedPattern();
      this.i = close + 1;
      kind = "capture";
    } else if (this.startsWith("(?")) {
      throw new UnsupportedPattern(); // pattern modifiers and anything newer
    } else {
      this.i += 1;
      kind = "capture";
    }
    const bodyStart = this.i;
    const alternatives = this.disjunction();
    if (this.peek() !== ")") throw new UnsupportedPattern();
    const bodyEnd = this.i;
    this.i++;
    return { type: "group", kind, negated, alternatives, bodyStart, bodyEnd, start, end: this.i };
  }

  atomEscape() {
    const start = this.i;
    const k = this.peek(1);
    if (SET_ESCAPES.has(k)) {
      this.i += 2;
      return { type: "set", start, end: this.i };
    }
    if (isDigit(k) && k !== "0") {
      const digits = matchAt(DIGITS, this.src, this.i + 1)[0];
      this.i += 1 + digits.length;
      // Past the pattern's groups the number is no backreference but a legacy octal escape.
      const type = Number(digits) > this.groups ? "legacyOctal" : "backreference";
      return { type, start, end: this.i };
    }
    if (k === "k" && (this.unicode || this.named)) {
      const close = this.src.indexOf(">", this.i);
      if (this.peek(2) !== "<" || close < 0) throw new UnsupportedPattern();
      this.i = close + 1;
      return { type: "backreference", start, end: this.i };
    }
    if ((k === "p" || k === "P") && this.unicode) {
      this.propertyEscape();
      return { type: "set", start, end: this.i };
    }
    return { type: "char", char: this.characterEscape(false), start, end: this.i };
  }

  propertyEscape() {
    const close = this.src.indexOf("}", this.i);
    if (this.peek(2) !== "{" || close < 0) throw new UnsupportedPattern();
    this.i = close + 1;
  }

  /**
   * The character of an escape that stands for one character (outside a class, or inside one
   * when `inClass`), consuming it.
   */
  characterEscape(inClass) {
    const k = this.peek(1);
    if (CONTROL_ESCAPES.has(k)) {
      this.i += 2;
      return CONTROL_ESCAPES.get(k);
    }
    if (inClass && k === "b") {
      this.i += 2;
      return "\b";
    }
    if (k === "c") {
      if (!CONTROL_LETTER.test(this.peek(2))) throw new UnsupportedPattern();
      const ch = String.fromCharCode(this.src.charCodeAt(this.i + 2) % 32);
      this.i += 3;
      return ch;
    }
    if (k === "0") {
      if (isDigit(this.peek(2))) throw new UnsupportedPattern();
      this.i += 2;
      return "\0";
    }
    if (isDigit(k)) throw new UnsupportedPattern(); // a legacy octal escape inside a class
    if (k === "x") {
      const hex = matchAt(HEX2, this.src, this.i + 2);
      if (!hex) return this.identityEscape();
      this.i += 4;
      return String.fromCharCode(parseInt(hex[0], 16));
    }
    if (k === "u") return this.unicodeEscape();
    return this.identityEscape();
  }

  unicodeEscape() {
    const after = this.i + 2;
    if (this.unicode && this.src[after] === "{") {
      const close = this.src.indexOf("}", after);
      if (close < 0) throw new UnsupportedPattern();
      this.i = close + 1;
      return String.fromCodePoint(parseInt(this.src.slice(after + 1, close), 16));
    }
    const hex = matchAt(HEX4, this.src, after);
    if (!hex) {
      if (this.unicode) throw new UnsupportedPattern();
      return this.identityEscape();
    }
    this.i += 6;
    const unit = parseInt(hex[0], 16);
    // In Unicode mode an escaped surrogate pair is one character, so a quantifier takes both.
    const low = this.unicode && unit >= 0xd800 && unit <= 0xdbff && matchAt(LOW_SURROGATE_ESCAPE, this.src, this.i);
    if (low) {
      this.i += 6;
      return String.fromCharCode(unit, parseInt(low[1], 16));
    }
    return String.fromCharCode(unit);
  }

  /** "\" and the character after it, which stands for itself. */
  identityEscape() {
    this.i += 1;
    if (this.i >= this.src.length) throw new UnsupportedPattern();
    return this.character();
  }

  characterClass() {
    const start = this.i;
    this.i++;
    const negated = this.peek() === "^";
    if (negated) this.i++;
    const members = [];
    while (this.peek() !== "]") {
      if (this.i >= this.src.length) throw new UnsupportedPattern();
      const first = this.classAtom();
      if (this.peek() === "-" && this.peek(1) !== "]" && this.peek(1) !== "") {
        this.i++;
        members.push({ first, last: this.classAtom() });
      } else members.push({ first, last: first });
    }
    this.i++;
    return { type: "class", negated, members, start, end: this.i };
  }

  /** One character of a class, or null for a set (\d, \w, \s, \p{…} and their negations). */
  classAtom() {
    if (this.peek() !== "\\") return this.character();
    const k = this.peek(1);
    if (SET_ESCAPES.has(k)) {
      this.i += 2;
      return null;
    }
    if ((k === "p" || k === "P") && this.unicode) {
      this.propertyEscape();
      return null;
    }
    if (k === "-") {
      this.i += 2;
      return "-";
    }
    return this.characterEscape(true);
  }
}

/**
 * The tree of a pattern's source read with its flags (see above): {alternatives, groups}, where
 * `groups` counts its capturing groups. Throws UnsupportedPattern for what it does not take on.
 */
export function parsePattern(source, flags = "") {
  return new Reader(source, flags).pattern();
}
