// Organisation rule packs: extra pattern rules an administrator ships in the console policy's
// `detectorPacks`, compiled into detector records that follow the built-in registry.
//
// The policy is outside input: every pattern passes the regular-expression guard, and anything
// malformed is skipped silently while the rest of the pack still compiles.

import { safeRegex } from "../src/safe-regex.js";
import { DROP_RULE, packScope } from "./pack-scope.js";

const SLUG_MAX = 40;
const HINT_MAX = 160;
const DEFAULT_HINT = "Custom (org policy) pattern matched";
const PATTERN_FLAGS = /[^gimsuy]/g;

/** The value as text, kept to A-Z, a-z, 0-9, "_" and "-", at most 40 characters; else the fallback. */
function slug(value, fallback) {
  const text = (value ? String(value) : fallback).replace(/[^A-Za-z0-9_-]/g, "").slice(0, SLUG_MAX);
  return text || fallback;
}

/** An integer threat id from a number or a numeric text, else null. */
function threatIdOf(value) {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isInteger(n) ? n : null;
}

function compilePatterns(sources, flags) {
  if (!Array.isArray(sources)) return [];
  return sources.flatMap((src) => {
    const re = typeof src === "string" ? safeRegex(src, flags) : null;
    return re ? [re] : [];
  });
}

function hintOf(value) {
  return value === undefined || value === null || value === "" ? DEFAULT_HINT : String(value).slice(0, HINT_MAX);
}

function compileRule(packName, rule) {
  if (!rule || typeof rule !== "object") return null;
  const threatId = threatIdOf(rule.threatId);
  if (threatId === null) return null;
  const scope = packScope(rule.scope);
  if (scope === DROP_RULE) return null;
  const flags = typeof rule.flags === "string" ? rule.flags.replace(PATTERN_FLAGS, "") : "";
  const patterns = compilePatterns(rule.patterns, flags);
  if (patterns.length === 0) return null;
  const record = {
    detectorId: `pack:${packName}:${slug(rule.detectorId, "rule")}`,
    threatId,
    stage: rule.stage === "output" ? "output" : "prompt",
    mode: rule.mode === "coach" ? "coach" : "warn",
    hint: hintOf(rule.hint),
    patterns,
  };
  if (scope) record.scope = scope;
  return record;
}

/**
 * The detector records of the policy's `detectorPacks`, in pack order and rule order. Anything
 * that is not a list gives none; a malformed pack or rule is skipped. Never fails.
 */
export function compilePacks(packs) {
  if (!Array.isArray(packs)) return [];
  const compiled = [];
  for (const pack of packs) {
    if (!pack || !Array.isArray(pack.detectors)) continue;
    const packName = slug(pack.packId, "pack");
    for (const rule of pack.detectors) {
      const record = compileRule(packName, rule);
      if (record) compiled.push(record);
    }
  }
  return compiled;
}
