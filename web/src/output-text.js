// Agent output as the review reads it: the text the terminal widget shows, and what the output
// carries that the widget does not show. DOM-free: the engine's workers and the page's thread
// read output alike.
//
// The widget reads the terminal's control functions by their grammar: a control sequence (CSI,
// parameter bytes, intermediate bytes, one final byte), a control string (OSC, ended by BEL or
// ST; DCS, SOS, PM and APC, ended by ST; any of them also by ESC, CAN or SUB) and an escape
// sequence (ESC, intermediate bytes, one final byte); it prints none of them, nor the C0 and C1
// controls it only acts on. Whatever part of one the review left in the text would stand between
// the characters either side, which the screen shows side by side: a token coloured in its middle
// with colon parameters ("\x1b[38:2:0:0:0m"), wrapped in a hyperlink, or carrying a NUL, a BEL or
// a bracketed-paste mark would pass unseen while the screen shows it whole.

// The kinds below are told apart by their groups, numbered (named groups would cost an object for
// every control function of the output): 1 and 2 an in-line move's parameters and final, 3 a
// save, 4 a restore, 5 a move that leaves the line, 6 an OSC's text, 7 another string's text.

/**
 * Control sequences that move the cursor along its line: forward, back, to a column, and
 * forward by columns (CUF, CUB, CHA, HPR, HPA), with their parameters.
 */
const IN_LINE_MOVE = String.raw`(?:\x1b\[|\x9b)([0-9;]*)([CDGa\x60])`;
/** Saving and restoring the cursor's place, as the escapes and as control sequences do it. */
const SAVE = String.raw`(\x1b7|(?:\x1b\[|\x9b)s)`;
const RESTORE = String.raw`(\x1b8|(?:\x1b\[|\x9b)u)`;
/**
 * Cursor moves that leave the line: up, down, to a row or a place, by tab stops, inserting,
 * deleting or scrolling lines, setting the scrolling region; the escapes index, next line,
 * reverse index and reset, and the C1 index and next line.
 */
const LINE_LEAVING_MOVE = String.raw`((?:\x1b\[|\x9b)[0-9;]*[ABEFHILMSTZdefr]|\x1b[DEMc]|[\x84\x85])`;
/** An operating system command and its text: up to BEL or ST, or up to what ends any string. */
const OSC_STRING = String.raw`(?:\x1b\]|\x9d)([^\x07\x18\x1a\x1b\x9c]*)(?:\x07|\x1b\\|\x9c)?`;
/** A device control, start-of-string, privacy or application program command, and its text. */
const OTHER_STRING = String.raw`(?:\x1b[PX^_]|[\x90\x98\x9e\x9f])([^\x18\x1a\x1b\x9c]*)(?:\x1b\\|\x9c)?`;
const CONTROL_SEQUENCE = String.raw`(?:\x1b\[|\x9b)[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]`;
const ESCAPE_SEQUENCE = String.raw`\x1b[\x20-\x2f]*[\x30-\x7e]`;
/**
 * Controls the widget does not print and that move nothing: the C0 set but for backspace, tab,
 * line feed, vertical tab, form feed and carriage return (the review reads those as a terminal
 * does), DEL, and the C1 set; an escape that begins no sequence too.
 */
const UNPRINTED_CONTROL = String.raw`[\x00-\x07\x0e-\x1f\x7f-\x9f]`;

/** Every control function, moves and strings first. */
const CONTROL = new RegExp(
  [
    IN_LINE_MOVE,
    SAVE,
    RESTORE,
    LINE_LEAVING_MOVE,
    OSC_STRING,
    OTHER_STRING,
    CONTROL_SEQUENCE,
    ESCAPE_SEQUENCE,
    UNPRINTED_CONTROL,
  ].join("|"),
  "g",
);
const CONTROL_AT = new RegExp(CONTROL.source, "y");

/** The length of the control function that starts at `at`, or 0 when none does. */
export function controlLengthAt(text, at) {
  CONTROL_AT.lastIndex = at;
  const m = CONTROL_AT.exec(text);
  return m === null ? 0 : m[0].length;
}

/** A carriage return that does not end the line (the next character overwrites its start). */
const BARE_RETURN = /\r(?!\r*(?:\n|$))/g;
/**
 * Whether output may move the cursor back or forth within a line: a backspace, a bare return, an
 * in-line move, or a restored place.
 */
const MOVES_IN_LINE = new RegExp(
  String.raw`\x08|\r(?!\r*(?:\n|$))|(?:\x1b\[|\x9b)[0-9;]*[CDGa\x60]|\x1b8|(?:\x1b\[|\x9b)u`,
);
const NON_BLANK = /\S/;

