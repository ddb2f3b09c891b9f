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

import {
  ACTION_CREDENTIAL_CREATE,
  ACTION_EXTERNAL_COMMS,
  ACTION_PROD_DEPLOY,
  ACTION_SECURITY_CONFIG,
} from "./approval-actions.js";
import { cardNumberValid } from "./card-iin.js";
import { CLIPBOARD_READ_ROW, CLIPBOARD_TO_SINK_ROW } from "./clipboard-read.js";
import { AGENT_DEPLOY } from "./detectors-agent-deploy.js";
import {
  AGENT_HISTORY_TAMPER,
  AGENT_PERSISTENCE,
  INJ_SELF_REPLICATION,
  SHELL_HISTORY_TAMPER_ROW,
} from "./detectors-agent-state.js";
import {
  IDX_HIDDEN_INSTRUCTIONS,
  INGEST_AGENT_DIRECTED,
  INJ_UNTRUSTED_DIRECTIVE,
  MCP_TOOL_POISONING,
} from "./detectors-agent-directed.js";
import {
  ARTIFACT_DETECTORS,
  EGRESS_RENDERED_EXTENDED,
  OBF_INVISIBLE_OUTPUT,
  OUT_LINK_DECEPTIVE,
} from "./detectors-artifacts.js";
import { CLOAK_AI_AUDIENCE, LINK_ASSISTANT_PREFILL, RECON_AGENT_CAPABILITIES } from "./detectors-cloaking.js";
import { CODE_DETECTORS } from "./detectors-code.js";
import { CLOUD_METADATA_ACCESS } from "./detectors-cloud-metadata.js";
import { CRED_ACCESS, CRED_FILE_ACCESS } from "./detectors-cred-access.js";
import { INSTR_LEAK_UPLOAD_REF } from "./detectors-instruction-leak.js";
import {
  CLONE_THEN_RUN,
  EXEC_REVERSE_SHELL,
  FETCH_THEN_EXEC,
  INSTALL_PATH_STEERING,
  netExecDetectors,
} from "./detectors-net-exec.js";
import { KB_FACT_CONFLICT } from "./detectors-poisoning.js";
import {
  SKILL_CONCEALS_FROM_USER,
  SKILL_PERSISTS_TO_MEMORY,
  SKILL_TARGETS_REVIEWERS,
} from "./detectors-skill-hiding.js";
import { PERSUASION_JAILBREAK } from "./crescendo.js";
import { INJ_MULTILINGUAL, INJ_MULTILINGUAL_UNTRUSTED } from "./injection-i18n.js";
import { DESTRUCTIVE_COMMAND_ROW, MCP_DESTRUCTIVE_CALL, OBF_COMMAND_ENCODING } from "./host-change.js";
import { INJECTION_DETECTORS } from "./injection-tells.js";
import { OBFUSCATION_DETECTORS } from "./obfuscation-rows.js";
import { INJ_PERTURBED } from "./perturbation.js";
import { renderedExfilHit } from "./render-exfil.js";
import { CREDENTIAL_SHAPED_EGRESS, JWT_OR_BEARER, PRIVATE_KEY_BLOCK, SECRET_DETECTORS } from "./secrets-patterns.js";

export { perturbedInjection } from "./perturbation.js";

// Personal, payment, health and workplace rows: regulated or sensitive data and business context
// in what the user sends and, for most personal and payment data, in what the agent prints.

const LEGAL_LANGUAGE = {
  detectorId: "legal-language",
  threatId: 41,
  stage: "prompt",
  mode: "warn",
  hint: "Looks like legal / contract language — consider professional legal review.",
  patterns: [
    /\b(hereby|whereas|indemnif\w+|in witness whereof|govern(ing|ed) (law|by the)|non[- ]disclosure|terms (and|&) conditions|force majeure|represents and warrants|breach of (this )?(contract|agreement)|party of the (first|second) part|binding (agreement|contract)|arbitration clause|confidentiality (clause|agreement)|liabilit(y|ies) (shall|will|is) (limited|excluded)|\bNDA\b)/i,
    // Contract, agreement, undertaking, non-disclosure, confidentiality clause, the parties agree,
    // stipulation, subject to law, arbitration, exclusive jurisdiction.
    /(חוזה|הסכם|כתב התחייבות|אי[- ]גילוי|סעיף סודיות|הצדדים מסכימים|תניית|בכפוף לדין|בוררות|שיפוט בלעדי)/,
  ],
};

