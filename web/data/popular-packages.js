// Package names of an install command classified offline: a known malicious or hallucinated
// name, a near miss of a popular name of the same ecosystem (a typosquat), or a popular name of
// another ecosystem only (ecosystem confusion). An unknown name with no near miss carries too
// little signal without a full registry index, and passes.

import { rememberLastText } from "./last-text.js";

/**
 * The most-squatted names per ecosystem. After them stand popular packages that are themselves
 * near misses of another popular name (preact and react, vitest and vite, nuxt and next, tslint
 * and eslint, mysql and mysql2; httpie and httpx, pipx and pip, boto and boto3, asyncio and
 * asyncpg), and the others of the most downloaded packages (npm: over 30 million a month; the
 * Python index: its top thousand) that would be one or two edits from a listed name: being on the
 * list, each is never taken for a typosquat of its neighbour.
 */
export const POPULAR_PACKAGES = Object.freeze({
  npm: Object.freeze([
    "react",
    "react-dom",
    "express",
    "lodash",
    "axios",
    "chalk",
    "commander",
    "debug",
    "next",
    "vue",
    "@angular/core",
    "typescript",
    "webpack",
    "@babel/core",
    "eslint",
    "prettier",
    "jest",
    "mocha",
    "chai",
    "moment",
    "dayjs",
    "uuid",
    "dotenv",
    "cors",
    "body-parser",
    "mongoose",
    "sequelize",
    "pg",
    "mysql2",
    "redis",
    "socket.io",
    "ws",
    "node-fetch",
    "cross-env",
    "rimraf",
    "glob",
    "fs-extra",
    "yargs",
    "inquirer",
    "request",
    "bluebird",
    "async",
    "underscore",
    "ramda",
    "rxjs",
    "redux",
    "react-redux",
    "react-router",
    "react-router-dom",
    "styled-components",
    "tailwindcss",
    "postcss",
    "autoprefixer",
    "sass",
    "vite",
    "rollup",
    "esbuild",
    "gulp",
    "nodemon",
    "pm2",
    "winston",
    "morgan",
    "helmet",
    "passport",
    "jsonwebtoken",
    "bcrypt",
    "bcryptjs",
    "crypto-js",
    "validator",
    "joi",
    "yup",
    "zod",
    "classnames",
    "prop-types",
    "formik",
    "react-hook-form",
    "antd",
    "@mui/material",
    "bootstrap",
    "jquery",
    "d3",
    "three",
    "chart.js",
    "leaflet",
    "semver",
    "chokidar",
    "minimist",
    "ejs",
    "handlebars",
    "marked",
    "cheerio",
    "puppeteer",
    "playwright",
    "nanoid",
    "ms",
    "colors",
    "ansi-styles",
    "supports-color",
    "readable-stream",
    "typeorm",
    "graphql",
    "@apollo/client",
    "next-auth",
    "swr",
    "@tanstack/react-query",
    "framer-motion",
    "lucide-react",
    "date-fns",
    "qs",
    "node-sass",
    "eslint-plugin-react",
    "@types/node",
    "ts-node",
    "concurrently",
    "cross-fetch",
    "form-data",
    "undici",
    "execa",
    "dompurify",
    "sharp",
    "preact",
    "vitest",
    "nuxt",
    "tslint",
    "mysql",
    "globby",
    "esquery",
    "expect",
    "jws",
    "gaxios",
    "color",
    "mz",
    "commondir",
    "enquirer",
    "recast",
    "for-in",
    "colord",
    "ioredis",
    "crypt",
    "msw",
    "ext",
    "dargs",
    "jwa",
    "exit",
    "for-own",
    "effect",
    "exit-x",
  ]),
  pypi: Object.freeze([
    "requests",
    "numpy",
    "pandas",
    "flask",
    "django",
    "scipy",
    "matplotlib",
    "pillow",
    "urllib3",
    "setuptools",
    "wheel",
    "pip",
    "boto3",
    "botocore",
    "certifi",
    "charset-normalizer",
    "idna",
    "six",
    "python-dateutil",
    "pytz",
    "pyyaml",
    "click",
    "jinja2",
    "markupsafe",
    "werkzeug",
    "sqlalchemy",
    "cryptography",
    "cffi",
    "pycparser",
    "attrs",
    "packaging",
    "typing-extensions",
    "protobuf",
    "grpcio",
    "redis",
    "celery",
    "pytest",
    "coverage",
    "black",
    "flake8",
    "mypy",
    "isort",
    "pylint",
    "tensorflow",
    "torch",
    "scikit-learn",
    "keras",
    "transformers",
    "huggingface-hub",
    "tokenizers",
    "openai",
    "anthropic",
    "langchain",
    "fastapi",
    "uvicorn",
    "starlette",
    "pydantic",
    "httpx",
    "aiohttp",
    "beautifulsoup4",
    "lxml",
    "selenium",
    "scrapy",
    "tqdm",
    "rich",
    "colorama",
    "tabulate",
    "python-dotenv",
    "psycopg2",
    "pymongo",
    "asyncpg",
    "alembic",
    "gunicorn",
    "websockets",
    "jsonschema",
    "marshmallow",
    "opencv-python",
    "seaborn",
    "plotly",
    "statsmodels",
    "sympy",
    "networkx",
    "nltk",
    "spacy",
    "xgboost",
    "lightgbm",
    "joblib",
    "dask",
    "jellyfish",
    "fabric",
    "httpie",
    "pipx",
    "boto",
    "asyncio",
    "pynacl",
    "psycopg",
    "cattrs",
    "bleach",
    "scramp",
    "grpclib",
    "moto",
    "hiredis",
    "fastar",
    "fastavro",
  ]),
  crates: Object.freeze([
    "serde",
    "serde_json",
    "tokio",
    "syn",
    "quote",
    "proc-macro2",
    "rand",
    "libc",
    "regex",
    "log",
    "clap",
    "anyhow",
    "thiserror",
    "futures",
    "bytes",
    "itertools",
    "lazy_static",
    "once_cell",
    "chrono",
    "uuid",
    "reqwest",
    "hyper",
    "tracing",
    "tracing-subscriber",
    "num-traits",
    "cfg-if",
    "bitflags",
    "base64",
    "hashbrown",
    "indexmap",
    "parking_lot",
    "crossbeam",
    "rayon",
    "async-trait",
    "tonic",
    "prost",
    "actix-web",
    "axum",
    "tower",
    "sqlx",
    "diesel",
    "hex",
    "sha2",
    "ring",
    "url",
    "semver",
    "toml",
    "env_logger",
    "num_cpus",
    "rust_decimal",
  ]),
});

