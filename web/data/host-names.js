// The two small pieces the host-name tables share: the form a host takes before a table judges
// it, and a table value written into a pattern as a literal.

/** Longest host name a table judges (the DNS limit). */
export const MAX_HOST_NAME = 253;

/** A host lower-cased and without one trailing "."; null when empty, too long or not a string. */
export function tableHost(host, max = MAX_HOST_NAME) {
  if (typeof host !== "string") return null;
  let h = host.toLowerCase();
  if (h.endsWith(".")) h = h.slice(0, -1);
  return h === "" || h.length > max ? null : h;
}

/** A table value as a pattern that matches it literally. */
export function literalPattern(value) {
  return String(value).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
