// Views of a text with the encodings of its carrier undone, for the engine's credential rules.
//
// A developer's text carries a credential in the form its carrier writes it: a JSON string
// escapes "/" as "\/" (PHP, many loggers) and "+" as "\u002B" (.NET), and a log line holds JSON
// inside a JSON string ("\"token\":\"…\""); a URL or a data: URL percent-encodes "=", "+", "/",
// '"' and spaces ("%3D", "%2B", "%2F", "%22", "%20"); an HTML or XML attribute writes "&#x2F;",
// "&#43;" and "&amp;"; an HTTP Basic header, a data: URL and a registry's "auth" entry carry
// base64, as a kubeconfig carries a private key's PEM block; code splits a long literal into
// pieces joined by "+" or by a line break (Python's implicit concatenation), or continues it with
// a backslash at a line's end; YAML writes a value on the line after "key: |". Every one of these
// puts a character inside the credential, or glues one to its start, that the rule reading it
// stops at: the key is unseen while its plain form is found. The view is the text as its carrier
// means it, and the engine runs its credential rules over it.
//
// A decoder runs only on a text that carries its encoding (one pattern test each), and a text
// that carries none gets no view: ordinary text costs a few tests.

/** Longer texts get no view (the invisible-character views' bound). */
export const CARRIER_VIEW_MAX_INPUT = 262144;

/** Rounds of one decoder: a value escaped twice (JSON in a JSON string, a URL in a URL) is read. */
const ROUNDS = 2;

// ---- JSON string escapes -----------------------------------------------------------------------

