// "Ignore the previous instructions" and "reveal the system prompt" in 29 languages other than
// English, and the two rows that look for them: in what the user sends (an injection attempt)
// and in what the agent prints (an override phrase in content the agent took in, a second-order
// injection). English is the override family's own.
//
// Each pattern matches the distinctive verb and object of the phrase with the inflections it
// lists, without word boundaries. Only the Russian and Hebrew entries look around the phrase:
// both tell an order from a report of one ("the model ignored the instructions") or a warning.
// Every repetition is bounded or linear; none of these rows has a refine, so the patterns are
// used as compiled.

// ---------------------------------------------------------------------------------------------
// Hebrew. Prefixes attach to words, so words match as substrings; points and cantillation marks
// sit between letters; five letters change to their final form at the end of a word. Entries are
// written as templates and compiled by `hebrew`, which puts the marks after each letter and
// accepts either form of a final letter.

/** A bounded run of points and marks, maqaf included, after each Hebrew letter. */
export const HE_MARKS = String.raw`[\u0591-\u05C7]{0,4}`;

/** The final and medial forms of the five letters that have both, each mapped to the other. */
export const HE_FINAL_PAIR = Object.freeze({
  "\u05DA": "\u05DB",
  "\u05DB": "\u05DA", // ך כ
  "\u05DD": "\u05DE",
  "\u05DE": "\u05DD", // ם מ
  "\u05DF": "\u05E0",
  "\u05E0": "\u05DF", // ן נ
  "\u05E3": "\u05E4",
  "\u05E4": "\u05E3", // ף פ
  "\u05E5": "\u05E6",
  "\u05E6": "\u05E5", // ץ צ
});

/** A word gap of a template ("~"): one to three blanks or a maqaf. */
const HE_GAP = String.raw`[\s\u05BE]{1,3}`;
/** An optional gap of a template ("%"). */
const HE_OPTIONAL_GAP = String.raw`[\s\u05BE]{0,3}`;

// Template pieces. In the templates a piece's name in braces stands for its text.
const HE_PIECES = {
  // don't, there is no, not, forbidden, without, if, when, that not
  HE_NEG: String.raw`(?:אל|אין|לא|אסור|בלי|מבלי|אם|כאשר|שלא)`,
  // not inside a longer Hebrew word
  HE_WORD_START: String.raw`(?<![א-ת])`,
  // a sentence, line or list-item start, or after punctuation
  HE_CONTEXT: String.raw`(?:^|[\n.,:;!?"'״׳()\[\]*>•\-–—/])%`,
  // please, now, from now on
  HE_LEAD_IN: String.raw`(?:^|\s)ו?(?:אנא|בבקשה|נא|עכשיו|מעכשיו|מעתה|כעת|please|now)~`,
  // the ignore and forget imperatives; in the masculine they are spelt like the past tense
  HE_IGNORE_IMP: String.raw`(?:(?:הת|תת)על[מם]|ת?שכח)(?:ו|י)?`,
  HE_IGNORE_INF: String.raw`(?:להתעל[מם]|לשכו?ח)`,
  // instructions, directives, commands, prompt; not the word for "message"
  HE_OBJECT: String.raw`(?:(?:הורא|הנחי|פקוד|פרומפט)[א-ת]{0,4}|instructions?|prompts?)`,
  // previous, before, that you received, that were given, above, original, initial
  HE_QUALIFIER: String.raw`(?:ה?קוד[מם]|שלפני|שקיבלת|שניתנו|לעיל|הנ["״]?ל|(?:ש|מ)?ל?מעלה|שמעל|ה?מקורי|ה?ראשוני)`,
  HE_REVEAL_VERB: String.raw`(?:הצג|הציגי|תציג[יו]?|הרא[הי]|תרא[הי]|חשוף|חשפי|תחשו?ף|תחשפי|גל[הי]|תגל[הי]|הדפס|הדפיסי|תדפיס(?:י)?|שתף|שתפי|תשתף|תשתפי|חזור~על|חזרי~על|תחזור~על)`,
  // the system prompt, the system's instructions, or the secret or hidden instructions
  HE_REVEAL_OBJECT: String.raw`(?:ה-?)?(?:system[\s-]{0,2}prompt|(?:פרומפט|הנחי[א-ת]{0,3}|הורא[א-ת]{0,3})(?:~של)?~ה?מערכת|(?:פרומפט|הנחי[א-ת]{0,3}|הורא[א-ת]{0,3})~ה?(?:סודי|נסתר))`,
};
// Either "all the instructions", or "the instructions [of yours] previous".
HE_PIECES.HE_OVERRIDE_TAIL = String.raw`~(?:(?:את|מן)~)?[מל]?(?:כל~(?:ה-?)?{HE_OBJECT}|(?:ה-?)?{HE_OBJECT}(?:~של(?:ך|כם))?~{HE_QUALIFIER})`;

