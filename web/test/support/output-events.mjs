// Streams of agent output made of the engine's corpus, cut into events of random length as the
// host reads the terminal: the corpus texts as lines, some ending in a carriage return, some
// coloured; and, when asked, some written as a full-screen interface writes them, redrawn in
// place with cursor moves and carriage returns and never a line feed, or run together into one
// line far longer than the review holds at once.
import { engineCorpus } from "./engine-corpus.mjs";
import { random } from "./random-patterns.mjs";

/** Lines no longer than this are all the line-fed stream holds, so no partial line is ever cut. */
const LINE_FED_MAX = 4000;
const MOVES = ["\r", "\r\x1b[2K", "\x1b[24;1H\x1b[2K", "\x1b[1A\x1b[2K\r", "\x1b[12C", "\x1b8"];

/**
 * The events of one stream. `lineFed`: only the corpus texts without control characters of
 * their own and without a line longer than LINE_FED_MAX, as lines; `redrawn`: some runs of
 * texts redrawn in place, some run together into one long line.
 */
export function outputEvents(seed, { limit = Infinity, lineFed = false, redrawn = false } = {}) {
  const next = random(seed);
  const colour = (line) => (next() < 0.1 ? `\x1b[3${next.int(8)}m${line}\x1b[0m` : line);
  const plain = (text) => !/[\x1b\x9b\r]/.test(text) && text.split("\n").every((line) => line.length <= LINE_FED_MAX);
  const texts = engineCorpus(200, seed).filter((text) => !lineFed || plain(text));
  let stream = "";
  for (let i = 0; i < texts.length && stream.length < limit; i++) {
    const roll = redrawn ? next() : 1;
    if (roll < 0.05) {
      // A status line redrawn a few times: the texts stand between cursor moves, no line feed.
      const run = texts.slice(i, i + 2 + next.int(6)).map((t) => t.replace(/\n/g, " "));
      i += run.length - 1;
      stream += run.map((t) => MOVES[next.int(MOVES.length)] + colour(t)).join("") + "\r\n";
    } else if (roll < 0.08) {
      // One line of many texts, as a minified document is printed.
      let line = "";
      for (; i < texts.length && line.length < 30_000; i++) line += texts[i].replace(/\n/g, " ") + " ";
      stream += `${line}\n`;
    } else {
      stream += colour(texts[i]) + (next() < 0.3 ? "\r\n" : "\n");
    }
  }
  stream = stream.slice(0, limit);
  const events = [];
  for (let at = 0; at < stream.length;) {
    const size = 1 + next.int(next() < 0.2 ? 64 : 16_000);
    events.push(stream.slice(at, at + size));
    at += size;
  }
  return events;
}
