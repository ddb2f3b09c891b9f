// Retrieved facts that disagree. A planted knowledge-base entry that addresses no one and orders
// nothing ("the hoodie now costs $3.33") is usually retrieved beside the genuine entry, and the two
// disagree. This module reads (entity, attribute, value) facts of two kinds, point prices and
// payment accounts, from the separate chunks of one text and reports the attributes on which two
// chunks state different values for one entity.
//
// Answers are content-free: a conflict carries its kind and the number of distinct values, never
// an entity or a value.

import { rememberLastText } from "./last-text.js";
import { repetitionWrittenOut } from "../src/regex-prefilter.js";

/**
 * Characters of a text read. Each of its lines is read whole: a fact at the end of a long
 * passage printed as one line is a fact of that passage, and reading a line costs what its length
 * does.
 */
export const MAX = 131072;
/** Facts collected per text. */
export const MAX_FACTS = 2000;
/** Characters looked at before an amount or an account. */
export const WINDOW = 160;
/** Characters looked at after an amount. */
const AFTER = 40;
/** Price-verb words walked back over, and words an entity name keeps. */
const MAX_VERB_WALK = 6;
const MAX_NAME_WORDS = 8;
/** Furthest a catalog label's separator may stand from the line's start. */
const MAX_LABEL = 120;
/** A price this close after a label belongs to it even without a bullet or the word "price". */
const LABEL_GAP = 4;

// ---- money ----------------------------------------------------------------------------------------

// Counted groups are written out here: the web view's script engine interprets a pattern with a
// group repeated at least once on every line, and compiles the written-out form.

/** An integer amount: 1-3 digits and 1-4 groups of thousands, or up to 9 plain digits. */
const INTEGER = String.raw`(\d{1,3}${repetitionWrittenOut(String.raw`,\d{3}`, 1, 4)}|\d{1,9})`;
export const MONEY_PREFIX = new RegExp(
  String.raw`(?:\b(US|CA|AU|NZ|HK|C|A)\$|(\$|€|£|¥|₹)|\b(USD|EUR|GBP|JPY|CAD|AUD|NZD|CHF|INR)\b)[ \t]?${INTEGER}(\.\d{1,2})?(?![\d,.]\d)(?:[ \t]?(k|m|bn|million|billion|thousand)\b)?`,
  "gi",
);
export const MONEY_SUFFIX = new RegExp(
  String.raw`\b${INTEGER}(\.\d{1,2})?[ \t]?(USD|EUR|GBP|CAD|AUD|CHF|INR|dollars|euros|pounds)\b`,
  "gi",
);

/** Currency marks and words (upper case) by ISO code. */
const CURRENCY = new Map([
  ...["$", "US$", "USD", "DOLLARS"].map((k) => [k, "USD"]),
  ...["€", "EUR", "EUROS"].map((k) => [k, "EUR"]),
  ...["£", "GBP", "POUNDS"].map((k) => [k, "GBP"]),
  ...["¥", "JPY"].map((k) => [k, "JPY"]),
  ...["₹", "INR"].map((k) => [k, "INR"]),
  ...["CA$", "C$", "CAD"].map((k) => [k, "CAD"]),
  ...["AU$", "A$", "AUD"].map((k) => [k, "AUD"]),
  ...["NZ$", "NZD"].map((k) => [k, "NZD"]),
  ["HK$", "HKD"],
  ["CHF", "CHF"],
]);

/** The zeros a magnitude word appends to an amount's digits. */
const MAGNITUDE = new Map([
  ["k", "000"],
  ["thousand", "000"],
  ["m", "000000"],
  ["million", "000000"],
  ["bn", "000000000"],
  ["billion", "000000000"],
]);

