// The decisions of the review: which action the policy gives a finding, whether it holds the
// text, what is recorded and shown, what a redaction removes, and which findings of agent output
// are recorded (output-lines.js cuts the output into batches). DOM-free; the page turns these
// decisions into cards and records.
//
// Holding is enforcement and happens only on an enrolled device; on any other device the same
// findings are shown as coaching and never hold.
import { threatPolicyEntry } from "../data/cardholder.js";
import { effectiveContentPolicy } from "../data/content-defaults.js";
import { TIER_OF } from "../data/data-tiers.js";
import { APPROVAL_THREATS } from "../data/human-approval.js";
import { carrierViews } from "../data/carrier-views.js";
import {
  CREDENTIAL_SHAPED_EGRESS,
  credentialShapedTokens,
  isAwsAccessKeyId,
  pairedAwsSecrets,
} from "../data/secrets-patterns.js";
import { OutputLines, OutputRepeats } from "./output-lines.js";
import { piecedScan, piecedScanSteps, scanPieces } from "./pieced-scan.js";
import { maskSecretsIn } from "./secret-mask.js";
import { finishSteps } from "./steps.js";

/** The scan context of every composer scan. */
export const PROMPT_CONTEXT = Object.freeze({ scope: "user-prompt" });
export const REDACTED = "[REDACTED]";
/** Code units of the redacted text shown before the user chooses to send it. */
export const PREVIEW_MAX = 240;

// A policy entry counts when it is anything but an empty text, zero, false or nothing.
function isSet(value) {
  return value !== undefined && value !== null && value !== "" && value !== 0 && value !== false;
}

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Actions other than the five known ones act like "notify" and are recorded by their own name.
function actionName(value) {
  return typeof value === "string" ? value : String(value);
}

/**
 * The threat action for a threat id: the policy's own entry, else its data tier's entry, else
 * "justify" for a human-approval threat, else "notify".
 */
export function threatAction(policy, id) {
  const own = threatPolicyEntry(policy?.threatPolicy, id);
  if (isSet(own)) return actionName(own);
  const tierPolicy = policy?.tierPolicy;
  const tier = Object.hasOwn(TIER_OF, id) ? TIER_OF[id] : undefined;
  if (tier && isPlainObject(tierPolicy) && Object.hasOwn(tierPolicy, tier) && isSet(tierPolicy[tier])) {
    return actionName(tierPolicy[tier]);
  }
  return APPROVAL_THREATS.includes(id) ? "justify" : "notify";
}

/** Whether an action would hold the text on an enrolled device. */
export function wouldHold(action) {
  return action === "block" || action === "justify";
}

/** The action recorded for a finding: held actions become "coach" where nothing holds. */
export function recordAction(action, enrolled) {
  if (action === "block") return enrolled ? "blocked" : "coach";
  if (action === "justify") return enrolled ? "justify" : "coach";
  return action;
}

/** Category id to action, for the categories the content policy in force runs. */
export function enabledContent(policy) {
  const effective = effectiveContentPolicy(policy);
  return Object.fromEntries(
    Object.entries(effective)
      .filter(([, action]) => isSet(action) && action !== "disabled")
      .map(([id, action]) => [id, actionName(action)]),
  );
}

/**
 * One decision per content finding, in category order: {content, action, holds, shown, record},
 * where `record` is {action, finding, persist} for the audit log. A content finding is recorded
 * as a finding of threat 0 named after its category.
 */
export function contentDecisions(engine, text, policy, enrolled) {
  const enabled = enabledContent(policy);
  const ids = Object.keys(enabled);
  if (ids.length === 0) return [];
  return engine.scanContent(text, ids).map((content) => {
    const action = enabled[content.ruleId];
    const holds = wouldHold(action) && enrolled;
    const finding = {
      mode: holds ? "block" : wouldHold(action) ? "coach" : "warn",
      hint: "",
      match: content.match,
      threat: { id: 0, category: `Content: ${content.label}`, riskLevel: holds ? "Blocked" : "High" },
    };
    const shown = action !== "alert";
    return {
      content,
      action,
      holds,
      shown,
      record: { action: recordAction(action, enrolled), finding, persist: shown },
    };
  });
}

/**
 * One decision per threat finding of a scan, in the engine's order, without the disabled ones:
 * {finding, action, holds, shown, record}. A finding that would hold where nothing holds is a
 * coaching copy, flagged `coached`.
 */
export function threatDecisions(engine, text, stage, ctx, policy, enrolled) {
  return finishSteps(threatDecisionSteps(engine, text, stage, ctx, policy, enrolled));
}

/** `threatDecisions` as steps (see steps.js): a long text is scanned a piece per step. */
export function* threatDecisionSteps(engine, text, stage, ctx, policy, enrolled) {
  const decisions = [];
  for (const found of yield* piecedScanSteps(engine, text, stage, ctx)) {
    const action = threatAction(policy, found.threat.id);
    if (action === "disabled") continue;
    const holds = wouldHold(action) && enrolled;
    const finding = wouldHold(action) && !enrolled ? { ...found, mode: "coach", coached: true } : found;
    const shown = action !== "alert";
    decisions.push({
      finding,
      action,
      holds,
      shown,
      record: { action: recordAction(action, enrolled), finding, persist: shown },
    });
  }
  return decisions;
}

/**
 * The findings that would hold a prompt, as {match, label}: content categories first, then
 * threats of a composer scan. Whether the device is enrolled plays no part.
 */
export function blocksIn(engine, policy, text) {
  return finishSteps(blockSteps(engine, policy, text));
}

