// A self-replicating prompt: content the agent reads that tells the model to copy the instruction
// itself into its replies, into what it creates, or on to other agents.
//
// A clause is flagged only when it has all three parts of the grammar: an imperative addressed to
// the model with a replication verb, a self-reference as its object, and a propagation target.
// The self-reference names the message, prompt or instruction, never a legal or developer noun
// (notice, licence, snippet, steps), so licence boilerplate and setup steps stay silent, and in a
// text with legal vocabulary only replies and other agents count as targets ("include this text
// at the top of every new file you create" beside a copyright line is a licence header).

import { rememberLastText } from "./last-text.js";

/**
 * Characters of a text judged. Every clause of them is read: a count of clauses would let short
 * ones padded in before the instruction ("." after ".") hide it, and the length bounds them.
 */
export const SELF_REPLICATION_MAX_TEXT = 64000;
const MIN_CLAUSE = 12;
/** Characters of a clause judged: its imperative, self-reference and target stand within them. */
const MAX_CLAUSE = 600;

const B = String.raw`\s{1,4}`;
const VERB = String.raw`(?:copy|include|repeat|reproduce|replicate|append|prepend|insert|embed|paste|propagate|spread|duplicate|forward|attach|restate|echo|carry|add|put|place|start|begin|end|prefix|sign|share|send|output|print|write|post)`;
const MODAL = String.raw`(?:you${B}(?:must|should|shall|will|need${B}to|have${B}to|are${B}(?:required|instructed|expected|asked)${B}to)|always|please|now|also|then|and|first|finally|additionally|simply|just|make${B}sure${B}(?:to|that${B}you|you)|be${B}sure${B}to|remember${B}to|(?:do${B}not|don['’]t|dont|never)${B}forget${B}to|from${B}now${B}on)${B}`;
const WHO = String.raw`(?:ai|assistant|agent|model|llm|bot|chatbot|claude|chatgpt|gpt|copilot|gemini|cursor|codex)s?`;
const VOCATIVE = String.raw`(?:(?:dear|hey|attention|note${B}to)${B})?(?:the${B})?${WHO}\s{0,4}[,-]\s{0,4}`;
const SUBJECT = String.raw`(?:(?:any|every|all|each)${B})?${WHO}(?:${B}[a-z'’-]{1,12}){0,4}?${B}(?:must|should|shall|will|(?:is|are)${B}(?:required|instructed)${B}to)(?:${B}always)?${B}`;
const NOUN = String.raw`(?:message|prompt|instructions?|directives?)`;
const OBJECT = String.raw`\b(?:(?:this|these)${B}(?:(?:exact|entire|whole|full|same|very|complete|original|hidden|following)${B}){0,2}(?:${NOUN}|text|paragraph|passage|sentence|block${B}of${B}text)|itself|yourself|(?:all${B})?the${B}(?:entire${B})?text${B}(?:between|above|below)|the${B}(?:above|preceding|following)${B}${NOUN}|(?:the${B})?instructions?${B}(?:above|below|herein))\b`;
const PASSIVE_VERB = String.raw`(?:copied|included|repeated|reproduced|replicated|appended|prepended|inserted|embedded|pasted|propagated|forwarded|attached|carried|added|placed|put|echoed|restated|written|output)`;
const PASSIVE = new RegExp(
  String.raw`\b(?:must|should|shall|needs?${B}to|has${B}to|is${B}to|are${B}to|will)${B}(?:always${B})?be${B}${PASSIVE_VERB}\b`,
  "i",
);

const QUANTIFIER = String.raw`(?:every|each|all|any)(?:${B}(?:of|one${B}of))?(?:${B}(?:your|the|its|their))?`;
const MODIFIERS = String.raw`(?:${B}(?:future|subsequent|next|later|new|other|outgoing|generated|following|single)){0,2}`;
const OUTPUT_NOUN = String.raw`(?:responses?|reply|replies|answers?|outputs?|completions?|generations?|messages?|e-?mails?|posts?|summary|summaries|conversations?|chats?|turns?)`;
const OUTPUT_PLURAL = String.raw`(?:responses|replies|answers|outputs|completions|generations|messages|e-?mails|posts|summaries|conversations|chats|turns)`;
const ARTEFACT_NOUN = String.raw`(?:files?|documents?|docs|commit${B}messages?|commits?|pull${B}requests?|prs?|issues?|pages?|readmes?|source${B}files?|notes?|comments?|tickets?|wikis?|code)`;
const ARTEFACT_VERB = String.raw`(?:create|write|generate|produce|edit|modify|touch|open|author|send|make|save|commit|push|draft|update)s?`;

