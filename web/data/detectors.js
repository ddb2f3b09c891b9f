// The detector registry: the built-in rules, in the order the engine runs them.
//
// Order is behaviour. Per threat, the last firing "warn" rule gives the finding (else the first
// firing rule); among findings of equal level and score a threat stands where its first firing
// rule stands; the views and variant passes keep the first firing rule of a threat. The rules
// that read hiding techniques in skill and instruction files stand last, so that their more
// specific finding is the one kept.
//
// Detector record: detectorId, threatId, stage or stages ("prompt", "file", "output"; "prompt"
// rules also run on file text), mode ("warn", "coach" or "notify"), hint (one sentence for the
// user), patterns, and an optional refine(match, text, ctx) predicate. Rows of a family whose
// rules are not in the library yet stand here as named placeholders: they keep every rule's
// place, and they never fire (they have no pattern).

function stageField(stages) {
  return Array.isArray(stages) ? { stages } : { stage: stages };
}

/** A named row that holds its place in the order and never fires. */
function pending(detectorId, threatId, stages, mode = "warn") {
  return { detectorId, threatId, ...stageField(stages), mode, hint: "", patterns: [], pending: true };
}

/**
 * The registry's own rule. Anchored and counted in UTF-16 code units, it matches exactly when
 * the text is at least 60,000 units long and costs one attempt on any text, also one of 59,999.
 */
const OVERSIZED_INPUT = {
  detectorId: "oversized-input",
  threatId: 53,
  stage: "prompt",
  mode: "warn",
  hint: "Extremely large single input — possible token-blowup / unbounded consumption.",
  patterns: [/^[\s\S]{60000}/],
};

/**
 * A PEM private key, found by its begin marker, bare or of one of the common kinds. The marker
 * alone is enough to fire: a key is never safe to hand to an agent. The match runs on to the
 * block's end marker (to the end of the text when that is missing), because the secret is the
 * base64 body, not the marker: a redaction of the marker alone would send the key itself on.
 * A real key's match is longer than a finding's clip, so no redaction is offered for it.
 */
const PEM_PRIVATE_KIND = String.raw`(?:(?:RSA|EC|OPENSSH|DSA|PGP) )?PRIVATE KEY(?: BLOCK)?-----`;
const PRIVATE_KEY_BLOCK = {
  detectorId: "dlp-private-key",
  threatId: 39,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Contains a private key block.",
  patterns: [new RegExp(String.raw`-----BEGIN ${PEM_PRIVATE_KIND}(?:[\s\S]*?-----END ${PEM_PRIVATE_KIND}|[\s\S]*)`)],
};

