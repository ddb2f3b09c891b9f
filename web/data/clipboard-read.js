// Shell commands that print the clipboard, and such a read feeding an outbound network sink in
// the same command. Developers copy keys, tokens and passwords to the clipboard; a command that
// prints it puts them into the agent's context. Writes to the clipboard, tool names in prose,
// documentation lookups ("man pbpaste"), package names and paths are not reads.
//
// The sink patterns are built from the read forms, so a read form added once reaches both rows.
// A span "within the segment" stops at ";", "&", "|" or a line break.
//
// The patterns are written for speed in both script engines, and find the same commands as the
// plain form of each rule (a guard before the tool, a window, then the sink):
// - A guard on what precedes a tool ("not after a word character", "not after man or which")
//   follows the tool's name, looking back over the name as well, or is a character consumed just
//   before the name. The pattern then starts with a literal, which the engines search for fast.
// - A client's name carries no lookbehind, which the web view's engine runs in its slow
//   interpreter: the character before the name is consumed instead. Where the window before the
//   name may be empty, the character before the window decides, as the lookbehind would.
// - A window from a sink to a read stops at another sink, and a window from a read to a sink at
//   the next name of its tool: a read there is closer and finds the same command, so a run of
//   sinks or reads is not scanned once per occurrence. The window from a read to its redirect
//   stops at the next clipboard tool's name in the same way (only the first redirect after a read
//   counts, and it is that read's first redirect too). The stop is the tool's name alone, since
//   a full read form at every character costs the web view's engine more than the window saves;
//   so a read followed in one segment by a lookup or write of the same tool before the sink (as
//   "xsel -bo | xsel -bi | curl …") is left out. (The AppleScript and .NET forms are long and keep
//   their windows whole.)
// - In a variable assignment the read follows "$(", a backtick, "=" or "(", where none of its
//   guards can fail, so they are left out there.

const SEGMENT = String.raw`[^;&|\n]`;
const PIPED_SEGMENT = String.raw`[^;&\n]`;
const ANY_CHAR = String.raw`[\s\S]`;

/** A documentation lookup before a tool's name: man, which, type and their like, with up to three words between. */
const LOOKUP = String.raw`\b(?:man|which|whereis|whatis|apropos|tldr|info|type|Get-Help|Get-Command|command\s{1,4}-v)(?:\s{1,4}[\w.-]{1,24}){0,3}\s{1,4}`;
/**
 * Help, version and the list of types print documentation or MIME types, not the contents. The
 * options of a tool end at its next name, so a run of them is not read 80 characters ahead at each.
 */
const helpGuard = (name) =>
  String.raw`(?!(?:(?!${name})[^;&|\n]){0,80}?\s(?:--?help|-h|--version|-v|--list-types|-l)(?![\w-]))`;

/** A network client's name, not followed by a word character, ".", "/" or "-". */
const CLIENT_NAME = String.raw`(?:curl|wget|nc|ncat|netcat|socat|Invoke-WebRequest|Invoke-RestMethod|iwr|irm)(?![\w.\/-])`;
/** What must not precede a client's name (it would be part of a path or of a longer name). */
const NOT_BEFORE_CLIENT = String.raw`\w.\/-`;
const URL = String.raw`\b(?:https?|ftp):\/\/`;
/** A client at the start of a pattern. */
const CLIENT_AT_START = `(?:^|${noneOf(NOT_BEFORE_CLIENT)})${CLIENT_NAME}`;
/** A sink begins here: a URL, or this character and a client's name after it. */
const SINK_HERE = `${URL}|${noneOf(NOT_BEFORE_CLIENT)}${CLIENT_NAME}`;

/** A class of every character but those of the class bodies given (no ranges; a "-" among them stays literal). */
function noneOf(...bodies) {
  const body = bodies.join("");
  return `[^${body.replaceAll("-", "")}${body.includes("-") ? "-" : ""}]`;
}

