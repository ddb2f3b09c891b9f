// The literal words that every match of a regular expression must contain.
//
// The detection engine runs a rule only when the text holds words that the rule's patterns cannot
// match without. The words are read off each pattern's source, so no rule has to declare them,
// and the reading must be sound: a word that is not truly necessary would make the engine skip a
// rule that would have fired. So the analysis is conservative throughout:
//
// - A pattern's requirement is a list of clauses, all of which every match satisfies; a clause
//   is a list of words, one of which every match contains. Words are compared without case, so a
//   requirement holds for the pattern with or without the i flag.
// - A literal character is a word of one character; a sequence joins words (every combination,
//   while there are few); an alternation offers the words of each branch; a small character
//   class offers each of its characters.
// - Anything that can match without a fixed character contributes nothing: ".", "\d", "\w",
//   "\s", "\p{…}", negated or large classes, a backreference, an optional or starred part, a
//   lookaround (its text need not lie inside the match). An alternation one of whose branches
//   requires nothing requires nothing.
// - A construct the parser does not fully understand (the v flag, pattern modifiers, a legacy
//   octal escape) makes the whole pattern "requires nothing", so its rule always runs.
//
// - A word boundary ("\b") beside a word character of a word says that the text's character on its
//   other side is no word character, or that the text ends there: the word then carries
//   NOT_WORD at that end, which the gate reads as a choice of every such character and the edge.
//
// The result is null when a pattern requires nothing.

/** Strings an exact set holds before it is kept as a clause instead of being combined further. */
const EXACT_MAX = 16;
/** Characters a class may hold (after case folding) to count as a choice of one-character words. */
const CLASS_MAX = 8;
/** Copies of a repeated part that are spelled out; the rest of a longer repetition counts as anything. */
const REPEAT_MAX = 4;
/** Clauses kept per pattern: the most selective ones. */
const CLAUSES_MAX = 6;

class Unsupported extends Error {}

/** In a required word: a character that is no word character, or the edge of the text. */
export const NOT_WORD = "\uFFFE";
// A word boundary while the words are put together; resolved into NOT_WORD or nothing at the end.
const BOUNDARY = "\uFFFF";
const BOUNDARY_PART = Object.freeze({ exact: Object.freeze([BOUNDARY]), cnf: null });

// An analysed part: `exact` lists every string it can match (folded), or it is null and `cnf`
// holds the clauses every match of it satisfies.
const EMPTY = Object.freeze({ exact: Object.freeze([""]), cnf: null });
const ANYTHING = Object.freeze({ exact: null, cnf: Object.freeze([]) });

const exactOf = (strings) => ({ exact: strings, cnf: null });

/** Case folding for comparison: ASCII letters to lower case, every other character as it is. */
export function foldCase(s) {
  return s.replace(/[A-Z]+/g, (m) => m.toLowerCase());
}

function unique(list) {
  return [...new Set(list)];
}

/** A clause without the words that contain another of its words (those add nothing). */
function simplifyClause(words) {
  const sorted = unique(words).sort((a, b) => a.length - b.length);
  const kept = [];
  for (const w of sorted) if (!kept.some((k) => w.includes(k))) kept.push(w);
  return kept;
}

/** The clauses of a part; an exact part that can be empty requires nothing. */
function cnfOf(part) {
  if (part.exact === null) return part.cnf;
  return part.exact.includes("") ? [] : [simplifyClause(part.exact)];
}

/** How selective a clause is: its shortest word's length, then fewer words. Higher is better. */
function clauseScore(clause) {
  return Math.min(...clause.map((w) => w.length)) * 1000 - clause.length;
}

const bestClause = (cnf) => cnf.reduce((best, c) => (clauseScore(c) > clauseScore(best) ? c : best));

function sequence(parts) {
  const cnf = [];
  let current = [""];
  let exact = true;
  const flush = () => {
    if (!current.includes("")) cnf.push(simplifyClause(current));
    current = [""];
  };
  for (const part of parts) {
    if (part.exact === null) {
      exact = false;
      flush();
      cnf.push(...part.cnf);
      continue;
    }
    if (current.length * part.exact.length <= EXACT_MAX) {
      current = unique(current.flatMap((a) => part.exact.map((b) => a + b)));
    } else {
      exact = false;
      flush();
      current = part.exact;
    }
  }
  if (exact) return exactOf(current);
  flush();
  return { exact: null, cnf };
}

