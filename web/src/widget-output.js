// Agent output as the terminal widget is given it, with the work that a few bytes of output can
// ask of the widget bounded by what the screen can show of it. DOM-free.
//
// The count of a control sequence that repeats its work once per count: the widget takes a count
// up to 2^31 - 1 and loops that many times, so "ESC [ 2147483647 S" (scroll up) held the page's
// thread past any wait and "ESC [ 2147483647 b" (repeat the last character) ended the widget's
// output for good. The widget reads a control sequence as the terminal's grammar has it: CSI (ESC
// "[" or the C1 control), parameter bytes (digits, ":" and ";", and a private marker "<", "=",
// ">" or "?" first), intermediate bytes, one final byte. C0 controls inside one are carried out
// where they stand and DEL is ignored; CAN, SUB, ESC, the C1 controls and any other character end
// it unfinished. The repeating functions read their first parameter alone, so that is the one
// bounded.
//
// The marks stacked on one character: the widget joins every character of no width (a combining
// accent, a joiner, a variation selector) to the character before it, and 40 KB of accents on one
// letter held the page's thread for 40 seconds while it drew that letter. Terminals keep a few
// marks on a character; past them the rest are dropped, here too. A control or any other
// character ends the stack, in the widget as here.

/** The largest number the widget keeps of a parameter. */
const PARAMETER_MAX = 2 ** 31 - 1;
/**
 * What one sequence of the widget's is kept of at most, held over to the next output when the
 * output ends inside it: 32 parameters of ten digits and a few more characters. A longer one,
 * which no program writes, has its first parameter bounded as the strictest function bounds it.
 */
const HELD_MAX = 512;

const ESC = 0x1b;
const CSI_C1 = 0x9b;
const LEFT_BRACKET = 0x5b;
const DIGIT_0 = 0x30;
const DIGIT_9 = 0x39;
const SEMICOLON = 0x3b;
const DEL = 0x7f;
const CAN = 0x18;
const SUB = 0x1a;

/** The functions that repeat their work once per count, without marker or intermediate, by final byte. */
const BOUNDS = {
  // Scrolling, inserting and deleting lines: past the screen's height they blank what they can.
  S: ({ rows }) => rows,
  T: ({ rows }) => rows,
  L: ({ rows }) => rows,
  M: ({ rows }) => rows,
  // Tab stops forward and back: past the screen's width the cursor stays at its edge.
  I: ({ cols }) => cols,
  Z: ({ cols }) => cols,
  // Repeating the last character: up to a screen of it, which is all that one write shows.
  b: ({ rows, cols }) => rows * cols,
};

const isDigit = (c) => c >= DIGIT_0 && c <= DIGIT_9;
// The C0 controls the widget carries out inside a sequence without ending it.
const isInnerControl = (c) => c < 0x20 && c !== CAN && c !== SUB && c !== ESC;
const isFinal = (c) => c >= 0x40 && c <= 0x7e;
const isParameter = (c) => c >= DIGIT_0 && c <= SEMICOLON;
const isMarker = (c) => c >= 0x3c && c <= 0x3f;
const isIntermediate = (c) => c >= 0x20 && c <= 0x2f;