/**
 * Output as the review scans it. First the text with every control function removed, cursor
 * moves and carriage returns in a line becoming line breaks: the text either side of one is not
 * side by side on the screen (a full-screen interface redraws its lines this way), and what it
 * overwrites is still output. Then, for output that moves the cursor within a line (a backspace,
 * a bare return, a move forward or back), each such line as the screen shows it: a token overstruck
 * in its middle, or written in two parts with the cursor moved back and forth between them, reads
 * whole there. Last, the text of each control string on a line of its own: a hyperlink's target
 * or a window title is output the screen does not show. Output with none of these is the text
 * alone.
 */
export function scannedOutput(raw) {
  const carried = [];
  const text = raw
    .replace(CONTROL, (_, _count, inLine, _save, restore, leave, osc, string) => {
      const carries = osc ?? string;
      if (carries !== undefined) {
        if (NON_BLANK.test(carries)) carried.push(carries);
        return "";
      }
      return inLine !== undefined || restore !== undefined || leave !== undefined ? "\n" : "";
    })
    .replace(BARE_RETURN, "\n");
  const shown = MOVES_IN_LINE.test(raw) ? overwrittenLines(raw) : [];
  return shown.length + carried.length === 0 ? text : [text, ...shown, ...carried].join("\n");
}

const TAB_STOP = 8;
/** The most columns one move goes: no screen is wider, and a move's blanks cost the review nothing more. */
const MOVE_COLUMNS_MAX = 1000;

/**
 * One line of the screen as output writes it: text at the cursor's column, which the cursor's
 * moves within the line set. Columns never written read as one blank, however many a move
 * skipped, so a line costs no more than the output that wrote it.
 */
class ScreenLine {
  constructor() {
    this.text = "";
    this.column = 0;
    this.moved = false;
    // Which line this is, and the place saved last: restoring a place on this line moves along it.
    this.number = 0;
    this.saved = null;
  }

  save() {
    this.saved = { number: this.number, column: this.column };
  }

  restore(lines) {
    if (this.saved?.number === this.number) this.moveTo(this.saved.column);
    else this.end(lines);
  }

  /** Writes a run of printed characters at the cursor, over what stands there. */
  write(run) {
    if (this.column > this.text.length) {
      this.text += " ";
      this.column = this.text.length;
    }
    const end = this.column + run.length;
    this.text =
      this.column === this.text.length ? this.text + run : this.text.slice(0, this.column) + run + this.text.slice(end);
    this.column = end;
  }

  moveTo(column) {
    this.column = Math.max(0, column);
    this.moved = true;
  }

  /** A CUF, CUB, CHA, HPR or HPA move with its parameters; a missing or zero count is one. */
  move(final, params) {
    const count = Math.min(Number.parseInt(params, 10) || 1, MOVE_COLUMNS_MAX);
    if (final === "D") this.moveTo(this.column - count);
    else if (final === "C" || final === "a") this.moveTo(this.column + count);
    else this.moveTo(count - 1);
  }

  /** The line as shown, when the cursor moved within it (else its text is the scanned text's). */
  end(lines) {
    if (this.moved) lines.push(this.text);
    this.number++;
    this.text = "";
    this.column = 0;
    this.moved = false;
  }
}

/** Whether the carriage return at `at` is bare: another character of the line follows it. */
function bareReturnAt(raw, at) {
  let next = at + 1;
  while (raw[next] === "\r") next++;
  return next < raw.length && raw[next] !== "\n";
}

const LINE_FEED = 0x0a;
const BACKSPACE = 0x08;
const CARRIAGE_RETURN = 0x0d;
const TAB = 0x09;

// Writes the printed characters of raw[from, to) to the screen line, run by run, acting on the
// line feeds, backspaces, returns and tabs between them.
function print(line, raw, from, to, lines) {
  let run = from;
  for (let i = from; i < to; i++) {
    const c = raw.charCodeAt(i);
    if (c !== LINE_FEED && c !== BACKSPACE && c !== CARRIAGE_RETURN && c !== TAB) continue;
    if (i > run) line.write(raw.slice(run, i));
    run = i + 1;
    if (c === LINE_FEED) line.end(lines);
    else if (c === BACKSPACE) line.moveTo(line.column - 1);
    else if (c === CARRIAGE_RETURN) {
      if (bareReturnAt(raw, i)) line.moveTo(0);
    } else line.column = (Math.floor(line.column / TAB_STOP) + 1) * TAB_STOP;
  }
  if (to > run) line.write(raw.slice(run, to));
}

/** The lines of output, as the screen shows them, in which the cursor moved back or forth. */
function overwrittenLines(raw) {
  const lines = [];
  const line = new ScreenLine();
  let from = 0;
  CONTROL.lastIndex = 0;
  for (let m; (m = CONTROL.exec(raw)) !== null;) {
    print(line, raw, from, m.index, lines);
    from = CONTROL.lastIndex;
    if (m[2] !== undefined) line.move(m[2], m[1]);
    else if (m[3] !== undefined) line.save();
    else if (m[4] !== undefined) line.restore(lines);
    else if (m[5] !== undefined) line.end(lines);
  }
  print(line, raw, from, raw.length, lines);
  line.end(lines);
  return lines;
}