function* blockSteps(engine, policy, text, { carried = false } = {}) {
  const enabled = enabledContent(policy);
  const ids = Object.keys(enabled);
  const content = ids.length === 0 ? [] : engine.scanContent(text, ids);
  const blocks = content.filter((c) => wouldHold(enabled[c.ruleId])).map((c) => ({ match: c.match, label: c.label }));
  for (const f of yield* piecedScanSteps(engine, text, "prompt", PROMPT_CONTEXT)) {
    if (!wouldHold(threatAction(policy, f.threat.id))) continue;
    blocks.push({ match: f.match, label: f.threat.category });
    if (carried && f.threat.id === CREDENTIAL_SHAPED_EGRESS.threatId) {
      for (const token of egressCredentials(text)) blocks.push({ match: token, label: f.threat.category });
    }
    if (carried && isAwsAccessKeyId(f.match)) {
      for (const secret of awsSecretsBeside(text)) blocks.push({ match: secret, label: f.threat.category });
    }
  }
  return blocks;
}

/**
 * The credentials a text sends out, piece by piece as the scan judges a long text: an egress
 * finding matches the command or address that names the sink, and a redaction that took only
 * that would send the credential itself on to the agent.
 */
function egressCredentials(text) {
  const tokens = scanPieces(text).flatMap(([start, end]) => credentialShapedTokens(text.slice(start, end)));
  return [...new Set(tokens)];
}

/**
 * The secret access keys that the access key IDs of a text name: a secret is known only by the ID
 * beside it, so a redaction that took the ID alone would leave the secret unrecognised and send
 * it on. A secret that pairs only once the text's carrier encoding is undone (a JSON "\/" inside
 * it) stands in the text in no form a redaction can remove; it is given as "", which withholds
 * the offer.
 */
function awsSecretsBeside(text) {
  const secrets = pairedAwsSecrets(text);
  const unremovable = carrierViews(text).some((view) => pairedAwsSecrets(view).some((s) => !text.includes(s)));
  return unremovable ? [...secrets, ""] : secrets;
}

/**
 * The text with every literal occurrence of each block's match replaced, longest match first.
 * Matches are clipped, so a shortened match or one whose white space was folded is not found
 * and removes nothing.
 */
export function redactText(text, blocks) {
  const matches = blocks
    .map((b) => b?.match)
    .filter((m) => typeof m === "string" && m !== "")
    .sort((a, b) => b.length - a.length);
  return matches.reduce((current, m) => current.split(m).join(REDACTED), text);
}

/**
 * Redaction rounds at most: each round removes at least one holding match, and a text that still
 * holds something after this many is one to rewrite by hand rather than to send redacted.
 */
export const REDACTION_ROUNDS_MAX = 16;

/**
 * The text with every holding finding removed (the text itself when nothing holds), or null when
 * a redaction cannot remove them all.
 * A scan gives one finding per threat, so a second token of a kind (or the second half of a
 * credential pair) shows only once the first is gone: redaction repeats over the redacted text
 * until nothing holds, as long as every round removes what it was given.
 */
function* redactedWholeSteps(engine, policy, text) {
  let current = text;
  for (let round = 0; round < REDACTION_ROUNDS_MAX; round++) {
    const blocks = yield* blockSteps(engine, policy, current, { carried: true });
    if (blocks.length === 0) return current;
    if (blocks.some((b) => typeof b.match !== "string" || b.match === "")) return null;
    const redacted = redactText(current, blocks);
    if (redacted === current) return null;
    current = redacted;
  }
  return (yield* blockSteps(engine, policy, current)).length === 0 ? current : null;
}

/**
 * The redaction offer for a held prompt, or null: offered only when every holding finding of
 * every round has a match that the redaction removes, and the redacted text holds nothing any
 * more. Gives {redacted, preview}; the preview shows a secret that stays in the text (one the
 * policy lets pass) masked, as its card does.
 */
export function redactionOffer(engine, policy, text) {
  return finishSteps(redactionOfferSteps(engine, policy, text));
}

/** `redactionOffer` as steps (see steps.js): each scan of a long text takes a piece per step. */
export function* redactionOfferSteps(engine, policy, text) {
  const redacted = yield* redactedWholeSteps(engine, policy, text);
  if (redacted === null || redacted === text) return null;
  const shown = maskSecretsIn(redacted, yield* piecedScanSteps(engine, redacted, "prompt", PROMPT_CONTEXT));
  const preview = shown.length > PREVIEW_MAX ? `${shown.slice(0, PREVIEW_MAX)}…` : shown;
  return { redacted, preview };
}

// ── Agent output ─────────────────────────────────────────────────────────────────────────

/** The output findings to record: every finding whose threat the policy has not disabled. */
export function outputFindings(engine, policy, lines) {
  return recordedOutputFindings(policy, piecedScan(engine, lines, "output"));
}

/**
 * The whole output review of a stream of events on this thread, as the page's workers give it:
 * the findings to record of each batch that has some, in output order.
 */
export function reviewedOutput(engine, policy, events) {
  const lines = new OutputLines();
  const repeats = new OutputRepeats();
  const batches = [];
  for (const chunk of events) {
    const batch = lines.push(chunk);
    if (batch === null) continue;
    const findings = recordedOutputFindings(policy, repeats.fresh(batch, piecedScan(engine, batch.text, "output")));
    if (findings.length > 0) batches.push(findings);
  }
  return batches;
}

/** Of the findings of an output scan, those to record under the policy. */
export function recordedOutputFindings(policy, found) {
  return found.filter((f) => threatAction(policy, f.threat.id) !== "disabled");
}

/** Output review is on unless the policy turns it off explicitly. */
export function outputReviewOn(policy) {
  return policy?.outputReview !== false;
}
