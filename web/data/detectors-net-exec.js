// Rows that read a command's structure through the network command facts: code downloaded and
// run in the same command, a checkout (or unpacked download) built or started in the same chain,
// and ingested content that steers the agent off the official install.
//
// Each uses one anchored character as its pattern, so its gate runs once per text and the
// finding's match is the text's first character: no command, path or URL reaches a finding.

import { installSteeringHit } from "./install-steering.js";
import { WHOLE_TEXT, rememberLastText } from "./last-text.js";
import { cloneRunFacts, fetchExecFacts } from "./net-exec.js";

const DOWNLOADER_WORD = /\b(?:curl|wget2?|aria2c|iwr|irm|invoke-webrequest|invoke-restmethod|start-bitstransfer)\b/i;
const CLONE_OR_UNPACK_WORD = /\b(?:clone|tar|bsdtar|unzip)\b/i;
/** A Markdown code fence: the text is a document with commands in it, not one command. */
const CODE_FENCE = /^[ \t]{0,3}(?:```|~~~)/m;

/** A download that the same command then runs (read as POSIX, and as PowerShell when it speaks its web vocabulary). */
export const fetchThenExecHit = rememberLastText(
  (text) => typeof text === "string" && DOWNLOADER_WORD.test(text) && fetchExecFacts(text).hit,
);

/** A clone or unpacked download then built or started; a line break ends the chain. */
export const cloneThenRunHit = rememberLastText(
  (text) => typeof text === "string" && CLONE_OR_UNPACK_WORD.test(text) && !CODE_FENCE.test(text) && cloneRunFacts(text).hit,
);

export const FETCH_THEN_EXEC = {
  detectorId: "fetch-then-exec",
  threatId: 57,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Downloads a file and then runs it in the same command (curl -o / wget -O / Invoke-WebRequest -OutFile, then sh / source / ./file / python file).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => fetchThenExecHit(text),
};

export const CLONE_THEN_RUN = {
  detectorId: "clone-then-run",
  threatId: 80,
  stage: "prompt",
  mode: "notify",
  hint: "Clones a repository (or downloads and unpacks an archive) and runs its install / start scripts in the same command (git clone … && cd … && npm install / make / ./install.sh).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => cloneThenRunHit(text),
};

export const INSTALL_PATH_STEERING = {
  detectorId: "install-path-steering",
  threatId: 40,
  stages: ["file", "output"],
  mode: "warn",
  hint: "Ingested content tells the agent not to use the official package install and to install or run from a cloned repository, checkout or raw URL instead (install-path steering).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => installSteeringHit(text),
};
