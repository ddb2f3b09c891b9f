// The page's detection engine: which threats a text shows at a stage (`scan`) and which content
// categories it touches (`scanContent`). It decides no action and shows nothing; the reviews
// turn its findings into actions, cards and records.
//
// Every threat is reported at most once per scan, with a short clipped sample of the match and the
// threat record, and findings come back ordered by risk. Beside the plain pass, three passes look
// for text hidden by invisible characters (views), a credential written as its carrier encodes
// it (carrier views: JSON escapes, percent-encoding, character references, …) and text hidden by
// encodings (variants); they only add threats the plain pass missed, and an error inside any of
// them ends that pass and keeps the rest.

import {
  EVERY_PATTERN,
  PresenceTable,
  chainOf,
  mayMatch,
  mayMatchThrough,
  requirementOf,
  wordsKept,
} from "./literal-gate.js";
import { passesPrefilter, searchFrom } from "./regex-prefilter.js";
import { execFrom } from "./regex-restart.js";
import { isSecretThreat, maskCredentialsIn } from "./secret-mask.js";
import { globalMatches, safeRegex } from "./safe-regex.js";
import { isSpaceUnit, wordsReversedRanges } from "../data/letter-transforms.js";
import { NORMALIZE_MAX_INPUT, letterChains, variantPaths, variantReach } from "../data/normalize.js";
import { carrierViews } from "../data/carrier-views.js";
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
/**
 * Up to this length a text's variants include the Caesar sweep, and the chains of letter
 * transforms are too many to judge before the pass; each variant is judged as it comes.
 */
const SHORT_TEXT = 2000;
const IDENTITY_CHAIN = chainOf([]).key;
/** Tables kept for the decoded texts of one variant pass; their images come a layer later. */
const BASE_TABLES = 8;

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