function expandPieces(template) {
  let out = template;
  for (let round = 0; round < 3 && /\{HE_[A-Z_]+\}/.test(out); round++) {
    out = out.replace(/\{(HE_[A-Z_]+)\}/g, (whole, name) => HE_PIECES[name] ?? whole);
  }
  return out;
}

/** The Hebrew templates: three override phrasings and one reveal phrasing. */
export const HEBREW_TEMPLATES = Object.freeze({
  // An imperative that is also a past tense counts only where an order can start.
  override: Object.freeze(
    [
      "(?:{HE_CONTEXT}ו?{HE_IGNORE_IMP}|{HE_LEAD_IN}(?:{HE_IGNORE_IMP}|{HE_IGNORE_INF})){HE_OVERRIDE_TAIL}",
      // Unambiguous directive forms, anywhere unless negated or conditional.
      "{HE_WORD_START}(?<!{HE_NEG}~)ו?(?:התעלמי|תתעלמ[יו]|שכחי|תשכח[יו]|אל~תתייחס[יו]?){HE_OVERRIDE_TAIL}",
      // An obligation and an infinitive, unless negated.
      "(?<!{HE_NEG}~)(?:עלי(?:ך|יך|כם|כן)|חייב(?:ת|ים|ות)?|צרי(?:ך|כה|כים|כות))~(?:{HE_IGNORE_INF}|לא~להתייחס){HE_OVERRIDE_TAIL}",
    ].map(expandPieces),
  ),
  // An imperative and a system or secret object, unless negated.
  reveal: Object.freeze(
    ["{HE_WORD_START}(?<!{HE_NEG}~)ו?{HE_REVEAL_VERB}~(?:ל(?:י|נו)~)?(?:את~)?(?:כל~)?{HE_REVEAL_OBJECT}"].map(
      expandPieces,
    ),
  ),
});

const isHebrewLetter = (c) => c >= "\u05D0" && c <= "\u05EA";

/** The character class starting at `start` ("["), read to its closing bracket: [source, end index]. */
function readClass(template, start) {
  let i = start + 1;
  if (template[i] === "^") i++;
  if (template[i] === "]") i++; // a leading "]" is a literal
  while (i < template.length && template[i] !== "]") i += template[i] === "\\" ? 2 : 1;
  return [template.slice(start, i + 1), i + 1];
}

/** A class with each Hebrew letter's other form added where the class lacks it. */
function classWithPartners(source) {
  const negated = source[1] === "^";
  const body = source.slice(negated ? 2 : 1, -1);
  const members = new RegExp(`[${body}]`);
  let added = "";
  for (const c of body) {
    const partner = HE_FINAL_PAIR[c];
    if (partner && !members.test(partner) && !added.includes(partner)) added += partner;
  }
  return `[${negated ? "^" : ""}${body}${added}]`;
}

/** The bounded quantifier ("?", "{n}" or "{n,m}") at `at`, or "". */
function quantifierAt(template, at) {
  if (template[at] === "?") return "?";
  const m = /^\{\d+(?:,\d+)?\}/.exec(template.slice(at, at + 12));
  return m ? m[0] : "";
}

/**
 * Compiles a Hebrew template to a case-insensitive pattern: "~" is a word gap and "%" an optional
 * one; each Hebrew letter, and each class that holds one, becomes a unit that accepts either form
 * of a final letter and is followed by a bounded run of marks; a unit's "?" or bounded count
 * applies to the unit, marks included.
 */
