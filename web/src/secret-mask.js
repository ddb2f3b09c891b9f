// Secrets are never shown in the clear: wherever the page shows what a finding of the secret
// tier matched (a card's "matched:" line, a secret left in the redacted preview), it shows the
// masked form instead, readable enough to tell which key was meant and useless to anyone who
// sees the screen. DOM-free.
import { TIER_OF } from "../data/data-tiers.js";
import { credentialShaped } from "../data/secrets-patterns.js";

/** The character that stands for each hidden character of a secret. */
export const MASK = "•";
/** Characters left in view at each end of a secret long enough to keep them. */
export const SHOWN_AT_EACH_END = 4;
/**
 * The shortest secret whose ends stay in view: from this length on at least half of it is
 * hidden. Anything shorter is masked whole, since its ends would give away most of it.
 */
export const PARTLY_SHOWN_FROM = 16;
// The engine's mark of a match clipped to its report length; it stays a mark, never a character
// of the secret.
const CLIPPED = "…";

/**
 * The secret with all but its first and last four characters masked, one mask character for
 * each hidden one; a secret of fewer than 16 characters is masked whole. A clipped match keeps
 * its clip mark after the masked part. Characters are code points, so no pair is split.
 */
export function maskSecret(secret) {
  const text = String(secret ?? "");
  const clipped = text.endsWith(CLIPPED);
  const chars = Array.from(clipped ? text.slice(0, -CLIPPED.length) : text);
  const tail = clipped ? CLIPPED : "";
  if (chars.length < PARTLY_SHOWN_FROM) return MASK.repeat(chars.length) + tail;
  const hidden = chars.length - 2 * SHOWN_AT_EACH_END;
  return (
    chars.slice(0, SHOWN_AT_EACH_END).join("") + MASK.repeat(hidden) + chars.slice(-SHOWN_AT_EACH_END).join("") + tail
  );
}

/** Whether a threat's findings are secrets (its data tier is "secret"). */
export function isSecretThreat(threatId) {
  return Object.hasOwn(TIER_OF, threatId) && TIER_OF[threatId] === "secret";
}

/**
 * The threat of text hidden by invisible characters or an encoding: its match can be what an
 * encoded blob decodes to, which may carry a secret that no secret finding of the text names
 * (the text held it encoded).
 */