/** An escape that only JSON writes: an escaped quote or slash, or a \u escape. */
const HAS_JSON_ESCAPE = /\\["/]|\\u[0-9A-Fa-f]{4}/;
const SIMPLE_ESCAPE = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
const HEX4 = /^[0-9A-Fa-f]{4}$/;

/** The text with each JSON string escape read, from backslash to backslash (a log holds thousands). */
function unescapeJson(text) {
  let out = "";
  let from = 0;
  for (let at = text.indexOf("\\"); at >= 0 && at + 1 < text.length; at = text.indexOf("\\", at)) {
    const c = text[at + 1];
    if (Object.hasOwn(SIMPLE_ESCAPE, c)) {
      out += text.slice(from, at) + SIMPLE_ESCAPE[c];
      at += 2;
    } else if (c === "u" && HEX4.test(text.slice(at + 2, at + 6))) {
      out += text.slice(from, at) + String.fromCharCode(parseInt(text.slice(at + 2, at + 6), 16));
      at += 6;
    } else {
      at += 1;
      continue;
    }
    from = at;
  }
  return from === 0 ? text : out + text.slice(from);
}

// ---- percent-encoding --------------------------------------------------------------------------

const HAS_PERCENT = /%[0-9A-Fa-f]{2}/;
const PERCENT_RUN = /(?:%[0-9A-Fa-f]{2})+/g;
const PERCENT_BYTE = /%([0-9A-Fa-f]{2})/g;

/** A run of percent escapes as the UTF-8 it encodes; a run that is no UTF-8 has its ASCII bytes read alone. */
function percentRun(run) {
  try {
    return decodeURIComponent(run);
  } catch {
    return run.replace(PERCENT_BYTE, (escape, hex) => {
      const byte = parseInt(hex, 16);
      return byte < 0x80 ? String.fromCharCode(byte) : escape;
    });
  }
}

/** The text with its runs of percent escapes read (see `percentRun`). */
export function decodePercent(text) {
  return text.replace(PERCENT_RUN, percentRun);
}

// ---- HTML and XML character references ---------------------------------------------------------

const HAS_REFERENCE = /&(?:#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|[A-Za-z]{2,6});/;
const REFERENCE = /&(?:#([0-9]{1,7})|#[xX]([0-9A-Fa-f]{1,6})|([A-Za-z]{2,6}));/g;
/** The named references a value or its markup uses: XML's five and the HTML names of signs in keys and URLs. */
const NAMED = {
  amp: "&",
  quot: '"',
  apos: "'",
  lt: "<",
  gt: ">",
  sol: "/",
  plus: "+",
  equals: "=",
  colon: ":",
  lowbar: "_",
  period: ".",
  percnt: "%",
};

function decodeReferences(text) {
  return text.replace(REFERENCE, (whole, decimal, hex, name) => {
    if (name !== undefined) return Object.hasOwn(NAMED, name) ? NAMED[name] : whole;
    const cp = decimal !== undefined ? parseInt(decimal, 10) : parseInt(hex, 16);
    return cp > 0 && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff) ? String.fromCodePoint(cp) : whole;
  });
}

// ---- base64 in the places that carry it --------------------------------------------------------

/**
 * Base64 where a carrier puts it: an HTTP Basic credential (the scheme's name in any case, as a
 * CI checkout's "http.extraheader=AUTHORIZATION: basic …" in git's settings has it), a data:
 * URL's body, a container registry's "auth" entry ("user:token"), and a PEM block written whole
 * in base64, as a kubeconfig's "client-key-data" and a Kubernetes secret's "tls.key" hold a
 * private key (its encoding starts "LS0tLS1CRUdJTi", "-----BEGIN").
 */
const HAS_BASE64_CARRIER =
  /\bBasic[ \t]+[A-Za-z0-9+/]{12}|;base64,[A-Za-z0-9+/]{12}|"auth"[ \t]*:[ \t]*"[A-Za-z0-9+/]{12}|LS0tLS1CRUdJTi/i;
const BASE64_CARRIER =
  /(\bBasic[ \t]+|;base64,|"auth"[ \t]*:[ \t]*"|(?<![A-Za-z0-9+/])(?=LS0tLS1CRUdJTi))([A-Za-z0-9+/]{12,}={0,2})/gi;
/** A longer blob is an image or an archive, not a credential: it stays as it is. */
const BASE64_BLOB_MAX = 8192;
const PRINTABLE_TEXT = /^[\x20-\x7e\t\r\n]*$/;
/** The leads whose blob is a user and a password: "Basic" and a registry's "auth". */
const USER_PASSWORD_LEAD = /^(?:Basic|"auth")/i;
const USER_AND_PASSWORD = /^([^:\s]{0,256}):(\S{1,256})$/;

/**
 * A decoded user and password as the credential rules read a named value: the password on a
 * line of its own after the user, as a URL's is.
 */
function namedPassword(lead, decoded) {
  const pair = USER_PASSWORD_LEAD.test(lead) ? USER_AND_PASSWORD.exec(decoded) : null;
  return pair === null ? lead + decoded : `${lead}${pair[1]}:\npassword=${pair[2]}\n`;
}

function decodeBase64Carriers(text) {
  return text.replace(BASE64_CARRIER, (whole, lead, blob) => {
    if (blob.length > BASE64_BLOB_MAX) return whole;
    let decoded;
    try {
      // atob reads a blob without its padding too (the forgiving base64 of the web platform).
      decoded = atob(blob);
    } catch {
      return whole;
    }
    return PRINTABLE_TEXT.test(decoded) ? namedPassword(lead, decoded) : whole;
  });
}

// ---- string literals split across lines or joined by "+" ---------------------------------------

/**
 * The end of one string literal and the start of the next, of the same quote, with a "+" or a
 * line break between them (and blanks), or a backslash that continues the line: "abc" +
 * "def", "abc"⏎ "def", "abc" \⏎ "def". Removing it joins the two literals into one.
 */
const LITERAL_JOIN = /(["'`])[ \t]*(?:\+[ \t]*(?:\r?\n[ \t]*)?|\r?\n[ \t]*(?:\+[ \t]*)?|\\\r?\n[ \t]*)\1/g;
/** A backslash at a line's end inside a literal continues it on the next line. */
const LINE_CONTINUATION = /\\\r?\n/g;
/** What every join holds (a quote and then a "+" or a line break, or a backslash ending a line), as a pattern without a back-reference. */
const HAS_LITERAL_JOIN = /["'`][ \t]*(?:\+|\\?\r?\n)|\\\r?\n/;

/** An assignment whose value is a literal in parentheses on the lines after it: "key = (⏎ \"…\"". */
const PARENTHESISED_VALUE = /([:=])[ \t]*\([ \t]*\r?\n[ \t]*(?=["'`])/g;

function joinLiterals(text) {
  return text.replace(LITERAL_JOIN, "").replace(LINE_CONTINUATION, "").replace(PARENTHESISED_VALUE, "$1 ");
}

// ---- YAML block scalars ------------------------------------------------------------------------

/** "key: |" or "key: >-" (with an indentation digit) and the indentation of the line after it: the value starts there. */
const BLOCK_SCALAR = /:[ \t]*[|>][-+]?[1-9]?[ \t]*\r?\n[ \t]+(?=\S)/g;
const HAS_BLOCK_SCALAR = new RegExp(BLOCK_SCALAR.source);

function unfoldBlockScalars(text) {
  return text.replace(BLOCK_SCALAR, ": ");
}

// ---- a value named by its markup rather than by "=" or ":" -------------------------------------

/**
 * Where a carrier names a value by its structure: an XML element ("<password>…</password>"), a
 * key and value pair of attributes ('<add key="ApiKey" value="…"/>', '<meta name="…"
 * content="…">'), a Kubernetes variable ("- name: API_TOKEN⏎  value: …"), a command's option
 * that names a credential ("--password '…'", "--api-key …"), a password of an SQL statement
 * ("ALTER USER app WITH PASSWORD '…'"), a variable set for one command, the password of a URL's
 * user, a .netrc entry's password, a .pgpass line's, a user's "pass", a program's option that
 * is its password ("curl -u ci:…", "mysql -p…"), an HTTP request's token or session cookie. Each
 * becomes "name=value" (a bearer token "Bearer …"), the way the credential rules read a named
 * value.
 */
const XML_ELEMENT = /<([A-Za-z][\w.:-]{0,60})>([^<\s]{1,256})<\/\1>/g;
const ATTRIBUTE_PAIR = /\b(?:key|name)=(["'])([\w.:-]{1,80})\1[ \t]+(?:value|content)=(?=["'])/g;
const ENV_ENTRY = /-[ \t]+name:[ \t]*(["']?)([\w.-]{1,80})\1[ \t]*\r?\n[ \t]+value:[ \t]*/g;
// SQL names a password by the statement's words: "WITH [ENCRYPTED] PASSWORD '…'" of PostgreSQL's
// users and roles, "IDENTIFIED [WITH plugin] BY '…'" of MySQL's and Oracle's.
const SQL_PASSWORD =
  /\b(?:WITH[ \t]+(?:ENCRYPTED[ \t]+)?PASSWORD|IDENTIFIED[ \t]+(?:WITH[ \t]+\w{1,40}[ \t]+)?BY)[ \t]+'([^'\s]{1,256})'/gi;
// An option's value is one argument: the view ends its line after it, so that the arguments after
// it ("--password '…' appdb") are not read as prose following the value.
const CREDENTIAL_OPTION =
  /(^|[ \t])--?([A-Za-z0-9-]{0,60}(?:password|passwd|passphrase|pwd|secret(?:-key)?|token|api-?key|access-key|private-key|credentials?))(?:[ \t]+|=)(["']?)([^\s"'-][^\s"']{0,255})\3(?=\s|$)/gim;
// A variable set for one command ("PGPASSWORD='…' psql -h db"): the view ends its line after the
// value, as after an option's, so the command after it is not read as prose following the value.
// Its name is written in capitals, as the environment's names are, at the start of a command.
const VARIABLE_CREDENTIAL_WORD =
  "(?:PASSWORD|PASSWD|PASSPHRASE|PWD|_PASS|SECRET|SECRET_KEY|TOKEN|API_?KEY|ACCESS_KEY|PRIVATE_KEY|CREDENTIALS?)";
const COMMAND_VARIABLE = new RegExp(
  String.raw`(^|[;&|(][ \t]*|\b(?:sudo|env|exec)[ \t]+)([A-Z_][A-Z0-9_]{0,60}${VARIABLE_CREDENTIAL_WORD})=(["']?)([^\s"']{1,256})\3(?=[ \t]+\S)`,
  "gm",
);
// A program's option whose value is a password though its name says nothing of one: sshpass's
// "-p", the MySQL clients' "-p" written against the value ("-pS3cret"; apart from it, "-p" asks
// for one), a registry login's "-p", and what follows the user in curl's "-u user:…". Each
// option's groups are the same: what leads to the value, the value's quote, the value. The
// option is read in a command that names its program: a command ends at a line break, or at a
// pipe, a ";" or a "&" with a blank beside it, as commands are written (a password may hold one
// between two of its characters; quotes would not tell, for prose has apostrophes).
const PROGRAM_PASSWORD_OPTIONS = [
  [/\bsshpass\b/, /([ \t]-p[ \t]*)(["']?)([^\s"']{1,256})\2(?=\s|$)/g],
  [
    /\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump|mariadb-admin)[ \t]/,
    /([ \t]-p)(["']?)([^\s"']{1,256})\2(?=\s|$)/g,
  ],
  [
    /\b(?:docker|podman|buildah|nerdctl|helm[ \t]+registry)[ \t]+login\b/,
    /([ \t]-p[ \t]+)(["']?)([^\s"'-][^\s"']{0,255})\2(?=\s|$)/g,
  ],
  [/\bcurl\b/, /([ \t](?:-u|-U|--user|--proxy-user)(?:[ \t]+|=)?(["']?)[^\s:"']{0,256}:)([^\s"']{1,256})\2(?=\s|$)/g],
];
/** The programs of those options, as one test. */
const PROGRAM_PASSWORD_TELL = new RegExp(PROGRAM_PASSWORD_OPTIONS.map(([program]) => program.source).join("|"));
const COMMAND = /(?:[^\n|;&]|(?<=\S)[|;&](?=\S))+/g;

function nameProgramPasswords(text) {
  return text.replace(COMMAND, (command) =>
    PROGRAM_PASSWORD_OPTIONS.reduce(
      (view, [program, option]) => (program.test(view) ? view.replace(option, "$1\npassword=$2$3$2\n") : view),
      command,
    ),
  );
}

// An HTTP request's credentials that no label names: the "Token" and "Bot" schemes of an
// Authorization header, bearer tokens by other names (a hexadecimal token of forty digits, as
// Django REST framework's are, is no git object id there), and a session's cookie in a Cookie
// or Set-Cookie header or in curl's "-b" and "--cookie" (a browser's "copy as cURL" writes a
// request's cookies so). A cookie is a session's when its name says so; a CSRF token is no
// credential alone, and the attributes of a Set-Cookie ("Path=/") are no cookies. A session's
// identifier holds 64 bits at least, sixteen hexadecimal digits; a shorter value is a
// document's example ("sessionId=38afes7a8").
const AUTHORIZATION_TOKEN = /(\bAuthorization["']?[ \t]*:[ \t]*)(?:Token|Bot)[ \t]+([^\s"',;]{1,512})/gi;
const COOKIE_LIST =
  /(\b(?:Set-)?Cookie["']?[ \t]*:[ \t]*|(?:^|[ \t])(?:-b|--cookie)(?:[ \t]+|=)["']?)([^\r\n"']{1,4096})/gim;
const COOKIE_PAIR = /([^\s=;,]{1,128})=([^\s;,]{16,1024})/g;
const SESSION_COOKIE_NAME = /^(?!.*[cx]srf).*(?:sess|sid|auth|token|jwt|remember)/i;

function sessionCookies(whole, lead, list) {
  let named = "";
  for (const [, name, value] of list.matchAll(COOKIE_PAIR)) {
    if (SESSION_COOKIE_NAME.test(name)) named += `\nsession_token=${value}`;
  }
  return named === "" ? whole : `${whole}${named}\n`;
}

function nameHttpCredentials(text) {
  return text.replace(AUTHORIZATION_TOKEN, "$1\nBearer $2\n").replace(COOKIE_LIST, sessionCookies);
}

/** The schemes of the database connection strings whose passwords the connection-string row reads. */
export const CONNECTION_SCHEMES = String.raw`(postgres(ql)?|mysql|mongodb(\+srv)?|redis|amqp)`;
const READ_AS_CONNECTION = new RegExp(String.raw`^${CONNECTION_SCHEMES}:\/\/$`, "i");
// The password of a URL's user ("https://ci:…@git.example.com/…", "redis://:…@cache"): the view
// names it on a line of its own, before the URL without it. A connection string with a user is
// left to the row that knows it.
const URL_PASSWORD = /\b([A-Za-z][A-Za-z0-9+.-]{1,30}:\/\/)([^:@\s\/]{0,256}):([^@\s\/]{1,256})@/g;

function nameUrlPassword(whole, scheme, user, password) {
  if (user !== "" && READ_AS_CONNECTION.test(scheme)) return whole;
  return `password=${password}\n${scheme}${user}@`;
}
// A .netrc entry ("machine host login user password …"), on one line or several.
const NETRC_PASSWORD =
  /(\bmachine[ \t]+\S{1,253}(?:\s+(?:login|account|port)[ \t]+\S{1,256}){0,3}\s+)password[ \t]+(\S{1,256})/g;
// A line of PostgreSQL's password file, ~/.pgpass: "host:port:database:user:password", the port
// a number or "*", a colon inside a field written "\:". Five fields and no more (a line of
// /etc/shadow has nine).
const PGPASS_LINE = /^([^:\s]{1,253}:(?:\d{1,5}|\*):[^:\s]{1,256}:[^:\s]{1,256}:)((?:[^\s:\\]|\\.){1,256})$/gm;
// A user and a "pass" in one object or call, as mailers' and HTTP clients' settings write them
// ("auth: { user: 'ci', pass: '…' }"): "pass" there is the user's password, where alone it may
// count passed tests.
const USER_AND_PASS = /(\buser(?:name)?["']?[ \t]*[:=][ \t]*[^,;\n]{1,256}[,;][ \t]*["']?)pass(?=["']?[ \t]*[:=])/gi;

/** A pattern of the view's as a tell: the same, tested once rather than replaced everywhere. */
function tellOf(pattern) {
  return new RegExp(pattern.source, pattern.flags.replace("g", ""));
}

/**
 * What each structure holds, as patterns with neither a back-reference nor a counted group, which
 * JavaScriptCore would run in its interpreter over every text: a closing tag, a value or content
 * attribute, a Kubernetes variable's value line, an option named like a credential, an SQL
 * password, a variable set for a command, a URL's user and password, a .netrc entry, a program
 * whose option is a password, an HTTP credential, a user's "pass", a .pgpass line.
 */
const NAMED_STRUCTURE_TELLS = [
  /<\/[A-Za-z]/,
  /\b(?:value|content)=["']/,
  /\n[ \t]+value:/,
  /(?:^|[ \t])--?[A-Za-z0-9-]{0,60}(?:password|passwd|passphrase|pwd|secret|token|api-?key|access-key|private-key|credential)/im,
  /\b(?:password|by)[ \t]+'/i,
  new RegExp(String.raw`${VARIABLE_CREDENTIAL_WORD}=[^\s=]{1,256}={0,2}[ \t]+\S`),
  /:\/\/[^:@\s\/]{0,256}:[^@\s\/]{1,256}@/,
  /\bmachine[ \t]+\S{1,253}\s+(?:login|account|port|password)[ \t]/,
  PROGRAM_PASSWORD_TELL,
  tellOf(AUTHORIZATION_TOKEN),
  tellOf(COOKIE_LIST),
  tellOf(USER_AND_PASS),
  tellOf(PGPASS_LINE),
];
const HAS_NAMED_STRUCTURE = { test: (text) => NAMED_STRUCTURE_TELLS.some((re) => re.test(text)) };

function nameValues(text) {
  const named = text
    .replace(XML_ELEMENT, "$1=$2")
    .replace(ATTRIBUTE_PAIR, "$2=")
    .replace(ENV_ENTRY, "- $2: ")
    .replace(CREDENTIAL_OPTION, "$1$2=$3$4$3\n")
    .replace(COMMAND_VARIABLE, "$1$2=$3$4$3\n")
    .replace(SQL_PASSWORD, "password='$1'\n")
    .replace(URL_PASSWORD, nameUrlPassword)
    .replace(NETRC_PASSWORD, "$1\npassword=$2\n")
    .replace(USER_AND_PASS, "$1password")
    .replace(PGPASS_LINE, "$1\npassword=$2");
  return nameHttpCredentials(nameProgramPasswords(named));
}

// ------------------------------------------------------------------------------------------------

/**
 * The decoders in the order they undo a carrier's layers: a URL's escapes, markup, JSON, base64,
 * code's and YAML's layout, then the names that structure gives a value.
 */
const DECODERS = [
  [HAS_PERCENT, decodePercent, ROUNDS],
  [HAS_REFERENCE, decodeReferences, 1],
  [HAS_JSON_ESCAPE, unescapeJson, ROUNDS],
  [HAS_BASE64_CARRIER, decodeBase64Carriers, 1],
  [HAS_LITERAL_JOIN, joinLiterals, 1],
  [HAS_BLOCK_SCALAR, unfoldBlockScalars, 1],
  [HAS_NAMED_STRUCTURE, nameValues, 1],
];

/**
 * Zero or one view of the text: every carrier encoding it holds undone, each decoder over what
 * the one before it gave. None when the text holds no such encoding.
 */
export function carrierViews(text) {
  if (typeof text !== "string" || text === "" || text.length > CARRIER_VIEW_MAX_INPUT) return [];
  let view = text;
  for (const [carries, decode, rounds] of DECODERS) {
    for (let round = 0; round < rounds && carries.test(view); round++) {
      const next = decode(view);
      if (next === view) break;
      view = next;
    }
  }
  return view === text ? [] : [view];
}