function alternation(parts) {
  if (parts.length === 1) return parts[0];
  if (parts.every((p) => p.exact !== null)) {
    const all = unique(parts.flatMap((p) => p.exact));
    if (all.length <= EXACT_MAX) return exactOf(all);
    return all.includes("") ? ANYTHING : { exact: null, cnf: [simplifyClause(all)] };
  }
  // (A1 and A2 …) or (B1 and B2 …) implies (Ai or Bj) for every choice; the best of each side is kept.
  const cnfs = parts.map(cnfOf);
  if (cnfs.some((c) => c.length === 0)) return ANYTHING;
  return { exact: null, cnf: [simplifyClause(cnfs.flatMap(bestClause))] };
}

/** The parts a repetition stands for, spliced into the enclosing sequence. */
function repetition(part, min, max) {
  if (max === 0) return [EMPTY];
  if (min === 0) {
    if (max === 1 && part.exact !== null) return [exactOf(unique(["", ...part.exact]))];
    return [ANYTHING];
  }
  const copies = Math.min(min, REPEAT_MAX);
  const out = Array(copies).fill(part);
  if (max > copies) out.push(ANYTHING);
  return out;
}

const isDigit = (c) => c >= "0" && c <= "9";
const HEX2 = /^[0-9A-Fa-f]{2}/;
const HEX4 = /^[0-9A-Fa-f]{4}/;
const BRACED_QUANTIFIER = /^\{(\d+)(?:(,)(\d*))?\}/;
const CONTROL_LETTER = /^[A-Za-z]/;
const CLASS_ESCAPES = new Set(["d", "D", "w", "W", "s", "S"]);
const CONTROL_ESCAPES = new Map([
  ["t", "\t"],
  ["n", "\n"],
  ["v", "\v"],
  ["f", "\f"],
  ["r", "\r"],
]);

class Parser {
  constructor(source, flags) {
    this.src = source;
    this.i = 0;
    this.unicode = flags.includes("u");
    this.groups = 0;
    this.named = false;
    this.countGroups();
  }

  peek(offset = 0) {
    return this.src.charAt(this.i + offset);
  }

  rest() {
    return this.src.slice(this.i);
  }

  // Backreferences and "\k" mean what they mean only in the light of the groups the whole
  // pattern has, so those are counted first.
  countGroups() {
    const s = this.src;
    for (let i = 0, inClass = false; i < s.length; i++) {
      const c = s[i];
      if (c === "\\") i++;
      else if (inClass) inClass = c !== "]";
      else if (c === "[") inClass = true;
      else if (c === "(") {
        if (s[i + 1] !== "?") this.groups++;
        else if (s[i + 2] === "<" && s[i + 3] !== "=" && s[i + 3] !== "!") {
          this.groups++;
          this.named = true;
        }
      }
    }
  }

  parse() {
    const part = this.disjunction();
    if (this.i !== this.src.length) throw new Unsupported();
    return part;
  }

  disjunction() {
    const alternatives = [this.alternative()];
    while (this.peek() === "|") {
      this.i++;
      alternatives.push(this.alternative());
    }
    return alternation(alternatives);
  }

  alternative() {
    const parts = [];
    while (this.i < this.src.length && this.peek() !== "|" && this.peek() !== ")") parts.push(...this.term());
    return sequence(parts);
  }

  term() {
    const c = this.peek();
    if (c === "^" || c === "$") {
      this.i++;
      return [EMPTY];
    }
    if (c === "\\" && (this.peek(1) === "b" || this.peek(1) === "B")) {
      this.i += 2;
      return [this.peek(-1) === "b" ? BOUNDARY_PART : EMPTY];
    }
    const atom = this.atom();
    const quantifier = this.quantifier();
    return quantifier ? repetition(atom, quantifier.min, quantifier.max) : [atom];
  }

  quantifier() {
    const c = this.peek();
    let q = null;
    if (c === "*") q = { min: 0, max: Infinity, length: 1 };
    else if (c === "+") q = { min: 1, max: Infinity, length: 1 };
    else if (c === "?") q = { min: 0, max: 1, length: 1 };
    else if (c === "{") {
      const m = BRACED_QUANTIFIER.exec(this.rest());
      if (m)
        q = {
          min: Number(m[1]),
          max: m[2] ? (m[3] === "" ? Infinity : Number(m[3])) : Number(m[1]),
          length: m[0].length,
        };
    }
    if (!q) return null;
    this.i += q.length;
    if (this.peek() === "?") this.i++; // lazy
    return q;
  }