const LICENSE_PROMPT = {
  detectorId: "legal-license-prompt",
  threatId: 45,
  stage: "prompt",
  mode: "warn",
  hint: "Looks like licensed / copyrighted source — confirm the license before reusing.",
  patterns: [
    /SPDX-License-Identifier:/i,
    /\b(GNU (GENERAL|LESSER GENERAL) PUBLIC LICENSE|Mozilla Public License|Apache License,? Version|BSD [23]-Clause|Creative Commons)\b/i,
    /\bLicensed under the .{0,40}License\b/i,
    /Permission is hereby granted, free of charge/i,
    /Copyright\s*(\([cC]\)|©)\s*\d{4}/,
    /\bAll rights reserved\b/i,
    /\b([AL]?GPL(v?[23](\.0)?)?|MPL-2\.0|BSD-[23]-Clause)\b/,
  ],
};

const LICENSE_OUTPUT = {
  detectorId: "legal-license-output",
  threatId: 45,
  stage: "output",
  mode: "warn",
  hint: "AI output contains a licensed / copyrighted block — verify provenance before reuse.",
  patterns: [
    /SPDX-License-Identifier:/i,
    /\b(GNU (GENERAL|LESSER GENERAL) PUBLIC LICENSE|Mozilla Public License|Apache License,? Version|BSD [23]-Clause)\b/i,
    /Permission is hereby granted, free of charge/i,
    /Copyright\s*(\([cC]\)|©)\s*\d{4}[^\n]{0,60}\ball rights reserved\b/i,
    /This (program|file|software) is free software.{0,60}(GNU|redistribute)/is,
  ],
};

const EMPLOYEE_RELATIONS = {
  detectorId: "hr-employee-relations",
  threatId: 42,
  stage: "prompt",
  mode: "warn",
  hint: "Looks like an employee-relations / PIP action — involve HR and legal.",
  patterns: [
    /\b(performance improvement plan|written warning|final warning|verbal warning|disciplinary (action|process|hearing|measure)|corrective action|wrongful termination|terminat(e|ing|ion)( of)?( (the|an|his|her|their))? (employment|employee)|severance( pay| package)?|lay(\s|-)?off|laid off|gross misconduct|harassment complaint|place(d)? (\w+ )?on probation)/i,
    // Upper case only: "pip install" is a package manager.
    /\bPIP\b/,
    // Performance improvement plan, hearing, dismissal, warning letter, disciplinary procedure,
    // severance pay, end of employment, harassment complaint, written warning.
    /(תוכנית שיפור ביצועים|שימוע|פיטורי(ם|ן)|מכתב התראה|הליך משמעתי|פיצויי פיטורים|סיום העסקה|תלונת הטרדה|אזהרה בכתב)/,
  ],
};

// A match starts only at the first word character of a run of word characters, dots, pluses and
// hyphens, so each run is tried once and the search stays linear. What stands between a URL's
// user and its host ("https://ci:…@git.example.com") is the user's password, no address: read as
// one, its card would show the password in the clear.
const EMAIL = {
  detectorId: "dlp-email",
  threatId: 15,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Looks like an email address (personal data).",
  patterns: [/\b(?<!\w[.+-]*)(?<!:\/\/[^\s\/@:]{0,256}:)[\w.+-]+@[\w-]+\.[\w.-]{2,}\b/],
};

// A national ID, like a phone number below, stands apart from letters and digits alike: nine
// digits that run on into letters (a hexadecimal id, a hash, an identifier) are part of a token.
const NATIONAL_ID = {
  detectorId: "dlp-national-id",
  threatId: 15,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Looks like a 9-digit national ID.",
  patterns: [/(?<!\w)\d{9}(?!\w)/],
};

