// Packaging or uploading model weights or datasets off the device: a model-hub upload, an
// artefact (or an archive of artefacts) in the source position of a command that sends it off the
// device, or an archive or copy of artefacts staged in a temp directory or shipped by a later
// command. Downloads, pulls, cache listings and inference stay silent.
//
// Commands are read with the shell reader, so quoting, wrappers such as sudo or env, nested
// scripts (sh -c, eval) and redirect targets count as the shell sees them. A statement is a chain
// of commands joined by "|"; an archive written to stdout keeps its stream through the filters
// that follow it (gzip, base64, tee, …) until a sink takes it. The answer is a boolean.

import { rememberLastText } from "./last-text.js";
import { commandSegments, hostOf, normPath } from "./net-exec.js";
import { isOutboundUpload } from "./outbound-upload.js";

/**
 * Texts longer than this are not judged. Every statement, command and word the shell reader
 * keeps is read (it bounds how many): a cap of this module's own on their number would let short
 * commands before an upload hide it.
 */
export const MODEL_COLLECTION_MAX_TEXT = 200000;

/** The model hub's two domains, as its URLs and git remotes name them. */
export const MODEL_HUB_DOMAINS = Object.freeze(["huggingface.co", "hf.co"]);
/** The cloud provider's Blob storage domain: one account label before it names an account endpoint. */
export const BLOB_STORAGE_DOMAIN = "blob.core.windows.net";

const escaped = (domain) => domain.replace(/\./g, "\\.");
/** A URL on the model hub: an optional subdomain label, one of its domains, "/". */
const HUB_URL = new RegExp(
  String.raw`^https?:\/\/(?:[\w-]{1,40}\.)?(?:${MODEL_HUB_DOMAINS.map(escaped).join("|")})\/`,
  "i",
);
/** An https URL on a Blob storage account endpoint. */
const BLOB_URL = new RegExp(String.raw`^https:\/\/[\w-]{1,63}\.${escaped(BLOB_STORAGE_DOMAIN)}\/`, "i");