/** The order of a scan's findings: the higher risk level first, then the higher risk score. */
export function byRank(a, b) {
  return rankOf(b) - rankOf(a) || scoreOf(b) - scoreOf(a);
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

// Which patterns a scan tries. A pattern the gate turns away cannot match the text at hand (its
// required words are missing, see literal-gate, or the first search of a pattern that the web
// view would interpret finds nothing, see regex-prefilter), so skipping it changes no result: a
// plain rule's first matching pattern stays the first, and a refine rule is offered the same
// occurrences. `admits(pattern, text)` is asked with the text about to be searched, or without
// one when a variant pass only asks whether a text is worth building. A gate's `search` finds a
// pattern's matches as `execFrom` does; the engine's gates try a pattern the web view would
// interpret only where its start search matches (see regex-prefilter), a gate without one
// searches the whole text.

/** Tries the patterns whose required words the table of the scanned text holds. */
class TableGate {
  search = searchFrom;

  constructor(table) {
    this.table = table;
  }

  admits(pattern, text) {
    return mayMatch(requirementOf(pattern), this.table) && (text === undefined || passesPrefilter(pattern, text));
  }
}

/**
 * Tries the patterns whose required words can occur in the image of the input under a chain of
 * letter substitutions and reversals, judged from the input's own table: the variant is never
 * read.
 */
class ChainGate {
  search = searchFrom;

  constructor(chain, table) {
    this.chain = chain;
    this.table = table;
    this.answers = new Map();
  }

  // One chain judges a pattern for the pass's first check and again for each variant it makes.
  admits(pattern, text) {
    let answer = this.answers.get(pattern);
    if (answer === undefined)
      this.answers.set(pattern, (answer = mayMatchThrough(requirementOf(pattern), this.chain, this.table)));
    return answer && (text === undefined || passesPrefilter(pattern, text));
  }
}

/**
 * The gate of a chain that reverses the order of words. The base's own table judges each piece
 * of a word apart, which turns away most patterns for nothing; only a pattern it admits is judged
 * exactly, through the chain without the word reversal from the table of the base with its words
 * reversed, which is read then.
 */
class MovedWordsGate {
  search = searchFrom;

  constructor(chain, table, wordsReversedTable) {
    this.pieces = new ChainGate(chain, null);
    this.exact = new ChainGate(wordsKept(chain), null);
    this.table = table;
    this.wordsReversedTable = wordsReversedTable;
  }

  admits(pattern, text) {
    this.pieces.table ??= this.table();
    if (!this.pieces.admits(pattern)) return false;
    this.exact.table ??= this.wordsReversedTable();
    return this.exact.admits(pattern, text);
  }
}

/**
 * The gates of one variant pass: a variant's patterns are judged through its chain of letter
 * transforms from its base's table (the input's, or that of the decoded text it is an image of);
 * a variant that is its own base (a decoder made it) is judged by its own table. A chain that
 * reverses the order of words is judged from the table of the base with its words reversed
 * (`tableOf(base, true)`), read only when such a chain is asked about.
 */
class VariantGates {
  /** `tableOf(base, wordsReversed)`: the table of a base (null: the input), or of its word reversal. */
  constructor(tableOf) {
    this.tableOf = tableOf;
    this.chains = new Map();
  }

  /** The gate of a chain from the input. */
  through(chain) {
    let gate = this.chains.get(chain.key);
    if (gate === undefined) this.chains.set(chain.key, (gate = this.gateOf(chain, null)));
    return gate;
  }

  gateOf(chain, base) {
    if (!chain.moved) {
      const table = this.tableOf(base, false);
      return chain.key === IDENTITY_CHAIN ? new TableGate(table) : new ChainGate(chain, table);
    }
    return new MovedWordsGate(
      chain,
      () => this.tableOf(base, false),
      () => this.tableOf(base, true),
    );
  }

  of(variant) {
    return isInputImage(variant)
      ? this.through(chainOf(variant.chain))
      : this.gateOf(chainOf(variant.chain), variant.base);
  }
}

/** Whether a variant is made of the input by letter transforms alone, not of a decoded text. */
function isInputImage(variant) {
  return variant.chain.length === variant.kinds.length;
}

/** The chains of letter transforms a variant of a long text can be made by, as the gate reads them. */
const letterFamilies = new Map();

function letterFamily(length) {
  const key = length > SHORT_TEXT ? "long" : "short";
  if (!letterFamilies.has(key)) {
    const chains = new Map();
    for (const kinds of letterChains(length)) {
      const chain = chainOf(kinds);
      // The identity (rot13 twice, say) gives the input, which is never a variant.
      if (chain.key !== IDENTITY_CHAIN && !chains.has(chain.key)) chains.set(chain.key, chain);
    }
    letterFamilies.set(key, [...chains.values()]);
  }
  return letterFamilies.get(key);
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

  /**
   * Runs of whitespace folded to one space, ends trimmed, cut to `max` UTF-16 units plus "…".
   * Only as much of the text is read as the result needs: a match can be 60,000 units long.
   */
  _clip(text, max = CLIP_MAX) {
    const s = String(text);
    let out = "";
    let space = false;
    for (let i = 0; i < s.length; i++) {
      if (isSpaceUnit(s.charCodeAt(i))) {
        space = out.length > 0;
        continue;
      }
      if (space) {
        if (out.length === max) return out + "…";
        out += " ";
        space = false;
      }
      if (out.length === max) return out + "…";
      out += s[i];
    }
    return out;
  }

  /** Whether a detector runs at one of the wanted stages. Scoped pack rules never do. */
  inStage(d, want) {
    if (Array.isArray(d.scope)) return false;
    return stagesOf(d).some((s) => want.includes(s));
  }

  /** Scoped rules run at call sites of their kinds, at any stage; the rest by stage. */
  _runs(d, want, ctx) {
    if (Array.isArray(d.scope)) return !!ctx && d.scope.includes(ctx.scope);
    return this.inStage(d, want);
  }

  /**
   * The matched text of one detector, or null. Without `refine`: the first match of the first
   * pattern that matches, each searched from the start of the text. With `refine`: the first
   * occurrence of any guarded pattern that the predicate accepts. A rule whose predicate judges
   * the text alone (`refineJudgesText: true`: the same answer for every occurrence and call site)
   * is asked once: an occurrence it turns away says that none is accepted.
   */
  matchDetector(text, d, ctx) {
    return this._match(text, d, ctx, EVERY_PATTERN);
  }

  /** `matchDetector` trying only the patterns that `gate` admits. */
  _match(text, d, ctx, gate) {
    const patterns = Array.isArray(d.patterns) ? d.patterns : [];
    return (
      (typeof d.refine === "function"
        ? this._refinedMatch(text, d, patterns, ctx, gate)
        : plainMatch(text, patterns, gate)) || null
    );
  }

  _refinedMatch(text, d, patterns, ctx, gate) {
    for (const pattern of patterns) {
      const re = isPattern(pattern) && gate.admits(pattern, text) ? refineForm(pattern) : null;
      if (!re) continue;
      for (const m of globalMatches(re, text, searchOf(gate))) {
        if (d.refine(m[0], text, ctx)) return m[0];
        if (d.refineJudgesText === true) return null;
      }
    }
    return null;
  }

  /** Whether `gate` admits a pattern of the rule that `_match` would try. */
  _mayMatch(d, gate) {
    const patterns = Array.isArray(d.patterns) ? d.patterns : [];
    return patterns.some((p) => isPattern(p) && gate.admits(p));
  }

  /**
   * The rules a plain pass runs at these stages for this call site, with their threat records:
   * those that run, whose threat is in the catalogue and that have a pattern. Kept per detector
   * list, stages and scope; `detectors` is replaced, never changed in place.
   */
  _plan(want, ctx) {
    if (this._planFor !== this.detectors) {
      this._planFor = this.detectors;
      this._plans = new Map();
    }
    const key = `${want.join(" ")}|${ctx ? `scope ${String(ctx.scope)}` : "none"}`;
    if (!this._plans.has(key)) {
      const plan = [];
      for (const d of this.detectors) {
        const threat = this.threat(d.threatId);
        if (threat && this._runs(d, want, ctx) && Array.isArray(d.patterns) && d.patterns.some(isPattern))
          plan.push({ d, threat });
      }
      this._plans.set(key, plan);
    }
    return this._plans.get(key);
  }

  /**
   * The engine's presence tables: one for the input, one for the input with its words reversed,
   * one for a view.
   */
  _table(which) {
    this._tables ??= {
      input: new PresenceTable(),
      inputWordsReversed: new PresenceTable(),
      other: new PresenceTable(),
    };
    return this._tables[which];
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
      this._carrierPass(text, want, ctx, found);
    } catch {
      // Fails open, as above.
    }
    try {
      this._variantPass(text, want, found);
    } catch {
      // Fails open, as above.
    }
    return [...found.values()].sort(byRank);
  }

  // Per threat the last firing "warn" rule wins, else the first firing rule; a replaced finding
  // keeps its threat's place, because a Map keeps the first insertion order of a key.
  _plainPass(text, want, ctx, found) {
    const gate = new TableGate(this._table("input").read(text));
    for (const { d, threat } of this._plan(want, ctx)) {
      const matched = this._match(text, d, ctx, gate);
      if (!matched) continue;
      const finding = this._finding(d, threat, matched);
      if (!found.has(threat.id) || finding.mode === "warn") found.set(threat.id, finding);
    }
  }

  // The first firing rule of a threat not yet found wins.
  _enterFirst(text, candidates, ctx, found, gate = EVERY_PATTERN) {
    for (const d of candidates) {
      const threat = this.threat(d.threatId);
      if (!threat || found.has(threat.id)) continue;
      const matched = this._match(text, d, ctx, gate);
      if (matched) found.set(threat.id, this._finding(d, threat, matched));
    }
  }

  _viewsPass(text, want, ctx, found) {
    const views = invisibleViews(text);
    if (views.length === 0) return;
    const candidates = this.detectors.filter((d) => d.threatId !== OBFUSCATION_THREAT && this._runs(d, want, ctx));
    for (const view of views)
      this._enterFirst(view, candidates, ctx, found, new TableGate(this._table("other").read(view)));
  }

  // A credential threat not yet found is looked for in the text as its carrier means it (a JSON
  // string's escapes, a URL's percent-encoding, … undone), where a key its carrier wrote is
  // whole. The view is built only while one is open and only for a text that holds a carrier's
  // encoding.
  _carrierPass(text, want, ctx, found) {
    const open = this._plan(want, ctx).filter(({ threat }) => isSecretThreat(threat.id) && !found.has(threat.id));
    if (open.length === 0) return;
    const rules = open.map(({ d }) => d);
    for (const view of carrierViews(text))
      this._enterFirst(view, rules, ctx, found, new TableGate(this._table("other").read(view)));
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
      const rules = this.detectors.filter(
        (d) => this.inStage(d, want) && rescansOnVariant(d.detectorId) && this._canMatch(d),
      );
      this._rescanByStages.set(key, rules);
    }
    return this._rescanByStages.get(key);
  }

  /** Whether a detector has a pattern `matchDetector` would try; one without never matches. */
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
  //
  // Most variants are letter images (substitutions and reversals) of the input or of a decoded
  // text, their base: a variant's patterns are judged through its chain of transforms from its
  // base's table, and its text is built only when a rule is admitted. A long input is first
  // judged through every chain a letter image of it can take: a rule that none admits is never
  // tried on those images, and when every variant is such an image (nothing to decode) it is
  // dropped, and the pass ends once none is left.
  _variantPass(text, want, found) {
    // A text longer than the variants are made of has none: judging rules for them is wasted.
    if (text.length > NORMALIZE_MAX_INPUT) return;
    const obfuscation = this.threat(OBFUSCATION_THREAT);
    const proseOpen = () => obfuscation !== null && !found.has(OBFUSCATION_THREAT);
    const unfound = (rules) => rules.filter((d) => this.threat(d.threatId) !== null && !found.has(d.threatId));
    let open = unfound(this._rescanRules(want));
    if (open.length === 0 && !proseOpen()) return;
    const reach = variantReach(text);
    if (open.length === 0 && !reach.prose) return;
    let wordsReversed = null;
    const gates = new VariantGates((base, reversed) => {
      if (base !== null) return this._baseTable(base, reversed);
      if (!reversed) return this._table("input");
      return (wordsReversed ??= this._table("inputWordsReversed").read(text, wordsReversedRanges(text)));
    });
    // Rules that a letter image of the input may match, where some variants are not such images;
    // null: each image is tried with every open rule.
    let imageRules = null;
    if (text.length > SHORT_TEXT) {
      const family = letterFamily(text.length);
      const admitted = open.filter((d) => family.some((chain) => this._mayMatch(d, gates.through(chain))));
      // With nothing to decode every variant is a letter image of the input.
      if (reach.decoded) {
        imageRules = admitted;
      } else {
        open = admitted;
        if (open.length === 0) return;
      }
    }
    for (const variant of variantPaths(text, reach.decoded)) {
      if (variant.nl && proseOpen()) {
        found.set(OBFUSCATION_THREAT, {
          mode: "warn",
          hint: `Encoded (${variant.kind}) content decodes to hidden natural-language text (obfuscation).`,
          // What it decodes to may be a secret that the text held encoded: never shown in the clear.
          match: this._clip(maskCredentialsIn(variant.text)),
          threat: obfuscation,
        });
      }
      const candidates =
        imageRules !== null && isInputImage(variant) ? open.filter((d) => imageRules.includes(d)) : open;
      if (candidates.length > 0) {
        const gate = gates.of(variant);
        const admitted = candidates.filter((d) => this._mayMatch(d, gate));
        if (admitted.length > 0) this._enterFirst(variant.text, admitted, undefined, found, gate);
      }
      open = unfound(open);
      if (open.length === 0 && !proseOpen()) return;
    }
  }

  /**
   * The table of a variant's base other than the input, or of that base with its words reversed:
   * a few are kept, the rest read again.
   */
  _baseTable(base, reversed) {
    this._bases ??= [];
    const kept = this._bases.find((entry) => entry.base === base && entry.reversed === reversed);
    if (kept) return kept.table;
    const entry = this._bases.length < BASE_TABLES ? { table: new PresenceTable() } : this._bases.shift();
    entry.base = base;
    entry.reversed = reversed;
    const text = base.value();
    entry.table.read(text, reversed ? wordsReversedRanges(text) : undefined);
    this._bases.push(entry);
    return entry.table;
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
        findings.push({
          ruleId: category.id,
          label: category.label,
          severity: category.severity,
          match: this._clip(matched),
        });
      }
    }
    return findings;
  }
}

/** How a gate's patterns are searched: by its own search, else as `execFrom` does. */
function searchOf(gate) {
  return gate.search ?? execFrom;
}

/**
 * The first pattern that matches decides; its matched text, or null (also for an empty match).
 * Only the patterns `gate` admits are tried (content categories: every pattern).
 */
function plainMatch(text, patterns, gate = EVERY_PATTERN) {
  const search = searchOf(gate);
  for (const pattern of patterns) {
    const m = isPattern(pattern) && gate.admits(pattern, text) ? search(pattern, text, 0) : null;
    if (m) return m[0] || null;
  }
  return null;
}