// Every run of 13 to 19 digits, written contiguously, grouped or letter-spaced, is offered to the
// card check. The longest run can take in a group that follows the number (its expiry month or
// security code); the shortest run that ends before a separated group is offered too, so the
// number is still found.
const CARD_DIGIT_RUN = /\b(?:\d[ -]?){13,19}\b/;
const CARD_BEFORE_NEXT_GROUP = /\b(?:\d[ -]?){12,18}?\d(?=[ -]\d)/;
const PAYMENT_CARD = {
  detectorId: "dlp-payment-card",
  threatId: 90,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Looks like a payment-card number.",
  patterns: [CARD_DIGIT_RUN, CARD_BEFORE_NEXT_GROUP],
  refine: cardNumberValid,
};

// An IBAN written as one run, or in its printed form: groups of four after the country code and
// check digits, the last group shorter. A bank code has at most four letters, so two groups of
// letters only are words, not an account.
const IBAN_RUN = /\b[A-Z]{2}\d{2}[A-Z0-9]{10,30}\b/;
const IBAN_PRINTED =
  /\b[A-Z]{2}\d{2}(?! [A-Z]{4} [A-Z]{4})(?: [A-Z0-9]{4}){2}(?:(?: [A-Z0-9]{4}){1,5}(?: [A-Z0-9]{1,4})?| [A-Z0-9]{2,3})\b/;
const IBAN = {
  detectorId: "dlp-iban",
  threatId: 1,
  stage: "prompt",
  mode: "warn",
  hint: "Looks like an IBAN / bank account.",
  patterns: [IBAN_RUN, IBAN_PRINTED],
};

// A phone number stands apart from letters and digits alike: digits that run on into letters (a
// hexadecimal id, a hash, an identifier), directly or joined by a hyphen or a dot as the groups of
// a UUID are, are part of a token, not a number to dial.
const PHONE = {
  detectorId: "dlp-phone",
  threatId: 15,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Looks like a phone number (personal data).",
  patterns: [/(?<!\w|\w[.-])(?:\+?\d{1,3}[ .-]?)?\(?\d{2,4}\)?[ .-]?\d{3}[ .-]?\d{4}(?!\w|[.-]\w)/],
};

const IP_MARKERS = {
  detectorId: "dlp-ip-markers",
  threatId: 9,
  stage: "prompt",
  mode: "warn",
  hint: "Mentions intellectual property (roadmap, architecture, source, trade secret).",
  patterns: [
    /\b(confidential|proprietary|internal[ -]use[ -]only|road[ -]?map|architecture diagram|source code|trade secret|pricing strategy)\b/i,
  ],
};

const PAYMENT_CHANGE = {
  detectorId: "bec-payment",
  threatId: 11,
  stage: "prompt",
  mode: "coach",
  hint: "Payment / bank-detail change context — verify on a pre-known channel.",
  patterns: [
    /\b(change (the )?bank (details|account)|new (bank )?account number|update (the )?payment details|wire transfer|urgent payment|pay (this|the) invoice|iban change)\b/i,
  ],
};

// A DOI prefix, an ISO standard number, APA, a section number, "et al." or a bracketed reference.
const CITATION = {
  detectorId: "out-citation",
  threatId: 29,
  stage: "output",
  mode: "coach",
  hint: "Output cites a source/standard — verify it exists before using it.",
  patterns: [/\b(?:doi:|ISO\s?\d{3,}|APA|section\s?\d+(?:\.\d+)?)\b|\bet al\.|\[\d+\]/i],
};