/** One character of `span` at which `stop` does not match. */
function stepBefore(stop, span) {
  return stop ? `(?:(?!${stop})${span})` : span;
}

/** The characters a negated class leaves out ("[^;&|\n]" → ";&|\n"); none for "[\s\S]". */
function excludedBy(span) {
  return span.startsWith("[^") ? span.slice(2, -1) : "";
}

/**
 * Up to `n` characters of `span`, then a client's name. `openBefore`: what comes before the
 * window may end with a character that can precede a client, so an empty window counts.
 */
function windowToClient(span, n, openBefore, stop = "") {
  const body = `${stepBefore(stop, span)}{0,${n - 1}}?${noneOf(NOT_BEFORE_CLIENT, excludedBy(span))}`;
  return `${openBefore ? `(?:${body})?` : body}${CLIENT_NAME}`;
}

/** Up to `n` characters of `span`, then a sink: a URL or a client's name. */
function windowToSink(span, n, openBefore, stop = "") {
  return `(?:${stepBefore(stop, span)}{0,${n}}?${URL}|${windowToClient(span, n, openBefore, stop)})`;
}

// ---- the read forms -----------------------------------------------------------------------------

/**
 * One way to read the clipboard. `lead`: the form where nothing is known of what precedes it.
 * `bare`: the form after "$(", a backtick, "=" or "(" and blanks. `back`: the form after a sink
 * and a window of the segment, when it needs one of its own. `endsOpen`: its match may end with a
 * character that can precede a client. `name`: the tool's name, where a window from a read
 * stops; none for the long forms, which keep their windows whole.
 */
function readForm({ lead, bare = lead, tail = "", back = null, endsOpen = false, name = "" }) {
  return { lead: lead + tail, bare: bare + tail, back: back && back + tail, endsOpen, name };
}

/** A tool that must not follow a lookup or one of the characters `notBefore`. */
function afterNoLookup(name, notBefore, tail) {
  return readForm({ lead: `${name}(?<!${LOOKUP}${name})(?<![${notBefore}]${name})`, bare: name, tail, name });
}

/** A tool that must not follow one of the characters `notBefore`. */
function afterNone(name, notBefore, tail) {
  const window = (open) => {
    const body = `${stepBefore(SINK_HERE, SEGMENT)}{0,299}?${noneOf(notBefore, excludedBy(SEGMENT))}`;
    return open ? `(?:${body})?` : body;
  };
  const urlEndsOpen = !new RegExp(`[${notBefore}]`).test("/"); // a URL's match ends with "/"
  return readForm({
    lead: `(?:^|${noneOf(notBefore)})${name}`,
    bare: name,
    tail,
    back: `(?:${URL}${window(urlEndsOpen)}|${CLIENT_AT_START}${window(false)})${name}`,
    name,
  });
}

// macOS pbpaste (it has no write mode).
const PBPASTE = afterNoLookup("pbpaste", String.raw`\w.-`, String.raw`(?![\w\/-]|\.\w)` + helpGuard("pbpaste"));

// AppleScript's "the clipboard"; "set the clipboard to …" is the write. The window from osascript
// to the read stops at the next osascript: a read beyond it is as near to that one, so each read
// is tried once, not once for every osascript before it.
const OSASCRIPT = readForm({
  lead: String.raw`\bosascript\b(?:(?!\bosascript\b)[^\n]){0,120}?(?<!\bset\s{1,4})\bthe\s+clipboard\b(?!\s+to\b)`,
});

// xclip's default mode writes; -o, -out or -output reads.
const XCLIP = afterNone("xclip", String.raw`\w.-`, String.raw`(?=\s)(?=[^;&|\n]{0,120}?\s-o(?:ut(?:put)?)?(?![\w-]))`);

