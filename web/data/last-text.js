// The one-entry memory of a rule module: the engine asks a whole-text rule once per pattern
// occurrence, always with the same text, and a scan passes the same text to several rows.

/**
 * `judge` wrapped so that it runs once per distinct text in a row: the answer for the last text
 * seen is kept and returned again for that same text.
 */
export function rememberLastText(judge) {
  let lastText;
  let lastAnswer;
  let seen = false;
  return (text) => {
    if (seen && text === lastText) return lastAnswer;
    const answer = judge(text);
    lastText = text;
    lastAnswer = answer;
    seen = true;
    return answer;
  };
}

/** Matches the first code unit of any non-empty text: the pattern of a row whose refine judges the whole text. */
export const WHOLE_TEXT = /^[\s\S]/;