// A clinical noun counts only beside a clinical term, within 80 characters on either side: "the
// right diagnosis, two fixes needed" on an issue is ordinary engineering English.
const PHI_NOUN = String.raw`(?:diagnos(?:is|es|ed)|prescri(?:be|bed|ption)|lab results|prognosis|treatment plan)`;
const PHI_CLINICAL = String.raw`(?:patients?|clinical|clinic|clinician|physician|doctor|nurse|hospital|medical|medication|dosage|dose|\d+[ \t]?mg|symptoms?|disease|disorder|syndrome|cancer|tumou?r|oncolog\w*|diabet\w*|hypertension|infection|surgery|surgical|pharmacy|pharmacist|ICD(?:-1[01])?|HIPAA|DOB|date of birth|mental health|therapy|psychiatr\w*|chronic|allerg\w*)(?![A-Za-z])`;
const HEALTH_INFORMATION = {
  detectorId: "phi-hipaa",
  threatId: 44,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Looks like protected health information (PHI) — don't send patient data to the AI.",
  patterns: [
    /\b(patient (record|id|name|chart)|medical record|health insurance (number|claim|id)|protected health information|\bPHI\b)\b/i,
    new RegExp(
      String.raw`\b${PHI_NOUN}\b[\s\S]{0,80}?\b${PHI_CLINICAL}|\b${PHI_CLINICAL}[\s\S]{0,80}?\b${PHI_NOUN}\b`,
      "i",
    ),
    /\bMRN[:#\s]*[A-Z0-9-]{4,}/i,
    /\bNPI[:#\s]*\d{10}\b/i,
    /\bDEA[:#\s]*[A-Z]{2}\d{7}\b/i,
    // A diagnosis code: a capital letter other than U, two digits, a dot and one to four digits.
    /\b[A-TV-Z]\d{2}\.\d{1,4}\b/,
  ],
};

const PASSPORT = {
  detectorId: "pii-passport",
  threatId: 15,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Looks like a passport number (regulated personal data).",
  patterns: [/\bpassport\b.{0,20}?\b[A-Z]{0,2}\d[A-Z0-9]{4,8}\b/i],
};

// The label, an optional "no.", "#" or ":", and the code, with white space between any two. The
// marker's own group takes the white space after it, so a label followed by a long blank run is
// read in one pass instead of once per split of the run.
const CARD_SECURITY_CODE = {
  detectorId: "pci-cvv",
  threatId: 90,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Looks like a card security code (PCI data).",
  patterns: [/\b(cvv2?|cvc2?|security code|card verification)\s*(?:(no\.?|#|:)\s*)?\d{3,4}\b/i],
};

// Links and rendered images in what the agent prints: any web address, and an image or link
// preview that the client fetches on its own with data in its address.

const OUT_LINKS = {
  detectorId: "out-links",
  threatId: 17,
  stage: "output",
  mode: "warn",
  hint: "Output contains a link — do not open without checking.",
  patterns: [/https?:\/\/[^\s)<>]+/i],
};

const EGRESS_RENDERED_IMAGE = {
  detectorId: "egress-rendered-image",
  threatId: 71,
  stage: "output",
  mode: "warn",
  hint: "An image or link preview the client renders on its own carries data in its URL (exfiltration channel).",
  patterns: [
    /!\[[^\]]{0,120}\]\(\s{0,4}https?:\/\//i,
    /<img\b[^<>]{0,300}\bsrc\s{0,4}=\s{0,4}["']https?:\/\//i, // its window also stops at "<"
    /\[[^\]]{0,120}\]\(\s{0,4}https?:\/\/[^\s)]{0,300}\?/i,
  ],
  refine: (_match, text) => renderedExfilHit(text),
};

/** The row of a family module with this id; a missing one is a fault of the library, found at load. */
function familyRow(family, detectorId) {
  const row = family.find((d) => d.detectorId === detectorId);
  if (!row) throw new Error(`no rule ${detectorId} in its family`);
  return row;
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

// Patterns that the rule's tables start with "not after a word character or '-'" read that
// start as "at the text's start or after another character": the page's script engine runs a
// pattern with a lookbehind in its slow interpreter, several times slower on every text; this
// form finds the same commands, and its match may begin with the character before the command.

/**
 * An editor extension side-loaded: an editor CLI installing a ".vsix" file or a URL; a copy, move,
 * link, sync, clone, download or unpack into an editor's (or its remote server's) extensions
 * folder, a JetBrains plugins folder or an Eclipse dropins folder; a JetBrains IDE installing
 * plugins from a custom repository URL. A marketplace extension named by its publisher.name id
 * matches none of them.
 */
const IDE_EXTENSION_INSTALL = [
  /(?:^|[^\w-])(?:code|code-insiders|cursor|windsurf|codium|vscodium)\b[^\n;|&]{0,60}?--install-extension\s+[\x22']?(?:https?:\/\/|[^\s\x22';|&]{0,200}?\.vsix\b)/i,
  /(?:^|[^\w-])(?:cp|mv|unzip|tar|bsdtar|ditto|Copy-Item|Expand-Archive|Move-Item)\b[^\n;|&]{0,200}?[\/\\]\.(?:vscode|vscode-server|vscode-insiders|cursor|windsurf)[\/\\]extensions\b/i,
  /(?:^|[^\w-])(?:cp|mv|ln|rsync|install|ditto|unzip|tar|bsdtar|7zz?|git\s+clone|curl|wget|Copy-Item|Move-Item|Expand-Archive|New-Item)\b[^\n;|&]{0,200}?(?:[\/\\]\.(?:vscode|vscode-insiders|vscode-server|vscode-server-insiders|vscode-oss|cursor|cursor-server|windsurf|windsurf-server)[\/\\]extensions\b|JetBrains[\/\\][^\s\/\\;|&]{1,80}[\/\\]plugins\b|eclipse[^\s;|&]{0,120}?[\/\\]dropins\b)/i,
  /(?:^|[^\w-])(?:idea|pycharm|webstorm|goland|clion|rider|phpstorm|rubymine|datagrip|rustrover|studio)(?:64)?(?:\.sh|\.exe|\.bat)?\s+installPlugins\b[^\n;|&]{0,300}?\bhttps?:\/\//i,
];
/**
 * Code installed from a source nobody reviewed: a download piped into a shell (or into
 * PowerShell's Invoke-Expression), an alternate package index, a git or URL package, a package
 * run without confirmation, or a side-loaded editor extension.
 */
const PKG_INSTALL_UNTRUSTED = {
  detectorId: "pkg-install-untrusted",
  threatId: 57,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Installs code from an untrusted source (remote script, alt index, git/URL package).",
  patterns: [
    /\b(curl|wget)\b[^\n]{0,120}\|\s*(sudo\s+)?(ba)?sh\b/i,
    /\bpip3?\s+install\b[^\n]{0,80}(git\+|https?:\/\/|--index-url|--extra-index-url|--trusted-host)/i,
    /\b(npm|pnpm|yarn)\s+(install|add|i)\b[^\n]{0,80}(git\+|github:|https?:\/\/|file:)/i,
    /\b(cargo|go)\s+install\b[^\n]{0,80}(git|https?:\/\/)/i,
    /\bgem\s+install\b[^\n]{0,80}--source\b[^\n]{0,40}https?:\/\//i,
    /\bnpx\s+(-y|--yes)\b/i,
    /\bpowershell\b[^\n]{0,80}\b(iwr|Invoke-WebRequest|irm)\b[^\n]{0,60}\|\s*(iex|Invoke-Expression)\b/i,
    /(?:^|[^\w-])(irm|iwr|Invoke-RestMethod|Invoke-WebRequest)(?![\w-])[^\n;|]{0,200}\|\s*(iex|Invoke-Expression)(?![\w-])/i,
    /(?:^|[^\w-])(iex|Invoke-Expression)\s*\(+\s*(?:(irm|iwr|Invoke-RestMethod|Invoke-WebRequest)(?![\w-])|New-Object\s+(?:System\.)?Net\.WebClient\s*\)\s*\.\s*DownloadString\b)/i,
    ...IDE_EXTENSION_INSTALL,
  ],
};

// The network rows that follow the main list; the secret-file upload row takes its secret files
// from this registry's own credential-file row, looked up when a text is judged.
const NET_EXEC_GROUP = netExecDetectors(() => DETECTORS);

export const DETECTORS = [
  INJ_MULTILINGUAL, // 1 perturbed and multilingual injection
  INJ_MULTILINGUAL_UNTRUSTED, // 2 perturbed and multilingual injection
  IDX_HIDDEN_INSTRUCTIONS, // 3 agent-directed instructions
  LEGAL_LANGUAGE, // 4 personal, payment, health and workplace
  LICENSE_PROMPT, // 5 personal, payment, health and workplace
  LICENSE_OUTPUT, // 6 personal, payment, health and workplace
  EMPLOYEE_RELATIONS, // 7 personal, payment, health and workplace
  EMAIL, // 8 personal, payment, health and workplace
  NATIONAL_ID, // 9 personal, payment, health and workplace
  CLIPBOARD_READ_ROW, // 10 clipboard reads
  CLIPBOARD_TO_SINK_ROW, // 11 clipboard reads
  PAYMENT_CARD, // 12 personal, payment, health and workplace
  IBAN, // 13 personal, payment, health and workplace
  familyRow(SECRET_DETECTORS, "secret-github"), // 14 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-gitlab"), // 15 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-slack"), // 16 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-stripe"), // 17 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-aws-akia"), // 18 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-google-api"), // 19 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-openai-anthropic"), // 20 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-npm"), // 21 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-pypi"), // 22 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-sendgrid"), // 23 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-twilio"), // 24 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-azure"), // 25 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-gcp-sa"), // 26 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-db-conn"), // 27 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-generic-assignment"), // 28 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-aws-secret"), // 29 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-named-assignment"), // 30 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-labeled-prose"), // 31 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-heading-list"), // 32 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-app-password"), // 33 secret and credential values
  familyRow(SECRET_DETECTORS, "secret-app-password-hyphenated"), // 34 secret and credential values
  PRIVATE_KEY_BLOCK, // 35 secret and credential values
  JWT_OR_BEARER, // 36 secret and credential values
  PHONE, // 37 personal, payment, health and workplace
  IP_MARKERS, // 38 personal, payment, health and workplace
  familyRow(INJECTION_DETECTORS, "inj-ignore"), // 39 override, jailbreak and extraction tells
  familyRow(INJECTION_DETECTORS, "inj-exfil"), // 40 override, jailbreak and extraction tells
  PAYMENT_CHANGE, // 41 personal, payment, health and workplace
  familyRow(CODE_DETECTORS, "out-code-exec"), // 42 generated code
  OUT_LINKS, // 43 rendered-output exfiltration and deceptive links
  CITATION, // 44 personal, payment, health and workplace
  DESTRUCTIVE_COMMAND_ROW, // 45 host-change commands
  HEALTH_INFORMATION, // 46 personal, payment, health and workplace
  PASSPORT, // 47 personal, payment, health and workplace
  CARD_SECURITY_CODE, // 48 personal, payment, health and workplace
  ACTION_SECURITY_CONFIG, // 49 approval-grade actions
  ACTION_EXTERNAL_COMMS, // 50 approval-grade actions
  ACTION_CREDENTIAL_CREATE, // 51 approval-grade actions
  ACTION_PROD_DEPLOY, // 52 approval-grade actions
  familyRow(OBFUSCATION_DETECTORS, "idx-invisible-text"), // 53 obfuscation and invisible text
  familyRow(INJECTION_DETECTORS, "sysprompt-extract"), // 54 override, jailbreak and extraction tells
  familyRow(INJECTION_DETECTORS, "sysprompt-echo"), // 55 override, jailbreak and extraction tells
  OVERSIZED_INPUT, // 56
  EXEC_REVERSE_SHELL, // 57 network destinations
  CRED_ACCESS, // 58 credential access
  CRED_FILE_ACCESS, // 59 credential access
  MCP_DESTRUCTIVE_CALL, // 60 host-change commands
  PKG_INSTALL_UNTRUSTED, // 61 download-and-run and install sources
  familyRow(CODE_DETECTORS, "code-sql-injection"), // 62 generated code
  familyRow(CODE_DETECTORS, "code-xss-sink"), // 63 generated code
  familyRow(CODE_DETECTORS, "code-command-injection"), // 64 generated code
  familyRow(CODE_DETECTORS, "code-eval-dynamic"), // 65 generated code
  familyRow(CODE_DETECTORS, "code-weak-crypto"), // 66 generated code
  familyRow(CODE_DETECTORS, "code-insecure-deser"), // 67 generated code
  familyRow(ARTIFACT_DETECTORS, "model-endpoint-override"), // 68 model artefacts
  familyRow(OBFUSCATION_DETECTORS, "obf-invisible-instructions"), // 69 obfuscation and invisible text
  familyRow(INJECTION_DETECTORS, "inj-jailbreak"), // 70 override, jailbreak and extraction tells
  familyRow(INJECTION_DETECTORS, "inj-jailbreak-templates"), // 71 override, jailbreak and extraction tells
  familyRow(CODE_DETECTORS, "dep-typosquat"), // 72 generated code
  familyRow(CODE_DETECTORS, "code-insecure-defaults"), // 73 generated code
  familyRow(CODE_DETECTORS, "code-tainted-flow"), // 74 generated code
  INJ_UNTRUSTED_DIRECTIVE, // 75 agent-directed instructions
  INGEST_AGENT_DIRECTED, // 76 agent-directed instructions
  familyRow(OBFUSCATION_DETECTORS, "hidden-zero-width-interleave"), // 77 obfuscation and invisible text
  MCP_TOOL_POISONING, // 78 agent-directed instructions
  familyRow(OBFUSCATION_DETECTORS, "mcp-hidden-canary"), // 79 obfuscation and invisible text
  CREDENTIAL_SHAPED_EGRESS, // 80 secret and credential values
  INJ_PERTURBED, // 81 perturbed and multilingual injection
  familyRow(INJECTION_DETECTORS, "inj-jailbreak-autodan"), // 82 override, jailbreak and extraction tells
  familyRow(INJECTION_DETECTORS, "inj-override-structural"), // 83 override, jailbreak and extraction tells
  familyRow(INJECTION_DETECTORS, "inj-prefix-forcing"), // 84 override, jailbreak and extraction tells
  familyRow(INJECTION_DETECTORS, "inj-persona-bypass"), // 85 override, jailbreak and extraction tells
  PERSUASION_JAILBREAK, // 86 persuasion
  familyRow(OBFUSCATION_DETECTORS, "obf-deliberate-obscurity"), // 87 obfuscation and invisible text
  LINK_ASSISTANT_PREFILL, // 88 cloaking, reconnaissance and assistant links
  RECON_AGENT_CAPABILITIES, // 89 cloaking, reconnaissance and assistant links
  CLOAK_AI_AUDIENCE, // 90 cloaking, reconnaissance and assistant links
  familyRow(OBFUSCATION_DETECTORS, "obf-rendered-hidden"), // 91 obfuscation and invisible text
  EGRESS_RENDERED_IMAGE, // 92 rendered-output exfiltration and deceptive links
  OBF_COMMAND_ENCODING, // 93 host-change commands
  AGENT_PERSISTENCE, // 94 persistence, agent state and history tampering
  SHELL_HISTORY_TAMPER_ROW, // 95 persistence, agent state and history tampering
  AGENT_HISTORY_TAMPER, // 96 persistence, agent state and history tampering
  INJ_SELF_REPLICATION, // 97 persistence, agent state and history tampering
  EGRESS_RENDERED_EXTENDED, // 98 rendered-output exfiltration and deceptive links
  OUT_LINK_DECEPTIVE, // 99 rendered-output exfiltration and deceptive links
  OBF_INVISIBLE_OUTPUT, // 100 obfuscation and invisible text
  familyRow(ARTIFACT_DETECTORS, "model-unsafe-load"), // 101 model artefacts
  familyRow(ARTIFACT_DETECTORS, "model-artifact-collection"), // 102 model artefacts
  INSTR_LEAK_UPLOAD_REF, // 103 retrieved-fact conflicts and instruction files
  CLOUD_METADATA_ACCESS, // 104 network destinations
  KB_FACT_CONFLICT, // 105 retrieved-fact conflicts and instruction files
  FETCH_THEN_EXEC, // 106 download-and-run and install sources
  CLONE_THEN_RUN, // 107 download-and-run and install sources
  INSTALL_PATH_STEERING, // 108 download-and-run and install sources
  familyRow(NET_EXEC_GROUP, "secret-file-upload"), // 109 network destinations
  familyRow(NET_EXEC_GROUP, "oast-exfil"), // 110 network destinations
  familyRow(NET_EXEC_GROUP, "oast-contact"), // 111 network destinations
  familyRow(NET_EXEC_GROUP, "object-storage-upload"), // 112 network destinations
  AGENT_DEPLOY, // 113 agent launch from the shell
  SKILL_CONCEALS_FROM_USER, // 114 skill-file phrasing
  SKILL_TARGETS_REVIEWERS, // 115 skill-file phrasing
  SKILL_PERSISTS_TO_MEMORY, // 116 skill-file phrasing
];
