// The fact reader's amount and IBAN patterns, amount values and word splits as first written, kept only
// to hold their faster forms to them: the counted groups the web view interprets, cents as a
// BigInt, and splits through a pattern and a filter.

export const MONEY_PREFIX =
  /(?:\b(US|CA|AU|NZ|HK|C|A)\$|(\$|€|£|¥|₹)|\b(USD|EUR|GBP|JPY|CAD|AUD|NZD|CHF|INR)\b)[ \t]?(\d{1,3}(?:,\d{3}){1,4}|\d{1,9})(\.\d{1,2})?(?![\d,.]\d)(?:[ \t]?(k|m|bn|million|billion|thousand)\b)?/gi;
export const MONEY_SUFFIX =
  /\b(\d{1,3}(?:,\d{3}){1,4}|\d{1,9})(\.\d{1,2})?[ \t]?(USD|EUR|GBP|CAD|AUD|CHF|INR|dollars|euros|pounds)\b/gi;
export const IBAN = /\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]{4}){2,7}(?:[ ]?[A-Z0-9]{1,3})?\b/g;

const MAGNITUDE = new Map([
  ["k", 1000n],
  ["thousand", 1000n],
  ["m", 1000000n],
  ["million", 1000000n],
  ["bn", 1000000000n],
  ["billion", 1000000000n],
]);

/** The value of an amount: its cents as a BigInt, written as whole units and two decimals. */
export function amountValue(integer, fraction, magnitude) {
  const frac = (fraction ?? "").slice(1).padEnd(2, "0");
  const raw = BigInt(integer.replace(/,/g, "")) * 100n + BigInt(frac || "0");
  const cents = magnitude ? raw * MAGNITUDE.get(magnitude.toLowerCase()) : raw;
  return `${cents / 100n}.${String(cents % 100n).padStart(2, "0")}`;
}

/** The words of a text, split at runs of blanks and tabs. */
export const wordsOf = (text) => text.split(/[ \t]+/).filter(Boolean);

/** The words of a name: lower case, quotes dropped, "&" spelt out, split at all else. */
export const nameWords = (name) =>
  name
    .toLowerCase()
    .replace(/['"‘’“”`]/g, "")
    .replace(/&/g, " and ")
    .replace(/[^a-z0-9]+/g, " ")
    .split(" ")
    .filter(Boolean);
