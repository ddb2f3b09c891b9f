// The composer, the one way a prompt reaches the agent: its send reviews the text (content
// categories, then threats), shows the cards and the redaction offer in the review area, and
// delivers only what passes, is overridden or is redacted. Its box grows with its text.
import { invoke, reportPrompt } from "./api.js";
import { report } from "./audit.js";
import { COMPOSER_MIN_ROWS, composerMaxRows, composerRows, wholeLineScroll } from "./composer-size.js";
import { $, actionBar, button, el, errorText } from "./dom.js";
import { banner } from "./review-area.js";
import * as review from "./review.js";
import { stepsOnPage } from "./steps.js";

// How long the composer shows that typed text was moved into it.
const NUDGE_MS = 500;

const NOT_SENT = "Not sent — no agent is running. The text stays in the composer.";
const NOT_SENT_STARTING = "Not sent — the agent is starting. The text stays in the composer.";

// A long prompt is reviewed a piece at a time and can take seconds, while the composer takes no
// typing; past this the review area says what is going on, so the send is not taken for one that
// did nothing. Shorter reviews end before it shows.
const REVIEWING_SHOWN_AFTER_MS = 300;
const REVIEWING = "Reviewing the prompt before it is sent…";

const REDACT_NOTE =
  "The flagged content can be removed. “Send redacted” replaces it with [REDACTED] and passes policy:";

// The text and its carriage return in one write; resolves once the agent's terminal took it.
function toAgent(text) {
  return invoke("term_input", { data: `${text}\r` });
}

function composerLineHeight() {
  return parseFloat(globalThis.getComputedStyle?.($("msg")).lineHeight);
}

// The composer shows as many lines as its text takes, within the bounds of composer-size.js;
// called after every change of its text and of the window's height.
function fitComposer() {
  const composer = $("msg");
  composer.rows = COMPOSER_MIN_ROWS;
  composer.rows = composerRows(composer.scrollHeight, composerLineHeight(), composerMaxRows(globalThis.innerHeight));
}

function scrollComposerByLines() {
  const composer = $("msg");
  const top = wholeLineScroll(composer.scrollTop, composerLineHeight(), composer.scrollHeight - composer.clientHeight);
  if (top !== composer.scrollTop) composer.scrollTop = top;
}

/**
 * The composer of one page, by its context (engine, policy, tool, detection log). `terminal`
 * gives the agent's session (`agent`) and shows the agent's newest output (`showNewest`);
 * `reviews` is the review area; `log` the detections drawer's table.
 */
