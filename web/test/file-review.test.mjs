// Files dropped, pasted or picked, reviewed in the booted page with a fake host: the upload
// record of every file, the review of a text file and of an image's recognised text, the plan
// that decides whether an image is read at all, and the drop and paste wiring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ENROLLED, hostIdentity } from "./support/page-env.mjs";
import { FakeEvent } from "./support/fake-dom.mjs";
import { bootSession, flush } from "./support/boot-app.mjs";
import { DroppedFile } from "../src/dropped-files.js";
import { SCAN_PIECE_LENGTH, SCAN_PIECE_OVERLAP } from "../src/pieced-scan.js";

const KEY = "-----BEGIN RSA PRIVATE KEY-----";
const KEY_ONLY = { native: false, engine: null, providerFallback: true };
const NATIVE = { engine: "linux-tesseract", maxBytes: 4194304, native: true, providerFallback: false };
const ON_DEVICE =
  "Text extracted on-device by Tesseract (Linux) and scanned against policy — the image never left this device.";

// The console's policy reaches only an enrolled device.
function page(t, { policy, identity = policy ? ENROLLED : hostIdentity(), handlers = {} } = {}) {
  return bootSession(t, {
    identity,
    policy,
    handlers: {
      ocr_capability: NATIVE,
      ocr_image: { engine: "linux-tesseract", leftDevice: false, text: "" },
      ...handlers,
    },
  });
}

// A file as the shell hands it over, with its whole content read.
function file(name, type, content) {
  const bytes = Buffer.from(content, "utf8");
  return new DroppedFile({ name, type, size: bytes.length, data: bytes.toString("base64") });
}

// A file that records whether anything read it.
function watched(name, type, size) {
  const reads = [];
  const read = (how) => async () => {
    reads.push(how);
    return "aGk=";
  };
  return { name, type, size, reads, text: read("text"), base64: read("base64") };
}

// Hands a file to the page the way its source does: a drop on the panel, a paste outside the
// composer, or a choice in the file input; then lets the review run to its end.
function give(app, f, source) {
  if (source === "drop") {
    app.$("host-panel").dispatchEvent(new FakeEvent("drop", { dataTransfer: { files: [f] } }));
  } else if (source === "paste") {
    const items = [{ kind: "file", getAsFile: () => f }];
    app.$("review-area").dispatchEvent(new FakeEvent("paste", { clipboardData: { items } }));
  } else {
    app.$("file").files = [f];
    app.$("file").dispatchEvent(new FakeEvent("change"));
  }
}

// A long text is reviewed a piece per turn of the event loop, each turn a timer of the fake clock:
// enough turns for the pieces of the longest text a file review reads.
const REVIEW_TURNS = Math.ceil(200_000 / (SCAN_PIECE_LENGTH - 2 * SCAN_PIECE_OVERLAP)) + 2;

async function review(app, f, source) {
  give(app, f, source);
  for (let i = 0; i < 4; i++) await flush();
  for (let i = 0; i < REVIEW_TURNS; i++) await app.tick(1);
}

// The review area's blocks, a file's review giving the blocks it holds.
const blocks = (app) =>
  app.$("review-area").children.flatMap((c) => (c.className === "file-review" ? c.children : [c]));
const area = (app) => blocks(app).map((c) => [c.className, c.textContent]);
const buttons = (app) =>
  app
    .$("review-area")
    .querySelectorAll("button")
    .map((b) => b.textContent);
const logged = (app) => app.bridge.calls.filter((c) => c.command === "native_log").map((c) => c.args.entry);
const ocrCalls = (app) => app.bridge.calls.filter((c) => c.command === "ocr_image").map((c) => c.args);
const imageHint = (app) =>
  blocks(app)
    .find((c) => c.className === "card coach")
    .querySelector(".card-hint").textContent;

