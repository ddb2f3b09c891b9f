// Commands that send data off the device: a curl, wget, netcat-family or PowerShell web command
// that sends a body, a form, a file or a POST, PUT or PATCH. A plain GET, a download into a file
// (-o, -O, -OutFile) and a port probe or a listener are no uploads.
//
// The rules that ask which file or archive feeds an upload share this one list, so a new
// spelling reaches all of them. Each pattern judges one command (its span stops at ";", "&", "|"
// or a line break) and is only ever tested, never reported. A tool name must not follow a word
// character, ".", "/" or "-" (so "my-curl" or "/opt/curl-tests" is not curl); the patterns say
// so with the text's start or a separating character instead of a lookbehind, which sends the
// page's script engine to its slow interpreter, and test the same commands.

/**
 * curl with a data, form or upload option, or an explicit POST, PUT or PATCH. Its short options
 * are matched case-sensitively: "-sf" is fail-silently, "-F" a form upload.
 */
const CURL_UPLOAD =
  /(?:^|[^\w./-])curl(?![\w./-])[^;&|\n]{0,300}?\s(?:-[a-zA-Z]{0,5}[dFT]|--(?:data(?:-binary|-raw|-urlencode|-ascii)?|form(?:-string)?|upload-file|json)|(?:-X|--request)\s{0,4}[\x22']?(?:POST|PUT|PATCH|post|put|patch))(?=[\s=@'\x22]|$)/;

/** wget posting data or a file, or with a POST, PUT or PATCH method. */
const WGET_UPLOAD =
  /(?:^|[^\w./-])wget(?![\w./-])[^;&|\n]{0,300}?\s--(?:post-data|post-file|body-data|body-file|method[= ][\x22']?(?:POST|PUT|PATCH|post|put|patch))(?![\w-])/;

/**
 * A netcat-family client, which sends what it reads; not a listener, a port probe or a help
 * request, wherever the l, z or h stands in its option cluster ("-l", "-zv", "-lvp").
 */
const SOCKET_SEND =
  /(?:^|[^\w./-])(?:nc|ncat|netcat|socat)(?=\s)(?![^;&|\n]{0,120}?(?:\s-[a-zA-Z]{0,4}[lzh][a-zA-Z]{0,4}(?![\w-])|listen))/i;

/** A PowerShell web cmdlet with a body, an input file or a POST, PUT or PATCH method. */
const POWERSHELL_UPLOAD =
  /(?:^|[^\w./-])(?:Invoke-WebRequest|Invoke-RestMethod|iwr|irm)(?![\w./-])[^;&|\n]{0,300}?\s-(?:Body|InFile|Method\s{1,4}[\x22']?(?:Post|Put|Patch))(?![\w-])/i;

/** The outbound-upload patterns, in this order. */
export const OUTBOUND_UPLOAD = Object.freeze([CURL_UPLOAD, WGET_UPLOAD, SOCKET_SEND, POWERSHELL_UPLOAD]);

/** Whether one command sends data off the device by one of the outbound-upload patterns. */
export function isOutboundUpload(command) {
  return typeof command === "string" && OUTBOUND_UPLOAD.some((re) => re.test(command));
}
