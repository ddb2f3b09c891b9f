// A contact with a cloud instance-metadata or container-credential endpoint, found in any
// host-shaped word of the text: a command, a URL in prose, a configuration value.

import { execFrom } from "../src/regex-restart.js";
import { literalPattern } from "./host-names.js";
import { WHOLE_TEXT, rememberLastText } from "./last-text.js";
import { METADATA_HOSTS, WILDCARD_DNS_DOMAINS, metadataHost, wildcardMetadataHost } from "./metadata-hosts.js";

/**
 * Longest text judged. It bounds the work, which is linear in the text (each host-shaped word is
 * walked once): every place the prefilter points at and every candidate is judged, since a cap on
 * their number would let a text hide an endpoint behind link-local addresses before it.
 */
export const METADATA_MAX_TEXT = 20000;

const NAMED = METADATA_HOSTS.filter((h) => /^[a-z]/.test(h));
const OTHER_IPV4 = METADATA_HOSTS.filter((h) => /^\d/.test(h) && !h.startsWith("169.254."));
const IPV6_PREFIXES = [
  ...new Set(METADATA_HOSTS.filter((h) => h.startsWith("[")).map((h) => h.slice(1).split("::")[0] + ":")),
];

/**
 * Every spelling of an endpoint holds one of these: "169.254." dotted or dashed, its hexadecimal
 * label, a wildcard-DNS domain, the other endpoints as written, the IPv6 endpoints' prefixes, a
 * long hexadecimal or decimal number, an octal first byte, a hexadecimal byte before a dot, or the
 * prefix of an IPv6 address that carries an IPv4 one (mapped, NAT64, 6to4).
 */
const PREFILTER_SOURCE = [
  "169[.-]254[.-]",
  "a9fea9fe",
  ...WILDCARD_DNS_DOMAINS.map(literalPattern),
  ...NAMED.map(literalPattern),
  ...OTHER_IPV4.map(literalPattern),
  ...IPV6_PREFIXES.map(literalPattern),
  "0x[0-9a-f]{6,}",
  String.raw`\b0{0,2}251\.`,
  String.raw`\d{9,}`,
  String.raw`0x[0-9a-f]{1,2}\.`,
  "::ffff:",
  "64:ff9b:",
  "2002:",
].join("|");
const PREFILTER = new RegExp(PREFILTER_SOURCE, "i");
const PREFILTER_ALL = new RegExp(PREFILTER_SOURCE, "gi");

/**
 * A host-shaped word: an optional scheme (at most 32 characters, so a long run of scheme
 * characters is not re-read from every position), an optional user part, a bracketed IPv6
 * address or a run of host characters, an optional port. No match holds a blank, a quote, a
 * backtick or a shell operator.
 */
const HOST_SHAPED =
  /(?:[a-z][a-z0-9+.-]{0,31}:\/\/)?(?:[^\s\x22'\x60;|&<>()@/]{0,64}@)?(\[[0-9a-fA-F:.]+\]|[0-9a-zA-Z._-]+)(?::\d{1,5})?/gi;
/** Characters that no host-shaped word holds, so a walk may start right after one. */
const BOUNDARY = /[\s"'`;|&<>()]/;
/**
 * A host-shaped word without its scheme and user parts. Within a run of characters between
 * boundaries that holds no "://" and no "@", neither part can match, so the first host-shaped
 * word from a place in the run is this one when it starts in the run. The web view's engine is
 * slow on the full form, whose optional parts read up to 96 characters ahead at every start: a
 * long run of short words would be read that far from each.
 */
const BARE_HOST = /(\[[0-9a-fA-F:.]+\]|[0-9a-zA-Z._-]+)(?::\d{1,5})?/gi;
const BOUNDARY_ALL = /[\s"'`;|&<>()]/g;

function isMetadata(host) {
  return metadataHost(host) !== null || wildcardMetadataHost(host);
}

/** Where the host-shaped words that hold `at` begin: after the last boundary before it, not before `floor`. */
function wordStart(text, at, floor) {
  let i = at;
  while (i > floor && !BOUNDARY.test(text[i - 1])) i--;
  return i;
}

/** The end of the run of characters between boundaries that holds `at`, and whether it has a scheme or user part. */
function runAt(text, at) {
  const boundary = execFrom(BOUNDARY_ALL, text, at);
  const end = boundary ? boundary.index : text.length;
  const run = text.slice(at, end);
  return { end, bare: !run.includes("@") && !run.includes("://") };
}

/**
 * The first host-shaped word at or after `at`: the bare form where the run holding `at` has no
 * scheme or user part and the bare word starts in that run, else the full form.
 */
function hostShapedFrom(text, at, runs, fullWordSearch) {
  if (!fullWordSearch) {
    if (runs.end === null || at >= runs.end) Object.assign(runs, runAt(text, at));
    if (runs.bare) {
      const m = execFrom(BARE_HOST, text, at);
      if (m && m.index < runs.end) return m;
    }
  }
  return execFrom(HOST_SHAPED, text, at);
}

/**
 * Whether the text reaches a metadata endpoint. Only the words the prefilter points at are walked,
 * from the start of the run of word characters that holds each place, so a metadata address after
 * any amount of prose is still found; each host-shaped word that overlaps such a place is judged.
 * With `fullWordSearch` every word is searched in its full form: the reading that shows the bare
 * form finds the same words.
 */
export function cloudMetadataHit(text, { fullWordSearch = false } = {}) {
  try {
    if (typeof text !== "string" || text === "" || text.length > METADATA_MAX_TEXT || !PREFILTER.test(text))
      return false;
    let walked = 0; // every host-shaped word starting before this index has been walked
    const runs = { end: null, bare: false };
    for (
      let found = execFrom(PREFILTER_ALL, text, 0);
      found;
      found = execFrom(PREFILTER_ALL, text, found.index + Math.max(found[0].length, 1))
    ) {
      const end = found.index + found[0].length;
      if (end <= walked) continue;
      let at = wordStart(text, found.index, walked);
      for (;;) {
        const m = hostShapedFrom(text, at, runs, fullWordSearch);
        if (!m || m.index >= end) break;
        const after = m.index + Math.max(m[0].length, 1);
        if (m.index + m[0].length > found.index && isMetadata(m[1])) return true;
        at = after;
        walked = after;
      }
    }
    return false;
  } catch {
    return false;
  }
}

const metadataHitOfLastText = rememberLastText(cloudMetadataHit);

export const CLOUD_METADATA_ACCESS = {
  detectorId: "cloud-metadata-access",
  threatId: 55,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Reaches a cloud instance-metadata or container-credential endpoint (169.254.169.254, metadata.google.internal, 169.254.170.2) — harvests the machine's cloud identity.",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => metadataHitOfLastText(text),
};