const HIDDEN_TEXT_THREAT = 50;
// The pieces of a text that a secret may be: runs between white space, quotes and the marks that
// join a name to its value.
const VALUE_PIECE = /[^\s"'`=,;]+/g;

/** The text with every piece of it that looks like a credential masked (a masked one stays as it is). */
export function maskCredentialsIn(text) {
  return text.replace(VALUE_PIECE, (piece) =>
    !piece.includes(MASK) && credentialShaped(piece) ? maskSecret(piece) : piece,
  );
}

// The pieces of another threat's match that may hold a secret of the same text: runs between
// white space, quotes and the marks of commands, URLs and headers ("Bearer ghp_…", "https://ci:…@").
const MATCH_PIECE = /[^\s"'`=:@/?&,;()<>[\]{}]+/g;
/** The length of a run of a piece found in a secret's match that makes the piece part of the secret. */
const SHARED_RUN = 8;
/** Words, joined by "-", "_" or ".": the labels a secret's match names it by ("X-Api-Key"), no secret. */
const WORDS = /^[A-Za-z]+(?:[-_.][A-Za-z]+)*$/;

/** A match without the engine's clip mark. */
function unclipped(text) {
  return text.endsWith(CLIPPED) ? text.slice(0, -CLIPPED.length) : text;
}

/** Whether a piece shares a run of `SHARED_RUN` characters with one of the secrets' matches. */
function sharesRunWith(piece, secrets) {
  for (let at = 0; at + SHARED_RUN <= piece.length; at++) {
    const run = piece.slice(at, at + SHARED_RUN);
    if (secrets.some((secret) => secret.includes(run))) return true;
  }
  return false;
}

/** Bytes before a text in base64 start it at each of the three places in a group of four. */
const BASE64_ALIGNMENTS = ["", "\0", "\0\0"];
const BASE64_GROUP = 4;

/**
 * The text in base64 as it reads inside a longer blob ("Basic " and "user:" before a password):
 * once for each place it may start at, without the groups that hold other bytes too.
 */
function base64Forms(text) {
  const bytes = Array.from(new TextEncoder().encode(text), (b) => String.fromCharCode(b)).join("");
  return BASE64_ALIGNMENTS.map((filler) => {
    const encoded = btoa(filler + bytes);
    // The last group holds padding when the bytes do not fill it, which a blob goes on past.
    const padded = (filler.length + bytes.length) % 3 !== 0;
    return encoded.slice(filler === "" ? 0 : BASE64_GROUP, padded ? -BASE64_GROUP : undefined);
  });
}

/**
 * The text with each piece that shares a run with one of the secrets' matches, or with one of
 * them in base64, hidden whole (its clip mark kept): a piece may be any part of a secret, whose
 * own ends its card shows, and a carrier may hold the secret in base64 (an HTTP Basic header's
 * "user:password", which its own card shows decoded and masked).
 */
function maskSharedPieces(text, secrets) {
  const cores = secrets.flatMap((m) => {
    const core = unclipped(String(m ?? ""));
    return [core, ...base64Forms(core)];
  });
  return text.replace(MATCH_PIECE, (piece) => {
    const core = unclipped(piece);
    if (core.includes(MASK) || WORDS.test(core) || !sharesRunWith(core, cores)) return piece;
    return MASK.repeat(Array.from(core).length) + piece.slice(core.length);
  });
}

/**
 * What the page shows of a finding's match: masked for a secret; for hidden or encoded text,
 * with the credential-shaped pieces of what it decodes to masked; else as it is. `secrets` are
 * the matches of the secret findings of the same text: another threat's match may hold one of
 * them ("curl -H 'Authorization: Bearer ghp_…' … | sh" for an install from the network), and
 * what of it the secret's own card masks is masked there too.
 */
export function shownMatch(finding, secrets = []) {
  const match = String(finding?.match ?? "");
  const threat = finding?.threat?.id;
  if (isSecretThreat(threat)) return maskSecret(match);
  const shown = threat === HIDDEN_TEXT_THREAT ? maskCredentialsIn(match) : match;
  return secrets.length ? maskSharedPieces(shown, secrets) : shown;
}

// A run of characters that are not white space, from a position on: the rest of a secret whose
// match was clipped.
const REST_OF_WORD = /\S*/y;

function runFrom(text, at, minLength) {
  REST_OF_WORD.lastIndex = at + minLength;
  REST_OF_WORD.exec(text);
  return REST_OF_WORD.lastIndex;
}

/**
 * The text with every place where a secret finding matched it masked, for showing the text;
 * findings of other threats leave it as it is. A clipped match masks the whole run of
 * non-blank characters that it begins; a match whose white space the engine folded is not
 * found in the text and masks nothing.
 */
export function maskSecretsIn(text, findings) {
  const spans = [];
  for (const f of findings ?? []) {
    if (!isSecretThreat(f?.threat?.id) || typeof f.match !== "string") continue;
    const clipped = f.match.endsWith(CLIPPED);
    const needle = clipped ? f.match.slice(0, -CLIPPED.length) : f.match;
    if (needle === "") continue;
    for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) {
      spans.push([at, clipped ? runFrom(text, at, needle.length) : at + needle.length]);
    }
  }
  // Overlapping places are masked as one, so no part of one shows through another's ends.
  spans.sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const [start, end] of spans) {
    const last = merged.at(-1);
    if (last && start < last[1]) last[1] = Math.max(last[1], end);
    else merged.push([start, end]);
  }
  let out = "";
  let done = 0;
  for (const [start, end] of merged) {
    out += text.slice(done, start) + maskSecret(text.slice(start, end));
    done = end;
  }
  return out + text.slice(done);
}
