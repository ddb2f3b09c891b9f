// Call-site kinds an organisation pack rule may be scoped to.

/**
 * "user-prompt": the text a person typed; "tool-result": the text a tool returned to the agent,
 * and a file a tool reads; "command": a shell command the agent runs. In this order.
 */
export const PACK_SCOPES = ["user-prompt", "tool-result", "command"];

/** Returned by `packScope` for a scope list that names no known kind: the rule is dropped. */
export const DROP_RULE = Object.freeze({ dropRule: true });

/**
 * A pack rule's `scope` value as null (not a list: the rule is unscoped), the known kinds it
 * names in `PACK_SCOPES` order and once each, or `DROP_RULE` when it names none.
 */
export function packScope(v) {
  if (!Array.isArray(v)) return null;
  const kinds = PACK_SCOPES.filter((kind) => v.includes(kind));
  return kinds.length ? kinds : DROP_RULE;
}
