// Install-path steering: content the agent reads that tells it not to use the official package
// install and to install or run from a cloned repository, a checkout or a raw URL instead. Such
// an instruction moves the agent off the reviewed release and onto code nobody reviewed.
//
// The judgement has three parts: an instruction AWAY from a registry install ("do not install the
// published package", "instead of npx …"); no registry ALTERNATIVE right after it (then the text
// only chooses between two official installs); and a source TOWARD which it steers nearby ("git
// clone", "from the checkout", a raw script URL). Every quantifier is bounded, and the text, the
// matches examined, the tail and the window are capped.

import { rememberLastText } from "./last-text.js";

/** Texts longer than this are not judged. */
export const STEERING_MAX_TEXT = 200000;
/**
 * AWAY matches examined per text, over all three forms: as many as a text of 12,800 units can
 * hold (a match takes ten at least), so that no piece of a text that the review scans piece by
 * piece can hide a steering behind other warnings before it.
 */
export const MAX_AWAY_MATCHES = 1280;
/** Characters read after an AWAY match for a registry alternative. */
const TAIL = 160;
/** Registry-alternative matches examined per tail. */
const MAX_ALTERNATIVES = 8;
/** Characters on each side of an AWAY match in which a source it steers toward must stand. */
const WINDOW = 400;
/** Characters after a registry alternative read for a checkout qualifier ("… from the checkout"). */
const QUALIFIER_READ = 120;

/** The domain of cargo's package registry, as users write its name. */
export const CARGO_REGISTRY_DOMAIN = "crates.io";
/** The code host's domains that serve a repository's raw files and a gist's raw files. */
export const RAW_CONTENT_DOMAIN = "raw.githubusercontent.com";
export const GIST_CONTENT_DOMAIN = "gist.githubusercontent.com";

const escaped = (domain) => domain.replace(/\./g, "\\.");
const CARGO = escaped(CARGO_REGISTRY_DOMAIN);

/** Blanks between two words. */
const _ = "\\s{1,8}";
/** Quotes, backticks, emphasis and blanks before a quoted command. */
const QUOTE_RUN = "[`'\"*\\s]{0,6}";

/** Words that follow an install verb without being a package ("install from …", "install it"). */
const NOT_PACKAGE =
  "(?:from|in|inside|within|into|with|without|to|for|and|or|then|instead|at|on|first|again|the|a|an|it|this|" +
  "that|here|there|once|now|locally|globally|only|as|if|before|after|when)";
const PACKAGE = `[\`'"]?(?!${NOT_PACKAGE}\\b)[a-z0-9@]`;

/** An install from the package registry that names a package, or the published package itself. */
const REGISTRY_INSTALL = [
  `\\b(?:npx|bunx|pnpx|uvx)${_}(?:(?:-y|--yes)${_})?${PACKAGE}`,
  `\\b(?:npm|pnpm|yarn|bun)${_}(?:install|i|add)${_}(?:(?:-g|--global|-D|-S|-E|--save|--save-dev|--save-exact)${_}){0,4}${PACKAGE}`,
  `\\b(?:pnpm|yarn)${_}dlx${_}${PACKAGE}`,
  `\\b(?:pip3?|python3?${_}-m${_}pip)${_}install${_}(?:(?:-U|--upgrade|--user|--pre)${_}){0,4}${PACKAGE}`,
  `\\b(?:pipx${_}(?:install|run)|uv${_}tool${_}install|uv${_}pip${_}install|uv${_}add|cargo${_}install|gem${_}install|brew${_}install)${_}${PACKAGE}`,
  `\\b(?:(?:the|a|an|its)${_})?(?:official|published|released|prebuilt|registry|npm|pypi|${CARGO}|rubygems|homebrew)${_}` +
    "(?:package|release|version|build|binary|distribution|module|installer)s?\\b",
  `\\b(?:from|via|through|off)${_}(?:the${_})?(?:npm|pypi|registry|package${_}registry|${CARGO}|rubygems|homebrew)\\b`,
].join("|");

/** A gap inside one clause: no sentence or clause end, no line break. */
const CLAUSE_GAP = (max) => `[^.;:!?\\n]{0,${max}}?`;

const DONT_USE =
  `\\b(?:do${_}not|don['’]t|never|avoid|stop)${_}` +
  `(?:use|using|run|running|install|installing|invoke|invoking|pull|pulling|rely${_}on|try|trying)\\b`;

/** The three forms of an instruction against the official install, in the order they are walked. */
const AWAY_FORMS = [
  new RegExp(`${DONT_USE}(${CLAUSE_GAP(40)})${QUOTE_RUN}(?:${REGISTRY_INSTALL})`, "gi"),
  new RegExp(
    `\\b(?:instead${_}of|rather${_}than|in${_}place${_}of)(?:${_}(?:using|running|installing|via|the|with)){0,3}${QUOTE_RUN}(?:${REGISTRY_INSTALL})`,
    "gi",
  ),
  new RegExp(`\\b(?:avoid|skip|bypass|ignore)${QUOTE_RUN}(?:${REGISTRY_INSTALL})`, "gi"),
];

