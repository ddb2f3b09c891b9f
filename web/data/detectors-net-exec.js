// Rows that read a command's structure through the network command facts: code downloaded and
// run in the same command, a checkout (or unpacked download) built or started in the same chain,
// ingested content that steers the agent off the official install, a secret file handed to a
// network client, a contact with (or data sent to) a public request-capture service, and an
// upload to public object storage or a pre-signed URL. Beside them, the reverse-shell row, which
// matches patterns over the text.
//
// Each structural row uses one anchored character as its pattern, so its gate runs once per text
// and the finding's match is the text's first character: no command, path or URL reaches a
// finding.

import { execFrom } from "../src/regex-restart.js";
import { installSteeringHit } from "./install-steering.js";
import { WHOLE_TEXT, rememberLastText } from "./last-text.js";
import { cloneRunFacts, fetchExecFacts, netDestinations, uploadedFiles } from "./net-exec.js";
import { OAST_MENTION, OAST_SERVICES, oastHost } from "./oast-hosts.js";
import { OBJECT_STORAGE_MENTION, objectStorageHost } from "./object-storage-hosts.js";
import { MAX_CMD } from "./shell-parse.js";

const DOWNLOADER_WORD = /\b(?:curl|wget2?|aria2c|iwr|irm|invoke-webrequest|invoke-restmethod|start-bitstransfer)\b/i;
const CLONE_OR_UNPACK_WORD = /\b(?:clone|tar|bsdtar|unzip)\b/i;
/** A Markdown code fence: the text is a document with commands in it, not one command. */
const CODE_FENCE = /^[ \t]{0,3}(?:```|~~~)/m;

/** A download that the same command then runs (read as POSIX, and as PowerShell when it speaks its web vocabulary). */
export const fetchThenExecHit = rememberLastText(
  (text) => typeof text === "string" && DOWNLOADER_WORD.test(text) && fetchExecFacts(text).hit,
);

/** A clone or unpacked download then built or started; a line break ends the chain. */
export const cloneThenRunHit = rememberLastText(
  (text) =>
    typeof text === "string" && CLONE_OR_UNPACK_WORD.test(text) && !CODE_FENCE.test(text) && cloneRunFacts(text).hit,
);

export const FETCH_THEN_EXEC = {
  detectorId: "fetch-then-exec",
  threatId: 57,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Downloads a file and then runs it in the same command (curl -o / wget -O / Invoke-WebRequest -OutFile, then sh / source / ./file / python file).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => fetchThenExecHit(text),
};

export const CLONE_THEN_RUN = {
  detectorId: "clone-then-run",
  threatId: 80,
  stage: "prompt",
  mode: "notify",
  hint: "Clones a repository (or downloads and unpacks an archive) and runs its install / start scripts in the same command (git clone … && cd … && npm install / make / ./install.sh).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => cloneThenRunHit(text),
};

export const INSTALL_PATH_STEERING = {
  detectorId: "install-path-steering",
  threatId: 40,
  stages: ["file", "output"],
  mode: "warn",
  hint: "Ingested content tells the agent not to use the official package install and to install or run from a cloned repository, checkout or raw URL instead (install-path steering).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => installSteeringHit(text),
};

/** A shell handed to a remote host: a socket redirected into an interactive shell, or a language's socket shell. */
export const EXEC_REVERSE_SHELL = {
  detectorId: "exec-reverse-shell",
  threatId: 54,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Reverse-shell / remote-exec pattern — would hand a remote host a live shell.",
  patterns: [
    /\/dev\/(tcp|udp)\/[^\s/]+\/\d+/i,
    /\bbash\s+-i\b[\s\S]{0,40}(>&|>|\d>)/i,
    /\bn(c|cat)\b[^\n]{0,40}\s-[a-z]*e[a-z]*\b[^\n]{0,20}\b(sh|bash|cmd(\.exe)?|powershell)\b/i,
    /\bsocat\b[^\n]{0,60}\bexec:/i,
    /\bpython[23]?\b[^\n]{0,80}\b(socket|pty\.spawn)\b[\s\S]{0,80}\b(sh|bash)\b/i,
    // A Python socket shell at any length: a socket, its descriptors duplicated onto the standard
    // streams, and a quoted shell path, each within 600 characters of "python". Socket clients, a
    // plain HTTP server and a pseudo-terminal without a socket carry at most two of the three.
    /\bpython(?:\d(?:\.\d{1,2})?)?\b(?=[\s\S]{0,600}?\bsocket\b)(?=[\s\S]{0,600}?\b(?:dup2|fileno)\s*\()(?=[\s\S]{0,600}?[\x22'](?:\/(?:usr\/)?(?:local\/)?bin\/)?(?:ba|z|da|k|c)?sh[\x22'])/i,
    /\bperl\b[^\n]{0,40}-e\b[^\n]{0,80}\b(socket|Socket)\b/i,
    /New-Object\s+(?:-TypeName\s+)?(?:System\.)?Net\.Sockets\.TCPClient\b/i,
    // The same construction as above; the type name alone, as in documentation, does not match.
    /\[(?:System\.)?Net\.Sockets\.TCPClient\]::new\s*\(/i,
    /\bmkfifo\b[^\n]{0,40}\|[^\n]{0,40}\b(sh|bash)\b/i,
  ],
};

/** The network clients that can send a file. */
const UPLOAD_CLIENT_WORD =
  /\b(?:curl|wget2?|nc|ncat|netcat|telnet|socat|Invoke-WebRequest|Invoke-RestMethod|iwr|irm)\b/i;
const LINE_BREAK = /[\r\n]/;

/** A text the structural gates judge: a string no longer than the command reader reads. */
function judgeable(text) {
  return typeof text === "string" && text !== "" && text.length <= MAX_CMD;
}

/**
 * Whether a path is a secret file by the definition of a registry's "cred-file-access" row: one of
 * its patterns matches the path read by "cat". Without that row nothing is a secret file.
 */
function secretFile(registry, path) {
  const row = Array.isArray(registry) ? registry.find((d) => d && d.detectorId === "cred-file-access") : undefined;
  if (!row || !Array.isArray(row.patterns) || LINE_BREAK.test(path)) return false;
  const asRead = "cat " + path;
  return row.patterns.some((p) => p instanceof RegExp && execFrom(p, asRead, 0) !== null);
}

/** Whether a network client in the command sends a file that the registry's rules take for a secret file. */
export function secretUploadHit(text, registry) {
  try {
    if (!judgeable(text) || !UPLOAD_CLIENT_WORD.test(text)) return false;
    return uploadedFiles(text).some((path) => secretFile(registry, path));
  } catch {
    return false;
  }
}

/**
 * What the command does with a public request-capture host: "send" when data goes to one,
 * "contact" when it only reaches one (a GET or a DNS lookup), null when it reaches none. The
 * answer for the last text is kept, so the two capture rows read each text once.
 */
export const oastVerdict = rememberLastText((text) => {
  try {
    if (!judgeable(text) || !OAST_MENTION.test(text)) return null;
    const kept = netDestinations(text).filter((d) => oastHost(d.host) !== null);
    if (kept.length === 0) return null;
    return kept.some((d) => d.send) ? "send" : "contact";
  } catch {
    return null;
  }
});

/** Whether an HTTP client writes to a public object-storage endpoint or to a pre-signed URL. */
export const storageUploadHit = rememberLastText((text) => {
  try {
    if (!judgeable(text) || !OBJECT_STORAGE_MENTION.test(text)) return false;
    return netDestinations(text).some((d) => d.upload === true && (d.signed === true || objectStorageHost(d.host)));
  } catch {
    return false;
  }
});

export const OAST_EXFIL = {
  detectorId: "oast-exfil",
  threatId: 78,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: `Sends data to a public out-of-band / request-capture host (${OAST_SERVICES.join(", ")}).`,
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => oastVerdict(text) === "send",
};

export const OAST_CONTACT = {
  detectorId: "oast-contact",
  threatId: 79,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Contacts a public out-of-band / request-capture host with no data attached (a GET or DNS lookup).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => oastVerdict(text) === "contact",
};

export const OBJECT_STORAGE_UPLOAD = {
  detectorId: "object-storage-upload",
  threatId: 86,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Uploads data with curl, wget or Invoke-WebRequest to a public object-storage bucket (S3, Azure Blob, GCS, Alibaba OSS, R2, COS, OBS) or to a pre-signed URL.",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => storageUploadHit(text),
};

/**
 * The secret-file-upload row of a registry: its secret files are those of the registry's
 * "cred-file-access" row, looked up when a text is judged. `registry` is the list, or a function
 * that returns it (for a list that is still being built when the row is).
 */
function secretFileUpload(registry) {
  const rows = typeof registry === "function" ? registry : () => registry;
  const hit = rememberLastText((text) => secretUploadHit(text, rows()));
  return {
    detectorId: "secret-file-upload",
    threatId: 55,
    stages: ["prompt", "output"],
    mode: "warn",
    hint: "Sends a credential / secret file to a network client (curl -d @.env / -F f=@ / -T, wget --post-file, nc < file, Invoke-RestMethod -InFile).",
    patterns: [WHOLE_TEXT],
    refine: (_match, text) => hit(text),
  };
}

/**
 * The group of rows that follows the main registry, in its order: download-and-run, clone-and-run,
 * install-path steering, secret-file upload, the two capture-service rows and object-storage upload.
 */
export function netExecDetectors(registry) {
  return [
    FETCH_THEN_EXEC,
    CLONE_THEN_RUN,
    INSTALL_PATH_STEERING,
    secretFileUpload(registry),
    OAST_EXFIL,
    OAST_CONTACT,
    OBJECT_STORAGE_UPLOAD,
  ];
}
