// Random regular expressions with texts that they match, for the soundness tests of the literal
// gate: every construct the literal analysis reads (characters and escapes, classes, groups,
// alternation, every quantifier, lookarounds, backreferences, anchors), over characters that
// case folding treats specially (the long s, the Kelvin sign, non-ASCII letters, a surrogate
// pair), under every flag that changes how a pattern reads.

export function random(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (list) => list[next.int(list.length)];
  return next;
}

// [source, what it matches] for single characters; the source may be an escape.
const CHARS = [
  ["a", "a"],
  ["b", "b"],
  ["s", "s"],
  ["k", "k"],
  ["A", "A"],
  ["K", "K"],
  ["x", "x"],
  ["1", "1"],
  ["0", "0"],
  ["!", "!"],
  [" ", " "],
  ["-", "-"],
  ["\\.", "."],
  ["\\x41", "A"],
  ["\\u0062", "b"],
  ["\\n", "\n"],
  ["\\t", "\t"],
  ["\\cJ", "\n"],
  ["\\0", "\0"],
  ["\u00E9", "\u00E9"],
  ["\u017F", "\u017F"],
  ["\u212A", "\u212A"],
  ["\u0416", "\u0416"],
  ["\\/", "/"],
  ["\\$", "$"],
  ["\\|", "|"],
];
const CLASSES = [
  ["[ab]", "ab"],
  ["[a-c]", "abc"],
  ["[sS]", "sS"],
  ["[kK\u212A]", "kK\u212A"],
  ["[^a]", "bz1 "],
  ["[\\d]", "0123"],
  ["[A-Z]", "AQZ"],
  ["[.]", "."],
  ["[\\-x]", "-x"],
  ["[\u00E9e]", "\u00E9e"],
  ["[\\s\\S]", "a \n"],
  ["[\\w-]", "a_-9"],
  ["[]a]", ""],
];
const ESCAPES = [
  ["\\d", "7"],
  ["\\w", "w"],
  ["\\s", " "],
  ["\\S", "q"],
  ["\\W", "%"],
  [".", "z"],
];
const TEXT_CHARS = "abskAKxz01!| -._/$\n\u00E9\u017F\u212A\u0416";

/** Upper or lower case at random, for texts a case-insensitive pattern matches. */
function flipCase(text, next) {
  return [...text].map((c) => (next() < 0.5 ? c.toUpperCase() : c.toLowerCase())).join("");
}

function node(next, depth, groups) {
  const roll = next();
  if (depth <= 0 || roll < 0.3) {
    const [src, text] = next.pick(CHARS);
    return { src, sample: () => text };
  }
  if (roll < 0.4) {
    const [src, members] = next.pick(CLASSES);
    return { src, sample: () => (members ? members[next.int(members.length)] : "") };
  }
  if (roll < 0.47) {
    const [src, text] = next.pick(ESCAPES);
    return { src, sample: () => text };
  }
  if (roll < 0.62) {
    const parts = Array.from({ length: 1 + next.int(4) }, () => node(next, depth - 1, groups));
    return { src: parts.map((p) => p.src).join(""), sample: () => parts.map((p) => p.sample()).join("") };
  }
  if (roll < 0.74) {
    const parts = Array.from({ length: 2 + next.int(2) }, () => node(next, depth - 1, groups));
    const capturing = next() < 0.3;
    if (capturing) groups.count++;
    const src = `(${capturing ? "" : "?:"}${parts.map((p) => p.src).join("|")})`;
    return { src, sample: () => next.pick(parts).sample() };
  }
  if (roll < 0.88) {
    const inner = node(next, depth - 1, groups);
    const [q, min, max] = next.pick([
      ["*", 0, 3],
      ["+", 1, 3],
      ["?", 0, 1],
      ["{2}", 2, 2],
      ["{1,3}", 1, 3],
      ["{0,2}", 0, 2],
      ["{2,}", 2, 4],
    ]);
    const lazy = next() < 0.2 ? "?" : "";
    return {
      src: `(?:${inner.src})${q}${lazy}`,
      sample: () => Array.from({ length: min + next.int(max - min + 1) }, () => inner.sample()).join(""),
    };
  }
  if (roll < 0.93) {
    const inner = node(next, depth - 1, groups);
    return { src: `(${next.pick(["?=", "?!", "?<=", "?<!"])}${inner.src})`, sample: () => "" };
  }
  if (roll < 0.97) {
    const inner = node(next, depth - 1, groups);
    groups.count++;
    const n = groups.count;
    return {
      src: `(${inner.src})\\${n}`,
      sample: () => {
        const s = inner.sample();
        return s + s;
      },
    };
  }
  return { src: next.pick(["^", "$", "\\b", "\\B", "😀", "(?:😀)?", "😀?"]), sample: () => "" };
}

/**
 * `count` random patterns, each with texts meant to hold a match (sampled from the pattern, put
 * among random characters, with letters in either case) and a few random texts.
 */
export function randomPatterns(count, seed) {
  const next = random(seed);
  const noise = (n) => Array.from({ length: n }, () => TEXT_CHARS[next.int(TEXT_CHARS.length)]).join("");
  const out = [];
  while (out.length < count) {
    const groups = { count: 0 };
    const tree = node(next, 4, groups);
    const flags = next.pick(["", "i", "u", "iu", "m", "s", "im"]);
    let pattern;
    try {
      pattern = new RegExp(tree.src, flags);
    } catch {
      continue; // a form this flag set refuses, such as an identity escape in Unicode mode
    }
    const texts = [];
    for (let i = 0; i < 6; i++) {
      const sample = tree.sample();
      texts.push(noise(next.int(4)) + (flags.includes("i") ? flipCase(sample, next) : sample) + noise(next.int(4)));
    }
    texts.push(noise(12), noise(30));
    out.push({ pattern, texts });
  }
  return out;
}

/** Every match of a pattern in a text, left to right. */
export function matchesOf(pattern, text) {
  const re = new RegExp(pattern.source, pattern.flags + "g");
  const found = [];
  for (const m of text.matchAll(re)) {
    found.push(m[0]);
    if (found.length > 20) break;
  }
  return found;
}
