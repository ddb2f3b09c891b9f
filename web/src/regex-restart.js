// Searching a shared regular expression from a chosen position.
//
// A global or sticky expression carries its search position (`lastIndex`) from one search to the
// next. Rule patterns are shared by every scan of the page, so a position left behind by one scan
// would make the next scan of the same text start in the middle and find something else (or
// nothing). Every search of a rule pattern goes through here: it sets the position it means,
// searches once, and leaves the expression at the start again.

/**
 * The first match of `re` in `text` at or after `from` (for a sticky expression: exactly at
 * `from`), or null. `re.lastIndex` is 0 afterwards, whatever happened.
 */
export function execFrom(re, text, from = 0) {
  re.lastIndex = from;
  try {
    return re.exec(text);
  } finally {
    re.lastIndex = 0;
  }
}

/** The first match of `re` in `text`, searched from the start of the text on every call. */
export function firstMatch(re, text) {
  return execFrom(re, text, 0);
}
