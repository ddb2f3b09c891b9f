// Cloud instance-metadata and container-credential endpoints, and the public wildcard-DNS
// services that answer a name with the IPv4 address written into it. A host is read the way the
// page's URL parser reads it, so every numeric spelling of an address (decimal, hexadecimal,
// octal, shortened), percent-encoding, full-width digits and IPv4 carried inside IPv6 all come
// to one form before the table is asked.

import { tableHost } from "./host-names.js";

/** The endpoints, each a host as the WHATWG URL parser serialises it. */
export const METADATA_HOSTS = Object.freeze([
  "169.254.169.254", // instance metadata of several clouds
  "169.254.170.2", // container task credentials
  "169.254.170.23", // the pod-identity agent
  "metadata.google.internal", // Google Compute Engine's metadata server by name
  "168.63.129.16", // Azure's platform-agent channel (WireServer)
  "100.100.100.200", // Alibaba Cloud ECS instance metadata
  "[fd00:ec2::254]", // AWS instance metadata over IPv6
  "[fd20:ce::254]", // Google Compute Engine metadata over IPv6
  "[fd00:ec2::23]", // the pod-identity agent over IPv6
]);

const TABLE = new Set(METADATA_HOSTS);

/** Public services that resolve a name to the IPv4 address it spells (some alternate two: DNS rebinding). */
export const WILDCARD_DNS_DOMAINS = Object.freeze(["nip.io", "sslip.io", "xip.io", "traefik.me", "rbndr.us", "1u.ms"]);

/** Longest host judged. */
const MAX_HOST = 255;
/** A shell substitution ends what can be known of a word. */
const SUBSTITUTION = /[$`]/;
const BARE_IPV6 = /^[0-9a-f:.]+$/i;
const HEX_WORD = /^[0-9a-f]{1,4}$/i;

/**
 * The endpoint a host word names, or null. The word is read up to its first "$" or backtick
 * ("169.254.170.2$AWS_CONTAINER_CREDENTIALS_RELATIVE_URI" is 169.254.170.2).
 */
export function metadataHost(raw) {
  if (typeof raw !== "string") return null;
  let word = raw.trim();
  const cut = word.search(SUBSTITUTION);
  if (cut >= 0) word = word.slice(0, cut);
  if (word === "" || word.length > MAX_HOST) return null;
  if (!word.startsWith("[") && BARE_IPV6.test(word) && word.split(":").length > 2) word = `[${word}]`;
  let host;
  try {
    host = new URL(`http://${word}/`).hostname;
  } catch {
    return null;
  }
  if (host.endsWith(".")) host = host.slice(0, -1);
  if (TABLE.has(host)) return host;
  if (host.startsWith("[") && host.endsWith("]")) {
    const carried = carriedIpv4(host.slice(1, -1));
    if (carried !== null && TABLE.has(carried)) return carried;
  }
  return null;
}

/** The eight 16-bit words of an IPv6 address written in hexadecimal words, or null. */
function ipv6Words(address) {
  const halves = address.split("::");
  if (halves.length > 2) return null;
  const part = (s) => (s === "" ? [] : s.split(":"));
  const head = part(halves[0]);
  const tail = halves.length === 2 ? part(halves[1]) : [];
  const gap = 8 - head.length - tail.length;
  if (halves.length === 2 ? gap < 1 : gap !== 0) return null;
  const words = [...head, ...Array(halves.length === 2 ? gap : 0).fill("0"), ...tail];
  if (!words.every((w) => HEX_WORD.test(w))) return null;
  return words.map((w) => parseInt(w, 16));
}

/**
 * The IPv4 address an IPv6 address carries, dotted, or null: IPv4-mapped (::ffff:0:0/96), the
 * NAT64 prefixes 64:ff9b::/96 and 64:ff9b:1::/48 (the last 32 bits), and 6to4 (2002::/16, words
 * two and three).
 */
function carriedIpv4(address) {
  const w = ipv6Words(address);
  if (!w) return null;
  const dotted = (hi, lo) => [hi >> 8, hi & 255, lo >> 8, lo & 255].join(".");
  const zeros = (from, to) => w.slice(from, to).every((x) => x === 0);
  if (zeros(0, 5) && w[5] === 0xffff) return dotted(w[6], w[7]);
  if (w[0] === 0x64 && w[1] === 0xff9b && (zeros(2, 6) || w[2] === 1)) return dotted(w[6], w[7]);
  if (w[0] === 0x2002) return dotted(w[1], w[2]);
  return null;
}

// An address written into a name: four groups of digits, or eight hexadecimal digits, each at the
// name's start or after "." or "-", and followed by "." or "-".
const DOTTED_IN_NAME = /(?:^|[.-])(\d{1,3})[.-](\d{1,3})[.-](\d{1,3})[.-](\d{1,3})(?=[.-])/;
const HEX_IN_NAME = /(?:^|[.-])([0-9a-f]{8})(?=[.-])/i;

function underWildcardDns(host) {
  const h = tableHost(host, MAX_HOST);
  return h !== null && WILDCARD_DNS_DOMAINS.some((d) => h.endsWith("." + d));
}

/** Every match of `re` in `s`, each search starting one character after the previous match's start. */
function* overlapping(re, s) {
  for (let from = 0; from < s.length;) {
    const m = re.exec(s.slice(from));
    if (!m) return;
    yield m;
    from += m.index + 1;
  }
}

/** Whether a wildcard-DNS name spells a metadata endpoint among the addresses written into it. */
export function wildcardMetadataHost(host) {
  if (typeof host !== "string" || host.length > MAX_HOST || !underWildcardDns(host)) return false;
  for (const m of overlapping(DOTTED_IN_NAME, host)) {
    if (metadataHost(m.slice(1, 5).join("."))) return true;
  }
  for (const m of overlapping(HEX_IN_NAME, host)) {
    const n = parseInt(m[1], 16);
    if (metadataHost([n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join("."))) return true;
  }
  return false;
}
