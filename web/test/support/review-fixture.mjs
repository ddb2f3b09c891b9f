// A small detection engine for review tests: a synthetic catalogue and a handful of rules with
// plain patterns, plus the real content categories, so each test can name exactly what fires.
import { DetectionEngine } from "../../src/engine.js";
import { CONTENT_RULES } from "../../data/content-rules.js";

export const CATALOGUE = {
  sources: { OWASP: "https://owasp.example/top10", NIST: "https://nist.example/ai-rmf" },
  threats: [
    threat(1, "Sensitive data leak", "Information & Privacy", "Critical", 20),
    threat(15, "Personal data exposure", "Information & Privacy", "Medium", 10),
    threat(39, "Secret or credential exposure", "Secrets", "High", 16, { sources: ["OWASP", "MISSING"] }),
    threat(43, "Destructive action", "Excessive Agency", "High", 14, { saferAlternative: "" }),
    threat(90, "Cardholder data", "Information & Privacy", "Critical", 19),
  ],
};

function threat(id, title, category, riskLevel, riskScore, extra = {}) {
  return {
    id,
    threat: title,
    category,
    riskLevel,
    riskScore,
    response: `Response for ${id}.`,
    saferAlternative: `Safer way for ${id}.`,
    sources: ["NIST"],
    ...extra,
  };
}

export const PRIVATE_KEY = "-----BEGIN RSA PRIVATE KEY-----";

function rule(detectorId, threatId, patterns, stages = ["prompt", "output"]) {
  return { detectorId, threatId, stages, mode: "warn", hint: `Hint of ${detectorId}.`, patterns };
}

export const RULES = [
  rule("dlp-iban", 1, [/\bDE\d{20}\b/]),
  rule("dlp-payment-card", 90, [/\b4\d{15}\b/]),
  rule("dlp-email", 15, [/\b[\w.]+@example\.com\b/]),
  rule("dlp-private-key", 39, [/-----BEGIN (?:RSA |EC |OPENSSH |DSA |PGP )?PRIVATE KEY-----/]),
  // A match longer than the engine's clip, for the redaction re-check.
  rule("secret-long", 39, [/\bLONGSECRET[A-Z0-9]{50,}/]),
  rule("destructive-command", 43, [/\brm -rf \/\S*/], ["prompt"]),
];

export function reviewEngine() {
  return new DetectionEngine(structuredClone(CATALOGUE), RULES, CONTENT_RULES);
}
