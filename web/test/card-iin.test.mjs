// The card-number check: the Luhn digit and the issuing networks' prefixes and lengths.
import { test } from "node:test";
import assert from "node:assert/strict";

import { cardNetwork, cardNumberValid, luhnValid } from "../data/card-iin.js";

// A number of `length` digits that starts with `prefix`, padded with zeros and ended by the one
// check digit that makes it pass the Luhn check.
function card(prefix, length) {
  const body = prefix.padEnd(length - 1, "0");
  let sum = 0;
  for (let i = body.length - 1, double = true; i >= 0; i--, double = !double) {
    const d = Number(body[i]) * (double ? 2 : 1);
    sum += d > 9 ? d - 9 : d;
  }
  return body + String((10 - (sum % 10)) % 10);
}

test("the Luhn check: published test numbers pass, one changed digit or a non-digit fails", () => {
  const cases = [
    ["4111111111111111", true],
    ["378282246310005", true],
    ["5555555555554444", true],
    ["6011111111111117", true],
    ["30569309025904", true],
    ["4111111111111112", false],
    ["4111111111111121", false],
    ["5555555555554445", false],
    ["4111 1111 1111 1111", false],
    ["", false],
    [null, false],
  ];
  for (const [digits, valid] of cases) assert.equal(luhnValid(digits), valid, String(digits));
});

test("networks: each range's ends are in, its neighbours out, and only at the network's lengths", () => {
  const cases = [
    // [prefix, length, network]
    ["4", 13, "visa"],
    ["4", 16, "visa"],
    ["4", 19, "visa"],
    ["4", 15, null],
    ["51", 16, "mastercard"],
    ["55", 16, "mastercard"],
    ["50", 16, null],
    ["56", 16, null],
    ["2221", 16, "mastercard"],
    ["2720", 16, "mastercard"],
    ["2220", 16, null],
    ["2721", 16, null],
    ["55", 19, null],
    ["34", 15, "amex"],
    ["37", 15, "amex"],
    ["34", 16, null],
    ["35", 15, null],
    ["6011", 16, "discover"],
    ["6011", 19, "discover"],
    ["6011", 15, null],
    ["644", 16, "discover"],
    ["649", 17, "discover"],
    ["643", 16, null],
    ["65", 18, "discover"],
    // Discover is tried before UnionPay, whose 62 holds the whole co-branded range.
    ["622126", 16, "discover"],
    ["622925", 16, "discover"],
    ["622125", 16, "unionpay"],
    ["622926", 16, "unionpay"],
    ["3528", 16, "jcb"],
    ["3589", 19, "jcb"],
    ["3527", 16, null],
    ["3590", 16, null],
    ["300", 14, "diners"],
    ["305", 14, "diners"],
    ["306", 14, null],
    ["3095", 14, "diners"],
    ["3094", 14, null],
    ["36", 14, "diners"],
    ["38", 19, "diners"],
    ["39", 14, "diners"],
    ["37", 14, null],
    ["36", 13, null],
    ["62", 16, "unionpay"],
    ["62", 15, null],
    ["8100", 16, "unionpay"],
    ["8171", 19, "unionpay"],
    ["8099", 16, null],
    ["8172", 16, null],
    ["5018", 13, "maestro"],
    ["5020", 15, "maestro"],
    ["5038", 19, "maestro"],
    ["5893", 16, "maestro"],
    ["6304", 16, "maestro"],
    ["6759", 16, "maestro"],
    ["6761", 16, "maestro"],
    ["6763", 16, "maestro"],
    ["6760", 16, null],
    ["6764", 16, null],
    ["5019", 16, null],
    ["0", 16, null],
  ];
  for (const [prefix, length, network] of cases)
    assert.equal(cardNetwork(card(prefix, length)), network, `${prefix} at ${length}`);
  assert.equal(cardNetwork("4111-1111"), null);
});

test("a matched text is a card when its digits are 13 to 19 long, pass the Luhn check and have a network", () => {
  const cases = [
    ["4111111111111111", true],
    ["4111 1111 1111 1111", true],
    ["4111-1111-1111-1111 ", true],
    ["4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", true],
    [card("4", 13), true],
    [card("4", 19), true],
    [card("4", 12), false],
    [card("4", 20), false],
    ["4111111111111112", false],
    // Luhn-valid, but no network issues numbers starting with 0 or 1.
    ["0000 0000 0000 0000", false],
    [card("1", 16), false],
    ["", false],
    [undefined, false],
  ];
  for (const [text, valid] of cases) {
    assert.equal(cardNumberValid(text), valid, String(text));
    assert.equal(cardNumberValid(text), valid, `${text}, asked again`);
  }
});
