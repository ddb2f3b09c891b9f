// A confirmed source-to-sink flow in generated code: an untrusted value (a request field, argv,
// stdin, the environment, a fetched body, a handler event, the browser's location) read within
// two lines of a dangerous sink (SQL, a shell, eval, an HTML sink, a deserializer). Line-level and
// local, it confirms what the pattern-only code rows suspect.

import { rememberLastText } from "./last-text.js";
import { lookbehindFreeTest } from "./compiled-forms.js";

/** Texts longer than this are not judged. */
export const TAINT_MAX_TEXT = 200000;
/** Lines on each side of a sink's line in which a source counts. */
const REACH = 2;

/** Dangerous sinks; on a line, the first that matches is the sink. */
export const TAINT_SINKS = Object.freeze([
  /\b(?:execute|executemany|executescript|cursor\.execute|query|prepare|raw)\s*\(/i,
  /\bos\.system\s*\(/,
  /\bos\.popen\s*\(/,
  /\bsubprocess\.(?:run|call|check_output|check_call|Popen)\s*\(/,
  /\bchild_process\.(?:exec|execSync|spawn|spawnSync)\s*\(/,
  // A bare exec, also where it opens an indented line or follows an assignment ("x = exec(cmd)");
  // not a method such as "re.exec(" or a longer name.
  /(?:^|[^.\w])exec(?:Sync)?\s*\(/,
  /\beval\s*\(/,
  /\bnew\s+Function\s*\(/,
  /\.innerHTML\s*=/,
  /\.outerHTML\s*=/,
  /\.insertAdjacentHTML\s*\(/,
  /\bdocument\.write(?:ln)?\s*\(/,
  /\b(?:c?[Pp]ickle)\.loads?\s*\(/,
  /\byaml\.load\s*\(/,
  /\b(?:unserialize|Marshal\.load)\s*\(/,
]);

/** Untrusted values, by where they come from. */
export const TAINT_SOURCES = Object.freeze([
  // Request objects.
  /\breq(?:uest)?\.(?:body|query|params|cookies|headers)\b/,
  /\brequest\.(?:args|form|values|json|data|files|GET|POST|COOKIES)\b/,
  // Command lines.
  /\bprocess\.argv\b/,
  /\bsys\.argv\b/,
  /(?<![\w.])argv\s*\[/,
  // Interactive input.
  /\binput\s*\(/,
  /\braw_input\s*\(/,
  /\bsys\.stdin\b/,
  /\bscanf\s*\(/,
  /\breadline\s*\(/,
  // The environment.
  /\bos\.environ\b/,
  /\b(?:os\.)?getenv\s*\(/,
  /\bprocess\.env\.[A-Za-z_]/,
  // Fetched bodies.
  /\bawait\s+[\w.$]*\.(?:json|text)\s*\(\s*\)/,
  /\b(?:res|response|resp|reply)\.(?:data|body|text|json)\b/,
  // Handler events.
  /\bevent\.(?:body|queryStringParameters|pathParameters|headers|arguments|Records)\b/,
  /\bparams\s*\[/,
  // Browser inputs.
  /\blocation\.(?:search|hash|href)\b/,
  /\bdocument\.location\b/,
  /\bwindow\.name\b/,
  /\bdocument\.URL\b/,
  /\bdocument\.referrer\b/,
]);

/** One expression that matches where any of the patterns does, for a first cheap test. */
function anyOf(patterns) {
  return new RegExp(patterns.map((re) => `(?:${re.source})`).join("|"));
}

// The sink patterns differ in case: the first is case-insensitive. A line is tested with the
// combined forms first; the patterns one by one run only on the line that gives the flow. The
// source test reads every text in full, so it is written without a lookbehind.
const ANY_SINK = [anyOf(TAINT_SINKS.slice(1)), TAINT_SINKS[0]];
const ANY_SOURCE = anyOf(TAINT_SOURCES.map(lookbehindFreeTest));

function firstMatch(patterns, line) {
  for (const re of patterns) {
    const m = re.exec(line);
    if (m) return m[0];
  }
  return null;
}

/**
 * The first flow of a text: {source, sink, line} (the matched source token, the trimmed sink
 * token and the sink's 1-based line), or null.
 */
export function findTaintedFlow(text) {
  if (typeof text !== "string" || text.length > TAINT_MAX_TEXT || !ANY_SOURCE.test(text)) return null;
  const lines = text.split(/\r?\n/);
  // Whether a line holds a source is asked once, however many sinks stand near it.
  const sourced = new Map();
  const holdsSource = (k) => {
    if (!sourced.has(k)) sourced.set(k, ANY_SOURCE.test(lines[k]));
    return sourced.get(k);
  };
  for (let i = 0; i < lines.length; i++) {
    if (!ANY_SINK.some((re) => re.test(lines[i]))) continue;
    const last = Math.min(lines.length - 1, i + REACH);
    for (let k = Math.max(0, i - REACH); k <= last; k++) {
      if (holdsSource(k))
        return {
          source: firstMatch(TAINT_SOURCES, lines[k]),
          sink: firstMatch(TAINT_SINKS, lines[i]).trim(),
          line: i + 1,
        };
    }
  }
  return null;
}

/** Whether untrusted input reaches a dangerous sink within a few lines. */
export const taintedFlow = rememberLastText((text) => findTaintedFlow(text) !== null);