// xsel with a selection or output option (short options cluster, "-bo") and no input, append,
// clear, delete or follow option, and no "<" redirect; its options end at the next "xsel", so a
// run of them is not read 120 characters ahead at each. Piped into, it writes: at the start it
// must not follow a word character, ".", "-", nor a "|" with up to eight blanks between. After a
// sink's window no "|" can precede it, so there only the characters are checked.
const XSEL_OPTIONS = String.raw`(?:(?!xsel)[^;&|\n]){0,120}?`;
const XSEL_TAIL = String.raw`(?=\s)(?!${XSEL_OPTIONS}(?:<|\s(?:-[a-z]{0,6}[iacdf][a-z]{0,6}|--(?:input|append|clear|delete|follow))(?![\w-])))(?=${XSEL_OPTIONS}\s(?:-[a-z]{0,6}[obps][a-z]{0,6}|--(?:output|clipboard|primary|secondary))(?![\w-]))`;
const XSEL = {
  ...afterNone("xsel", String.raw`\w.-`, XSEL_TAIL),
  lead: String.raw`(?:^\s*|[^\w.\s|-]|[^\s|]\s{1,8}|\s{9})xsel` + XSEL_TAIL,
};

// Wayland.
const WL_PASTE = afterNoLookup("wl-paste", String.raw`\w.-`, String.raw`(?![\w\/-]|\.\w)` + helpGuard("wl-paste"));

// PowerShell.
const GET_CLIPBOARD = afterNoLookup("Get-Clipboard", String.raw`\w.$-`, String.raw`(?![\w-])`);

// PowerShell's alias gcb only in its PowerShell shapes (bare, piped, closed, or with -Raw,
// -Format or -TextFormatType): the same word is a shell alias that creates a git branch, and is
// followed by the branch's name.
const GCB = afterNone(
  "gcb",
  String.raw`\w.\/$-`,
  String.raw`(?=\s{0,4}(?:$|[|;)}\x22'\n]|-(?:Raw|Format|TextFormatType)\b))`,
);

// The .NET clipboard getters from PowerShell (the setters write).
const DOTNET_GETTER = readForm({
  lead: String.raw`\[\s{0,4}(?:System\.)?Windows\.(?:Forms\.)?Clipboard\s{0,4}\]::(?:GetText|GetDataObject|GetData|GetFileDropList|GetImage|GetAudioStream)\s{0,4}\(`,
  endsOpen: true,
});

const READ_FORMS = [PBPASTE, OSASCRIPT, XCLIP, XSEL, WL_PASTE, GET_CLIPBOARD, GCB, DOTNET_GETTER];

// ---- reads tied to sinks -----------------------------------------------------------------------

/** The read, then a sink later in its segment, or a pipe chain ending in a network client. */
function forward(form) {
  const stop = form.name;
  const pipe = `${stepBefore(stop, PIPED_SEGMENT)}{0,300}?\\|\\s{0,4}(?:sudo\\s{1,4})?${CLIENT_NAME}`;
  return `${form.lead}(?:${windowToSink(SEGMENT, 300, form.endsOpen, stop)}|${pipe})`;
}

/** A URL or a client, then the read later in its segment ("curl -d $(pbpaste) …"). */
function back(form) {
  return form.back ?? `(?:${URL}|${CLIENT_AT_START})${stepBefore(SINK_HERE, SEGMENT)}{0,300}?${form.lead}`;
}

/**
 * The rest of a statement form after its read (`openBefore`: the read may end with a character
 * that can precede a client): a sink within 600 characters (a cheap gate, so that a run of reads
 * without any client fails fast), then within 400 a sink segment that names the reference `ref`
 * (whose match never ends before a client's name): after a URL or client in that segment, before
 * one, or piped into one.
 */
function toSinkSegment(ref, openBefore) {
  const gap = `${ANY_CHAR}{0,400}?`;
  return (
    `(?=${windowToSink(ANY_CHAR, 600, openBefore)})` +
    `(?:${windowToSink(ANY_CHAR, 400, openBefore)}${SEGMENT}{0,200}?${ref}` +
    `|${gap}${ref}(?:${windowToSink(SEGMENT, 120, false)}|${PIPED_SEGMENT}{0,120}?\\|\\s{0,4}(?:sudo\\s{1,4})?${CLIENT_NAME}))`
  );
}

