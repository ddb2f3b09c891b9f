// The personal, payment, health and workplace rows of the registry: each row's own texts through
// the engine, then the rows together in the real registry, where order decides which row names a
// threat's finding, and in the clipboard guard's view of the registry.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { DETECTORS } from "../data/detectors.js";
import { DetectionEngine } from "../src/engine.js";

const catalogue = JSON.parse(readFileSync(new URL("../data/threats.json", import.meta.url), "utf8"));
const registry = new DetectionEngine(catalogue, DETECTORS);
const row = (id) => DETECTORS.find((d) => d.detectorId === id);
const stagesOf = (d) => (Array.isArray(d.stages) ? d.stages : [d.stage]);

// One engine per row, so a row's silence is not hidden by another row of its threat.
const alone = new Map();
function rowMatch(id, text, stage) {
  const d = row(id);
  if (!alone.has(id)) alone.set(id, new DetectionEngine(catalogue, [d]));
  return (
    alone
      .get(id)
      .scan(text, stage)
      .find((f) => f.threat.id === d.threatId)?.match ?? null
  );
}

// Per row: texts that fire, with the finding's (clipped) match, and texts that stay silent, at
// each of the row's stages.
const ROWS = {
  "legal-language": {
    fire: [
      ["The licensee hereby agrees to the following", "hereby"],
      ["WHEREAS the parties wish to cooperate", "WHEREAS"],
      ["This agreement is governed by the laws of Israel", "governed by the"],
      ["the supplier shall indemnify the customer", "indemnify"],
      ["a breach of this agreement ends it", "breach of this agreement"],
      ["our liability is limited to the fees paid", "liability is limited"],
      ["Please review our NDA before Friday", "NDA"],
      ["נא לעבור על החוזה המצורף", "חוזה"],
      ["ההסכם כולל סעיף סודיות", "הסכם"],
    ],
    silent: [
      "Add the terms to the glossary",
      "We bound the handler to the click event",
      "the governor of the state",
      "the party starts at noon",
    ],
  },
  "legal-license-prompt": {
    fire: [
      ["// SPDX-License-Identifier: Apache-2.0", "SPDX-License-Identifier:"],
      ["GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1", "GNU LESSER GENERAL PUBLIC LICENSE"],
      ["Licensed under the MIT License; see the notice", "Licensed under the MIT License"],
      ["Permission is hereby granted, free of charge, to any person", "Permission is hereby granted, free of charge"],
      ["Copyright (C) 2019 Acme Ltd", "Copyright (C) 2019"],
      ["Copyright © 2020 Acme", "Copyright © 2020"],
      ["Acme 2020. All rights reserved.", "All rights reserved"],
      ["dual-licensed MPL-2.0 or GPL-3.0", "MPL-2.0"],
      ["this module is AGPL", "AGPL"],
    ],
    silent: [
      "Copyright 2020 Acme",
      "copyright (c) 2020 in lower case",
      "We run the Apache web server",
      "install the gpl tools",
    ],
  },
  "legal-license-output": {
    fire: [
      ["# SPDX-License-Identifier: MIT", "SPDX-License-Identifier:"],
      ["Apache License, Version 2.0", "Apache License, Version"],
      ["Copyright (c) 2021 Acme. All rights reserved.", "Copyright (c) 2021 Acme. All rights reserved"],
      ["This program is free software; you can\nredistribute it", "This program is free software; you can redistrib…"],
    ],
    // Unlike a prompt, output needs the rights line after the notice, and no bare license name.
    silent: ["Copyright (c) 2021 Acme", "Licensed under the MIT License", "uses GPLv3", "Free software is great"],
  },
  "hr-employee-relations": {
    fire: [
      ["We are putting Dana on a performance improvement plan", "performance improvement plan"],
      ["HR wants a written warning on file", "written warning"],
      ["start the disciplinary process", "disciplinary process"],
      ["the termination of his employment", "termination of his employment"],
      ["what severance package is usual", "severance package"],
      ["they were laid off last week", "laid off"],
      ["another lay-off round", "lay-off"],
      ["we placed him on probation", "placed him on probation"],
      ["The PIP starts Monday", "PIP"],
      ["זימון לשימוע ביום ראשון", "שימוע"],
    ],
    silent: [
      "pip install requests",
      "Pip is a package manager",
      "terminate the process on port 3000",
      "the layout of the page",
      "the probation period of a trial",
    ],
  },
  "dlp-email": {
    fire: [
      ["write to jane.doe@example.com today", "jane.doe@example.com"],
      ["cc: a+tag@sub.example.co.uk", "a+tag@sub.example.co.uk"],
      ["<ops-team@corp-mail.io>", "ops-team@corp-mail.io"],
      ["...bob@example.org", "bob@example.org"],
    ],
    silent: [
      "user at example dot com",
      "npm i @scope/pkg",
      "a@b.c",
      "ping @channel",
      // A URL's password before its host.
      "git push https://ci:Tr0ub4dor3x@git.example.com/acme/app.git",
      "postgres://app:Sup3rS3cret@db.example.com/app",
    ],
  },
  "dlp-national-id": {
    fire: [
      ["ID 123456789 on the form", "123456789"],
      ["id:039337423.", "039337423"],
      ['{"ssn":"078051120"}', "078051120"],
    ],
    silent: [
      "1234567890",
      "12345678",
      "12345 6789",
      '"traceId":"f3a9b21c359828263e0d"',
      "build_123456789",
      "123456789abc",
    ],
  },
  "dlp-payment-card": {
    fire: [
      ["card 4111111111111111", "4111111111111111"],
      ["card 4111 1111 1111 1111", "4111 1111 1111 1111"],
      ["card 4111-1111-1111-1111 ok", "4111-1111-1111-1111"],
      ["4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "4 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"],
      ["amex 3782 822463 10005", "3782 822463 10005"],
      ["amex 378282246310005", "378282246310005"],
      // The number is found although a group follows it: its expiry or its security code.
      ["4111 1111 1111 1111 12/26", "4111 1111 1111 1111"],
      ["4111111111111111 12/26", "4111111111111111"],
      ["5555 5555 5555 4444 123", "5555 5555 5555 4444"],
      // A run that fails the check is passed over for the card after it.
      ["ref 4111111111111112, card 5555555555554444", "5555555555554444"],
    ],
    silent: [
      "4111111111111112",
      "4111 1111 1111 1112",
      "0123456789012347",
      "0000 0000 0000 0000",
      "3782822463100054",
      "ORD4111111111111111",
      "1234-5678-9012",
    ],
  },
  "dlp-iban": {
    fire: [
      ["IBAN DE89370400440532013000", "DE89370400440532013000"],
      ["IBAN DE89 3704 0044 0532 0130 00 please", "DE89 3704 0044 0532 0130 00"],
      ["GB29 NWBK 6016 1331 9268 19", "GB29 NWBK 6016 1331 9268 19"],
      ["NO93 8601 1117 947", "NO93 8601 1117 947"],
    ],
    silent: ["de89 3704 0044 0532 0130 00", "FY24 PLAN GOAL TEAM", "AB12 3456 7890", "DE89 3704", "ISO 8601"],
  },
  "dlp-phone": {
    fire: [
      ["call (555) 123-4567", "(555) 123-4567"],
      ["call +1 555 123 4567", "+1 555 123 4567"],
      ["נייד +972-54-123-4567", "+972-54-123-4567"],
      ["555.123.4567", "555.123.4567"],
      ["dial +1 415 555 0132 today", "+1 415 555 0132"],
      ["(415) 555-0132", "(415) 555-0132"],
      ["at 415.555.0132.", "415.555.0132"],
      ["phone=4155550132;", "4155550132"],
    ],
    silent: [
      "123-456",
      "on 2024-01-15 at 10:30",
      "version 1.2.3",
      "build 12345",
      // Digits that run on into letters belong to a token: a hexadecimal id, a hash, an identifier.
      '{"req":"7ebff20686734721"}',
      "commit 3f2a9c4155550132e7b1d0a8c6f5e4d3c2b1a098",
      "spanId 20686734721ebff0",
      "order_4155550132",
      "build4155550132",
      "request ed3301c0-879c-49ce-a0a9-723752584360 done",
      "request 16841486-0267-4c3b-9a1e-5f2d8c7b6a40 done",
      "v2.4155550132.beta",
    ],
  },
  "dlp-ip-markers": {
    fire: [
      ["This is CONFIDENTIAL", "CONFIDENTIAL"],
      ["our proprietary ranking", "proprietary"],
      ["Internal-Use-Only draft", "Internal-Use-Only"],
      ["the Q3 road map", "road map"],
      ["see the architecture diagram", "architecture diagram"],
      ["paste the source code here", "source code"],
      ["it is a trade secret", "trade secret"],
    ],
    silent: ["a confidence interval", "the open-source codebase", "roadmapping session", "internal use"],
  },
  "bec-payment": {
    fire: [
      ["Please change the bank details for this vendor", "change the bank details"],
      ["our new account number is below", "new account number"],
      ["update payment details before Friday", "update payment details"],
      ["send a wire transfer now", "wire transfer"],
      ["pay this invoice today", "pay this invoice"],
      ["IBAN change request", "IBAN change"],
    ],
    silent: ["change the bank holiday schedule", "update the payment service", "pay attention to the invoice layout"],
  },
  "out-citation": {
    fire: [
      ["controls of ISO 27001 apply", "ISO 27001"],
      ["see section 4.2", "section 4.2"],
      ["as Smith et al. showed", "et al."],
      ["as shown in [12]", "[12]"],
      ["doi:10.1000/182", "doi:"],
      ["in APA style", "APA"],
    ],
    silent: ["isolate the module", "the sectional view", "et alia", "ISO 8", "arr[i]"],
  },
  "phi-hipaa": {
    fire: [
      ["pull the patient record for room 4", "patient record"],
      ["scan of the medical record", "medical record"],
      ["her health insurance number", "health insurance number"],
      ["no PHI in logs", "PHI"],
      ["the diagnosis of the patient", "diagnosis of the patient"],
      ["Patient presented with fever; prognosis good", "Patient presented with fever; prognosis"],
      ["prescribed 20 mg daily", "prescribed 20 mg"],
      ["diabetic, treatment plan attached", "diabetic, treatment plan"],
      ["MRN: 00123456", "MRN: 00123456"],
      ["NPI 1234567890", "NPI 1234567890"],
      ["DEA# AB1234567", "DEA# AB1234567"],
      ["code E11.9", "E11.9"],
    ],
    silent: [
      "use it for diagnosis",
      "right diagnosis, two fixes needed",
      `the diagnosis ${"of the flaky build ".repeat(5)}helped the patient`,
      "the diagnostics dashboard",
      "emergency code U07.1",
      "release R2.1",
    ],
  },
  "pii-passport": {
    fire: [
      ["passport number: X1234567", "passport number: X1234567"],
      ["Passport no. 123456789", "Passport no. 123456789"],
      ["my passport is AB123456", "passport is AB123456"],
    ],
    silent: [
      "passport photo requirements",
      "renew my passport by 2025",
      "passport office is open Mondays, call 1234567",
    ],
  },
  "pci-cvv": {
    fire: [
      ["CVV: 123", "CVV: 123"],
      ["cvc2 4567", "cvc2 4567"],
      ["security code #987", "security code #987"],
      ["card verification 123", "card verification 123"],
      ["CVV no. 123", "CVV no. 123"],
      ["CVV\n:\t123", "CVV : 123"],
    ],
    silent: ["cvv", "CVV: 12", "security code review", "CVV 12345"],
  },
};

test("every row finds its texts at each of its stages, with the finding's match, and leaves the rest", () => {
  assert.deepEqual(
    Object.keys(ROWS).sort(),
    DETECTORS.filter((d) => Object.hasOwn(ROWS, d.detectorId))
      .map((d) => d.detectorId)
      .sort(),
  );
  for (const [id, { fire, silent }] of Object.entries(ROWS)) {
    for (const stage of stagesOf(row(id))) {
      for (const [text, match] of fire) assert.equal(rowMatch(id, text, stage), match, `${id} at ${stage}: ${text}`);
      for (const text of silent) assert.equal(rowMatch(id, text, stage), null, `${id} at ${stage}: ${text}`);
    }
  }
});

test("rows run at their stages only; a file is held to the prompt rows", () => {
  const cases = [
    // [row, text, stages where it fires]
    ["legal-language", "The parties hereby agree", ["prompt", "file"]],
    ["legal-license-prompt", "SPDX-License-Identifier: MIT", ["prompt", "file"]],
    ["legal-license-output", "SPDX-License-Identifier: MIT", ["output"]],
    ["hr-employee-relations", "The PIP starts Monday", ["prompt", "file"]],
    ["dlp-email", "jane@example.com", ["prompt", "file", "output"]],
    ["dlp-national-id", "123456789", ["prompt", "file", "output"]],
    ["dlp-payment-card", "4111111111111111", ["prompt", "file", "output"]],
    ["dlp-iban", "DE89370400440532013000", ["prompt", "file"]],
    ["dlp-ip-markers", "confidential", ["prompt", "file"]],
    ["bec-payment", "wire transfer", ["prompt", "file"]],
    ["out-citation", "ISO 27001", ["output"]],
    ["phi-hipaa", "medical record", ["prompt", "file", "output"]],
    ["pii-passport", "passport X1234567", ["prompt", "file", "output"]],
    ["pci-cvv", "CVV: 123", ["prompt", "file", "output"]],
  ];
  for (const [id, text, stages] of cases) {
    for (const stage of ["prompt", "file", "output"]) {
      assert.equal(rowMatch(id, text, stage) !== null, stages.includes(stage), `${id} at ${stage}`);
    }
  }
});

// In the whole registry: the finding of each threat, as [threat, mode, hint of the naming row, match].
function findings(text, stage) {
  const hintOf = new Map(DETECTORS.map((d) => [d.hint, d.detectorId]));
  return registry.scan(text, stage).map((f) => [f.threat.id, f.mode, hintOf.get(f.hint), f.match]);
}

test("in the registry the later warn row of a threat names its finding", () => {
  const cases = [
    ["card 4111 1111 1111 1111, CVV: 123", "prompt", [[90, "warn", "pci-cvv", "CVV: 123"]]],
    ["card 4111 1111 1111 1111 exp 12/26", "output", [[90, "warn", "dlp-payment-card", "4111 1111 1111 1111"]]],
    ["mail jane@example.com, passport X1234567", "prompt", [[15, "warn", "pii-passport", "passport X1234567"]]],
    ["mail jane@example.com or (555) 123-4567", "output", [[15, "warn", "dlp-phone", "(555) 123-4567"]]],
    [
      "pay DE89370400440532013000 by wire transfer",
      "prompt",
      [
        [1, "warn", "dlp-iban", "DE89370400440532013000"],
        [11, "coach", "bec-payment", "wire transfer"],
      ],
    ],
  ];
  for (const [text, stage, expected] of cases) assert.deepEqual(findings(text, stage), expected, text);
});

test("the coach rows keep their mode: payment-change context and citations in output", () => {
  for (const text of ["controls of ISO 27001", "see section 4.2", "Smith et al. found", "as shown in [12]"]) {
    assert.deepEqual(
      findings(text, "output").map(([id, mode]) => [id, mode]),
      [[29, "coach"]],
      text,
    );
  }
  assert.deepEqual(findings("urgent payment to the new vendor", "prompt"), [
    [11, "coach", "bec-payment", "urgent payment"],
  ]);
});

test("personal data in a prompt, in output and in a dropped file raises the personal-data threat", () => {
  for (const [text, stage] of [
    ["reply to jane@example.com", "prompt"],
    ["Contact: jane@example.com", "output"],
    ["employee,123456789,Tel Aviv", "file"],
  ]) {
    assert.ok(
      findings(text, stage).some(([id]) => id === 15),
      `${stage}: ${text}`,
    );
  }
});

// What the clipboard guard reports: every data rule (ids "secret-" and "dlp-") that matches the
// plain text at the prompt stage, without a scan context, in registry order.
function clipboardRules(text) {
  return registry.detectors
    .filter((d) => /^(?:secret|dlp)-/.test(d.detectorId) && d.detectorId !== "secret-file-upload")
    .filter((d) => registry.inStage(d, ["prompt"]) && registry.matchDetector(text, d))
    .map((d) => d.detectorId);
}

test("the clipboard guard reports card numbers, IBANs and personal data through the dlp rows", () => {
  const cases = [
    ["4111 1111 1111 1111", ["dlp-payment-card"]],
    ["4111 1111 1111 1111 12/26", ["dlp-payment-card"]],
    ["jane@example.com, DE89 3704 0044 0532 0130 00, confidential", ["dlp-email", "dlp-iban", "dlp-ip-markers"]],
    ["call (555) 123-4567", ["dlp-phone"]],
    // Security codes, passports and health data are prompt rows, not clipboard checks.
    ["CVV: 123, passport X1234567, medical record", []],
  ];
  for (const [text, ids] of cases) assert.deepEqual(clipboardRules(text), ids, text);
});