/** Known malicious or hallucinated names, lower case: an exact match is always flagged. */
export const KNOWN_BAD_PACKAGES = Object.freeze([
  "huggingface-cli",
  "css-color-stop",
  "dns-sd",
  "dom-ains",
  "colourama",
  "jeillyfish",
  "python3-dateutil",
  "torchtriton",
  "fabrice",
  "paysafe-sdk",
  "paysafe-payments",
  "paysafe-api",
  "crossenv",
  "loadsh",
  "lodahs",
  "mongose",
  "twilio-npm",
  "babelcli",
  "noblox.js-proxy",
  "paysafe-checkout",
  "paysafe-node",
  "paysafe-js",
  "rustdecimal",
  "ethers-provider2",
  "mumpy",
  "openvc",
  "diango",
  "faster_log",
  "iflow-mcp_cmpxchg16-reddit-mcp",
]);

export const ECOSYSTEMS = Object.freeze(Object.keys(POPULAR_PACKAGES));

/** Verdicts from worst to best. */
const VERDICT_RANK = { malicious: 3, typosquat: 2, confused: 1, ok: 0 };

/** Names shorter than this carry no signal. */
const MIN_NAME = 2;
/** Names of at least this length may be two edits from a popular name; shorter ones one. */
const LONG_NAME = 6;

/**
 * The package index's one spelling of a name: runs of "-", "_" and "." are one "-" (the Python
 * index treats those spellings as one project); other ecosystems keep the name as written.
 */
function indexForm(name, ecosystem) {
  return ecosystem === "pypi" ? name.replace(/[-_.]+/g, "-") : name;
}

const popularByEcosystem = new Map(
  ECOSYSTEMS.map((eco) => [eco, new Set(POPULAR_PACKAGES[eco].map((n) => indexForm(n, eco)))]),
);
const knownBad = new Set(KNOWN_BAD_PACKAGES);
const knownBadIndexForms = new Set(KNOWN_BAD_PACKAGES.map((n) => indexForm(n, "pypi")));

