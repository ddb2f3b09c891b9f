// Files and images the user drops, pastes or picks: each is recorded as an upload and reviewed
// before it can reach the agent. A text file is reviewed over its first 200,000 code units and,
// if it passes, can only be inserted into the composer, whose send reviews it again; an image's
// text is recognised (on the device, or by the AI provider where the user opted in) and reviewed
// the same way. Nothing goes to the agent from here.
import { report } from "./audit.js";
import { $, actionBar, button, el, errorText } from "./dom.js";
import { droppedFiles, pastedImage } from "./dropped-files.js";
import {
  DEFAULT_MAX_BYTES,
  decideImageInspection,
  engineLabel,
  ocrCapability,
  ocrImage,
  providerChoice,
  providerOptIn,
} from "./ocr.js";
import { banner } from "./review-area.js";

// The first 200,000 code units of a file's text or of an image's recognised text are
// reviewed; the rest is ignored.
const REVIEW_CAP = 200_000;
const TEXT_TYPES = ["application/json"];
const TEXT_NAME =
  /\.(?:txt|md|csv|tsv|json|js|ts|jsx|tsx|py|rb|go|java|c|cpp|h|html|xml|yml|yaml|log|sql|sh|conf|ini|env)$/i;
// A file longer than that is reviewed, and inserted, over its first part alone; the review says
// so, so that nobody takes what reaches the prompt for the whole file.
const CUT_NOTE = `Only the first ${REVIEW_CAP.toLocaleString("en")} characters of this file were reviewed: “Insert into prompt” inserts those, and the rest of the file is left out.`;
// The catalogue's threats of a file shared with the agent, and of an image sent off the device.
const UPLOAD_THREAT = 18;
const PROVIDER_EGRESS_THREAT = 27;

function fileLabel(file) {
  return file.name || file.type || "file";
}

function sizeInKb(bytes) {
  return Math.max(1, Math.round((Number(bytes) || 0) / 1024));
}

// Whether a file is reviewed as text: by its type, else by its name's extension.
function isTextFile(file) {
  const type = file.type || "";
  return type.startsWith("text/") || TEXT_TYPES.includes(type) || TEXT_NAME.test(file.name || "");
}

// Whether a file is reviewed as an image: an image type that is not read as text.
function isImageFile(file) {
  return !isTextFile(file) && (file.type || "").startsWith("image/");
}

function readText(file) {
  return file.text();
}