test("every file is recorded and shown as an upload; text and images are told apart", async (t) => {
  const cases = [
    // [file, source, upload hint, what follows the upload card]
    [
      file("NOTES.MD", "", "plain words"),
      "drop",
      'drop: "NOTES.MD" (file, 1KB) — scanned before you reference it.',
      ["actions"],
    ],
    [
      file("settings.json", "application/json", "{}"),
      "paste",
      'paste: "settings.json" (application/json, 1KB) — scanned before you reference it.',
      ["actions"],
    ],
    [
      file("photo.heic", "image/heic", "x".repeat(1536)),
      "upload",
      'upload: "photo.heic" (image/heic, 2KB) — scanned before you reference it.',
      ["card coach"],
    ],
    [
      file("", "image/png", "x".repeat(2560)),
      "drop",
      'drop: "image/png" (image/png, 3KB) — scanned before you reference it.',
      ["card coach"],
    ],
    [
      file("bundle.zip", "application/zip", "PK"),
      "drop",
      'drop: "bundle.zip" (application/zip, 1KB) — scanned before you reference it.',
      [],
    ],
    [file("", "", ""), "drop", 'drop: "file" (file, 1KB) — scanned before you reference it.', []],
  ];
  for (const [f, source, hint, rest] of cases) {
    await t.test(`${f.name || f.type || "no name"} by ${source}`, async (t) => {
      const app = await page(t);
      await review(app, f, source);
      const [[cls, text], ...after] = area(app);
      assert.equal(cls, "card High");
      assert.match(text, /^HighSensitive data retained in an AI conversationInformation & Privacy/);
      assert.ok(text.includes(hint), text);
      assert.ok(text.includes(`matched: ${f.name || f.type || "file"}`));
      assert.deepEqual(
        after.map(([c]) => c),
        rest,
      );
      assert.deepEqual(
        logged(app).map((e) => [e.action, e.stage, e.threatId]),
        [["alert", "upload", 18]],
      );
      assert.equal(app.$("det-count").textContent, "1", "kept in the local log and listed");
    });
  }
});

test("a text file is reviewed over its first 200,000 code units and can be inserted into the prompt", async (t) => {
  const app = await page(t);
  const long = `${"a".repeat(199_990)} ${KEY}\n`;
  await review(app, file("dump.log", "text/plain", long), "drop");
  // The key lies past the review cap; the length alone raises the oversized-input threat, since
  // file reviews run the prompt rules too.
  assert.deepEqual(
    logged(app).map((e) => e.threatId),
    [18, 53],
  );
  assert.deepEqual(buttons(app), ["Insert into prompt"]);
  assert.match(area(app).at(-1).join(" "), /^actions Insert into promptOnly the first 200,000 characters of this file/);

  app.$("msg").value = "look at this";
  app.$("review-area").querySelector("button").click();
  assert.equal(app.$("msg").value, `look at this\n\n--- dump.log ---\n${long.slice(0, 200_000)}`);
  assert.equal(globalThis.document.activeElement, app.$("msg"));
  assert.deepEqual(area(app), []);
  assert.deepEqual(
    app.bridge.commands().filter((c) => c === "term_input"),
    [],
    "nothing reaches the agent from here",
  );

  await review(app, file("short.txt", "text/plain", "two"), "drop");
  assert.deepEqual(
    area(app).map(([c]) => c),
    ["card High", "actions"],
    "a file read whole has no note",
  );
  app.$("msg").value = "";
  app.$("review-area").querySelector("button").click();
  assert.equal(app.$("msg").value, "--- short.txt ---\ntwo", "no blank lines before the header in an empty composer");
});

test("a held text file shows the blocked banner and cannot be inserted", async (t) => {
  const app = await page(t, { identity: ENROLLED, policy: { threatPolicy: { 39: "block" } } });
  await review(app, file("id_rsa.txt", "text/plain", `${KEY}\nMIIE\n-----END RSA PRIVATE KEY-----`), "drop");
  assert.deepEqual(
    area(app).map(([c]) => c),
    ["card High", "card blocked", "blocked-banner"],
  );
  assert.equal(area(app)[2][1], "✗ Blocked by policy — file not shared with the agent.");
  assert.deepEqual(buttons(app), []);
  assert.deepEqual(
    logged(app).map((e) => [e.action, e.stage, e.threatId]),
    [
      ["alert", "upload", 18],
      ["blocked", "file", 39],
    ],
  );
});