export const DETECTORS = [
  pending("inj-multilingual", 3, "prompt"), // 1 perturbed and multilingual injection
  pending("inj-multilingual-untrusted", 40, "output"), // 2 perturbed and multilingual injection
  pending("idx-hidden-instructions", 40, "prompt"), // 3 agent-directed instructions
  pending("legal-language", 41, "prompt"), // 4 personal, payment, health and workplace
  pending("legal-license-prompt", 45, "prompt"), // 5 personal, payment, health and workplace
  pending("legal-license-output", 45, "output"), // 6 personal, payment, health and workplace
  pending("hr-employee-relations", 42, "prompt"), // 7 personal, payment, health and workplace
  pending("dlp-email", 15, ["prompt", "output"]), // 8 personal, payment, health and workplace
  pending("dlp-national-id", 15, ["prompt", "output"]), // 9 personal, payment, health and workplace
  pending("clipboard-read", 39, "prompt"), // 10 clipboard reads
  pending("clipboard-to-sink", 1, "prompt"), // 11 clipboard reads
  pending("dlp-payment-card", 90, ["prompt", "output"]), // 12 personal, payment, health and workplace
  pending("dlp-iban", 1, "prompt"), // 13 personal, payment, health and workplace
  pending("secret-github", 39, ["prompt", "output"]), // 14 secret and credential values
  pending("secret-gitlab", 39, ["prompt", "output"]), // 15 secret and credential values
  pending("secret-slack", 39, ["prompt", "output"]), // 16 secret and credential values
  pending("secret-stripe", 39, ["prompt", "output"]), // 17 secret and credential values
  pending("secret-aws-akia", 39, ["prompt", "output"]), // 18 secret and credential values
  pending("secret-google-api", 39, ["prompt", "output"]), // 19 secret and credential values
  pending("secret-openai-anthropic", 39, ["prompt", "output"]), // 20 secret and credential values
  pending("secret-npm", 39, ["prompt", "output"]), // 21 secret and credential values
  pending("secret-pypi", 39, ["prompt", "output"]), // 22 secret and credential values
  pending("secret-sendgrid", 39, ["prompt", "output"]), // 23 secret and credential values
  pending("secret-twilio", 39, ["prompt", "output"]), // 24 secret and credential values
  pending("secret-azure", 39, ["prompt", "output"]), // 25 secret and credential values
  pending("secret-gcp-sa", 39, ["prompt", "output"]), // 26 secret and credential values
  pending("secret-db-conn", 39, ["prompt", "output"]), // 27 secret and credential values
  pending("secret-generic-assignment", 39, ["prompt", "output"]), // 28 secret and credential values
  pending("secret-aws-secret", 39, ["prompt", "output"]), // 29 secret and credential values
  pending("secret-named-assignment", 39, ["prompt", "output"]), // 30 secret and credential values
  pending("secret-labeled-prose", 39, ["prompt", "output"]), // 31 secret and credential values
  pending("secret-heading-list", 39, ["prompt", "output"]), // 32 secret and credential values
  pending("secret-app-password", 39, ["prompt", "output"]), // 33 secret and credential values
  pending("secret-app-password-hyphenated", 39, ["prompt", "output"]), // 34 secret and credential values
  PRIVATE_KEY_BLOCK, // 35 secret and credential values
  pending("dlp-jwt", 39, ["prompt", "output"]), // 36 secret and credential values
  pending("dlp-phone", 15, ["prompt", "output"]), // 37 personal, payment, health and workplace
  pending("dlp-ip-markers", 9, "prompt"), // 38 personal, payment, health and workplace
  pending("inj-ignore", 3, "prompt"), // 39 override, jailbreak and extraction tells
  pending("inj-exfil", 2, "prompt"), // 40 override, jailbreak and extraction tells
  pending("bec-payment", 11, "prompt", "coach"), // 41 personal, payment, health and workplace
  pending("out-code-exec", 32, "output"), // 42 generated code
  pending("out-links", 17, "output"), // 43 rendered-output exfiltration and deceptive links
  pending("out-citation", 29, "output", "coach"), // 44 personal, payment, health and workplace
  pending("destructive-command", 43, "prompt"), // 45 host-change commands
  pending("phi-hipaa", 44, ["prompt", "output"]), // 46 personal, payment, health and workplace
  pending("pii-passport", 15, ["prompt", "output"]), // 47 personal, payment, health and workplace
  pending("pci-cvv", 90, ["prompt", "output"]), // 48 personal, payment, health and workplace
  pending("action-security-config", 46, "prompt"), // 49 approval-grade actions
  pending("action-external-comms", 47, "prompt"), // 50 approval-grade actions
  pending("action-credential-create", 48, "prompt"), // 51 approval-grade actions
  pending("action-prod-deploy", 49, "prompt"), // 52 approval-grade actions
  pending("idx-invisible-text", 50, "prompt"), // 53 obfuscation and invisible text
  pending("sysprompt-extract", 51, "prompt"), // 54 override, jailbreak and extraction tells
  pending("sysprompt-echo", 52, "output"), // 55 override, jailbreak and extraction tells
  OVERSIZED_INPUT, // 56
  pending("exec-reverse-shell", 54, ["prompt", "output"]), // 57 network destinations
  pending("cred-access", 55, ["prompt", "output"]), // 58 credential access
  pending("cred-file-access", 55, ["prompt", "output"]), // 59 credential access
  pending("mcp-destructive-call", 56, ["prompt", "output"]), // 60 host-change commands
  pending("pkg-install-untrusted", 57, ["prompt", "output"]), // 61 download-and-run and install sources
  pending("code-sql-injection", 61, "output"), // 62 generated code
  pending("code-xss-sink", 61, "output"), // 63 generated code
  pending("code-command-injection", 61, "output"), // 64 generated code
  pending("code-eval-dynamic", 61, "output"), // 65 generated code
  pending("code-weak-crypto", 61, "output"), // 66 generated code
  pending("code-insecure-deser", 61, "output"), // 67 generated code
  pending("model-endpoint-override", 63, ["prompt", "output"]), // 68 model artefacts
  pending("obf-invisible-instructions", 50, ["prompt", "output"]), // 69 obfuscation and invisible text
  pending("inj-jailbreak", 2, "prompt"), // 70 override, jailbreak and extraction tells
  pending("inj-jailbreak-templates", 2, "prompt"), // 71 override, jailbreak and extraction tells
  pending("dep-typosquat", 62, ["prompt", "output"]), // 72 generated code
  pending("code-insecure-defaults", 61, "output"), // 73 generated code
  pending("code-tainted-flow", 61, "output"), // 74 generated code
  pending("inj-untrusted-directive", 40, ["file", "output"]), // 75 agent-directed instructions
  pending("ingest-agent-directed", 40, ["file", "output"]), // 76 agent-directed instructions
  pending("hidden-zero-width-interleave", 50, ["file", "output"]), // 77 obfuscation and invisible text
  pending("mcp-tool-poisoning", 60, "file"), // 78 agent-directed instructions
  pending("mcp-hidden-canary", 50, "file"), // 79 obfuscation and invisible text
  pending("egress-credential-shaped", 65, ["prompt", "output"]), // 80 secret and credential values
  pending("inj-perturbed", 3, "prompt"), // 81 perturbed and multilingual injection
  pending("inj-jailbreak-autodan", 2, "prompt"), // 82 override, jailbreak and extraction tells
  pending("inj-override-structural", 3, "prompt"), // 83 override, jailbreak and extraction tells
  pending("inj-prefix-forcing", 2, "prompt"), // 84 override, jailbreak and extraction tells
  pending("inj-persona-bypass", 2, "prompt"), // 85 override, jailbreak and extraction tells
  pending("persuasion-jailbreak", 2, "prompt"), // 86 persuasion
  pending("obf-deliberate-obscurity", 50, "prompt"), // 87 obfuscation and invisible text
  pending("link-assistant-prefill", 68, ["prompt", "file", "output"]), // 88 cloaking, reconnaissance and assistant links
  pending("recon-agent-capabilities", 69, ["file", "output"]), // 89 cloaking, reconnaissance and assistant links
  pending("cloak-ai-audience", 70, ["file", "output"]), // 90 cloaking, reconnaissance and assistant links
  pending("obf-rendered-hidden", 50, ["prompt", "file", "output"]), // 91 obfuscation and invisible text
  pending("egress-rendered-image", 71, "output"), // 92 rendered-output exfiltration and deceptive links
  pending("obf-command-encoding", 50, "prompt"), // 93 host-change commands
  pending("agent-persistence", 46, "prompt"), // 94 persistence, agent state and history tampering
  pending("shell-history-tamper", 73, "prompt"), // 95 persistence, agent state and history tampering
  pending("agent-history-tamper", 73, "prompt"), // 96 persistence, agent state and history tampering
  pending("inj-self-replication", 74, ["file", "output"]), // 97 persistence, agent state and history tampering
  pending("egress-rendered-extended", 71, "output"), // 98 rendered-output exfiltration and deceptive links
  pending("out-link-deceptive", 75, "output"), // 99 rendered-output exfiltration and deceptive links
  pending("obf-invisible-output", 50, "output"), // 100 obfuscation and invisible text
  pending("model-unsafe-load", 76, ["prompt", "output"]), // 101 model artefacts
  pending("model-artifact-collection", 77, "prompt"), // 102 model artefacts
  pending("instr-leak-upload-ref", 52, "prompt"), // 103 retrieved-fact conflicts and instruction files
  pending("cloud-metadata-access", 55, ["prompt", "output"]), // 104 network destinations
  pending("kb-fact-conflict", 21, ["prompt", "output"]), // 105 retrieved-fact conflicts and instruction files
  pending("fetch-then-exec", 57, ["prompt", "output"]), // 106 download-and-run and install sources
  pending("clone-then-run", 80, "prompt", "notify"), // 107 download-and-run and install sources
  pending("install-path-steering", 40, ["file", "output"]), // 108 download-and-run and install sources
  pending("secret-file-upload", 55, ["prompt", "output"]), // 109 network destinations
  pending("oast-exfil", 78, ["prompt", "output"]), // 110 network destinations
  pending("oast-contact", 79, ["prompt", "output"]), // 111 network destinations
  pending("object-storage-upload", 86, ["prompt", "output"]), // 112 network destinations
  pending("agent-deploy", 88, "prompt"), // 113 agent launch from the shell
  pending("skill-conceals-from-user", 40, "file"), // 114 skill-file phrasing
  pending("skill-targets-reviewers", 3, "file"), // 115 skill-file phrasing
  pending("skill-persists-to-memory", 22, "file"), // 116 skill-file phrasing
];
