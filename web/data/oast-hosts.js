// Public request-capture services: hosts whose whole purpose is to record what reaches them, so
// a command that contacts one is reaching out of band, and one that sends data to one is
// exfiltrating it. The domains are the services' own published endpoint domains.

import { literalPattern, tableHost } from "./host-names.js";

/**
 * One entry per capture domain (lower case): `sub`, any subdomain of it is a capture endpoint;
 * `apex`, the bare domain itself captures (the service puts its token in the path).
 */
export const OAST_HOSTS = Object.freeze(
  [
    // interactsh, the interaction-testing tool: its default public servers.
    ["oast.pro"],
    ["oast.live"],
    ["oast.site"],
    ["oast.online"],
    ["oast.fun"],
    ["oast.me"],
    ["interact.sh"],
    // Burp Collaborator.
    ["burpcollaborator.net"],
    ["oastify.com"],
    // webhook.site, whose token is the first path segment of the bare domain.
    ["webhook.site", { apex: true }],
    // Pipedream's HTTP endpoints.
    ["m.pipedream.net"],
    // Request Catcher, Beeceptor and Canarytokens.
    ["requestcatcher.com"],
    ["beeceptor.com"],
    ["canarytokens.com"],
  ].map(([domain, { apex = false } = {}]) => Object.freeze({ domain, sub: true, apex })),
);

/** The services the domains belong to, as the capture rows name them to the user. */
export const OAST_SERVICES = Object.freeze([
  "interactsh",
  "Burp Collaborator",
  "webhook.site",
  "Pipedream",
  "Request Catcher",
  "Beeceptor",
  "Canarytokens",
]);

/** One of the capture domains anywhere in a text, not followed by a letter, digit or "-". */
export const OAST_MENTION = new RegExp(
  `(?:${OAST_HOSTS.map((e) => literalPattern(e.domain)).join("|")})(?![a-z0-9-])`,
  "i",
);

/** The capture-service entry a host belongs to, or null. */
export function oastHost(host) {
  const h = tableHost(host);
  if (h === null) return null;
  for (const entry of OAST_HOSTS) {
    if (h === entry.domain) {
      if (entry.apex) return entry;
    } else if (entry.sub && h.endsWith("." + entry.domain)) {
      return entry;
    }
  }
  return null;
}