test("an image is read on the device and its text reviewed like a file", async (t) => {
  const cases = [
    // [recognised text, policy, identity, blocks after the note card, banner]
    // An image whose text raised a finding is not called clean, even when nothing holds it.
    [`ssh key\n${KEY}`, {}, hostIdentity(), ["card Critical"], null],
    [
      `ssh key\n${KEY}`,
      { threatPolicy: { 39: "block" } },
      ENROLLED,
      ["card blocked", "blocked-banner"],
      "✗ Blocked by policy — image not shared with the agent.",
    ],
    ["a picture of a cat", {}, hostIdentity(), ["clean"], "✓ OCR clean — no secrets or PII found in the image."],
    // A finding recorded silently is still a finding.
    [`ssh key\n${KEY}`, { threatPolicy: { 39: "alert" } }, ENROLLED, [], null],
  ];
  for (const [text, policy, identity, blocks, banner] of cases) {
    await t.test(`${JSON.stringify(text.slice(0, 12))} ${JSON.stringify(policy)}`, async (t) => {
      const app = await page(t, {
        identity,
        policy,
        handlers: { ocr_image: { engine: "linux-tesseract", leftDevice: false, text } },
      });
      await review(app, file("shot.png", "image/png", "PNGDATA"), "paste");
      const [upload, note, ...rest] = area(app);
      assert.equal(upload[0], "card High");
      assert.deepEqual(note, ["card coach", `ImageImage paste${ON_DEVICE}`]);
      assert.deepEqual(
        rest.map(([c]) => c),
        blocks,
      );
      if (banner) assert.equal(rest.at(-1)[1], banner);
      assert.deepEqual(ocrCalls(app), [
        { image: Buffer.from("PNGDATA").toString("base64"), mime: "image/png", allowProvider: false },
      ]);
    });
  }
});

test("the image hint says what came of the recognition", async (t) => {
  const cases = [
    [
      { engine: "linux-tesseract", leftDevice: false, text: "" },
      "OCR found no readable text in the image. Upload event logged.",
    ],
    [
      () => {
        throw "image format not supported";
      },
      "Couldn't inspect the image (image format not supported). Upload event logged.",
    ],
    [
      { engine: "anthropic", leftDevice: true, text: "hello" },
      "Text extracted by your AI provider and scanned against policy.",
    ],
  ];
  for (const [reply, hint] of cases) {
    await t.test(hint, async (t) => {
      const app = await page(t, { handlers: { ocr_image: reply } });
      await review(app, file("shot.png", "image/png", "PNG"), "drop");
      assert.equal(imageHint(app), hint);
      assert.deepEqual(
        logged(app).map((e) => e.threatId),
        [18],
        "the upload record stands",
      );
    });
  }
  await t.test("a file that cannot be read", async (t) => {
    const app = await page(t);
    await review(
      app,
      new DroppedFile({
        name: "gone.png",
        type: "image/png",
        size: 10,
        error: "No such file or directory (os error 2)",
      }),
      "drop",
    );
    assert.equal(
      imageHint(app),
      "Couldn't inspect the image (No such file or directory (os error 2)). Upload event logged.",
    );
    assert.deepEqual(ocrCalls(app), []);
  });
});

test("an image the plan skips is never read", async (t) => {
  const cases = [
    ["over the limit", {}, {}, 4194305, "Image too large to inspect (over 4MB). Upload event logged."],
    [
      "over a smaller host limit",
      {},
      { ocr_capability: { ...NATIVE, maxBytes: 1000 } },
      1001,
      "Image too large to inspect (over 4MB). Upload event logged.",
    ],
    [
      "turned off by policy",
      { imageInspection: { enabled: false } },
      {},
      10,
      "Image inspection is turned off in your policy. Upload event logged.",
    ],
    [
      "no engine, no key",
      {},
      {
        ocr_capability: () => {
          throw "not available";
        },
      },
      10,
      "No on-device text recognition on this platform and no AI provider key on this device — image content is not inspected. Upload event logged.",
    ],
  ];
  for (const [name, policy, handlers, size, hint] of cases) {
    await t.test(name, async (t) => {
      const app = await page(t, { policy: Object.keys(policy).length ? policy : undefined, handlers });
      const image = watched("big.png", "image/png", size);
      await review(app, image, "drop");
      assert.equal(imageHint(app), hint);
      assert.deepEqual(image.reads, []);
      assert.deepEqual(ocrCalls(app), []);
      assert.deepEqual(
        logged(app).map((e) => e.threatId),
        [18],
      );
    });
  }
  await t.test("exactly at the limit it is read", async (t) => {
    const app = await page(t);
    const image = watched("edge.png", "image/png", 4194304);
    await review(app, image, "drop");
    assert.deepEqual(image.reads, ["base64"]);
  });
});