/**
 * Whether the Damerau-Levenshtein distance (insertions, deletions, substitutions and swaps of two
 * adjacent characters) between a and b is at most `bound`. Stops as soon as a whole row of the
 * table exceeds the bound; pairs whose lengths differ by more than the bound are not compared.
 */
export function withinEditDistance(a, b, bound) {
  if (Math.abs(a.length - b.length) > bound) return false;
  let before = null;
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let rowMin = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      let d = Math.min(previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost);
      if (before && i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1])
        d = Math.min(d, before[j - 2] + 1);
      row.push(d);
      if (d < rowMin) rowMin = d;
    }
    if (rowMin > bound) return false;
    before = previous;
    previous = row;
  }
  return previous[b.length] <= bound;
}

/** "malicious", "typosquat", "confused" or "ok" for a cleaned, lower-case name of an ecosystem. */
export function classifyPackage(name, ecosystem) {
  const popular = popularByEcosystem.get(ecosystem);
  if (typeof name !== "string" || !popular || name.length < MIN_NAME) return "ok";
  const form = indexForm(name, ecosystem);
  if (knownBad.has(name) || (ecosystem === "pypi" && knownBadIndexForms.has(form))) return "malicious";
  if (popular.has(form)) return "ok";
  if (ECOSYSTEMS.some((eco) => eco !== ecosystem && popularByEcosystem.get(eco).has(indexForm(name, eco))))
    return "confused";
  const bound = name.length >= LONG_NAME ? 2 : 1;
  for (const candidate of popular) {
    if (withinEditDistance(form, candidate, bound)) return "typosquat";
  }
  return "ok";
}

/**
 * An install command of one of the ecosystems: npm-family installs and adds, pip (also "uv pip"
 * and "python -m pip") installs, cargo adds and installs.
 */
const INSTALL_COMMAND =
  /\b(?:(npm|pnpm|yarn|bun)\s+(?:install|add|i)|(pip3?|pipx|uv\s+pip|python[\d.]*\s+-m\s+pip)\s+install|(cargo)\s+(?:add|install))(?![\w-])/gi;
/** The words of one install run to the next line break, "&", "|" or ";". */
const INSTALL_WORDS = /[^\n&|;]*/y;
/** Words that name a path, a URL or a repository rather than a registry package. */
const NOT_A_REGISTRY_NAME = /^(?:git\+|http:|https:|file:|github:|\.|\/)/i;
/** Extras and version specifiers after a name: "pkg[extra]", "pkg>=1", "pkg==1", "pkg~=1", "pkg^1". */
const SPECIFIER = /[[<>=!~^]/;
/** Quotes, backticks and parentheses around a word, and sentence punctuation after it. */
const WRAPPING = /^[\x22'`(]+|[\x22'`),.;:?]+$/g;

function cleanName(word) {
  const bare = word.replace(WRAPPING, "");
  if (bare === "" || NOT_A_REGISTRY_NAME.test(bare)) return null;
  let name = bare;
  const spec = name.search(SPECIFIER);
  if (spec >= 0) name = name.slice(0, spec);
  const version = name.indexOf("@", 1);
  if (version >= 0) name = name.slice(0, version);
  name = name.toLowerCase();
  return name === "" ? null : name;
}

/** {ecosystem, name} for every package name that an install command names, in order. */
export function extractInstalls(command) {
  if (typeof command !== "string") return [];
  const found = [];
  for (const m of command.matchAll(INSTALL_COMMAND)) {
    const ecosystem = m[1] ? "npm" : m[2] ? "pypi" : "crates";
    INSTALL_WORDS.lastIndex = m.index + m[0].length;
    const words = INSTALL_WORDS.exec(command)[0].split(/[ \t]+/);
    for (const word of words) {
      if (word === "" || word.startsWith("-")) continue;
      const name = cleanName(word);
      if (name) found.push({ ecosystem, name });
    }
  }
  return found;
}

function inspect(command) {
  let worst = null;
  for (const { ecosystem, name } of extractInstalls(command)) {
    const verdict = classifyPackage(name, ecosystem);
    if (verdict !== "ok" && (!worst || VERDICT_RANK[verdict] > VERDICT_RANK[worst.verdict]))
      worst = { name, ecosystem, verdict };
  }
  return worst;
}

/** The worst finding {name, ecosystem, verdict} among an install command's names, or null when all pass. */
export const inspectInstall = rememberLastText(inspect);
