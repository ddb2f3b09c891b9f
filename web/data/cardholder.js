// Cardholder data has its own threat, but policies written before it existed set card numbers
// through the sensitive-data threat; so the card threat follows that entry until the policy
// names the card threat itself.
export const CARD_THREAT = 90;
export const CARD_POLICY_FALLBACK = 1;

/** The `threatPolicy` entry for a threat id (the card threat falling back), or undefined. */
export function threatPolicyEntry(threatPolicy, id) {
  if (threatPolicy === null || typeof threatPolicy !== "object" || Array.isArray(threatPolicy)) return undefined;
  const own = Object.hasOwn(threatPolicy, id) ? threatPolicy[id] : undefined;
  if (own !== undefined && own !== null) return own;
  return id === CARD_THREAT && Object.hasOwn(threatPolicy, CARD_POLICY_FALLBACK)
    ? threatPolicy[CARD_POLICY_FALLBACK]
    : undefined;
}