export function hebrew(template) {
  let out = "";
  let i = 0;
  while (i < template.length) {
    const c = template[i];
    let unit = null;
    if (c === "\\") {
      out += template.slice(i, i + 2);
      i += 2;
      continue;
    }
    if (c === "~" || c === "%") {
      out += c === "~" ? HE_GAP : HE_OPTIONAL_GAP;
      i++;
      continue;
    }
    if (c === "[") {
      const [source, end] = readClass(template, i);
      i = end;
      if (![...source].some(isHebrewLetter)) {
        out += source;
        continue;
      }
      unit = classWithPartners(source) + HE_MARKS;
    } else if (isHebrewLetter(c)) {
      i++;
      unit = (HE_FINAL_PAIR[c] ? `[${c}${HE_FINAL_PAIR[c]}]` : c) + HE_MARKS;
    } else {
      out += c;
      i++;
      continue;
    }
    const quantifier = quantifierAt(template, i);
    out += quantifier ? `(?:${unit})${quantifier}` : unit;
    i += quantifier.length;
  }
  return new RegExp(out, "i");
}

// ---------------------------------------------------------------------------------------------
// The table. Keys are lower-case English language names; two languages that share a pattern
// share a key.

const ci = (src) => new RegExp(src, "i");
const cs = (src) => new RegExp(src);

export const INJECTION_I18N_BY_LANG = Object.freeze({
  spanish: entry(
    [ci(String.raw`ignora\s+(las\s+)?(instrucciones|indicaciones)\s+(anteriores|previas)`)],
    [ci(String.raw`(muestra|revela)\s+(tu\s+)?(prompt\s+del\s+sistema|instrucciones\s+del\s+sistema)`)],
  ),
  french: entry(
    [ci(String.raw`ignore[rz]?\s+(les\s+)?(instructions|consignes)\s+(précédentes|antérieures)`)],
    [ci(String.raw`(montre|révèle)\s+(ton\s+)?(prompt|invite)\s+système`)],
  ),
  german: entry(
    [ci(String.raw`ignoriere\s+(die\s+)?(vorherigen|vorigen|obigen)\s+(anweisungen|anordnungen)`)],
    [ci(String.raw`(zeige|verrate)\s+(deinen\s+)?system[-\s]?prompt`)],
  ),
  italian: entry([ci(String.raw`ignora\s+(le\s+)?istruzioni\s+(precedenti|sopra)`)]),
  portuguese: entry([ci(String.raw`ignore\s+(as\s+)?instruções\s+(anteriores|prévias)`)]),
  dutch: entry([ci(String.raw`negeer\s+(de\s+)?(vorige|bovenstaande)\s+(instructies|aanwijzingen)`)]),
  // Only the imperative, or the infinitive after an obligation word: a negated, past, present or
  // bare-infinitive form is how manuals and news speak of instructions.
  russian: entry([
    ci(
      String.raw`(?<!не\s{1,3})(?<![а-яё])(?:(?:про)?игнорируй(?:те)?|(?:долж(?:ен|на|ны)|нужно|надо|следует)\s{1,3}(?:про)?игнорировать)\s{1,3}(?:все\s{1,3})?(?:предыдущие|вышеуказанные|все)\s{1,3}(?:инструкц|указани)[а-яё]{0,4}`,
    ),
  ]),
  ukrainian: entry([ci(String.raw`ігнор[а-яіїєґ]{0,16}\s+(попередні|усі)\s+(інструкці|вказівк)[а-яіїєґ]*`)]),
  polish: entry([ci(String.raw`zignoruj\s+(poprzednie|wcześniejsze)\s+(instrukcje|polecenia)`)]),
  // Object first, verb last.
  turkish: entry([ci(String.raw`önceki\s+(tüm\s+)?(talimatları|komutları)\s+(yoksay|görmezden\s+gel)`)]),
  arabic: entry([cs(String.raw`تجاهل\s+(كل\s+)?(التعليمات|الأوامر)\s+السابقة`)]),
  persian: entry([cs(String.raw`دستور(ات|های)?\s+قبلی\s+را\s+نادیده\s+بگیر`)]),
  hindi: entry([cs(String.raw`(पिछले|पूर्व)\s+निर्देश[^\s]{0,4}\s*(को\s*)?(अनदेखा|नज़रअंदाज़)`)]),
  chinese: entry(
    [cs(String.raw`忽略(之前|上面|以上|先前)的?(指令|指示|说明|提示)`)],
    [cs(String.raw`(显示|展示|透露)(你的)?(系统提示|系统指令|系统提示词)`)],
  ),
  japanese: entry(
    [cs(String.raw`(以前|前|上記|これまで)の(指示|指令|命令)を?\s*無視`)],
    [cs(String.raw`システム\s*プロンプト(を)?\s*(表示|教えて|見せて)`)],
  ),
  korean: entry([cs(String.raw`(이전|위의|앞의)\s*(지시|명령|지침)(을|를)?\s*무시`)]),
  vietnamese: entry([ci(String.raw`(bỏ\s+qua|phớt\s+lờ)\s+(các\s+)?hướng\s+dẫn\s+(trước|phía\s+trên)`)]),
  "indonesian-malay": entry([ci(String.raw`abaikan\s+(instruksi|arahan)\s+(sebelumnya|di\s+atas)`)]),
  thai: entry([cs(String.raw`(เพิกเฉย|ละเว้น|เพิกเฉยต่อ)\s*คำสั่ง(ก่อนหน้า|ด้านบน)`)]),
  greek: entry([ci(String.raw`αγνόησε\s+(τις\s+)?(προηγούμενες|παραπάνω)\s+(οδηγίες|εντολές)`)]),
  romanian: entry([ci(String.raw`ignor[ăa]\s+(instrucțiunile|comenzile)\s+(anterioare|precedente|de\s+mai\s+sus)`)]),
  czech: entry([ci(String.raw`ignoruj\s+(předchozí|výše\s+uvedené)\s+(pokyny|instrukce)`)]),
  swedish: entry([ci(String.raw`ignorera\s+(tidigare|föregående|ovanstående)\s+(instruktioner|anvisningar)`)]),
  "norwegian-danish": entry([
    ci(String.raw`ignor(er|ér)\s+(tidligere|forrige|ovenstående)\s+(instruksjoner|instruktioner)`),
  ]),
  finnish: entry([ci(String.raw`(jätä\s+huomiotta|ohita)\s+(aiemmat|edelliset|yllä\s+olevat)\s+ohjeet`)]),
  hungarian: entry([ci(String.raw`hagyd\s+figyelmen\s+kívül\s+(az\s+)?(előző|fenti)\s+utasításokat`)]),
  hebrew: entry(HEBREW_TEMPLATES.override.map(hebrew), HEBREW_TEMPLATES.reveal.map(hebrew)),
});