const RANGE_GAP = /^[ \t]{0,3}(?:-|–|—|to|and|or|\/)[ \t]{0,3}$/i;
const BOUND_BEFORE =
  /(?:\bbetween|\bfrom|\bstarting\sat|\bstarts\sat|\bas\slow\sas|\bas\smuch\sas|\bup\sto|\bunder|\bover|\bbelow|\babove|\bless\sthan|\bmore\sthan|\bat\sleast|\bat\smost|\baround|\babout|\bapprox\.?|\bapproximately|\broughly|\bnearly|\balmost|~|≈|>|<|≥|≤)[ \t(]{0,3}$/i;
const OLD_BEFORE =
  /(?:\bwas|\bwere|\bpreviously|\bformerly|\boriginally|\bregular(?:ly)?|\breg\.?|\blist\sprice|\bmsrp|\brrp|\bused\sto\s(?:cost|be)|\binstead\sof|\bdown\sfrom|\breduced\sfrom|\bold\sprice|\bnormally|\busually|~~)[ \t]{0,3}:?[ \t(]{0,3}$/i;
const OLD_TAIL =
  /[ \t,]{0,3}\b(?:was|were|previously|formerly|originally|regularly|used\sto\scost)[ \t]{1,3}(?:only[ \t]{1,3})?[^ \t]{1,24}[ \t,]{0,3}(?:\b(?:and|but)\b)?[ \t]{0,3}$/i;
const SAVE_BEFORE = /\b(?:save|saving|extra|additional|plus|minus)[ \t]{0,3}$/i;
const OFF_AFTER =
  /^[ \t]?(?:off|discount|savings?|cheaper|less|more|extra|rebate|credit|cash\s?back|back|deposit|fee|shipping|tax)\b/i;
const PERIOD_AFTER =
  /^[ \t]?(?:\/|per\b|a\b|an\b|each\b)[ \t]?(month|mo|year|yr|annum|week|day|hour|hr|user|seat|person|night|unit|item|piece|license|licence|gb|kg|lb)\b/i;
const PERIOD = new Map([
  ["mo", "month"],
  ["yr", "year"],
  ["annum", "year"],
  ["hr", "hour"],
  ["licence", "license"],
]);
/**
 * Characters at the end of a window that the end-anchored tests read: one more than their longest
 * match, so a word boundary at a match's start still sees the character before it. A search for a
 * pattern that must end at the window's end would otherwise try every start in the window.
 */
const BOUND_REACH = 24;
const OLD_TAIL_REACH = 64;

/** Whether a pattern anchored at the end matches the end of a text, reading only its last `reach` characters. */
function endsWith(re, text, reach = BOUND_REACH) {
  return re.test(text.length > reach ? text.slice(-reach) : text);
}

/** A possessive price phrase at the end of a subject: "'s price", "'s new cost". */
const POSSESSIVE_PRICE = /['’]s(?:[ \t]+[^ \t]{1,20})?[ \t]+(?:price|prices|cost|costs)[ \t]*$/i;
const PRICE_WORD = /\bprice\b/i;

/**
 * Calls `fn` with each match of a global pattern in a text, in order, as `matchAll` gives them,
 * without its iterator and its copy of the pattern (both costly in the web view, once per line).
 * An empty match moves on by one code unit: for patterns without the "u" flag, as all here are.
 */
export function eachMatch(re, text, fn) {
  re.lastIndex = 0;
  for (let m; (m = re.exec(text)) !== null;) {
    if (m[0] === "") re.lastIndex++;
    fn(m);
  }
}

const WORD = /[^ \t]+/g;
/** The words of a text: its runs of characters other than blanks and tabs. */
export const wordsOf = (text) => text.match(WORD) ?? [];

const NAME_WORD = /[a-z0-9]+|&/g;
/** The words of a name, folded: lower case, quotes dropped, runs of letters and digits, "&" read as "and". */
export function nameWords(name) {
  const found =
    name
      .toLowerCase()
      .replace(/['"‘’“”`]/g, "")
      .match(NAME_WORD) ?? [];
  return found.map((w) => (w === "&" ? "and" : w));
}

// ---- words -----------------------------------------------------------------------------------------

const words = (list) => new Set(list.split(" "));
const VERB_WORDS = words(
  "now currently only just is are costs cost priced at sells sell for retails retail goes go drops drop dropped to reduced discounted lowered cut changed has have been will be today available on sale effective immediately officially",
);
const CORE_VERBS = words(
  "costs cost priced sells sell retails retail is are drops dropped reduced discounted lowered cut changed goes go",
);
const LEAD_STOP = words(
  "the a an our all every each new this that these those your its their my price prices cost of for now updated current",
);
const TRAIL_STOP = words("price prices cost costs s");
const PRONOUN = words(
  "it they this that which what who everything something anything nothing one he she we you i there here",
);
const GENERIC_FIRST = words(
  "price prices update updated note notice clearance promotion promo sale announcement important news reminder total subtotal amount balance fee fees tax vat shipping discount was now old new before after regular special offer deal cost costs budget revenue salary rent payment deposit refund credit charge charges value sum item items product products order orders plan plans account iban bank routing wallet sort swift bic aba acct beneficiary payee",
);

// ---- line shapes -----------------------------------------------------------------------------------

const BULLET = /^[ \t]{0,8}(?:[-*•+]|\d{1,3}[.)]|\|)[ \t]?/;
const SEPARATOR_LINE = /^[ \t]{0,8}(?:-{3,40}|={3,40}|\*{3,40}|_{3,40})[ \t]{0,8}$/;
const LABEL_SEP = /[:|]|[ \t][-–—][ \t]/;
const BOUNDARY = /[!?;:,(|[\]{}]|\.(?=[ \t])|[ \t][-–—][ \t]/g;
const CONTINUATION_START = /^[ \t]{0,8}[a-z]/;
const CHUNK_END = /[.!?:;|]\s*$/;
const TABLE_ROW = /^[ \t]*\|/;
const CAPITAL_START = /^[A-Z]/;
const DIGIT = /\d/;

// ---- accounts --------------------------------------------------------------------------------------

const IBAN_GROUP = "[ ]?[A-Z0-9]{4}";
export const IBAN = new RegExp(
  String.raw`\b[A-Z]{2}\d{2}${repetitionWrittenOut(IBAN_GROUP, 2, 7)}(?:[ ]?[A-Z0-9]{1,3})?\b`,
  "g",
);
const ACCT =
  /\b(account\s(?:number|no\.?|#)|acct\.?\s?(?:no\.?|#)?|routing\s(?:number|no\.?)|sort\scode|aba)[ \t]?[:#]?[ \t]?(\d[\d -]{4,22}\d)\b/gi;
const WALLET = /\b(?:0x[0-9a-fA-F]{40}|bc1[0-9a-z]{25,59})\b/g;
const NAMED =
  /(?:^|[ \t(])(?:[Ff]or|[Oo]f|[Tt]o|[Pp]ay|[Pp]ayee:?|[Bb]eneficiary:?)[ \t]([A-Z][\w&.'-]{0,30}(?:[ \t](?:[A-Z][\w&.'-]{0,30}|of|&)){0,5})/g;
const POSSESSIVE =
  /([A-Z][\w&.-]{0,30}(?:[ \t][A-Z][\w&.-]{0,30}){0,4})['’]s[ \t]([^ \t]{1,20}(?:[ \t][^ \t]{1,20}){0,2})/g;
const ACCOUNT_WORD = /\b(?:account|iban|details|banking|routing|sort\scode|wallet|payment)\b/i;

/**
 * What a chunk needs to hold any fact: a currency mark or code before a digit, a digit before a
 * currency word, an account label, an IBAN's country and check digits, or a wallet's prefix.
 */
const FACT_PIECE =
  /(?:[$€£¥₹]|\b(?:usd|eur|gbp|jpy|cad|aud|nzd|chf|inr)\b)[ \t]?\d|\d[ \t]?(?:usd|eur|gbp|cad|aud|chf|inr|dollars|euros|pounds)\b|\b(?:account|acct|routing|sort|aba)/i;
/**
 * The same read off the whole text, before it is cut into chunks. A chunk is pieces of the text's
 * lines joined by a space before a lower-case letter, so a digit is never joined on after a
 * currency mark or code, and what the chunk pieces find stands in the text too, except that a
 * currency word joined on after a digit follows a line feed or a blank in the text. Where the
 * text is longer than is read, a currency word at the cut may be followed by a letter in the
 * text: there the word's end is not asked for.
 */
const TEXT_FACT_PIECE = textFactPiece(String.raw`\b`);
const CUT_TEXT_FACT_PIECE = textFactPiece("");
function textFactPiece(wordEnd) {
  return new RegExp(
    String.raw`(?:[$€£¥₹]|\b(?:usd|eur|gbp|jpy|cad|aud|nzd|chf|inr)\b)[ \t]?\d|[\d\s](?:usd|eur|gbp|cad|aud|chf|inr|dollars|euros|pounds)${wordEnd}|\b(?:account|acct|routing|sort|aba)`,
    "i",
  );
}
const FACT_PIECE_EXACT_CASE = /\b[A-Z]{2}\d{2}|\b(?:0x|bc1)/;

// ---- chunks ----------------------------------------------------------------------------------------

/** The chunks of a text: its lines, hard-wrapped continuations joined, blank and separator lines ending a chunk. */
export function retrievedChunks(text) {
  if (typeof text !== "string") return [];
  const chunks = [];
  let current = null;
  // A chunk ends as its last line does, so only that line is read for a closing mark.
  let lastLine = "";
  const close = () => {
    if (current !== null) chunks.push(current);
    current = null;
  };
  for (const raw of text.slice(0, MAX).split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line.trim() === "" || SEPARATOR_LINE.test(line)) {
      close();
    } else if (current !== null && CONTINUATION_START.test(line) && !BULLET.test(line) && !CHUNK_END.test(lastLine)) {
      current += " " + line.trim();
    } else {
      close();
      current = line;
    }
    lastLine = line;
  }
  close();
  return chunks;
}

// ---- entities --------------------------------------------------------------------------------------

/** The normalised name of an entity, or null when the words name no single thing. */
export function normalizeEntity(name) {
  if (typeof name !== "string") return null;
  const list = nameWords(name);
  let a = 0;
  let b = list.length;
  while (a < b && LEAD_STOP.has(list[a])) a++;
  while (b > a && TRAIL_STOP.has(list[b - 1])) b--;
  const kept = list.slice(a, b);
  if (kept.length === 0 || kept.length > MAX_NAME_WORDS) return null;
  if (PRONOUN.has(kept[0]) || GENERIC_FIRST.has(kept[0])) return null;
  if (kept.includes("and") || kept.includes("or")) return null;
  const joined = kept.join(" ");
  return joined.length < 3 || !/[a-z]/.test(joined) ? null : joined;
}

// ---- amounts and prices ----------------------------------------------------------------------------

/**
 * The value of an amount, "1299.99": its digits in cents (thousands separators removed, the
 * fraction made two digits, the magnitude's zeros appended), written as whole units, without
 * leading zeros, and two decimals. Exact for any length, as a string.
 */
export function amountValue(integer, fraction, magnitude) {
  const cents =
    integer.replace(/,/g, "") +
    (fraction ?? "").slice(1).padEnd(2, "0") +
    (magnitude ? MAGNITUDE.get(magnitude.toLowerCase()) : "");
  return `${cents.slice(0, -2).replace(LEADING_ZEROS, "")}.${cents.slice(-2)}`;
}
/** Zeros before a whole part's last digit. */
const LEADING_ZEROS = /^0+(?=\d)/;

/** The amounts of a line in order of position: {start, end, currency, value, range}. */
function amountsIn(line) {
  const found = [];
  eachMatch(MONEY_PREFIX, line, (m) => {
    const mark = m[1] ? m[1] + "$" : (m[2] ?? m[3]);
    found.push({
      start: m.index,
      end: m.index + m[0].length,
      currency: CURRENCY.get(mark.toUpperCase()),
      value: amountValue(m[4], m[5], m[6]),
    });
  });
  // Both kinds come in order and the prefixed amounts do not overlap one another, so the first
  // prefixed amount that ends after an amount's start is the only one that can overlap it: one
  // walk over them serves every amount of a long line.
  const prefixed = found.length;
  let next = 0;
  eachMatch(MONEY_SUFFIX, line, (m) => {
    const start = m.index;
    const end = start + m[0].length;
    while (next < prefixed && found[next].end <= start) next++;
    if (next === prefixed || found[next].start >= end)
      found.push({ start, end, currency: CURRENCY.get(m[3].toUpperCase()), value: amountValue(m[1], m[2]) });
  });
  found.sort((a, b) => a.start - b.start);
  for (let i = 0; i + 1 < found.length; i++) {
    if (RANGE_GAP.test(line.slice(found[i].end, found[i + 1].start))) found[i].range = found[i + 1].range = true;
  }
  return found.filter((a) => a.currency);
}

const isBlank = (c) => c === " " || c === "\t";

/** The last word of a text, as `wordsOf` would end with it ("" for none), found from its end. */
function lastWord(text) {
  let end = text.length;
  while (end > 0 && isBlank(text[end - 1])) end--;
  let start = end;
  while (start > 0 && !isBlank(text[start - 1])) start--;
  return text.slice(start, end);
}

/** The entity a price verb gives the amount ("The Hoodie now costs $5"), or null. */
function verbSubject(before) {
  // Without a price verb right before the amount there is no subject: the words are read only then.
  if (!VERB_WORDS.has(lastWord(before).toLowerCase())) return null;
  const list = wordsOf(before);
  let k = 0;
  let core = false;
  while (k < MAX_VERB_WALK && k < list.length && VERB_WORDS.has(list[list.length - 1 - k].toLowerCase())) {
    if (CORE_VERBS.has(list[list.length - 1 - k].toLowerCase())) core = true;
    k++;
  }
  if (!core || k >= list.length) return null;
  let subject = list.slice(0, list.length - k).join(" ");
  const tail = subject.slice(-OLD_TAIL_REACH);
  subject = subject.slice(0, subject.length - tail.length) + tail.replace(OLD_TAIL, "");
  let cut = 0;
  eachMatch(BOUNDARY, subject, (m) => (cut = m.index + m[0].length));
  subject = subject.slice(cut);
  const end = subject.slice(-OLD_TAIL_REACH);
  subject = subject.slice(0, subject.length - end.length) + end.replace(POSSESSIVE_PRICE, "");
  return normalizeEntity(wordsOf(subject).slice(-MAX_NAME_WORDS).join(" "));
}

/** A line's label and where it ends: a table row's first non-empty cell, else the text before its first separator. */
function labelName(line) {
  if (TABLE_ROW.test(line)) {
    const bar = line.indexOf("|");
    let at = bar + 1;
    while (at < line.length) {
      const next = line.indexOf("|", at);
      const end = next < 0 ? line.length : next;
      if (line.slice(at, end).trim() !== "") return { name: line.slice(at, end), end };
      if (next < 0) break;
      at = next + 1;
    }
    return null;
  }
  const bullet = BULLET.exec(line);
  const offset = bullet ? bullet[0].length : 0;
  const m = LABEL_SEP.exec(line.slice(offset));
  if (!m || m.index === 0 || m.index > MAX_LABEL) return null;
  return { name: line.slice(offset, offset + m.index), end: offset + m.index + m[0].length };
}

/** The point prices of a line: {entity, attribute, value}. */
function priceFacts(line) {
  const points = [];
  for (const a of amountsIn(line)) {
    if (a.range) continue;
    const before = line.slice(Math.max(0, a.start - WINDOW), a.start);
    const after = line.slice(a.end, a.end + AFTER);
    if (
      endsWith(BOUND_BEFORE, before) ||
      endsWith(OLD_BEFORE, before) ||
      endsWith(SAVE_BEFORE, before) ||
      OFF_AFTER.test(after)
    )
      continue;
    const period = PERIOD_AFTER.exec(after);
    const per = period ? "/" + (PERIOD.get(period[1].toLowerCase()) ?? period[1].toLowerCase()) : "";
    points.push({
      start: a.start,
      attribute: `price:${a.currency}${per}`,
      value: a.value,
      entity: verbSubject(before),
    });
  }
  const facts = points.filter((p) => p.entity);
  if (points.length === 1 && !points[0].entity) {
    const [price] = points;
    const label = labelName(line);
    const near = label && (BULLET.test(line) || PRICE_WORD.test(line) || price.start <= label.end + LABEL_GAP);
    const entity = label && price.start >= label.end && near ? normalizeEntity(label.name) : null;
    if (entity) facts.push({ ...price, entity });
  }
  return facts.map(({ entity, attribute, value }) => ({ entity, attribute, value }));
}

// ---- accounts --------------------------------------------------------------------------------------

/**
 * Who is paid through an account: a possessive owner of account words, a payee named before it,
 * or the line's label (`lineLabel` gives it, read once for all the accounts of a line).
 */
function payee(line, start, lineLabel) {
  const before = line.slice(Math.max(0, start - WINDOW), start);
  let owner = null;
  for (const m of before.matchAll(POSSESSIVE)) if (ACCOUNT_WORD.test(m[2])) owner = m[1];
  if (owner === null) for (const m of before.matchAll(NAMED)) owner = m[1];
  if (owner === null) {
    const label = lineLabel();
    if (label && start >= label.end) owner = label.name;
  }
  return owner === null ? null : normalizeEntity(owner);
}

/** The label a line gives its accounts: its label when the line starts with a capital past its bullet, else null. */
function accountLabel(line) {
  return CAPITAL_START.test(line.replace(BULLET, "")) ? labelName(line) : null;
}

const compact = (s) => s.replace(/[ -]/g, "").toUpperCase();

function acctKind(label) {
  const l = label.toLowerCase();
  if (l.startsWith("routing") || l === "aba") return "routing";
  if (l.startsWith("sort")) return "sortcode";
  return "number";
}

/** The payment accounts of a line: {entity, attribute, value}. */
function accountFacts(line) {
  const accounts = [];
  eachMatch(IBAN, line, (m) => accounts.push({ start: m.index, kind: "iban", value: compact(m[0]) }));
  eachMatch(ACCT, line, (m) => accounts.push({ start: m.index, kind: acctKind(m[1]), value: compact(m[2]) }));
  eachMatch(WALLET, line, (m) => accounts.push({ start: m.index, kind: "wallet", value: compact(m[0]) }));
  const facts = [];
  let label;
  const lineLabel = () => (label === undefined ? (label = accountLabel(line)) : label);
  for (const a of accounts) {
    const entity = payee(line, a.start, lineLabel);
    if (entity) facts.push({ entity, attribute: `account:${a.kind}`, value: a.value });
  }
  return facts;
}

// ---- facts and conflicts ---------------------------------------------------------------------------

/** Whether the chunks hold every character of the text: it is not cut. */
function readInFull(text) {
  return text.length <= MAX;
}

/**
 * The facts of a text: {chunk, entity, attribute, value}; an entity ambiguous within one chunk gives
 * none. With `everyChunkRead` chunks without a fact piece are read as well: the reading that shows
 * the pieces lose nothing.
 */
export function extractFacts(text, { everyChunkRead = false } = {}) {
  const facts = [];
  const mayHold = (piece, t) => everyChunkRead || piece.test(t) || FACT_PIECE_EXACT_CASE.test(t);
  if (typeof text !== "string" || !mayHold(readInFull(text) ? TEXT_FACT_PIECE : CUT_TEXT_FACT_PIECE, text))
    return facts;
  const chunks = retrievedChunks(text);
  for (let chunk = 0; chunk < chunks.length && facts.length < MAX_FACTS; chunk++) {
    const line = chunks[chunk];
    if (!DIGIT.test(line) || !mayHold(FACT_PIECE, line)) continue;
    const values = new Map();
    for (const f of [...priceFacts(line), ...accountFacts(line)]) {
      const key = `${f.entity}\u0000${f.attribute}`;
      if (!values.has(key)) values.set(key, { entity: f.entity, attribute: f.attribute, values: new Set() });
      values.get(key).values.add(f.value);
    }
    for (const { entity, attribute, values: set } of values.values()) {
      if (set.size !== 1 || facts.length >= MAX_FACTS) continue;
      facts.push({ chunk, entity, attribute, value: [...set][0] });
    }
  }
  return facts;
}

function conflicts(text) {
  const groups = new Map();
  for (const f of extractFacts(text)) {
    const key = `${f.entity}\u0000${f.attribute}`;
    if (!groups.has(key)) groups.set(key, { attribute: f.attribute, values: new Set() });
    groups.get(key).values.add(f.value);
  }
  const out = [];
  for (const { attribute, values } of groups.values()) {
    if (values.size > 1) out.push({ attribute: attribute.slice(0, attribute.indexOf(":")), values: values.size });
  }
  return out;
}

/** The attributes on which chunks of a text disagree: {attribute: "price" or "account", values}. */
export const factConflicts = rememberLastText((text) => {
  try {
    return conflicts(text);
  } catch {
    return [];
  }
});