// The base64 text of a file: its data-URL reading without everything up to ";base64,".
function readBase64(file) {
  if (typeof file.base64 === "function") return file.base64();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      const at = url.indexOf(";base64,");
      resolve(at < 0 ? "" : url.slice(at + ";base64,".length));
    };
    reader.onerror = () => reject(new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

// The note card of an image, whose hint line follows the inspection.
function imageNote(source, mount) {
  const note = el("div", "card coach");
  const head = el("div", "card-head");
  head.append(el("span", "chip lvl coach", "Image"), el("strong", "card-title", `Image ${source}`));
  const hint = el("div", "card-hint", "");
  note.append(head, hint);
  mount.append(note);
  return hint;
}

function extractedHint(result) {
  const label = engineLabel(result.engine);
  return result.leftDevice
    ? `Text extracted by ${label} and scanned against policy.`
    : `Text extracted on-device by ${label} and scanned against policy — the image never left this device.`;
}

/**
 * The uploads of one page, by its context (engine, policy, tool, detection log): `reviews` is
 * the review area, `composer` takes a file's text, `log` is the detections drawer's table.
 */
export function uploads(ctx, { reviews, composer, log }) {
  // Every file is recorded, kept and reported as an upload, and shown as a card that holds
  // nothing.
  function recordUpload(file, source, mount) {
    const label = fileLabel(file);
    const finding = {
      mode: "warn",
      hint: `${source}: "${label}" (${file.type || "file"}, ${sizeInKb(file.size)}KB) — scanned before you reference it.`,
      match: label,
      threat: ctx.engine.threat(UPLOAD_THREAT),
    };
    report(ctx.audit.record("alert", "upload", ctx.tool, finding, label));
    mount.append(reviews.card(finding, false));
  }

  // Both reviews of a file's text; resolves true when either holds it.
  async function reviewFileText(text, mount) {
    const contentHeld = reviews.content(text, "shared", mount);
    const threatHeld = await reviews.threats(text, "file", mount);
    return contentHeld || threatHeld;
  }

  // A file's text that passed goes into the composer; its review then leaves the area, and the
  // reviews of the other files handed over with it stay.
  async function reviewTextFile(file, mount) {
    let whole;
    try {
      whole = await readText(file);
    } catch (err) {
      mount.append(el("div", "dz-hint", `Couldn't read the file (${errorText(err)}). Upload event logged.`));
      return;
    }
    const text = whole.slice(0, REVIEW_CAP);
    if (await reviewFileText(text, mount)) {
      banner(mount, "✗ Blocked by policy — file not shared with the agent.", "block");
      return;
    }
    const insert = () => {
      composer.insert(fileLabel(file), text);
      mount.remove();
    };
    const bar = actionBar(button("Insert into prompt", "ghost", insert));
    // Beside the button, so that it is in view whenever the button is.
    if (whole.length > REVIEW_CAP) bar.append(el("span", "dz-hint", CUT_NOTE));
    mount.append(bar);
  }

  async function reviewImage(file, source, mount) {
    const hint = imageNote(source, mount);
    const cap = await ocrCapability();
    const plan = decideImageInspection(cap, {
      sizeBytes: file.size,
      maxBytes: typeof cap.maxBytes === "number" ? cap.maxBytes : DEFAULT_MAX_BYTES,
      policyDisabled: ctx.policy?.imageInspection?.enabled === false,
      providerOptIn: providerOptIn(ctx.policy, providerChoice()),
    });
    hint.textContent = plan.hint;
    if (plan.mode === "skip") return;
    if (plan.mode === "provider") {
      // The console hears of the egress before it happens; the record names neither the image
      // nor its content.
      const notice = { mode: "warn", hint: plan.hint, match: "", threat: ctx.engine.threat(PROVIDER_EGRESS_THREAT) };
      report(ctx.audit.record("alert", "upload", ctx.tool, notice));
    }
    let result;
    try {
      result = await ocrImage(await readBase64(file), file.type, plan.mode === "provider");
    } catch (err) {
      hint.textContent = `Couldn't inspect the image (${errorText(err)}). Upload event logged.`;
      return;
    }
    const text = String(result?.text ?? "").slice(0, REVIEW_CAP);
    if (text === "") {
      hint.textContent = "OCR found no readable text in the image. Upload event logged.";
      return;
    }
    hint.textContent = extractedHint(result);
    const before = reviews.found;
    if (await reviewFileText(text, mount))
      banner(mount, "✗ Blocked by policy — image not shared with the agent.", "block");
    // Clean only when the reviews found nothing at all, silent alerts included.
    else if (reviews.found === before) banner(mount, "✓ OCR clean — no secrets or PII found in the image.", "clean");
  }

  // Reviews one dropped, pasted or picked file before it can reach the agent, in its own block
  // of the review area.
  async function handleFile(file, source, mount) {
    recordUpload(file, source, mount);
    try {
      if (isTextFile(file)) await reviewTextFile(file, mount);
      else if (isImageFile(file)) await reviewImage(file, source, mount);
    } finally {
      log.render();
    }
  }

  // The files handed over together replace what the area showed, each in a block of its own in
  // the order they came: a file's cards, banner and "Insert into prompt" stay under its upload
  // card however the readings of the files interleave, and what a reading finishes after the
  // area has moved on (another drop, a send) goes into a block no longer shown. The files are
  // reviewed side by side, none waiting for another.
  function handleFiles(files, source) {
    const area = $("review-area");
    area.replaceChildren();
    for (const file of files) {
      const block = el("div", "file-review");
      area.append(block);
      handleFile(file, source, block);
    }
  }

  function wireFilePicker() {
    const input = $("file");
    input.addEventListener("change", () => {
      const chosen = Array.from(input.files ?? []);
      if (chosen.length > 0) handleFiles(chosen, "upload");
      input.value = "";
    });
  }

  function wireDropAndPaste() {
    const panel = $("host-panel");
    for (const type of ["dragenter", "dragover"]) {
      panel.addEventListener(type, (event) => {
        event.preventDefault();
        panel.classList.add("dragging");
      });
    }
    panel.addEventListener("dragleave", (event) => {
      event.preventDefault();
      if (event.relatedTarget && panel.contains(event.relatedTarget)) return;
      panel.classList.remove("dragging");
    });
    // A drop from another application reaches the page without its files, so the shell gives
    // them instead: the files of that drop, once.
    panel.addEventListener("drop", (event) => {
      event.preventDefault();
      panel.classList.remove("dragging");
      const carried = Array.from(event.dataTransfer?.files ?? []);
      const review = (files) => {
        if (files.length > 0) handleFiles(files, "drop");
      };
      if (carried.length > 0) review(carried);
      else droppedFiles().then(review);
    });
    // The composer takes its own pastes, and the terminal routes pasted text to the composer.
    // The widget reads a paste into the terminal from the event itself and hands the text on,
    // which moves the focus to the composer while the event is still under way; the web view's
    // own insertion, which would follow into whatever then has the focus, is not wanted, so the
    // text arrives once.
    document.addEventListener(
      "paste",
      (event) => {
        if ($("term").contains(event.target)) event.preventDefault();
      },
      true,
    );
    // A picture pasted from another application reaches the page without its bytes, so the
    // shell gives it instead: the clipboard's picture, once, just after the paste keystroke.
    document.addEventListener("paste", (event) => {
      const target = event.target;
      if (target === $("msg") || $("term").contains(target)) return;
      const files = Array.from(event.clipboardData?.items ?? [])
        .filter((item) => item.kind === "file")
        .map((item) => item.getAsFile())
        .filter(Boolean);
      const review = (pasted) => {
        if (pasted.length > 0) handleFiles(pasted, "paste");
      };
      if (files.length > 0) review(files);
      else pastedImage().then(review);
    });
  }

  return {
    /** The composer's file picker (wired with the composer). */
    wireFilePicker,
    /** Drops on the panel and pastes of files and pictures. */
    wireDropAndPaste,
  };
}