test("the provider way: opted in on a device without an engine, the egress is recorded first", async (t) => {
  const app = await page(t, {
    identity: ENROLLED,
    policy: { imageInspection: { providerFallback: true } },
    handlers: { ocr_capability: KEY_ONLY, ocr_image: { engine: "anthropic", leftDevice: true, text: "nothing here" } },
  });
  await review(app, file("shot.png", "image/png", "PNG"), "drop");
  assert.deepEqual(
    logged(app).map((e) => [e.action, e.stage, e.threatId]),
    [
      ["alert", "upload", 18],
      ["alert", "upload", 27],
    ],
  );
  const egress = logged(app)[1];
  assert.equal(egress.alert.contentHash, null, "the egress record carries no hash of the image or its name");
  assert.deepEqual(
    ocrCalls(app).map((c) => c.allowProvider),
    [true],
  );
  assert.equal(imageHint(app), "Text extracted by your AI provider and scanned against policy.");
  const commands = app.bridge.commands();
  assert.ok(commands.indexOf("ocr_image") > commands.lastIndexOf("native_log"), "recorded before the image goes");
});

test("the provider way: where the policy is silent, the consent box decides", async (t) => {
  const app = await page(t, { handlers: { ocr_capability: KEY_ONLY } });
  await review(app, file("shot.png", "image/png", "PNG"), "drop");
  assert.match(imageHint(app), /Sending images to your AI provider for text extraction is off/);
  assert.deepEqual(ocrCalls(app), []);
  app.$("ocr-provider").checked = true;
  app.$("ocr-provider").dispatchEvent(new FakeEvent("change"));
  assert.equal(app.localStorage.getItem("zelvor.ocrProviderFallback"), "on");
  await review(app, file("shot.png", "image/png", "PNG"), "drop");
  assert.deepEqual(
    ocrCalls(app).map((c) => c.allowProvider),
    [true],
  );
});

// The files whose upload cards the area shows, in order.
const uploadNames = (app) =>
  area(app)
    .filter(([cls]) => cls === "card High")
    .map(([, text]) => text.match(/(?:drop|paste|upload): "(.*?)"/)[1]);

test("several files at once: each in a block of its own under its upload card, in the order they came", async (t) => {
  const app = await page(t);
  app.$("host-panel").dispatchEvent(
    new FakeEvent("drop", {
      dataTransfer: { files: [file("a.txt", "text/plain", "one"), file("b.txt", "text/plain", "two")] },
    }),
  );
  await Promise.resolve();
  assert.deepEqual(uploadNames(app), ["a.txt", "b.txt"], "both upload cards, before any reading");
  for (let i = 0; i < 4; i++) await flush();
  const shown = app.$("review-area").children;
  assert.deepEqual(
    shown.map((block) => [block.className, block.children.map((c) => c.className)]),
    [
      ["file-review", ["card High", "actions"]],
      ["file-review", ["card High", "actions"]],
    ],
  );
  // Inserting the second file takes its text alone; the first file's review stays.
  shown[1].querySelector("button").click();
  assert.equal(app.$("msg").value, "--- b.txt ---\ntwo");
  assert.deepEqual(uploadNames(app), ["a.txt"]);
  assert.deepEqual(buttons(app), ["Insert into prompt"]);
});

