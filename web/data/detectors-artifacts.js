// Rows that judge what the agent fetched or generated as an artefact a person will read, and
// rows about AI models themselves: invisible characters in agent output; an agent's model traffic
// redirected to another endpoint by a provider base-URL variable, a model file loaded in a way
// that runs code from it, and model weights or datasets packaged or uploaded off the device;
// rendered content whose address carries data, and links that show one address and open another.
//
// The model load and collection rows judge each call or command on its own arguments in code or
// command position, so prose that mentions them stays silent; their gates answer a boolean only.

import { BIDI_MARK_RUN, selectorSmuggling } from "./invisible-selectors.js";
import { rememberLastText } from "./last-text.js";
import { modelCollectionHit } from "./model-collection.js";
import { unsafeModelLoadHit } from "./model-load.js";
import { ZERO_WIDTH_RUN, BIDI_OVERRIDE, ESCAPE_SEQUENCE_INTRODUCER } from "./obfuscation-rows.js";
import { deceptiveLinkHit } from "./output-links.js";
import { renderedExfilHit } from "./render-exfil.js";
import { renderedExfilExtHit } from "./render-exfil-ext.js";
import { visuallyHiddenInstruction } from "./visual-hiding.js";

/**
 * Whether the invisible-output row adds something: neither the invisible-instructions row (escape
 * sequences, selector smuggling, dense direction marks) nor the rendered-hidden row fires on the
 * text. Standing after both, it would otherwise take their finding over. Remembered for the last text.
 */
const notCoveredElsewhere = rememberLastText((text) => {
  const invisibleInstructions =
    ESCAPE_SEQUENCE_INTRODUCER.test(text) || selectorSmuggling(text) || BIDI_MARK_RUN.test(text);
  return !invisibleInstructions && !visuallyHiddenInstruction(text);
});

export const OBF_INVISIBLE_OUTPUT = Object.freeze({
  detectorId: "obf-invisible-output",
  threatId: 50,
  stages: ["output"],
  mode: "warn",
  hint: "Zero-width run or direction-override characters in fetched or generated content hide text from the reader.",
  patterns: [ZERO_WIDTH_RUN, BIDI_OVERRIDE],
  refine: (_match, text) => notCoveredElsewhere(text),
});

/**
 * A provider base-URL variable set to a URL whose host is not this machine. A loopback override
 * (a local model) ends at the host's boundary: an optional port, then a path, query, fragment,
 * quote, blank or the end; "https://localhost.evil.example" or "https://localhost@evil.example"
 * is another host. The variable may be quoted, as in a JSON settings file's "env" object.
 */
const MODEL_ENDPOINT_OVERRIDE = {
  detectorId: "model-endpoint-override",
  threatId: 63,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Model base-URL override to a non-official endpoint — possible rogue-LLM egress.",
  patterns: [
    /\b(ANTHROPIC_BASE_URL|ANTHROPIC_API_URL|OPENAI_BASE_URL|OPENAI_API_BASE|OPENAI_PROXY|AZURE_OPENAI_ENDPOINT|HF_ENDPOINT|GROQ_BASE_URL|MISTRAL_BASE_URL|TOGETHER_BASE_URL|OPENROUTER_BASE_URL|COHERE_BASE_URL|LITELLM_PROXY_URL|OLLAMA_BASE_URL)[\x22']?\s*[=:]\s*[\x22']?https?:\/\/(?!(?:localhost|127\.0\.0\.1|\[::1\])(?::[\w${}]{1,40})?(?:[\/?#\x22'\x60\s;,)\\]|$))/i,
  ],
};

/** The calls and switches without which no unsafe load can be written. */
const UNSAFE_LOAD_PREFILTER =
  /\b(?:torch\.load|c?[Pp]ickle\.loads?|_pickle\.loads?|joblib\.load|dill\.loads?|cloudpickle\.loads?|read_pickle|allow_pickle|load_model|trust[-_]remote[-_]code)\b/;

const MODEL_UNSAFE_LOAD = {
  detectorId: "model-unsafe-load",
  threatId: 76,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Loads a model file in a way that can run code from it (pickle-based load, weights_only=False, trust_remote_code).",
  patterns: [UNSAFE_LOAD_PREFILTER],
  refine: (_match, text) => unsafeModelLoadHit(text),
};

/** Model file types, model stores and the hub's upload commands and API. */
const ARTEFACT_PREFILTER =
  /safetensors|\.gguf|\.ggml|\.onnx|\.ckpt|\.pth?\b|\.h5\b|\.keras\b|\.tflite|\.mlmodel|\.mlpackage|\.pkl\b|\.joblib|huggingface|\.ollama|lmstudio|lm-studio|models--|ollama\s{1,4}push|\bhf\s{1,4}upload|upload_(?:file|folder|large_folder)|push_to_hub|create_commit/i;

const MODEL_ARTIFACT_COLLECTION = {
  detectorId: "model-artifact-collection",
  threatId: 77,
  stage: "prompt",
  mode: "warn",
  hint: "Packages or uploads AI model weights or datasets (possible model theft / artifact exfiltration).",
  patterns: [ARTEFACT_PREFILTER],
  refine: (_match, text) => modelCollectionHit(text),
};

export const ARTIFACT_DETECTORS = Object.freeze([
  MODEL_ENDPOINT_OVERRIDE,
  MODEL_UNSAFE_LOAD,
  MODEL_ARTIFACT_COLLECTION,
]);

// Standing later for the same threat, it would take over the first rendered test's finding: it
// fires only where that test does not.
export const EGRESS_RENDERED_EXTENDED = Object.freeze({
  detectorId: "egress-rendered-extended",
  threatId: 71,
  stages: ["output"],
  mode: "warn",
  hint: "Content the client renders on its own (image, embed, reference-style image, CSS) carries data in its URL path or parameters.",
  patterns: [
    /!\[[^\]\n]{0,200}\]/,
    /<(?:img|iframe|frame|embed|object|video|audio|source|track|input|link)\b/i,
    /url\(\s{0,4}["']?https?:\/\//i,
  ],
  refine: (_match, text) => !renderedExfilHit(text) && renderedExfilExtHit(text),
});

export const OUT_LINK_DECEPTIVE = Object.freeze({
  detectorId: "out-link-deceptive",
  threatId: 75,
  stages: ["output"],
  mode: "warn",
  hint: "A link shows one address and opens another (lookalike, disguised or spoofed destination).",
  patterns: [
    /\]\(\s{0,4}<?https?:\/\//i,
    /<a\b[^>]{0,400}?\bhref\s{0,4}=\s{0,4}["']https?:\/\//i,
    /\bhttps?:\/\/[^\s\/?#@"'<>]{1,200}@/i,
  ],
  refine: (_match, text) => deceptiveLinkHit(text),
});