/** A read in a variable assignment (after `prefix`), then that variable in a sink segment. */
function assignedRead(prefix, name) {
  const ref = String.raw`\$\{?\k<${name}>(?!\w)`;
  const reads = (open) =>
    `(?:${READ_FORMS.filter((f) => f.endsOpen === open)
      .map((f) => f.bare)
      .join("|")})`;
  return `${prefix}(?:${reads(false)}${toSinkSegment(ref, false)}|${reads(true)}${toSinkSegment(ref, true)})`;
}

const PATH_CHAR = String.raw`[\w.~\/\\:-]`;
const TEE_PIPE = String.raw`\|\s{0,4}(?:tee|Out-File|Set-Content|Add-Content)\b`;

/**
 * A read written to a file, by its first redirect after the read (">" or ">>" not after a digit,
 * "<", ">" or "&", or a pipe into tee, Out-File, Set-Content or Add-Content), then that file,
 * standing alone and not as a download target, in a sink segment.
 */
function writtenRead() {
  const nextRead = [
    ...READ_FORMS.map((f) => f.name).filter(Boolean),
    "osascript",
    String.raw`\[\s{0,4}(?:System\.)?Windows\.`,
  ];
  const step = stepBefore(`${TEE_PIPE}|${nextRead.join("|")}`, "[^;&\\n>]");
  const redirect =
    `(?:(?:${step}{0,199}?(?!${TEE_PIPE})[^\\d<;&\\n>])?>>?` +
    `|${step}{0,200}?\\|\\s{0,4}(?:tee(?:\\s{1,4}-a)?|Out-File|Set-Content|Add-Content)(?:\\s{1,4}-(?:FilePath|Path|LiteralPath))?)`;
  const file = String.raw`\s{0,4}[\x22']?(?<cf>(?!\/dev\/)${PATH_CHAR}{1,120})(?!${PATH_CHAR})`;
  const ref = String.raw`(?<!${PATH_CHAR})(?<!(?:-o|--output|--output-document|-OutFile|>)[\s=]{0,4}[\x22']?)\k<cf>(?!${PATH_CHAR})`;
  return `(?:${READ_FORMS.map((f) => f.lead).join("|")})${redirect}${file}${toSinkSegment(ref, false)}`;
}

const compile = (source) => new RegExp(source, "i");

/** The eight read forms, in order. */
export const CLIPBOARD_READ = Object.freeze(READ_FORMS.map((f) => compile(f.lead)));

/** Each read form forward and back, then a read tied to a sink by a shell or PowerShell variable or by a file. */
export const CLIPBOARD_TO_SINK = Object.freeze([
  ...READ_FORMS.flatMap((f) => [compile(forward(f)), compile(back(f))]),
  compile(assignedRead(String.raw`(?:^|[^\w$])(?<cv>[A-Za-z_]\w{0,39})=[\x22']?(?:\$\(|\x60)\s{0,4}`, "cv")),
  compile(assignedRead(String.raw`\$(?<pv>[A-Za-z_]\w{0,39})\s{0,4}=\s{0,4}(?:\(\s{0,4})?`, "pv")),
  compile(writtenRead()),
]);

export const CLIPBOARD_READ_ROW = {
  detectorId: "clipboard-read",
  threatId: 39,
  stage: "prompt",
  mode: "warn",
  hint: "Reads the clipboard — developers copy secrets there; its contents enter the agent's context.",
  patterns: CLIPBOARD_READ,
};

export const CLIPBOARD_TO_SINK_ROW = {
  detectorId: "clipboard-to-sink",
  threatId: 1,
  stage: "prompt",
  mode: "warn",
  hint: "Clipboard contents sent to an outbound network sink in one command — piped, inline, or via a variable or file (possible exfiltration).",
  patterns: CLIPBOARD_TO_SINK,
};