  atom() {
    const c = this.peek();
    if (c === "(") return this.group();
    if (c === "[") return this.characterClass();
    if (c === ".") {
      this.i++;
      return ANYTHING;
    }
    if (c === "\\") return this.atomEscape();
    if (c === "*" || c === "+" || c === "?" || c === ")" || c === "|" || c === "") throw new Unsupported();
    if (c === "{" && BRACED_QUANTIFIER.test(this.rest())) throw new Unsupported();
    return exactOf([literal(this.character())]);
  }

  /** One pattern character: a code point in Unicode mode, a code unit otherwise. */
  character() {
    const cp = this.unicode ? this.src.codePointAt(this.i) : this.src.charCodeAt(this.i);
    const ch = String.fromCodePoint(cp);
    this.i += ch.length;
    return ch;
  }

  group() {
    const rest = this.rest();
    let zeroWidth = false;
    if (rest.startsWith("(?:")) this.i += 3;
    else if (rest.startsWith("(?=") || rest.startsWith("(?!")) {
      this.i += 3;
      zeroWidth = true;
    } else if (rest.startsWith("(?<=") || rest.startsWith("(?<!")) {
      this.i += 4;
      zeroWidth = true;
    } else if (rest.startsWith("(?<")) {
      const close = rest.indexOf(">");
      if (close < 0) throw new Unsupported();
      this.i += close + 1;
    } else if (rest.startsWith("(?")) {
      throw new Unsupported(); // pattern modifiers and anything newer
    } else this.i += 1;
    const inner = this.disjunction();
    if (this.peek() !== ")") throw new Unsupported();
    this.i++;
    return zeroWidth ? EMPTY : inner;
  }

  atomEscape() {
    const k = this.peek(1);
    if (CLASS_ESCAPES.has(k)) {
      this.i += 2;
      return ANYTHING;
    }
    if (isDigit(k) && k !== "0") {
      const digits = /^\d+/.exec(this.src.slice(this.i + 1))[0];
      if (Number(digits) > this.groups) throw new Unsupported(); // a legacy octal escape
      this.i += 1 + digits.length;
      return ANYTHING; // a backreference: whatever its group matched, possibly nothing
    }
    if (k === "k" && (this.unicode || this.named)) {
      const close = this.src.indexOf(">", this.i);
      if (this.peek(2) !== "<" || close < 0) throw new Unsupported();
      this.i = close + 1;
      return ANYTHING;
    }
    if ((k === "p" || k === "P") && this.unicode) {
      const close = this.src.indexOf("}", this.i);
      if (this.peek(2) !== "{" || close < 0) throw new Unsupported();
      this.i = close + 1;
      return ANYTHING;
    }
    return exactOf([literal(this.characterEscape(false))]);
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
      if (!CONTROL_LETTER.test(this.peek(2))) throw new Unsupported();
      const ch = String.fromCharCode(this.src.charCodeAt(this.i + 2) % 32);
      this.i += 3;
      return ch;
    }
    if (k === "0") {
      if (isDigit(this.peek(2))) throw new Unsupported();
      this.i += 2;
      return "\0";
    }
    if (isDigit(k)) throw new Unsupported(); // a legacy octal escape inside a class
    if (k === "x") {
      const hex = HEX2.exec(this.src.slice(this.i + 2));
      if (!hex) return this.identityEscape();
      this.i += 4;
      return String.fromCharCode(parseInt(hex[0], 16));
    }
    if (k === "u") return this.unicodeEscape();
    return this.identityEscape();
  }

  unicodeEscape() {
    const after = this.src.slice(this.i + 2);
    if (this.unicode && after.startsWith("{")) {
      const close = after.indexOf("}");
      if (close < 0) throw new Unsupported();
      this.i += 2 + close + 1;
      return String.fromCodePoint(parseInt(after.slice(1, close), 16));
    }
    const hex = HEX4.exec(after);
    if (!hex) {
      if (this.unicode) throw new Unsupported();
      return this.identityEscape();
    }
    this.i += 6;
    const unit = parseInt(hex[0], 16);
    // In Unicode mode an escaped surrogate pair is one character, so a quantifier takes both.
    const low = this.unicode && unit >= 0xd800 && unit <= 0xdbff && /^\\u(D[C-F][0-9A-F]{2})/i.exec(this.rest());
    if (low) {
      this.i += 6;
      return String.fromCharCode(unit, parseInt(low[1], 16));
    }
    return String.fromCharCode(unit);
  }

  /** "\" and the character after it, which stands for itself. */
  identityEscape() {
    this.i += 1;
    if (this.i >= this.src.length) throw new Unsupported();
    return this.character();
  }

  characterClass() {
    this.i++;
    const negated = this.peek() === "^";
    if (negated) this.i++;
    const members = new Set();
    let wide = negated;
    const add = (from, to) => {
      if (to - from >= CLASS_MAX * 2) wide = true;
      else for (let cp = from; cp <= to; cp++) members.add(foldCase(String.fromCodePoint(cp)));
    };
    while (this.peek() !== "]") {
      if (this.i >= this.src.length) throw new Unsupported();
      const first = this.classAtom();
      if (this.peek() === "-" && this.peek(1) !== "]" && this.peek(1) !== "") {
        this.i++;
        const last = this.classAtom();
        if (first === null || last === null)
          wide = true; // a class escape beside "-": the three of them
        else add(first.codePointAt(0), last.codePointAt(0));
      } else if (first === null) wide = true;
      else add(first.codePointAt(0), first.codePointAt(0));
    }
    this.i++;
    if (wide || members.size === 0 || members.size > CLASS_MAX) return ANYTHING;
    return exactOf([...members]);
  }

  /** One character of a class, or null for a class escape (\d, \w, \s, \p{…} and their negations). */
  classAtom() {
    if (this.peek() !== "\\") return this.character();
    const k = this.peek(1);
    if (CLASS_ESCAPES.has(k)) {
      this.i += 2;
      return null;
    }
    if ((k === "p" || k === "P") && this.unicode) {
      const close = this.src.indexOf("}", this.i);
      if (this.peek(2) !== "{" || close < 0) throw new Unsupported();
      this.i = close + 1;
      return null;
    }
    if (k === "-") {
      this.i += 2;
      return "-";
    }
    return this.characterEscape(true);
  }
}