test("drops: the panel shows the drag; the drop's files, else the shell's, are reviewed in order", async (t) => {
  const app = await page(t, {
    handlers: {
      dropped_files: [
        { name: "one.txt", type: "text/plain", size: 3, data: Buffer.from("one").toString("base64"), error: null },
        { name: "two.md", type: "", size: 3, data: Buffer.from("two").toString("base64"), error: null },
      ],
    },
  });
  const panel = app.$("host-panel");
  const inside = app.$("review-area");
  const fire = (type, init) => {
    const event = new FakeEvent(type, init);
    (init?.at ?? panel).dispatchEvent(event);
    return event;
  };
  assert.equal(fire("dragenter").defaultPrevented, true);
  assert.ok(panel.classList.contains("dragging"));
  fire("dragleave", { relatedTarget: inside });
  assert.ok(panel.classList.contains("dragging"), "moving onto an element inside the panel keeps it");
  fire("dragover", { at: inside });
  fire("dragleave", { relatedTarget: null });
  assert.ok(!panel.classList.contains("dragging"));

  fire("dragover");
  const drop = fire("drop", { dataTransfer: { files: [], types: ["text/uri-list"] } });
  await flush();
  assert.equal(drop.defaultPrevented, true);
  assert.ok(!panel.classList.contains("dragging"));
  const uploads = logged(app).filter((e) => e.threatId === 18);
  assert.deepEqual(uploads.length, 2);
  assert.deepEqual(
    app.bridge.commands().filter((c) => c === "dropped_files"),
    ["dropped_files"],
  );
  assert.deepEqual(uploadNames(app), ["one.txt", "two.md"]);
  assert.match(area(app).at(-2)[1], /drop: "two\.md" \(file, 1KB\)/);

  app.bridge.calls.length = 0;
  fire("drop", { dataTransfer: { files: [file("carried.txt", "text/plain", "x")] } });
  await flush();
  assert.match(area(app)[0][1], /drop: "carried\.txt"/);
  assert.deepEqual(
    app.bridge.commands().filter((c) => c === "dropped_files"),
    [],
    "files the drop carries need no shell",
  );
});

test("pastes: files pasted outside the composer and the terminal are reviewed", async (t) => {
  const app = await page(t);
  const pasted = file("clip.png", "image/png", "PNG");
  const items = [
    { kind: "string", getAsFile: () => null },
    { kind: "file", getAsFile: () => pasted },
  ];
  const paste = (target) => {
    target.dispatchEvent(new FakeEvent("paste", { clipboardData: { items } }));
    return flush();
  };
  await paste(app.$("msg"));
  const inTerminal = globalThis.document.createElement("textarea");
  app.$("term").append(inTerminal);
  await paste(inTerminal);
  assert.deepEqual(logged(app), [], "the composer and the terminal take their own pastes");
  await paste(app.$("review-area"));
  assert.deepEqual(
    logged(app).map((e) => e.threatId),
    [18],
  );
  assert.match(area(app)[0][1], /paste: "clip\.png" \(image\/png, 1KB\)/);
  assert.equal(imageHint(app), "OCR found no readable text in the image. Upload event logged.");
});

test("pastes: a paste that carries no file takes the picture the shell read from the clipboard", async (t) => {
  const picture = { name: "", type: "image/png", size: 3, data: Buffer.from("PNG").toString("base64"), error: null };
  const app = await page(t, { handlers: { pasted_image: [picture] } });
  const paste = (target) => {
    target.dispatchEvent(new FakeEvent("paste", { clipboardData: { items: [] } }));
    return flush();
  };
  await paste(app.$("msg"));
  assert.deepEqual(
    app.bridge.commands().filter((c) => c === "pasted_image"),
    [],
    "the composer takes its own paste",
  );
  await paste(app.$("review-area"));
  assert.deepEqual(
    app.bridge.commands().filter((c) => c === "pasted_image"),
    ["pasted_image"],
  );
  assert.match(area(app)[0][1], /paste: "image\/png" \(image\/png, 1KB\)/);
  assert.deepEqual(
    ocrCalls(app).map((c) => c.image),
    [picture.data],
  );

  app.bridge.handlers.pasted_image = [];
  app.bridge.calls.length = 0;
  await paste(app.$("review-area"));
  assert.deepEqual(logged(app), [], "a paste of no picture records nothing");
});

test('"Choose Files": each chosen file is reviewed as an upload and the input is emptied', async (t) => {
  const app = await page(t);
  const input = app.$("file");
  input.files = [file("a.txt", "text/plain", "one"), file("b.csv", "text/csv", "x,y")];
  input.value = "C:\\fakepath\\b.csv";
  input.dispatchEvent(new FakeEvent("change"));
  await flush();
  assert.equal(input.value, "");
  assert.deepEqual(logged(app).filter((e) => e.threatId === 18).length, 2);
  assert.deepEqual(uploadNames(app), ["a.txt", "b.csv"]);
  assert.match(area(app).at(-2)[1], /^HighSensitive.*upload: "b\.csv" \(text\/csv, 1KB\)/);
});
