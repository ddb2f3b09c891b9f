// Data tiers: an organisation can set one action for a whole class of data (`tierPolicy`)
// instead of naming each threat that finds it.
export const DATA_TIERS = Object.freeze({
  pii: Object.freeze([15]),
  secret: Object.freeze([39]),
  source: Object.freeze([9]),
  regulated: Object.freeze([1, 44, 90]),
});

/** Threat id to its data tier. */
export const TIER_OF = Object.freeze(
  Object.fromEntries(Object.entries(DATA_TIERS).flatMap(([tier, ids]) => ids.map((id) => [id, tier]))),
);
