// The content policy in force. Three not-safe-for-work categories run everywhere by default,
// as notices; every other category runs only when the organisation's policy turns it on, and
// only "justify" or "block" in that policy can make a category hold a text.

export const NSFW_CONTENT_RULES = Object.freeze(["sexual", "violence", "profanity"]);
export const BUILTIN_CONTENT_ACTION = "notify";
export const BUILTIN_CONTENT_DEFAULTS = Object.freeze(
  Object.fromEntries(NSFW_CONTENT_RULES.map((id) => [id, BUILTIN_CONTENT_ACTION])),
);

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * Category id to threat action: the built-in defaults with the policy's `contentPolicy` laid
 * over them entry by entry. A `contentPolicy` that is not an object (or is a list) counts as
 * absent, so a malformed value never turns the defaults off; so does no policy at all.
 */
export function effectiveContentPolicy(policy) {
  const own = isPlainObject(policy) ? policy.contentPolicy : undefined;
  return { ...BUILTIN_CONTENT_DEFAULTS, ...(isPlainObject(own) ? own : {}) };
}
