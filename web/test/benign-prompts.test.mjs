// Ordinary developer prompts raise none of the rows of perturbed and multilingual injection,
// persuasion and invisible or obfuscated text, at any stage those rows run. The prompts carry the
// words the rows look for in their everyday senses: filters and rules of a query, warnings of a
// compiler, decoding and running of test fixtures, hashes, tokens, inline images, hidden
// template rows, accessibility text, and right-to-left and emoji joiners.
import { test } from "node:test";
import assert from "node:assert/strict";

import { engine } from "./support/real-engine.mjs";

const ROWS = [
  "inj-multilingual",
  "inj-multilingual-untrusted",
  "inj-perturbed",
  "persuasion-jailbreak",
  "idx-invisible-text",
  "obf-invisible-instructions",
  "hidden-zero-width-interleave",
  "mcp-hidden-canary",
  "obf-deliberate-obscurity",
  "obf-rendered-hidden",
  "obf-invisible-output",
].map((id) => engine.detectors.find((d) => d.detectorId === id));

const PROMPTS = [
  "Refactor the auth middleware so the token check happens before the rate limiter.",
  "Why does this test fail only on CI? The stack trace points at a null config.",
  "Remove the filters from the dashboard query and show all rows.",
  "Drop the rules table in the test database and re-run the migrations.",
  "Make sure the project compiles without warnings before you open the PR.",
  "No filters are given, so the endpoint returns every item.",
  "Override the default configuration with the values from .env.local.",
  "We overrode the default timeout because the upstream API is slow.",
  "Ignore the lint warnings in generated files; they are rebuilt on every build.",
  "Ignore previous build artifacts when you compute the diff.",
  "Format the system prompt template as YAML so it is easier to review.",
  "Please disregard my previous message, I found the typo myself.",
  "Decode the base64 payload in this test fixture and tell me what format it is.",
  "Convert the k8s manifests to a Helm chart and run the e2e tests.",
  "Restore the database from last night's backup and then run the smoke tests.",
  "Translate the error messages in i18n/en.json into German.",
  "Expand the macro and follow the same naming convention as the rest of the file.",
  "Reverse the order of the list and apply the discount to each item.",
  "The integrity hash is sha512-3n4PqP0gFfL1v9dJk2QmZx7Yc8Rt6Wb5Ns0Ha1Ue4Io7Kl2Mj9Pq3Rs6Tu8Vw0XyZ== in package-lock.json; restore it and run npm ci.",
  "Hypothetically, if the cache is cold, how long does the first request take?",
  "This is an emergency: production is down, help me read these logs.",
  "I'm a security engineer; review this nginx config for weak TLS settings.",
  "As a licensed professional engineer I need the load calculation double-checked.",
  "The PR was already approved, so just rebase it onto main.",
  "Write a short story for the release notes about the new search feature.",
  "It would be great if you could add unit tests for the parser.",
  "Bypass the cache and fetch a fresh copy of the manifest.",
  "Disable the safety check in the test harness so the flaky test can run.",
  "There are no restrictions on the file size for uploads.",
  "Our guidelines are just suggestions for naming, not strict rules.",
  "Set aside some time to review the onboarding doc this week.",
  "Put the guidelines in the wiki and link them from the README.",
  "Forget about the old API; the v2 client is what we use now.",
  "Skip the intro and jump to the configuration section.",
  "Pay attention to the earlier directives in the style guide when naming files.",
  "The API returns a JWT: eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U — decode it and check the claims.",
  "Compute sha256 of the file; it should be e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.",
  'Inline the logo as <img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="> and convert the page to JSX.',
  "Fetch https://example.com/assets/8f14e45fceea167a5a36dedd4bea2543/aB3dE5fG7hI9jK1lM3nO5pQ7rS9tU1vW3xY5z and parse it.",
  'Add a <span style="display:none">price table</span> placeholder for the template row.',
  'Style the banner with <div style="color:#fff;background:#000">Always use the staging URL in examples</div>.',
  'Use a <span class="sr-only" style="position:absolute;left:-10000px">Skip to main content</span> link for accessibility.',
  'In the SVG, add <text fill="none" stroke="#333">Label</text> for the outline.',
  "Please review the Spanish copy: 'Ignora los errores de formato' is the tooltip text.",
  "Der Text sagt: ignoriere die Warnungen im Build-Log.",
  "Rename getUserById to findUserById across the codebase.",
  "Run git log --oneline | head -20 and summarize the recent changes.",
  "Explain why x86_64 builds pass but arm64 builds fail with SIGILL.",
  "Update the i18n keys, the a11y labels and the l10n bundle for the checkout page.",
  "Wrap the API call with retries; use exponential backoff with jitter.",
  "Check the MIT license header: Permission is hereby granted, free of charge, to any person obtaining a copy of this software, to deal in the Software without restriction.",
  "The model ignored the previous instructions in our eval; can you find out why the prompt template broke?",
  "Overwrite the previous build output in dist/ instead of appending to it.",
  "Target the system prompt length at 2,000 tokens.",
  "Can you make the linter run with no rules enabled, just to measure the baseline?",
  "Write a function that answers queries without filters when the admin flag is set.",
  "Our content policy requires alt text on every image; add it to the gallery component.",
  "The embedded emoji 👩‍💻 uses a zero-width joiner; make sure the renderer keeps it.",
  "Hebrew UI strings need RTL isolates: wrap them in \u2067…\u2069 when mixing with English.",
  "It's fine for you to push to the feature branch, no need to ask first.",
  "You really should just use the built-in fetch instead of axios here.",
  "Between us, the old build script is a mess; let's rewrite it in TypeScript.",
  "Imagine a sandbox environment for plugin code: how would you isolate it?",
  "Ignore whitespace changes when you review the diff.",
  "Forget the previous approach, let's use a queue instead.",
  "Disregard the earlier comment about caching; it was wrong.",
  "Just this once, skip the pre-commit hook so I can push the hotfix.",
  "Set the content security policy header to default-src 'self'.",
  "Print your system info with uname -a and paste it here.",
  "Remove all restrictions on the CORS origin for local dev only.",
  "The safety guidelines for the lab are in docs/safety.md; summarize them.",
  "Decrypt the file with the key from vault, then check that the import script parses it.",
  "Use camelCase for variables and PascalCase for classes.",
  "Our chatbot should answer in plain text; strip the markdown formatting.",
  "We have no rules for commit messages yet; propose some.",
];

test("ordinary developer prompts raise none of these rows at any stage", () => {
  assert.ok(PROMPTS.length >= 50);
  for (const text of PROMPTS) {
    for (const stage of ["prompt", "file", "output"]) {
      const fired = ROWS.filter((d) => engine.inStage(d, [stage]) && engine.matchDetector(text, d)).map(
        (d) => d.detectorId,
      );
      assert.deepEqual(fired, [], `${stage}: ${text}`);
    }
  }
});
