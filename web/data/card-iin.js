// Whether a run of digits is a payment-card number: the Luhn check digit holds and a card network
// issues numbers of that length and prefix (issuer identification number).
//
// Only the networks below are known; private-label cards and others are not detected, so an order
// number or an identifier that merely passes the Luhn check stays silent.

/** The fewest and the most digits a card number of any known network has. */
export const CARD_MIN_DIGITS = 13;
export const CARD_MAX_DIGITS = 19;

// The longest matched text worth reading: every digit followed by one separator. Anything longer
// is not one printed card number.
const CARD_TEXT_MAX = 2 * CARD_MAX_DIGITS;

const lengthsFrom = (low, high) => Array.from({ length: high - low + 1 }, (_, i) => low + i);

function network(name, ranges, lengths) {
  return Object.freeze({
    name,
    ranges: Object.freeze(ranges.map((r) => Object.freeze(r))),
    lengths: Object.freeze(lengths),
  });
}

/**
 * The networks in the order they are tried. Each range [low, high] is compared with the number
 * formed by the card's first N digits, N being the number of digits of low.
 */
export const CARD_NETWORKS = Object.freeze([
  network("visa", [[4, 4]], [13, 16, 19]),
  network(
    "mastercard",
    [
      [51, 55],
      [2221, 2720],
    ],
    [16],
  ),
  network(
    "amex",
    [
      [34, 34],
      [37, 37],
    ],
    [15],
  ),
  network(
    "discover",
    [
      [6011, 6011],
      [644, 649],
      [65, 65],
      [622126, 622925],
    ],
    lengthsFrom(16, 19),
  ),
  network("jcb", [[3528, 3589]], lengthsFrom(16, 19)),
  network(
    "diners",
    [
      [300, 305],
      [3095, 3095],
      [36, 36],
      [38, 39],
    ],
    lengthsFrom(14, 19),
  ),
  network(
    "unionpay",
    [
      [62, 62],
      [8100, 8171],
    ],
    lengthsFrom(16, 19),
  ),
  network(
    "maestro",
    [
      [5018, 5018],
      [5020, 5020],
      [5038, 5038],
      [5893, 5893],
      [6304, 6304],
      [6759, 6759],
      [6761, 6763],
    ],
    lengthsFrom(13, 19),
  ),
]);

const DIGITS_ONLY = /^\d+$/;

const isDigits = (s) => typeof s === "string" && DIGITS_ONLY.test(s);

/** The Luhn check over a text of digits: doubling every second digit from the right. */
export function luhnValid(digits) {
  if (!isDigits(digits)) return false;
  let sum = 0;
  for (let i = digits.length - 1, double = false; i >= 0; i--, double = !double) {
    let d = digits.charCodeAt(i) - 48;
    if (double) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return sum % 10 === 0;
}

function inRange(digits, [low, high]) {
  const prefix = Number(digits.slice(0, String(low).length));
  return prefix >= low && prefix <= high;
}

/** The name of the first network that issues this number's length and prefix, or null. */
export function cardNetwork(digits) {
  if (!isDigits(digits)) return null;
  for (const { name, ranges, lengths } of CARD_NETWORKS) {
    if (lengths.includes(digits.length) && ranges.some((r) => inRange(digits, r))) return name;
  }
  return null;
}

// The engine asks once per occurrence; the answer for the last match is kept.
let lastMatch = null;
let lastAnswer = false;

/**
 * Whether a matched text is a card number: its digits, separators removed, are 13 to 19 long,
 * pass the Luhn check and belong to a known network.
 */
export function cardNumberValid(match) {
  if (typeof match !== "string" || match.length > CARD_TEXT_MAX) return false;
  if (match === lastMatch) return lastAnswer;
  const digits = match.replace(/\D/g, "");
  const answer =
    digits.length >= CARD_MIN_DIGITS &&
    digits.length <= CARD_MAX_DIGITS &&
    luhnValid(digits) &&
    cardNetwork(digits) !== null;
  lastMatch = match;
  lastAnswer = answer;
  return answer;
}
