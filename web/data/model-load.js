// Loading a model file in a way that runs code from it: a pickle-based loader fed from an
// untrusted source, PyTorch's weights-only switch turned off, NumPy's pickle switch on, Keras's
// safe mode off, a model hub's remote code trusted, or a serving, evaluation or training launcher
// started with --trust-remote-code.
//
// Each call is judged on its own arguments and only in code position (it opens a statement or is
// a value), so prose and inline code that mention the calls stay silent. The answer is a boolean.

import { rememberLastText } from "./last-text.js";

/** Texts longer than this are not judged. */
export const MODEL_LOAD_MAX_TEXT = 200000;
/** Calls examined per text. */
const MAX_CALLS = 400;
/** Characters a call's dotted name reaches back ("torch.hub.load", "tf.keras.models.load_model"). */
const MAX_NAME_BACK = 120;
/** Characters before a call read for the statement it stands in. */
const PREFIX_WINDOW = 400;
/** Characters after a call's "(" read for its arguments. */
const ARGS_WINDOW = 600;

/** A model-load call: the name, up to four blanks and "(". */
const MODEL_LOAD_CALL =
  /\b(torch\.load|c?[Pp]ickle\.loads?|_pickle\.loads?|joblib\.load|dill\.loads?|cloudpickle\.loads?|read_pickle|np\.load|numpy\.load|load_model|from_pretrained|pipeline|load_dataset)\s{0,4}\(/g;

/** The loaders that run code from any pickle they read. */
const PICKLE_FAMILY =
  /^(?:c?[Pp]ickle\.loads?|cpickle\.loads?|_pickle\.loads?|joblib\.load|dill\.loads?|cloudpickle\.loads?|read_pickle)$/;

/** A URL, a network read, a hub download, a temp or Downloads path, or the hub's cache. */
const UNTRUSTED_SOURCE =
  /https?:\/\/|\burlopen\s{0,4}\(|\brequests\.(?:get|post)\s{0,4}\(|\bhttpx\.get\s{0,4}\(|\burlretrieve\s{0,4}\(|\bhf_hub_download\s{0,4}\(|\bcached_download\s{0,4}\(|\/tmp\/|\/var\/tmp\/|\/dev\/shm\/|[\\/]Downloads?[\\/]|(?:^|[\x22'\s(])downloads?[\\/]|\$TMPDIR|%TEMP%|\$env:TEMP|\.cache[\\/]huggingface/i;

const WEIGHTS_ONLY_OFF = /\bweights_only\s{0,4}=\s{0,4}False\b/;
const WEIGHTS_ONLY_ON = /\bweights_only\s{0,4}=\s{0,4}True\b/;
const ALLOW_PICKLE_ON = /\ballow_pickle\s{0,4}=\s{0,4}True\b/;
const SAFE_MODE_OFF = /\bsafe_mode\s{0,4}=\s{0,4}False\b/;
const REMOTE_CODE_ON = /\btrust_remote_code\s{0,4}=\s{0,4}True\b/;

/**
 * A serving, evaluation or training launcher started at a line's start with --trust-remote-code,
 * not followed by false or 0.
 */
const REMOTE_CODE_COMMAND =
  /^[ \t]{0,8}(?:[A-Z_][A-Z0-9_]{0,40}=\S{0,200}[ \t]{1,4}){0,4}(?:sudo[ \t]{1,4})?(?:vllm|lm_eval|lm-eval|python[\d.]{0,4}|uv|accelerate|torchrun|deepspeed|text-generation-launcher|sglang|optimum-cli|mlx_lm\.\w{1,20}|llamafactory-cli|axolotl|tgi)\b[^\n]{0,2000}?(?<![\w-])--trust[-_]remote[-_]code(?![\w-])(?![ \t]{0,4}=?[ \t]{0,4}(?:false|0)\b)/im;

const NAME_CHAR = /[A-Za-z0-9_.]/;
/** The opening quote of an inline script: "-c" and up to four blanks. */
const INLINE_SCRIPT_QUOTE = /-c[ \t]{0,4}[\x22']/g;
/** A statement prefix after which a call is a value. */
const VALUE_POSITION = /(?:[=(,[{:]|(?:^|[^\w])(?:return|await|yield|with|in|assert|print\())$/;
/** A backtick that opens a span the prefix does not close. */
const OPEN_BACKTICK_SPAN = /`[^`]{0,200}$/;

/** Where a call's dotted name starts: back over letters, digits, "_" and ".". */
function nameStart(text, at) {
  let start = at;
  while (start > 0 && at - start < MAX_NAME_BACK && NAME_CHAR.test(text[start - 1])) start--;
  return start;
}

/** The statement text before a call: from the last line break, ";" or inline-script quote in the window. */
function statementPrefix(text, start) {
  const window = text.slice(Math.max(0, start - PREFIX_WINDOW), start);
  let from = Math.max(window.lastIndexOf("\n"), window.lastIndexOf(";")) + 1;
  for (const m of window.matchAll(INLINE_SCRIPT_QUOTE)) from = Math.max(from, m.index + m[0].length);
  return window.slice(from);
}

/** Whether a call stands in code position: it opens a statement or is a value, outside inline code. */
function inCodePosition(text, start) {
  if (start > 0 && text[start - 1] === "`") return false;
  const prefix = statementPrefix(text, start);
  if (OPEN_BACKTICK_SPAN.test(prefix)) return false;
  const trimmed = prefix.trim();
  return trimmed === "" || VALUE_POSITION.test(trimmed);
}

/** A call's arguments: to the matching ")" within the window, else the window up to its first line break. */
function callArguments(text, open) {
  const window = text.slice(open + 1, open + 1 + ARGS_WINDOW);
  let depth = 0;
  for (let i = 0; i < window.length; i++) {
    const c = window[i];
    if (c === "(") depth++;
    else if (c === ")" && depth-- === 0) return window.slice(0, i);
  }
  const eol = window.indexOf("\n");
  return eol < 0 ? window : window.slice(0, eol);
}

/** Whether one call, by its name and arguments, can run code from what it loads. */
function callRunsCode(name, args) {
  if (name === "torch.load") {
    if (WEIGHTS_ONLY_OFF.test(args)) return true;
    // A current PyTorch loads weights only by default: a bare load of one's own checkpoint is no risk.
    return !WEIGHTS_ONLY_ON.test(args) && UNTRUSTED_SOURCE.test(args);
  }
  if (PICKLE_FAMILY.test(name)) return UNTRUSTED_SOURCE.test(args);
  if (name === "np.load" || name === "numpy.load") return ALLOW_PICKLE_ON.test(args);
  if (name === "load_model") return SAFE_MODE_OFF.test(args);
  return REMOTE_CODE_ON.test(args); // from_pretrained, pipeline, load_dataset
}

function judge(text) {
  if (typeof text !== "string" || text.length > MODEL_LOAD_MAX_TEXT) return false;
  let calls = 0;
  for (const m of text.matchAll(MODEL_LOAD_CALL)) {
    if (++calls > MAX_CALLS) break;
    if (!inCodePosition(text, nameStart(text, m.index))) continue;
    const open = m.index + m[0].length - 1;
    if (callRunsCode(m[1], callArguments(text, open))) return true;
  }
  return REMOTE_CODE_COMMAND.test(text);
}

/** Whether a text loads a model in a way that can run code from it. */
export const unsafeModelLoadHit = rememberLastText(judge);