/** A CSI, or an ESC that ends the text and may begin one. */
const INTRODUCER = /\x1b(?:\[|$)|\x9b/g;

/**
 * One control sequence read from `start`, its introducer: where it ends (null when the text
 * ends first and it may go on) and what the widget is given in its place (null: the sequence as
 * written). One the text ends inside is held back, as `held`, but for its inner controls, which
 * are given at once: they act where they stand whatever follows, as they would inside it.
 */
function readSequence(text, start, screen) {
  const introducer = text.charCodeAt(start) === CSI_C1 ? 1 : 2;
  const opening = text.slice(start, start + introducer);
  if (start + introducer > text.length) return { end: null, given: "", held: opening };
  let first = 0; // the first parameter's value, as the widget keeps it
  let firstDigits = false;
  let firstOpen = true; // no ":" or ";" after it yet
  let rest = ""; // the parameters after the first, as written
  let controls = "";
  const canonical = () => opening + (firstDigits ? first : "") + rest;
  for (let i = start + introducer; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (isInnerControl(c) || c === DEL) {
      controls += text[i];
    } else if (firstOpen && isDigit(c)) {
      first = Math.min(first * 10 + (c - DIGIT_0), PARAMETER_MAX);
      firstDigits = true;
    } else if (isParameter(c)) {
      firstOpen = false;
      rest += text[i];
    } else if (isFinal(c)) {
      const bound = BOUNDS[text[i]]?.(screen);
      if (bound !== undefined && firstDigits && first > bound) {
        return { end: i + 1, given: controls + opening + bound + rest + text[i] };
      }
      return { end: i + 1, given: controls ? controls + canonical() + text[i] : null };
    } else {
      // A marker, an intermediate or a character that ends the sequence: no repeating function
      // follows, so the widget is given the sequence up to here and reads on by itself.
      const end = isMarker(c) || isIntermediate(c) ? i + 1 : i;
      return { end, given: controls ? controls + canonical() + text.slice(i, end) : null };
    }
  }
  if (canonical().length <= HELD_MAX) return { end: null, given: controls, held: canonical() };
  // Only parameters after the first can make it this long, so the first is complete.
  const strictest = Math.min(...Object.values(BOUNDS).map((bound) => bound(screen)));
  return { end: text.length, given: controls + opening + (firstDigits ? Math.min(first, strictest) : "") + rest };
}

/** The marks kept on one character: more than any script or emoji sequence stacks. */
const MARKS_MAX = 16;
/**
 * The characters the widget gives no width and joins to the one before: marks that do not take
 * space, enclosing marks, format characters (joiners, direction marks, tags) and the vowel and
 * final consonant jamo of Hangul, but for the soft hyphen, which it gives a column.
 */
const JOINING = /^(?![\u00ad])[\p{Mn}\p{Me}\p{Cf}\u1160-\u11ff]$/u;
/**
 * The same for each code unit of the basic plane, looked up in the loop below (the regular
 * expression is slow there); made when output first holds a character from the combining marks
 * on, not while the page starts.
 */
let joiningUnits = null;
function joiningUnitTable() {
  if (joiningUnits === null) {
    joiningUnits = new Uint8Array(0x10000);
    for (let c = 0x80; c < 0x10000; c++) {
      if ((c < 0xd800 || c > 0xdfff) && JOINING.test(String.fromCharCode(c))) joiningUnits[c] = 1;
    }
  }
  return joiningUnits;
}
// No character below the combining diacritical marks joins (the soft hyphen, the one format
// character there, takes a column): text without one above them is given as it is.
const FIRST_JOINING = 0x300;
const FROM_FIRST_JOINING = /[^\x00-\u02ff]/g;

/**
 * The text with each stack of joining characters past `MARKS_MAX` cut, `stacked` of them being
 * on the character already (from the text before); and how many end the text.
 */
function boundMarks(text, stacked) {
  if (text === "") return { text, stacked };
  const parts = [];
  let from = 0;
  let dropped = false;
  let run = stacked;
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c < FIRST_JOINING) {
      // A stretch below the marks ends the stack: the next character that may join is searched
      // for, not stepped to.
      run = 0;
      FROM_FIRST_JOINING.lastIndex = i;
      const next = FROM_FIRST_JOINING.exec(text);
      if (next === null) break;
      i = next.index;
      continue;
    }
    let length = 1;
    let joining = joiningUnitTable()[c] === 1;
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      length = 2;
      joining = JOINING.test(text.slice(i, i + 2));
    }
    if (!joining) {
      run = 0;
    } else if (++run > MARKS_MAX) {
      if (i > from) parts.push(text.slice(from, i));
      from = i + length;
      dropped = true;
    }
    i += length;
  }
  if (!dropped) return { text, stacked: run };
  parts.push(text.slice(from));
  return { text: parts.join(""), stacked: run };
}

/**
 * The widget's output filter: `bounded` gives each piece of agent output as the widget is to be
 * given it, holding back the start of a control sequence that the piece ends inside.
 */
export class WidgetOutput {
  /** @param {() => {rows: number, cols: number}} screen the widget's size as output is given it */
  constructor(screen) {
    this.screen = screen;
    this.held = "";
    this.stacked = 0; // the joining characters that end the output given so far
  }

  bounded(piece) {
    const marked = boundMarks(this.boundCounts(piece), this.stacked);
    this.stacked = marked.stacked;
    return marked.text;
  }

  boundCounts(piece) {
    const text = this.held + piece;
    this.held = "";
    INTRODUCER.lastIndex = 0;
    let found = INTRODUCER.exec(text);
    if (found === null) return text;
    const screen = this.screen();
    const parts = [];
    let from = 0;
    while (found !== null) {
      const sequence = readSequence(text, found.index, screen);
      const end = sequence.end ?? text.length;
      if (sequence.given !== null) {
        parts.push(text.slice(from, found.index), sequence.given);
        from = end;
      }
      if (sequence.end === null) {
        this.held = sequence.held;
        break;
      }
      INTRODUCER.lastIndex = end;
      found = INTRODUCER.exec(text);
    }
    if (parts.length === 0) return text;
    parts.push(text.slice(from));
    return parts.join("");
  }
}