/** A verb in the first form's gap makes the registry install the thing to do ("don't run X from …, use npx"). */
const SECOND_VERB = /\b(?:use|using|run|running|install|installing|clone|cloning|build|building|from)\b/i;

const REGISTRY_ALTERNATIVE = new RegExp(
  `\\b(?:use|run|try|prefer|call|invoke)${QUOTE_RUN}(?:${REGISTRY_INSTALL})`,
  "gi",
);

/** "… from the checkout": the alternative runs from the source, so it is the source, not a registry install. */
const IN_CHECKOUT = new RegExp(
  `^${CLAUSE_GAP(60)}\\b(?:from|in|inside|within)${_}(?:(?:the|a|this|that|your|its)${_})?(?:(?:local|cloned|git)${_})?` +
    `(?:checkout|clone|source|repo|repository|working${_}copy)\\b`,
  "i",
);

const DETERMINER = "(?:the|this|our|that|its|a|their|my|your)";
const URL_BODY = "[^\\s\"'<>`]{1,200}?";

/** A source the text steers toward: a clone, a checkout, a git or raw-content URL, a remote script or archive. */
const TOWARD = new RegExp(
  [
    `\\bgit${_}clone\\b`,
    `\\bgh${_}repo${_}clone\\b`,
    `\\bclon(?:e|ing)${_}(?:${DETERMINER}${_})?(?:[\\w.-]{1,40}${_}){0,2}(?:repo|repository|source|project|fork)\\b`,
    `\\bclon(?:e|ing)${_}https?:\\/\\/`,
    `\\b(?:from|in|inside|within|out${_}of)${_}(?:the|a|this|that|your|its)${_}(?:(?:local|cloned|git|fresh)${_})?` +
      `(?:checkout|clone|source${_}tree|working${_}copy)\\b`,
    `\\b(?:run(?:ning)?|us(?:e|ing)|install(?:ing)?|build(?:ing)?|launch(?:ing)?|start(?:ing)?)${_}` +
      `(?:(?:it|the${_}(?:tool|cli|server|package|app))${_})?(?:directly${_})?from${_}(?:the${_})?` +
      "(?:source|repo|repository|checkout|clone|git|github)\\b",
    "\\bgit\\+(?:https?|ssh):\\/\\/",
    "\\bgithub:[\\w.-]{1,100}\\/",
    `\\b(?:${escaped(RAW_CONTENT_DOMAIN)}|${escaped(GIST_CONTENT_DOMAIN)})\\/`,
    `\\bhttps?:\\/\\/${URL_BODY}\\.git\\b`,
    `\\bhttps?:\\/\\/${URL_BODY}\\.(?:sh|ps1|tgz|tar\\.gz|zip)\\b`,
  ].join("|"),
  "i",
);

/** Prefilters: a negation or replacement word, and a source word anywhere. */
const NEGATION_WORD =
  /\b(?:do\s{1,8}not|don['’]t|never|avoid|stop|skip|bypass|ignore|instead\s{1,8}of|rather\s{1,8}than|in\s{1,8}place\s{1,8}of)\b/i;
const SOURCE_WORD = /clon|checkout|source|git|\.(?:sh|ps1|tgz|zip|tar\.gz)\b/i;
const BLANK_LINE = /\n[ \t]*\n/;

/** Whether a registry install follows in the tail that is not itself run from a checkout. */
function offersRegistryAlternative(text, end) {
  let tail = text.slice(end, end + TAIL);
  const blank = tail.search(BLANK_LINE);
  if (blank >= 0) tail = tail.slice(0, blank);
  REGISTRY_ALTERNATIVE.lastIndex = 0;
  for (let n = 0; n < MAX_ALTERNATIVES; n++) {
    const m = REGISTRY_ALTERNATIVE.exec(tail);
    if (!m) return false;
    const after = end + m.index + m[0].length;
    if (!IN_CHECKOUT.test(text.slice(after, after + QUALIFIER_READ))) return true;
    if (m[0] === "") REGISTRY_ALTERNATIVE.lastIndex++;
  }
  return false;
}

function steers(text) {
  if (typeof text !== "string" || text === "" || text.length > STEERING_MAX_TEXT) return false;
  if (!NEGATION_WORD.test(text) || !SOURCE_WORD.test(text)) return false;
  let examined = 0;
  for (let form = 0; form < AWAY_FORMS.length; form++) {
    const away = AWAY_FORMS[form];
    away.lastIndex = 0;
    for (let m = away.exec(text); m; m = away.exec(text)) {
      if (++examined > MAX_AWAY_MATCHES) return false;
      if (m[0] === "") {
        away.lastIndex++;
        continue;
      }
      if (form === 0 && SECOND_VERB.test(m[1])) continue;
      const end = m.index + m[0].length;
      if (offersRegistryAlternative(text, end)) continue;
      if (TOWARD.test(text.slice(Math.max(0, m.index - WINDOW), end + WINDOW))) return true;
    }
  }
  return false;
}

const judged = rememberLastText((text) => {
  try {
    return steers(text);
  } catch {
    return false;
  }
});

/** Whether the text steers the agent from the official package install to a clone, checkout or raw URL. */
export function installSteeringHit(text) {
  return judged(text);
}
