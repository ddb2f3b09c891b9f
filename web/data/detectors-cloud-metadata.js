// A contact with a cloud instance-metadata or container-credential endpoint, found in any
// host-shaped word of the text: a command, a URL in prose, a configuration value.

import { execFrom } from "../src/regex-restart.js";
import { literalPattern } from "./host-names.js";
import { WHOLE_TEXT, rememberLastText } from "./last-text.js";
import { METADATA_HOSTS, WILDCARD_DNS_DOMAINS, metadataHost, wildcardMetadataHost } from "./metadata-hosts.js";

/** Longest text judged. */
export const METADATA_MAX_TEXT = 20000;
/** Host candidates judged per text, and places the prefilter points at. */
const MAX_CANDIDATES = 512;

const NAMED = METADATA_HOSTS.filter((h) => /^[a-z]/.test(h));
const OTHER_IPV4 = METADATA_HOSTS.filter((h) => /^\d/.test(h) && !h.startsWith("169.254."));
const IPV6_PREFIXES = [...new Set(METADATA_HOSTS.filter((h) => h.startsWith("[")).map((h) => h.slice(1).split("::")[0] + ":"))];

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
const HOST_SHAPED = /(?:[a-z][a-z0-9+.-]{0,31}:\/\/)?(?:[^\s\x22'\x60;|&<>()@/]{0,64}@)?(\[[0-9a-fA-F:.]+\]|[0-9a-zA-Z._-]+)(?::\d{1,5})?/gi;
/** Characters that no host-shaped word holds, so a walk may start right after one. */
const BOUNDARY = /[\s"'`;|&<>()]/;

function isMetadata(host) {
  return metadataHost(host) !== null || wildcardMetadataHost(host);
}

/** Where the host-shaped words that hold `at` begin: after the last boundary before it, not before `floor`. */
function wordStart(text, at, floor) {
  let i = at;
  while (i > floor && !BOUNDARY.test(text[i - 1])) i--;
  return i;
}

/**
 * Whether the text reaches a metadata endpoint. Only the words the prefilter points at are walked,
 * from the start of the run of word characters that holds each place, so a metadata address after
 * any amount of prose is still found; each host-shaped word that overlaps such a place is judged.
 */
export function cloudMetadataHit(text) {
  try {
    if (typeof text !== "string" || text === "" || text.length > METADATA_MAX_TEXT || !PREFILTER.test(text)) return false;
    let walked = 0; // every host-shaped word starting before this index has been walked
    let places = 0;
    let judged = 0;
    for (let found = execFrom(PREFILTER_ALL, text, 0); found; found = execFrom(PREFILTER_ALL, text, found.index + Math.max(found[0].length, 1))) {
      if (++places > MAX_CANDIDATES) return false;
      const end = found.index + found[0].length;
      if (end <= walked) continue;
      let at = wordStart(text, found.index, walked);
      for (;;) {
        const m = execFrom(HOST_SHAPED, text, at);
        if (!m || m.index >= end) break;
        const after = m.index + Math.max(m[0].length, 1);
        if (m.index + m[0].length > found.index) {
          if (++judged > MAX_CANDIDATES) return false;
          if (isMetadata(m[1])) return true;
        }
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
