// The review area above the composer, as the composer and the uploads fill it: the decisions of
// a review of a text (content categories and threats) are recorded, reported and shown as cards,
// and banners say what came of it.
import { enrolled, openUrl } from "./api.js";
import { report } from "./audit.js";
import { bannerClass, card as cardMarkup, contentCard as contentCardMarkup } from "./cards.js";
import { el, mounted } from "./dom.js";
import { isSecretThreat } from "./secret-mask.js";
import * as review from "./review.js";
import { stepsOnPage } from "./steps.js";

/** A banner of the review area ("block", "clean", …) at the end of `mount`; gives the banner. */
export function banner(mount, text, cls) {
  const node = el("div", bannerClass(cls), text);
  mount.append(node);
  return node;
}

/**
 * The reviews of one page, by its context (engine, policy, tool, detection log). `found` counts
 * the findings not ignored since the last `resetFound` (content and threat, "alert" ones too),
 * across the composer's and the uploads' reviews; the prompt outcome reports it.
 */
export function reviewArea(ctx) {
  let found = 0;

  // The window shows its own page only and opens no window of its own, so a card's reference
  // link opens in the user's browser.
  function card(f, blocked, secrets = []) {
    const node = mounted(cardMarkup(f, blocked, ctx.engine.sourceLinks(f.threat), secrets));
    for (const link of node.querySelectorAll("a")) {
      link.addEventListener("click", (event) => {
        event.preventDefault();
        openUrl(link.getAttribute("href"));
      });
    }
    return node;
  }

  function contentCard(c, stage, block) {
    return mounted(contentCardMarkup(c, stage, block));
  }

  // Records and reports one decision of a review, counts it, and shows its card unless silent.
  function applyDecision(decision, stage, mount, cardOf) {
    found += 1;
    const { action, finding, persist } = decision.record;
    report(ctx.audit.record(action, stage, ctx.tool, finding, finding.match, persist));
    if (decision.shown) mount.append(cardOf());
    return decision.holds;
  }

  return {
    get found() {
      return found;
    },
    resetFound() {
      found = 0;
    },
    card,

    /** Content-category review; true when a category holds the text. */
    content(text, reviewStage, mount) {
      let held = false;
      for (const d of review.contentDecisions(ctx.engine, text, ctx.policy, enrolled())) {
        held = applyDecision(d, reviewStage, mount, () => contentCard(d.content, reviewStage, d.holds)) || held;
      }
      return held;
    },

    /**
     * Threat review at a stage; resolves true when a finding holds the text. A long text is
     * scanned a piece at a time between the page's other work; the decisions are applied once
     * all of it is scanned.
     */
    async threats(text, stage, mount, reviewContext) {
      const steps = review.threatDecisionSteps(ctx.engine, text, stage, reviewContext, ctx.policy, enrolled());
      const decisions = await stepsOnPage(steps);
      // What a secret's card masks, no other card of the same text shows.
      const secrets = decisions.filter((d) => isSecretThreat(d.finding.threat?.id)).map((d) => d.finding.match);
      let held = false;
      for (const d of decisions) {
        held = applyDecision(d, stage, mount, () => card(d.finding, d.holds, secrets)) || held;
      }
      return held;
    },
  };
}
