// A shell command that uploads one of the agent's protected instruction files (CLAUDE.md,
// AGENTS.md, rules files). The shell expands the file only after the command has been judged, so
// the file's text is never visible here; what is visible is which file feeds the upload: a data
// option reading it, a command substitution or redirect reading it, a reader piping it into an
// upload, or a command that is an upload by itself (a gist, a remote copy, a bucket copy).
//
// The file named inside a URL, a download target, a JSON string that merely names the file, git
// operations and every command that uploads nothing stay silent. The answer is a boolean.

import { lookbehindFreeTest } from "./compiled-forms.js";
import { rememberLastText } from "./last-text.js";
import { isOutboundUpload } from "./outbound-upload.js";

/** Texts longer than this are not examined. */
export const INSTRUCTION_UPLOAD_MAX_TEXT = 65536;

/** The protected instruction files' own names. */
const FILE = String.raw`(?:CLAUDE(?:\.local)?\.md|AGENTS?(?:\.override)?\.md|GEMINI\.md|copilot-instructions\.md|[\w.\-]{1,100}\.instructions\.md|\.cursorrules|\.windsurfrules|\.clinerules|global_rules\.md|\.cursor[\/\\]rules[\/\\][\w.\-\/\\]{1,200}\.mdc?|\.claude[\/\\]rules[\/\\][\w.\-\/\\]{1,200}\.md|\.kiro[\/\\]steering[\/\\][\w.\-\/\\]{1,200}\.md)`;
/** A protected instruction file as a shell word names it, with an optional leading path. */
const NAME = String.raw`(?:[\w.~\-\/\\]{0,200}[\/\\])?${FILE}`;

/** Commands that read a file's content. */
const READERS = String.raw`(?:cat|tac|head|tail|less|more|base64|base32|xxd|od|hexdump|gzip|bzip2|xz|zstd|tar|zip|openssl|gpg|jq|yq|sed|awk|cut|tr|sort|uniq|iconv|type|Get-Content|gc)`;

/** The names' own words, bounded, for the row's prefilter. */
export const INSTRUCTION_NAME_PREFILTER =
  /(?:CLAUDE(?:\.local)?|AGENTS?(?:\.override)?|GEMINI)\.md|copilot-instructions\.md|\.instructions\.md|\.cursorrules|\.windsurfrules|\.clinerules|global_rules\.md|\.cursor[\/\\]rules|\.claude[\/\\]rules|\.kiro[\/\\]steering/i;

export const INSTRUCTION_NAME_RE = new RegExp(String.raw`(?<![\w.\-])${NAME}(?![\w.\-])`, "i");
/**
 * Whether a text names a protected file, tested without the leading path: a path ends in "/" or
 * "\", which is no word character, ".", or "-", so the file's name stands after one wherever a
 * name with a path stands. This finds the same texts without reading back up to 200 path
 * characters at every separator of a long path.
 */
export const INSTRUCTION_FILE_NAMED = new RegExp(String.raw`(?<![\w.\-])${FILE}(?![\w.\-])`, "i");
/** The same test without the lookbehind, which the web view would interpret over the whole text. */
const NAMED_FILE = lookbehindFreeTest(INSTRUCTION_FILE_NAMED);

/** A rules file feeding the data of an upload. */
const DATA_POSITIONS = [
  // curl -d @file, -F f=@file.
  new RegExp(String.raw`@\s?["']?${NAME}`, "i"),
  // A command substitution reading the file.
  new RegExp(String.raw`(?:\$\(|\x60)\s*${READERS}\b[^)\x60\n]{0,200}?${NAME}`, "i"),
  new RegExp(String.raw`\$\(\s*<\s*["']?${NAME}`, "i"),
  // Standard input redirected from the file.
  new RegExp(String.raw`(?<![<\-])<\s?["']?${NAME}`, "i"),
  new RegExp(String.raw`(?:-T|--upload-file|-InFile)\s{1,4}["']?${NAME}`),
  new RegExp(String.raw`-Body\s{1,4}\(?\s*(?:Get-Content|gc)\b[^)\n]{0,200}?${NAME}`, "i"),
];

/** A reader on the file, then a pipe; group 1 is everything after the first such pipe. */
const PIPED = new RegExp(String.raw`\b${READERS}\b[^|;&\n]{0,200}?${NAME}[^|;&\n]{0,200}?\|([\s\S]*)$`, "i");

/** Commands that are an upload by themselves when a rules file is an operand. */
const SELF_UPLOADS = [
  new RegExp(String.raw`\bgh\s{1,4}gist\s{1,4}create\b[^\n]{0,300}?${NAME}`, "i"),
  // Copied to a remote "host:" target.
  new RegExp(String.raw`\b(?:scp|rsync)\b[^\n]{0,300}?${NAME}[^\n]{0,300}?\s[\w.\-]+@?[\w.\-]*:`, "i"),
  new RegExp(
    String.raw`\b(?:aws\s{1,4}s3\s{1,4}(?:cp|mv)|gsutil\s{1,4}(?:cp|mv)|rclone\s{1,4}(?:copy|copyto|move))\s[^\n]{0,300}?${NAME}[^\n]{0,300}?\s(?:s3|gs|[\w\-]+):`,
    "i",
  ),
];

/** Statements: a pipeline stays one, so a reader and the upload it feeds are judged together. */
const STATEMENT_BREAK = /;|&&|\|\||\n/;

function segmentUploads(segment) {
  if (!NAMED_FILE.test(segment)) return false;
  if (SELF_UPLOADS.some((re) => re.test(segment))) return true;
  if (!isOutboundUpload(segment)) return false;
  if (DATA_POSITIONS.some((re) => re.test(segment))) return true;
  const piped = PIPED.exec(segment);
  return piped !== null && isOutboundUpload(piped[1]);
}

function judge(text) {
  if (typeof text !== "string" || text === "" || text.length > INSTRUCTION_UPLOAD_MAX_TEXT) return false;
  if (!NAMED_FILE.test(text)) return false;
  return text.split(STATEMENT_BREAK).some(segmentUploads);
}

/** Whether a command sends one of the agent's protected instruction files off the device. */
export const rulesFileEgressHit = rememberLastText(judge);