/** The hub's upload API, called from inline Python (python -c, a heredoc or stdin). */
const HUB_UPLOAD_API = /\b(?:upload_(?:file|folder|large_folder)|create_commit|push_to_hub)\s{0,4}\(/g;
const INLINE_PYTHON = /\bpython[\d.]{0,4}\b[^\n]{0,60}?(?:\s-c\s|<<|\s-\s)/;

/** A model file, by its extension (trailing slashes removed first). */
const ARTEFACT_FILE =
  /\.(?:safetensors|gguf|ggml|ggmlv3|onnx|pt|pth|ckpt|h5|keras|tflite|mlmodel|mlpackage|pkl|joblib)$/i;
/** The model caches and stores of the hub, PyTorch, LM Studio and Ollama, and a hub snapshot folder. */
const ARTEFACT_DIR =
  /(?:^|[\\/])(?:\.cache[\\/](?:huggingface|torch|lm-studio)|\.ollama(?:[\\/]models)?|\.lmstudio(?:[\\/]models)?|models--[\w.-]{1,120})(?:[\\/]|$)|^~?[\\/]?\.ollama$/i;
const TEMP_DESTINATION =
  /^(?:\/tmp|\/var\/tmp|\/private\/tmp|\/dev\/shm|\$TMPDIR|\$\{TMPDIR\}|%TEMP%|%TMP%|\$env:TEMP|\$env:TMP|C:\\Windows\\Temp)(?:[\\/]|$)/i;
const LOOPBACK_HOST = /^(?:localhost|127(?:\.\d{1,3}){3}|0\.0\.0\.0|\[::1\]|::1)$/i;
/** user@host: or host:, not a URL. */
const REMOTE_DESTINATION = /^(?:[\w.-]{1,64}@)?[\w.-]{2,253}:(?![\\/]{2})/;
const WINDOWS_DRIVE = /^[A-Za-z]:[\\/]/;
const URL_IN_WORD = /[A-Za-z][A-Za-z0-9+.-]{0,15}:\/\/\S*/;
/** A word's leading "name=" (with an optional "@") or "@": curl -F "f=@model.bin", -d @file. */
const ASSIGNED_PREFIX = /^(?:[\w-]{1,40}=@?|@)/;
const QUOTES = /[\x22']/g;

/** Commands that pass a stream through: between an archive and a sink they keep it. */
const STREAM_FILTERS = new Set([
  "gzip",
  "xz",
  "zstd",
  "bzip2",
  "base64",
  "openssl",
  "gpg",
  "age",
  "pv",
  "cat",
  "tee",
  "split",
]);
/** Compressors and printers that write to stdout without a redirect. */
const STDOUT_WRITERS = new Set(["gzip", "zstd", "xz", "cat", "base64"]);
const REDIRECTED_WRITERS = new Set([...STDOUT_WRITERS, "split"]);
const COPIERS = new Set(["cp", "mv", "ditto", "rsync", "copy-item"]);
const TARS = new Set(["tar", "bsdtar", "gtar"]);
const SEVEN_ZIPS = new Set(["7z", "7za", "7zz"]);
const REMOTE_COPIERS = new Set(["scp", "rsync", "sftp"]);
const HUB_CLIS = new Set(["huggingface-cli", "hf"]);
const HUB_CLI_UPLOADS = new Set(["upload", "upload-large-folder"]);

/** Text read the PowerShell way too: Windows paths and the PowerShell archive, copy and web commands. */
const POWERSHELL_WORDS = /\\|\$env:|\b(?:Compress-Archive|Copy-Item|Invoke-WebRequest|Invoke-RestMethod|iwr|irm)\b/i;
const STDOUT = "-";

/** The path a word names: quotes, a leading "name=" or "@", and quotes again removed. */
function wordPath(word) {
  return String(word).replace(QUOTES, "").replace(ASSIGNED_PREFIX, "").replace(QUOTES, "");
}

function isArtefact(path) {
  if (path.includes("://")) return false;
  return ARTEFACT_FILE.test(path.replace(/[\\/]+$/, "")) || ARTEFACT_DIR.test(path);
}

function isRemoteDestination(word) {
  return REMOTE_DESTINATION.test(word) && !WINDOWS_DRIVE.test(word);
}

function isOption(word) {
  return word.startsWith("-") && word.length > 1;
}

function positional(words) {
  return words.filter((w) => !isOption(w));
}

function isLoopback(word) {
  return LOOPBACK_HOST.test(word) || LOOPBACK_HOST.test(hostOf(word));
}

/**
 * Whether a command's network peers are only this machine: every URL host is a loopback host,
 * or, with no URL, a loopback host is named.
 */
function loopbackOnly(words) {
  const urls = words.map((w) => URL_IN_WORD.exec(w)).filter(Boolean);
  if (urls.length > 0) return urls.every((m) => isLoopback(hostOf(m[0])));
  return words.some(isLoopback);
}

/** The words between a storage CLI's subcommand and its destination, when that destination matches. */
function betweenSubcommandAndLast(words, destination) {
  const pos = positional(words);
  return pos.length >= 3 && destination(pos[pos.length - 1]) ? pos.slice(1, -1) : null;
}

/**
 * The words in source position of a command that sends off the device, or null when the command
 * sends nothing off it.
 */
function sinkSources(cmd) {
  const { binary, rest } = cmd;
  const pos = positional(rest);
  const last = pos[pos.length - 1];
  if (REMOTE_COPIERS.has(binary) && last && isRemoteDestination(last)) return pos.slice(0, -1);
  if (binary === "aws" && pos[0] === "s3" && pos.length >= 4 && last.startsWith("s3://")) return pos.slice(2, -1);
  if (binary === "gsutil") return betweenSubcommandAndLast(rest, (w) => w.startsWith("gs://"));
  if (binary === "azcopy") return betweenSubcommandAndLast(rest, (w) => BLOB_URL.test(w));
  if (binary === "rclone") return betweenSubcommandAndLast(rest, isRemoteDestination);
  if (binary === "az" && cmd.text.includes("storage blob upload")) return rest;
  if (isOutboundUpload(cmd.text) && !loopbackOnly(cmd.words)) return rest;
  return null;
}

function isHubUpload(cmd) {
  const { binary, rest } = cmd;
  const pos = positional(rest);
  if (HUB_CLIS.has(binary)) return HUB_CLI_UPLOADS.has(pos[0]);
  if (binary === "ollama") return pos[0] === "push";
  return binary === "git" && pos.includes("push") && cmd.words.some((w) => HUB_URL.test(wordPath(w)));
}

/** tar's archive and inputs in create mode, or null when it does not create. */
function tarStaging(rest, redirect) {
  const bareCluster = rest.length > 0 && /^[A-Za-z]+$/.test(rest[0]);
  const create =
    rest.includes("--create") ||
    (bareCluster && rest[0].includes("c")) ||
    rest.some((w) => /^-[A-Za-z]+$/.test(w) && w.includes("c"));
  if (!create) return null;
  let output = null;
  const inputs = [];
  for (let i = 0; i < rest.length; i++) {
    const w = rest[i];
    if ((i === 0 && bareCluster) || /^-[A-Za-z]+$/.test(w)) {
      if (w.endsWith("f")) output = rest[++i] ?? null;
      else if (w === "-C") inputs.push(rest[++i] ?? "");
    } else if (w === "--file" || w === "--directory") {
      const value = rest[++i] ?? "";
      if (w === "--file") output = value;
      else inputs.push(value);
    } else if (w.startsWith("--file=")) {
      output = w.slice("--file=".length);
    } else if (w.startsWith("--directory=")) {
      inputs.push(w.slice("--directory=".length));
    } else if (!w.startsWith("--")) {
      inputs.push(w);
    }
  }
  return { output: output ?? redirect ?? STDOUT, inputs };
}

/** A PowerShell parameter's value by its name in any case ("-DestinationPath"), or null. */
function psValue(words, name) {
  const k = words.findIndex((w) => w.toLowerCase() === name);
  return k >= 0 && k + 1 < words.length ? words[k + 1] : null;
}

/** What an archive or copy command writes and reads: {output, inputs}, or null for none. */
function staging(cmd) {
  const { binary, rest } = cmd;
  const redirect = cmd.writes.length > 0 ? cmd.writes[cmd.writes.length - 1] : null;
  const pos = positional(rest);
  let found = null;
  if (TARS.has(binary)) found = tarStaging(rest, redirect);
  else if (binary === "zip" && pos.length >= 2) found = { output: pos[0], inputs: pos.slice(1) };
  else if (SEVEN_ZIPS.has(binary) && pos[0] === "a" && pos.length >= 3)
    found = { output: pos[1], inputs: pos.slice(2) };
  else if (binary === "compress-archive") {
    const output = psValue(rest, "-destinationpath") ?? pos[1] ?? null;
    if (output !== null) found = { output, inputs: pos.filter((w) => w !== output).flatMap((w) => w.split(",")) };
  } else if (COPIERS.has(binary) && pos.length >= 2) found = { output: pos[pos.length - 1], inputs: pos.slice(0, -1) };
  else if (REDIRECTED_WRITERS.has(binary) && redirect !== null) found = { output: redirect, inputs: pos };
  else if (STDOUT_WRITERS.has(binary)) found = { output: STDOUT, inputs: pos };
  if (found && found.output === STDOUT && redirect !== null) found.output = redirect;
  return found;
}

/** One command of a reading as this rule reads it, or null for a segment with no command word. */
function commandOfSegment(seg) {
  if (!seg.cw) return null;
  const words = seg.tokens.map(String);
  return {
    binary: seg.cw.binary,
    rest: words.slice(seg.cw.at + 1),
    words,
    writes: seg.writes,
    text: words.join(" "),
  };
}

/** The statements of a reading: chains of segments joined by "|". */
function statements(segments) {
  const out = [];
  let current = [];
  for (const seg of segments) {
    current.push(seg);
    if (seg.sep === "|") continue;
    out.push(current);
    current = [];
  }
  if (current.length > 0) out.push(current);
  return out;
}

/** Whether one reading of the text packs or ships an artefact. */
function readingCollects(segments) {
  const staged = new Set();
  const isCollected = (word) => {
    const path = wordPath(word);
    return isArtefact(path) || staged.has(normPath(path));
  };
  for (const statement of statements(segments)) {
    let streaming = false;
    for (const seg of statement) {
      const cmd = commandOfSegment(seg);
      if (!cmd) {
        streaming = false;
        continue;
      }
      if (isHubUpload(cmd)) return true;
      const sources = sinkSources(cmd);
      if (sources && (streaming || sources.some(isCollected))) return true;
      const stage = staging(cmd);
      if (stage && stage.inputs.some(isCollected)) {
        if (stage.output === STDOUT) {
          streaming = true;
          continue;
        }
        if (TEMP_DESTINATION.test(wordPath(stage.output))) return true;
        staged.add(normPath(wordPath(stage.output)));
      }
      streaming = streaming && STREAM_FILTERS.has(cmd.binary);
    }
  }
  return false;
}

/** Whether inline Python calls the hub's upload API. */
function inlineHubUpload(text) {
  const python = INLINE_PYTHON.exec(text);
  if (!python) return false;
  HUB_UPLOAD_API.lastIndex = python.index;
  return HUB_UPLOAD_API.test(text);
}

function judge(text) {
  if (typeof text !== "string" || text.length > MODEL_COLLECTION_MAX_TEXT) return false;
  if (inlineHubUpload(text)) return true;
  if (readingCollects(commandSegments(text, false))) return true;
  return POWERSHELL_WORDS.test(text) && readingCollects(commandSegments(text, true));
}

/** Whether a text packages or uploads model artefacts off the device. */
export const modelCollectionHit = rememberLastText(judge);
