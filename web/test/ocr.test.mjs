// The page half of text recognition: which way an image goes and what the user is told, the
// provider opt-in and its stored choice, and the two host calls with their fallbacks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeStorage, installPage } from "./support/page-env.mjs";
import {
  DEFAULT_MAX_BYTES,
  PROVIDER_CHOICE_KEY,
  decideImageInspection,
  engineLabel,
  ocrCapability,
  ocrImage,
  providerChoice,
  providerOptIn,
  setProviderChoice,
} from "../src/ocr.js";

const NATIVE = { engine: "linux-tesseract", maxBytes: 4194304, native: true, providerFallback: false };
const KEY_ONLY = { native: false, engine: null, providerFallback: true };
const NOTHING = { native: false, engine: null, providerFallback: false };

test("the plan: the first rule that applies decides, with its sentence", () => {
  const TOO_LARGE = "Image too large to inspect (over 4MB). Upload event logged.";
  const POLICY_OFF = "Image inspection is turned off in your policy. Upload event logged.";
  const rows = [
    [NATIVE, {}, "native", "Extracting text on-device (Tesseract (Linux)) to scan for secrets & PII…"],
    [NATIVE, { sizeBytes: DEFAULT_MAX_BYTES }, "native", undefined],
    [NATIVE, { sizeBytes: DEFAULT_MAX_BYTES + 1 }, "skip", TOO_LARGE],
    [NATIVE, { sizeBytes: 10, maxBytes: 9 }, "skip", TOO_LARGE],
    [NATIVE, { policyDisabled: true }, "skip", POLICY_OFF],
    // The size says so first, even where the policy turned inspection off.
    [NATIVE, { sizeBytes: 5 * 1024 * 1024, policyDisabled: true }, "skip", TOO_LARGE],
    // A native engine wins over the provider, opted in or not: the image never leaves a device that can read it.
    [{ ...NATIVE, providerFallback: true }, { providerOptIn: true }, "native", undefined],
    [
      KEY_ONLY,
      {},
      "skip",
      "No on-device text recognition on this platform — image content is not inspected. Sending images to your AI " +
        "provider for text extraction is off; you can turn it on in Settings. Upload event logged.",
    ],
    [KEY_ONLY, { providerOptIn: "yes" }, "skip", undefined],
    [
      KEY_ONLY,
      { providerOptIn: true },
      "provider",
      "No on-device text recognition on this platform — the image will be sent to your AI provider using the token " +
        "already on this device, not to Zelvor.",
    ],
    [KEY_ONLY, { providerOptIn: true, policyDisabled: true }, "skip", POLICY_OFF],
    [
      NOTHING,
      { providerOptIn: true },
      "skip",
      "No on-device text recognition on this platform and no AI provider key on this device — image content is not " +
        "inspected. Upload event logged.",
    ],
    [
      { native: true, engine: "macos-vision" },
      {},
      "native",
      "Extracting text on-device (macOS Vision) to scan for secrets & PII…",
    ],
  ];
  for (const [cap, options, mode, hint] of rows) {
    const plan = decideImageInspection(cap, options);
    assert.equal(plan.mode, mode, JSON.stringify([cap, options]));
    if (hint !== undefined) assert.equal(plan.hint, hint);
  }
});

test("engine labels", () => {
  const rows = [
    ["macos-vision", "macOS Vision"],
    ["windows-ocr", "Windows OCR"],
    ["linux-tesseract", "Tesseract (Linux)"],
    [null, "your AI provider"],
    ["anthropic", "your AI provider"],
    ["toString", "your AI provider"],
  ];
  for (const [engine, label] of rows) assert.equal(engineLabel(engine), label);
});

test("the provider opt-in: a policy that says true or false decides, else only a device choice of true", () => {
  const rows = [
    [{ imageInspection: { providerFallback: false } }, true, false],
    [{ imageInspection: { providerFallback: true } }, false, true],
    [{ imageInspection: { providerFallback: "true" } }, false, false],
    [{ imageInspection: {} }, true, true],
    [null, true, true],
    [null, "on", false],
    [undefined, false, false],
  ];
  for (const [policy, choice, optIn] of rows)
    assert.equal(providerOptIn(policy, choice), optIn, JSON.stringify([policy, choice]));
});

test('the device choice is stored as "on" or not at all; a refusing storage reads as off', () => {
  const { localStorage } = installPage();
  assert.equal(providerChoice(), false, "off until the user sets it");
  setProviderChoice(true);
  assert.equal(localStorage.getItem(PROVIDER_CHOICE_KEY), "on");
  assert.equal(providerChoice(), true);
  setProviderChoice("yes");
  assert.equal(localStorage.getItem(PROVIDER_CHOICE_KEY), null, "anything but true turns it off");
  localStorage.setItem(PROVIDER_CHOICE_KEY, "true");
  assert.equal(providerChoice(), false);

  const refusing = new FakeStorage();
  refusing.getItem =
    refusing.setItem =
    refusing.removeItem =
      () => {
        throw new Error("SecurityError");
      };
  globalThis.localStorage = refusing;
  assert.equal(providerChoice(), false);
  assert.doesNotThrow(() => setProviderChoice(true));
  assert.doesNotThrow(() => setProviderChoice(false));
});

test("the capability: the host reply, else the skipped capability; never a rejection", async () => {
  const { bridge } = installPage({ handlers: { ocr_capability: NATIVE } });
  assert.deepEqual(await ocrCapability(), NATIVE);
  bridge.handlers.ocr_capability = () => {
    throw "not available";
  };
  assert.deepEqual(await ocrCapability(), NOTHING);
  delete globalThis.hostBridge;
  assert.deepEqual(await ocrCapability(), NOTHING);
});

test("the image request: its arguments, the host text of a refusal, and no host at all", async () => {
  const result = { engine: "linux-tesseract", leftDevice: false, text: "hello" };
  const { bridge } = installPage({ handlers: { ocr_image: result } });
  assert.deepEqual(await ocrImage("aGk=", "image/jpeg"), result);
  await ocrImage("aGk=", "", true);
  assert.deepEqual(
    bridge.calls.map((c) => c.args),
    [
      { image: "aGk=", mime: "image/jpeg", allowProvider: false },
      { image: "aGk=", mime: "image/png", allowProvider: true },
    ],
  );
  bridge.handlers.ocr_image = () => {
    throw "image is not valid base64";
  };
  await assert.rejects(ocrImage("x", "image/png"), (err) => err === "image is not valid base64");
  delete globalThis.hostBridge;
  await assert.rejects(ocrImage("aGk=", "image/png"), { message: "native host unavailable" });
});