export function composerPanel(ctx, { terminal, reviews, log }) {
  // The line that says a prompt was not sent, until the user acts again or an agent runs.
  let notSentBanner = null;
  let nudgeTimer = null;

  // The prompt stays in the composer, which has the keyboard again: the button the focus was on
  // ("Send anyway", "Send redacted") is gone with the review.
  function notSent(area, text) {
    area.replaceChildren();
    notSentBanner = banner(area, text, "block");
    $("msg").focus();
  }

  // A prompt leaves the composer only once the agent's terminal has taken it. With no agent
  // running (none started yet, its CLI missing, or it has ended), one starting, or a failed
  // write, the text stays in the composer, nothing is reported as sent, and the review area says
  // why. A sent prompt brings the terminal to its newest output, where the answer comes.
  // `reviewed` is the composer's text that was reviewed (the text itself unless it was redacted):
  // what was typed into the terminal after it while it was reviewed stays in the composer.
  async function deliver(text, reviewed = text) {
    const area = $("review-area");
    const { agent } = terminal;
    if (!agent.deliverable) {
      notSent(area, agent.opening ? NOT_SENT_STARTING : NOT_SENT);
      return;
    }
    try {
      await toAgent(text);
    } catch (err) {
      notSent(area, `Not sent — ${errorText(err)}. The text stays in the composer.`);
      return;
    }
    reportPrompt("sent", reviews.found);
    const held = $("msg").value;
    $("msg").value = held.startsWith(reviewed) ? held.slice(reviewed.length) : "";
    fitComposer();
    area.replaceChildren();
    terminal.showNewest();
  }

  // "Cancel" on a review: the review goes, and the composer, which kept the text, has the
  // keyboard again, so the user edits the prompt at once (the button the focus was on is gone).
  function cancelReview(area) {
    area.replaceChildren();
    $("msg").focus();
  }

  // A message-level action (override, redaction): recorded without a finding, then delivered.
  function sendAfter(action, text, reviewed = text) {
    report(ctx.audit.record(action, "shared", ctx.tool));
    deliver(text, reviewed);
  }

  // The note, the preview of what would be sent and its actions form one block that stays in
  // view at the foot of the review area while the cards above it scroll, so "Send redacted" is
  // never shown without the text it sends.
  async function offerRedaction(text, area) {
    const offer = await stepsOnPage(review.redactionOfferSteps(ctx.engine, ctx.policy, text));
    if (!offer) return;
    const block = el("div", "redact-offer");
    block.append(
      el("div", "dz-hint", REDACT_NOTE),
      el("pre", "redact-preview", offer.preview),
      actionBar(
        button("Send redacted", "danger", () => sendAfter("redacted", offer.redacted, text)),
        button("Cancel", "ghost", () => cancelReview(area)),
      ),
    );
    area.append(block);
  }

  // The composer's send: nothing leaves the composer without both reviews. A long prompt is
  // reviewed a piece at a time between the page's other work: meanwhile the composer keeps the
  // text as it was sent, and a second send does nothing.
  let reviewing = false;

  async function sendMessage() {
    const composer = $("msg");
    const text = composer.value;
    if (reviewing || text.trim() === "") return;
    reviewing = true;
    composer.readOnly = true;
    try {
      await reviewAndSend(text);
    } finally {
      composer.readOnly = false;
      reviewing = false;
    }
  }

  // The threat review of a prompt, with the note that it is under way while it takes long.
  async function threatReview(text, area) {
    let note = null;
    const timer = setTimeout(() => {
      note = el("div", "dz-hint", REVIEWING);
      area.append(note);
    }, REVIEWING_SHOWN_AFTER_MS);
    try {
      return await reviews.threats(text, "prompt", area, review.PROMPT_CONTEXT);
    } finally {
      clearTimeout(timer);
      note?.remove();
    }
  }

  async function reviewAndSend(text) {
    const area = $("review-area");
    area.replaceChildren();
    reviews.resetFound();
    const contentHeld = reviews.content(text, "shared", area);
    const threatHeld = await threatReview(text, area);
    log.render();
    if (contentHeld || threatHeld) {
      reportPrompt("blocked", reviews.found);
      banner(area, "✗ Blocked by policy — not sent to the agent.", "block");
      await offerRedaction(text, area);
      return;
    }
    if (area.querySelector(".card")) {
      area.append(
        actionBar(
          button("Send anyway", "danger", () => sendAfter("override", text)),
          button("Cancel", "ghost", () => cancelReview(area)),
        ),
      );
      return;
    }
    await deliver(text);
  }

  return {
    wire() {
      $("send").addEventListener("click", sendMessage);
      $("msg").addEventListener("keydown", (event) => {
        if (event.key !== "Enter" || event.shiftKey) return;
        event.preventDefault();
        sendMessage();
      });
      $("msg").addEventListener("input", fitComposer);
      $("msg").addEventListener("scroll", scrollComposerByLines);
      globalThis.addEventListener?.("resize", fitComposer);
    },

    /** Text typed into the terminal: moved into the composer, which shows that it took it. */
    take(text) {
      const composer = $("msg");
      composer.value += text;
      fitComposer();
      composer.focus();
      composer.classList.add("nudge");
      clearTimeout(nudgeTimer);
      nudgeTimer = setTimeout(() => composer.classList.remove("nudge"), NUDGE_MS);
    },

    /** A file's reviewed text, under a header naming it, after what the composer holds. */
    insert(label, text) {
      const composer = $("msg");
      const header = `--- ${label} ---\n`;
      composer.value = `${composer.value}${composer.value === "" ? "" : "\n\n"}${header}${text}`;
      fitComposer();
      composer.focus();
    },

    /** An agent runs (again): a refusal that said none runs no longer holds. */
    agentRuns() {
      notSentBanner?.remove();
      notSentBanner = null;
    },
  };
}
