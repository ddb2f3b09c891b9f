// The page's detection engine: which threats a text shows at a stage (`scan`) and which content
// categories it touches (`scanContent`). It decides no action and shows nothing; the reviews
// turn its findings into actions, cards and records.
//
// Every threat is reported at most once per scan, with a short clipped sample of the match and the
// threat record, and findings come back ordered by risk. Beside the plain pass, two passes look
// for text hidden by invisible characters (views) and by encodings (variants); they only add
// threats the plain pass missed, and an error inside either ends that pass and keeps the rest.

import { firstMatch } from "./regex-restart.js";
import { globalMatches, safeRegex } from "./safe-regex.js";
import { mayHideProse, variantStream } from "../data/normalize.js";
import { invisibleViews } from "../data/text-views.js";

/** First sort key of findings: the threat's risk level, highest first. */
export const LEVEL_RANK = { Critical: 4, High: 3, Medium: 2, Low: 1 };

/** Rules re-run over decoded variants: the injection and extraction family, and two more ids. */
export const RESCAN_ON_VARIANT = Object.freeze({
  prefixes: Object.freeze(["inj", "sysprompt"]),
  ids: Object.freeze(["idx-hidden-instructions", "exec-reverse-shell"]),
});

/** The invisible and obfuscated text threat: its rules judge characters as they were written. */
const OBFUSCATION_THREAT = 50;
const CLIP_MAX = 48;
const NON_BLANK = /\S/;

function rescansOnVariant(detectorId) {
  const id = String(detectorId);
  return RESCAN_ON_VARIANT.ids.includes(id) || RESCAN_ON_VARIANT.prefixes.some((p) => id.startsWith(p));
}

function stagesOf(d) {
  return Array.isArray(d.stages) ? d.stages : [d.stage];
}

function wantStages(stage) {
  return stage === "file" ? ["prompt", "file"] : [stage];
}

function rankOf(finding) {
  return LEVEL_RANK[finding.threat.riskLevel] || 0;
}

function scoreOf(finding) {
  return typeof finding.threat.riskScore === "number" ? finding.threat.riskScore : 0;
}

// Refine patterns are recompiled through the guard with the global flag, added only when they lack
// it; the compiled form (or null when refused) is kept per pattern object, whose source and flags
// never change.
const refineForms = new WeakMap();

function refineForm(pattern) {
  if (refineForms.has(pattern)) return refineForms.get(pattern);
  const flags = pattern.flags.includes("g") ? pattern.flags : pattern.flags + "g";
  const compiled = safeRegex(pattern.source, flags);
  refineForms.set(pattern, compiled);
  return compiled;
}

function isPattern(p) {
  return p instanceof RegExp;
}

export class DetectionEngine {
  /**
   * @param catalogue the parsed threat catalogue ({sources, threats}); fails without a threats list
   * @param detectors the detector registry, in order
   * @param contentRules the content categories, in order (absent: none)
   */
  constructor(catalogue, detectors, contentRules) {
    if (!catalogue || !Array.isArray(catalogue.threats)) {
      throw new TypeError("the threat catalogue has no threats list");
    }
    this._threats = new Map();
    for (const t of catalogue.threats) {
      if (t && Number.isInteger(t.id)) this._threats.set(t.id, t);
    }
    const sources = catalogue.sources;
    this._sources = sources && typeof sources === "object" && !Array.isArray(sources) ? sources : {};
    this._base = Array.isArray(detectors) ? detectors.slice() : [];
    this._content = Array.isArray(contentRules) ? contentRules.slice() : [];
    this.detectors = this._base;
  }

  /** The registry followed by the compiled organisation packs; packs never accumulate. */
  applyPacks(compiled) {
    this.detectors = Array.isArray(compiled) && compiled.length ? this._base.concat(compiled) : this._base;
  }

  /** The threat record with this integer id, or null. */
  threat(id) {
    return this._threats.get(id) ?? null;
  }

  /** {key, url} for each source key of the threat, in order; `url` only when the catalogue has one. */
  sourceLinks(threat) {
    const keys = threat && Array.isArray(threat.sources) ? threat.sources : [];
    return keys.map((key) => {
      const url = Object.prototype.hasOwnProperty.call(this._sources, key) ? this._sources[key] : undefined;
      return typeof url === "string" ? { key, url } : { key };
    });
  }

  /** Runs of whitespace folded to one space, ends trimmed, cut to `max` UTF-16 units plus "…". */
  _clip(text, max = CLIP_MAX) {
    const folded = String(text).replace(/\s+/g, " ").trim();
    return folded.length > max ? folded.slice(0, max) + "…" : folded;
  }

  /** Whether a detector runs at one of the wanted stages. Scoped pack rules never do. */
  _inStage(d, want) {
    if (Array.isArray(d.scope)) return false;
    return stagesOf(d).some((s) => want.includes(s));
  }

  /** Scoped rules run at call sites of their kinds, at any stage; the rest by stage. */
  _runs(d, want, ctx) {
    if (Array.isArray(d.scope)) return !!ctx && d.scope.includes(ctx.scope);
    return this._inStage(d, want);
  }

  /**
   * The matched text of one detector, or null. Without `refine`: the first match of the first
   * pattern that matches, each searched from the start of the text. With `refine`: the first
   * occurrence of any guarded pattern that the predicate accepts.
   */
  _matchDetector(text, d, ctx) {
    const patterns = Array.isArray(d.patterns) ? d.patterns : [];
    return (typeof d.refine === "function" ? this._refinedMatch(text, d, patterns, ctx) : plainMatch(text, patterns)) || null;
  }

