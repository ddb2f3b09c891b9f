// Text recognition in images, the page's half: what the host can do, which of the three ways an
// image goes (read on the device, sent to the user's own AI provider, or not inspected) and the
// sentence the user is shown for it, decided before anything of the image is read. DOM-free.
//
// The provider way is reachable only where the host has no engine of its own, so an image is
// never sent off a device that can read it locally.
import { invoke, storeGet, storeRemove, storeSet } from "./api.js";

/** The user's opt-in to the provider fallback on this device: "on", or the key is absent. */
export const PROVIDER_CHOICE_KEY = "zelvor.ocrProviderFallback";
/** The largest image inspected when the host does not say: 4 MiB. */
export const DEFAULT_MAX_BYTES = 4 * 1024 * 1024;

/** What the page assumes when the host cannot be asked: no engine, no provider key. */
export const SKIPPED_CAPABILITY = Object.freeze({ native: false, engine: null, providerFallback: false });

const HINT = Object.freeze({
  tooLarge: "Image too large to inspect (over 4MB). Upload event logged.",
  policyOff: "Image inspection is turned off in your policy. Upload event logged.",
  providerOff:
    "No on-device text recognition on this platform — image content is not inspected. Sending images to your AI " +
    "provider for text extraction is off; you can turn it on in Settings. Upload event logged.",
  provider:
    "No on-device text recognition on this platform — the image will be sent to your AI provider using the token " +
    "already on this device, not to Zelvor.",
  nothing:
    "No on-device text recognition on this platform and no AI provider key on this device — image content is not " +
    "inspected. Upload event logged.",
});

const ENGINE_LABELS = Object.freeze({
  "macos-vision": "macOS Vision",
  "windows-ocr": "Windows OCR",
  "linux-tesseract": "Tesseract (Linux)",
});

function hostInvoker() {
  return typeof globalThis.hostBridge?.core?.invoke === "function";
}

/** The host's text-recognition capability; the skipped capability when it cannot be asked. Never throws. */
export async function ocrCapability() {
  if (!hostInvoker()) return { ...SKIPPED_CAPABILITY };
  try {
    return await invoke("ocr_capability");
  } catch {
    return { ...SKIPPED_CAPABILITY };
  }
}

/** The user-facing name of a recognition engine. */
export function engineLabel(engine) {
  return Object.hasOwn(ENGINE_LABELS, engine) ? ENGINE_LABELS[engine] : "your AI provider";
}

/**
 * How an image is inspected: {mode: "skip" | "native" | "provider", hint}. The first rule that
 * applies decides: too large, turned off by policy, a native engine, then the provider fallback.
 */
export function decideImageInspection(
  cap,
  { sizeBytes = 0, maxBytes = DEFAULT_MAX_BYTES, policyDisabled = false, providerOptIn = false } = {},
) {
  if (sizeBytes > maxBytes) return { mode: "skip", hint: HINT.tooLarge };
  if (policyDisabled) return { mode: "skip", hint: HINT.policyOff };
  if (cap?.native)
    return {
      mode: "native",
      hint: `Extracting text on-device (${engineLabel(cap.engine)}) to scan for secrets & PII…`,
    };
  if (cap?.providerFallback && providerOptIn !== true) return { mode: "skip", hint: HINT.providerOff };
  if (cap?.providerFallback) return { mode: "provider", hint: HINT.provider };
  return { mode: "skip", hint: HINT.nothing };
}

/**
 * Whether images may go to the user's AI provider: the policy decides when its
 * imageInspection.providerFallback is true or false, else the device choice, where only true
 * counts. A key's mere presence never turns the fallback on.
 */
export function providerOptIn(policy, deviceChoice) {
  const decided = policy?.imageInspection?.providerFallback;
  if (decided === true || decided === false) return decided;
  return deviceChoice === true;
}

/** The stored device choice; a storage that cannot be read reads as off. */
export function providerChoice() {
  return storeGet(PROVIDER_CHOICE_KEY) === "on";
}

/** Stores the device choice: "on" for true, the key removed otherwise. Storage errors are ignored. */
export function setProviderChoice(on) {
  if (on === true) storeSet(PROVIDER_CHOICE_KEY, "on");
  else storeRemove(PROVIDER_CHOICE_KEY);
}

/** Asks the host to recognise the text of a base64 image; rejects with the host's error text. */
export async function ocrImage(base64, mime, allowProvider = false) {
  if (!hostInvoker()) throw new Error("native host unavailable");
  return invoke("ocr_image", { image: base64, mime: mime || "image/png", allowProvider: allowProvider === true });
}
