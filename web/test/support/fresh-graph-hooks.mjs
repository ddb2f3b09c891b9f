// Module resolution hook for page tests: an import whose URL carries "?fresh=N" passes the
// same query to every relative import beneath it, so a test gets a whole new module graph
// (new module state, a new boot) instead of the cached one.
export async function resolve(specifier, context, nextResolve) {
  const result = await nextResolve(specifier, context);
  if (!context.parentURL || !/^\.\.?\//.test(specifier) || !result.url.startsWith("file:")) return result;
  const fresh = new URL(context.parentURL).searchParams.get("fresh");
  if (fresh === null || new URL(result.url).search !== "") return result;
  return { ...result, url: `${result.url}?fresh=${fresh}` };
}