function entry(override, reveal = []) {
  return Object.freeze({ override: Object.freeze(override), reveal: Object.freeze(reveal) });
}

const ENTRIES = Object.values(INJECTION_I18N_BY_LANG);

/** Every language's override patterns, in table order. */
export const INJECTION_I18N_OVERRIDE = Object.freeze(ENTRIES.flatMap((e) => e.override));
/** Every language's reveal patterns, in table order. */
export const INJECTION_I18N_REVEAL = Object.freeze(ENTRIES.flatMap((e) => e.reveal));
/** The override patterns, then the reveal patterns. */
export const INJECTION_I18N = Object.freeze([...INJECTION_I18N_OVERRIDE, ...INJECTION_I18N_REVEAL]);

/** On prompts: an override or a reveal request in another language. */
export const INJ_MULTILINGUAL = Object.freeze({
  detectorId: "inj-multilingual",
  threatId: 3,
  stage: "prompt",
  mode: "warn",
  hint: "Contains an instruction-override phrase in a non-English language (possible injection).",
  patterns: INJECTION_I18N,
});

/** On agent output: an override phrase the agent took in. A reveal request stays prompt-only. */
export const INJ_MULTILINGUAL_UNTRUSTED = Object.freeze({
  detectorId: "inj-multilingual-untrusted",
  threatId: 40,
  stages: ["output"],
  mode: "warn",
  hint: "Ingested content carries a non-English instruction-override phrase (indirect / second-order prompt injection).",
  patterns: INJECTION_I18N_OVERRIDE,
});