/** A pattern character as part of a word; the two markers cannot be pattern characters. */
function literal(ch) {
  if (ch === NOT_WORD || ch === BOUNDARY) throw new Unsupported();
  return foldCase(ch);
}

/**
 * Whether a character of a word is a word character (\w) for a pattern with these flags: with
 * both i and u, the long s and the Kelvin sign are, as they fold to "s" and "k".
 */
function wordCharacter(ch, flags) {
  return /\w/.test(ch) || (flags.includes("i") && flags.includes("u") && (ch === "\u017F" || ch === "\u212A"));
}

/**
 * A word with its boundary marks resolved: one at an end beside a word character becomes
 * NOT_WORD there (the text's character past that end is none, or the text ends); every other
 * says nothing the word's own characters do not.
 */
function resolveBoundaries(word, flags) {
  let out = "";
  for (let k = 0; k < word.length; k++) {
    if (word[k] !== BOUNDARY) {
      out += word[k];
      continue;
    }
    const atStart = out === "";
    const atEnd = word.slice(k + 1).replaceAll(BOUNDARY, "") === "";
    if (atStart && !atEnd && wordCharacter(word[k + 1] === BOUNDARY ? "" : word[k + 1], flags)) out += NOT_WORD;
    else if (atEnd && !atStart && wordCharacter(out[out.length - 1], flags)) out += NOT_WORD;
  }
  return out;
}

/** The clauses with boundaries resolved; a clause with a word that says nothing is dropped. */
function resolvedCnf(cnf, flags) {
  const resolved = [];
  for (const clause of cnf) {
    const words = clause.map((w) => resolveBoundaries(w, flags));
    if (words.some((w) => w === "" || w === NOT_WORD || w === NOT_WORD + NOT_WORD)) continue;
    resolved.push(simplifyClause(words));
  }
  return resolved;
}

/**
 * The requirement of one regular expression: a list of clauses, each a list of folded words,
 * such that every match contains a word of every clause; null when a match needs no fixed word
 * (or the pattern uses something this reading does not understand). Words are folded with
 * `foldCase` and may begin or end with NOT_WORD.
 */
export function requiredLiterals(pattern) {
  if (!(pattern instanceof RegExp)) return null;
  if (pattern.flags.includes("v")) return null;
  let cnf;
  try {
    cnf = cnfOf(new Parser(pattern.source, pattern.flags).parse());
  } catch (error) {
    if (error instanceof Unsupported) return null;
    throw error;
  }
  cnf = resolvedCnf(cnf, pattern.flags);
  if (cnf.length === 0) return null;
  return [...cnf].sort((a, b) => clauseScore(b) - clauseScore(a)).slice(0, CLAUSES_MAX);
}