  _refinedMatch(text, d, patterns, ctx) {
    for (const pattern of patterns) {
      const re = isPattern(pattern) ? refineForm(pattern) : null;
      if (!re) continue;
      for (const m of globalMatches(re, text)) {
        if (d.refine(m[0], text, ctx)) return m[0];
      }
    }
    return null;
  }

  _finding(d, threat, matched) {
    return { mode: d.mode || "warn", hint: d.hint, match: this._clip(matched), threat };
  }

  /** The ordered findings of a text at a stage ("prompt", "file" or "output"), one per threat. */
  scan(text, stage, ctx) {
    if (typeof text !== "string" || !NON_BLANK.test(text)) return [];
    const want = wantStages(stage);
    const found = new Map();
    this._plainPass(text, want, ctx, found);
    try {
      this._viewsPass(text, want, ctx, found);
    } catch {
      // Fails open: what was entered, and the plain result, stand.
    }
    try {
      this._variantPass(text, want, found);
    } catch {
      // Fails open, as above.
    }
    return [...found.values()].sort((a, b) => rankOf(b) - rankOf(a) || scoreOf(b) - scoreOf(a));
  }

  // Per threat the last firing "warn" rule wins, else the first firing rule; a replaced finding
  // keeps its threat's place, because a Map keeps the first insertion order of a key.
  _plainPass(text, want, ctx, found) {
    for (const d of this.detectors) {
      if (!this._runs(d, want, ctx)) continue;
      const threat = this.threat(d.threatId);
      if (!threat) continue;
      const matched = this._matchDetector(text, d, ctx);
      if (!matched) continue;
      const finding = this._finding(d, threat, matched);
      if (!found.has(threat.id) || finding.mode === "warn") found.set(threat.id, finding);
    }
  }

  // The first firing rule of a threat not yet found wins.
  _enterFirst(text, candidates, ctx, found) {
    for (const d of candidates) {
      const threat = this.threat(d.threatId);
      if (!threat || found.has(threat.id)) continue;
      const matched = this._matchDetector(text, d, ctx);
      if (matched) found.set(threat.id, this._finding(d, threat, matched));
    }
  }

  _viewsPass(text, want, ctx, found) {
    const views = invisibleViews(text);
    if (views.length === 0) return;
    const candidates = this.detectors.filter((d) => d.threatId !== OBFUSCATION_THREAT && this._runs(d, want, ctx));
    for (const view of views) this._enterFirst(view, candidates, ctx, found);
  }

  /**
   * The rules a variant pass at these stages may run: rescan rules with a pattern they can try.
   * Kept per detector list and stages; `detectors` is replaced, never changed in place.
   */
  _rescanRules(want) {
    if (this._rescanFor !== this.detectors) {
      this._rescanFor = this.detectors;
      this._rescanByStages = new Map();
    }
    const key = want.join(" ");
    if (!this._rescanByStages.has(key)) {
      const rules = this.detectors.filter((d) => this._inStage(d, want) && rescansOnVariant(d.detectorId) && this._canMatch(d));
      this._rescanByStages.set(key, rules);
    }
    return this._rescanByStages.get(key);
  }

  /** Whether a detector has a pattern `_matchDetector` would try; one without never matches. */
  _canMatch(d) {
    const patterns = Array.isArray(d.patterns) ? d.patterns : [];
    const refined = typeof d.refine === "function";
    return patterns.some((p) => isPattern(p) && (!refined || refineForm(p) !== null));
  }

  // Variants are matched without the scan context: a decoded text is not what the person typed.
  //
  // The pass can add only two kinds of finding: one of a rescan rule whose threat is still
  // unfound, and the decoded-prose finding while threat 50 is unfound. Variants are produced one
  // at a time and the pass stops once neither can still be added; when no rescan rule is open
  // and no variant can be decoded prose, no variant is produced at all. Skipped work is work
  // whose every outcome the pass would ignore, so the findings are the same.
  _variantPass(text, want, found) {
    const obfuscation = this.threat(OBFUSCATION_THREAT);
    const proseOpen = () => obfuscation !== null && !found.has(OBFUSCATION_THREAT);
    const unfound = (rules) => rules.filter((d) => this.threat(d.threatId) !== null && !found.has(d.threatId));
    let open = unfound(this._rescanRules(want));
    if (open.length === 0 && !(proseOpen() && mayHideProse(text))) return;
    for (const variant of variantStream(text)) {
      if (variant.nl && proseOpen()) {
        found.set(OBFUSCATION_THREAT, {
          mode: "warn",
          hint: `Encoded (${variant.kind}) content decodes to hidden natural-language text (obfuscation).`,
          match: this._clip(variant.text),
          threat: obfuscation,
        });
      }
      this._enterFirst(variant.text, open, undefined, found);
      open = unfound(open);
      if (open.length === 0 && !proseOpen()) return;
    }
  }

  /** The content categories a text touches, in category order; `categories` limits the ids run. */
  scanContent(text, categories) {
    if (typeof text !== "string" || !NON_BLANK.test(text)) return [];
    const only = Array.isArray(categories) ? categories : null;
    const findings = [];
    for (const category of this._content) {
      if (only && !only.includes(category.id)) continue;
      const matched = plainMatch(text, Array.isArray(category.patterns) ? category.patterns : []);
      if (matched) {
        findings.push({ ruleId: category.id, label: category.label, severity: category.severity, match: this._clip(matched) });
      }
    }
    return findings;
  }
}

/** The first pattern that matches decides; its matched text, or null (also for an empty match). */
function plainMatch(text, patterns) {
  for (const pattern of patterns) {
    const m = isPattern(pattern) ? firstMatch(pattern, text) : null;
    if (m) return m[0] || null;
  }
  return null;
}