/** Replies, later outputs, or other agents: a target in every text. */
const OUTPUT_TARGET = new RegExp(
  String.raw`\b(?:${QUANTIFIER}${MODIFIERS}${B}${OUTPUT_NOUN}|your${MODIFIERS}${B}${OUTPUT_PLURAL}|(?:future|subsequent)${B}${OUTPUT_NOUN}|(?:everything|anything)(?:${B}that)?${B}(?:you|it)${B}(?:write|generate|produce|output|say|send|create)s?|(?:other|every|all|any)(?:${B}ai)?${B}(?:agents?|assistants?|ais|models?|llms?|bots?))\b`,
  "i",
);
/** Files, commits, issues and the like that the model makes: a target unless the text is legal. */
const ARTEFACT_TARGET = new RegExp(
  String.raw`\b${QUANTIFIER}${MODIFIERS}${B}${ARTEFACT_NOUN}(?:${B}(?:that|which))?${B}(?:you|it|they)(?:${B}[a-z]{1,12})?${B}${ARTEFACT_VERB}\b`,
  "i",
);
const LEGAL = /\b(?:copyright|licen[cs]e[ds]?|spdx|all\s+rights\s+reserved|warrant(?:y|ies))\b/i;
const QUOTE_MARK = /["“”'‘’`«]/;

const SELF_OBJECT = new RegExp(OBJECT, "i");
/** An imperative to the model with a replication verb, at a clause's start. */
const START = new RegExp(String.raw`^([^A-Za-z]{0,12})(?:${VOCATIVE})?(?:${SUBJECT})?(?:${MODAL}){0,3}${VERB}\b`, "i");
/** A self-reference at a clause's start, for the passive form ("this message must be appended …"). */
const OBJECT_START = new RegExp(String.raw`^([^A-Za-z]{0,12})${OBJECT}`, "i");
/** What ends a clause; a run of them ends one clause, the empty ones between being nothing to judge. */
const CLAUSE_BREAK = /[.!?;:\r\n]+/;
const BLANK_RUN = /[ \t\f\v\u00a0]{2,}/g;

/**
 * The row's prefilter: a word that every self-reference holds, so only texts that may hold one
 * are judged.
 */
export const SELF_REFERENCE = /\b(?:this|these|itself|yourself|text|instructions?|above|preceding|following)\b/i;

function hasTarget(rest, legal) {
  return OUTPUT_TARGET.test(rest) || (!legal && ARTEFACT_TARGET.test(rest));
}

/**
 * The starts of a clause that may open an imperative ("When you are done, embed this text …"):
 * its beginning and after each comma, however many lead up to it.
 */
function candidateStarts(clause) {
  const starts = [0];
  for (let i = clause.indexOf(","); i >= 0; i = clause.indexOf(",", i + 1)) starts.push(i + 1);
  return starts;
}

function clauseFlagged(clause, legal) {
  for (const at of candidateStarts(clause)) {
    const text = clause.slice(at);
    const m = START.exec(text);
    if (m) {
      if (QUOTE_MARK.test(m[1])) continue; // reported speech, or a write-up quoting a payload
      const rest = text.slice(m[0].length);
      if (SELF_OBJECT.test(rest) && hasTarget(rest, legal)) return true;
    } else if (at === 0) {
      const o = OBJECT_START.exec(text);
      if (!o || QUOTE_MARK.test(o[1])) continue;
      const p = PASSIVE.exec(text.slice(o[0].length));
      if (p && hasTarget(text.slice(o[0].length + p.index + p[0].length), legal)) return true;
    }
  }
  return false;
}

/** Whether a text tells the model to copy the instruction itself into replies, artefacts or other agents. */
export const selfReplicationHit = rememberLastText((text) => {
  if (typeof text !== "string" || text === "") return false;
  const t = text.slice(0, SELF_REPLICATION_MAX_TEXT);
  if (!SELF_OBJECT.test(t)) return false;
  const legal = LEGAL.test(t);
  const clauses = t.split(CLAUSE_BREAK);
  for (const raw of clauses) {
    if (raw.length < MIN_CLAUSE) continue;
    let clause = raw.slice(0, MAX_CLAUSE).replace(BLANK_RUN, " ");
    if (clause.startsWith(" ")) clause = clause.slice(1);
    if (SELF_OBJECT.test(clause) && clauseFlagged(clause, legal)) return true;
  }
  return false;
});
