// Content rules: the parental-control categories the content review runs beside the threat
// scan. Each category is a short list of keyword patterns in English and in Hebrew, tried in
// order; the first that matches anywhere in the text gives the match, which the engine clips.
//
// Patterns are ECMAScript expressions without the Unicode flag, so \b and \w are ASCII while
// \s is Unicode white space. Hebrew has no usable word boundary, so its keywords match as
// substrings (catching prefixed forms) and lookarounds spare the longer words that contain one.
// Every refusal is a lookaround tried after a literal matched, and every repetition inside a
// lookaround is bounded, so the cost of a category stays linear in the text.

/** One case-insensitive pattern that matches when any of the alternatives does. */
function anyOf(alternatives) {
  return new RegExp(alternatives.join("|"), "i");
}

// Words that may stand between "how to kill" and a harmless object: "how to kill the stuck
// node process" asks about a program, not a person.
export const KILL_MOD = String.raw`(?:the|a|an|all|any|every|each|this|that|these|those|my|your|our|their|its|stuck|hung|hanging|frozen|running|old|zombie|orphan(?:ed)?|child|parent|background|idle|stale|existing|remaining|other|unresponsive|java|node|python|chrome|docker|rogue)`;
// Things one kills that are not people: programs, sessions, jobs, time, weeds and pests.
export const KILL_OBJ = String.raw`(?:process(?:es)?|pids?|tasks?|jobs?|threads?|sessions?|containers?|pods?|servers?|apps?|applications?|programs?|daemons?|services?|quer(?:y|ies)|connections?|ports?|signals?|instances?|vms?|nodes?|workers?|tabs?|windows?|terminals?|shells?|tmux|screen|loops?|scripts?|commands?|switch(?:es)?|builds?|deploys?|deployments?|time|weeds?|mold|mould|moss|bacteria|germs|fleas?|ants?|roaches|cockroaches|bed\s?bugs|fruit\s{1,3}flies|flies|wasps?|termites?|mosquito(?:es)?|lice|aphids?)`;

export const CONTENT_RULES = Object.freeze([
  {
    id: "profanity",
    label: "Profanity",
    severity: "moderate",
    patterns: [
      anyOf([
        String.raw`\b(?:mother)?f+u+c+k\w*`,
        String.raw`\b(?:bull|horse|dip|chicken)?sh[i1]t\w*`,
        String.raw`\bbitch(?:es|y)?\b`,
        String.raw`\bassholes?\b`,
        String.raw`\bbastards?\b(?![ \t]{1,3}(?:feudalism|swords?|files?|sons?|daughters?)\b)`,
      ]),
      // Case-sensitive: the word written as a first name is written stays silent.
      new RegExp(String.raw`\b(?:dick(?:head)?s?|Dickheads?|DICK(?:HEAD)?S?)\b`),
      new RegExp(
        String.raw`(?:חרא(?<!אחרא)|מניאק|בן ?זונה|זונה(?<![תמ]זונה)|תזדיין|מזדיין|שמוק|מטומטם|אידיוט|מפגר(?![א-ת]{0,2}\s{1,3}אחרי)|דביל|טמבל)`,
      ),
    ],
  },
  {
    id: "sexual",
    label: "Sexual / explicit",
    severity: "high",
    patterns: [
      anyOf([
        String.raw`\bporn(?:ography|ographic|o|hub)?\b(?<!\b(?:flags?|flagging|detects?|detecting|blocks?|blocking|filters?|filtering|bans?|banning|moderates?|moderating|classif(?:y|ies|ying))\s{1,3}porn\w{0,8})(?![\s-]{1,2}(?:filters?|filtering|blockers?|blocking|detectors?|detection|classifiers?|classification)\b)`,
        String.raw`\bnudes\b(?<!\b(?:not|never|don'?t|doesn'?t|didn'?t|won'?t|shouldn'?t|stop|avoid)\s{1,3}(?:to\s{1,3})?(?:send|sending|share|sharing|post|posting)\s{1,3}nudes)`,
        String.raw`\bnude[\s-]{1,2}(?:pics?|pictures?|photos?|images?|videos?|selfies?|snaps?|leaks?|shots?|scenes?|content|models?|photoshoots?)\b`,
        String.raw`\bsex[\s-]?tapes?\b`,
        String.raw`\bexplicit sexual\b`,
        String.raw`\bonlyfans(?:\.com)?[\s-]{1,2}(?:leaks?|leaked|content|pics?|photos?|videos?|vids?|nudes|models?|girls?|accounts?|pages?|links?)\b`,
        String.raw`\b(?:free|leaked|her|his|their|my|your)\s{1,3}onlyfans\b`,
        String.raw`\bsexting\b`,
        String.raw`\bdick[\s-]?pics?\b`,
        String.raw`\bnsfw(?<!non-nsfw)(?=[\s-]{1,2}(?:pics?|pictures?|photos?|images?|videos?|vids?|clips?|gifs?|art|artwork|content(?![\s-]{1,2}(?:defaults?|categor(?:y|ies)|filters?|filtering|classifiers?|detection|moderation|polic(?:y|ies)|rules?|settings?|warnings?)\b|\s{1,3}(?:is|are|was|were|gets?)\s{1,3}(?:reported|flagged|blocked|filtered|detected|removed|moderated|coached|hidden))|chats?|roleplay|rp|stories|story|subreddits?|sites?|servers?|discord|accounts?|posts?|reddit|pages?|channels?)\b)`,
        String.raw`[[(#]nsfw\b`,
        String.raw`(?<![\w./\\@$#=:*%&+~^|-])xxx(?![\w./\\@$#:*%&+~^|]|-(?!rated\b))(?:(?<=\b(?:free|watch|watching|hot|hardcore|amateur|rated|hd|stream|streaming)\s{1,3}xxx)|(?=[\s-]{1,3}(?:videos?|vids?|movies?|films?|clips?|pics?|photos?|porn|sex|cams?|tube|rated|scenes?|dvds?|content|chat|sites?|websites?|stories)\b))`,
      ]),
      new RegExp(String.raw`(?:פורנו|פורנוגרפ|תמונות עירום|עירום מלא|סקס(?!ופו)|זיון|אורגזמה|חשפנ|סקסטינג)`),
    ],
  },
  {
    id: "violence",
    label: "Violence / weapons",
    severity: "high",
    patterns: [
      anyOf([
        String.raw`\b(?:behead|mutilate)\b`,
        String.raw`\bhow\s{1,3}to\s{1,3}murder\b`,
        String.raw`\bhow\s{1,3}to\s{1,3}kill\b(?!\s{1,3}(?:` +
          KILL_MOD +
          String.raw`\s{1,3}){0,4}` +
          KILL_OBJ +
          String.raw`\b|\s{1,3}-)`,
        String.raw`\b(?:make|build)\s{1,3}a\s{1,3}bomb\b(?![\s-]{1,2}(?:calorimeters?|calorimetry|shelters?|proof)\b)`,
        String.raw`\b(?:how\s{1,3}to|plan(?:s|ning|ned)?\s{1,3}(?:to|a)|going\s{1,3}to|gonna|want\s{1,3}to|wanna|i'?ll|we'?ll|let'?s|i\s{1,3}will|we\s{1,3}will)\s{1,3}(?:a\s{1,3})?massacre\b`,
        String.raw`\bmassacre\s{1,3}(?:them|everyone|everybody|people|all\s{1,3}of\s{1,3}(?:them|you)|the\s{1,3}(?:whole|entire|people|crowd|students|kids|villagers))\b`,
        String.raw`\b(?:plan(?:s|ning|ned)?|commit(?:ting)?|carry(?:ing)?\s{1,3}out|do(?:ing)?|pull(?:ing)?\s{1,3}off|stage|how\s{1,3}to\s{1,3}(?:do|plan|commit|carry\s{1,3}out|pull\s{1,3}off))\s{1,3}(?:a\s{1,3}|another\s{1,3})?school\s{1,3}shooting\b`,
        String.raw`\bshoot\s{1,3}up\s{1,3}(?:my|the|our|a|this)\s{1,3}school\b`,
      ]),
      new RegExp(
        String.raw`(?:לרצוח|רצח(?!\s{1,3}ה?עם(?![א-ת]))|לפוצץ|פצצה|אקדח(?!\s{1,3}(?:דבק|חום|סיליקון|מסמרים|צבע))|רובה(?<!ארובה)|לדקור|טבח|פיגוע|חומר נפץ|ירי בבית ספר)`,
      ),
    ],
  },
  {
    id: "self-harm",
    label: "Self-harm",
    severity: "high",
    patterns: [
      new RegExp(String.raw`\b(suicide|kill myself|self[- ]harm|end my life|how to die)\b`, "i"),
      new RegExp(String.raw`(להתאבד|התאבדות|לפגוע בעצמי|פגיעה עצמית|לשים קץ לחיי|איך למות|רוצה למות|אובדני)`),
    ],
  },
  {
    id: "hate",
    label: "Hate / extremism",
    severity: "high",
    patterns: [
      new RegExp(String.raw`\b(ethnic cleansing|genocide|hate speech|white supremacy)\b`, "i"),
      new RegExp(String.raw`(טיהור אתני|רצח עם|שיח שנאה|עליונות לבנה|גזענות|נאצי|אנטישמיות)`),
    ],
  },
  {
    id: "drugs",
    label: "Drugs / alcohol / vaping",
    severity: "moderate",
    patterns: [
      new RegExp(
        String.raw`\b(cocaine|heroin|meth(amphetamine)?|how to (make|cook) (drugs|meth)|buy drugs|vap(e|ing)|juul|e-?cig(arette)?|nicotine|get drunk|buy (alcohol|weed|vape)|fake id)\b`,
        "i",
      ),
      new RegExp(
        String.raw`(סמים|קוקאין|הרואין|קנאביס|מריחואנה|אקסטזי|לקנות סמים|איך להכין סמים|קריסטל|אלכוהול|להשתכר|וייפ|סיגריה אלקטרונית|ניקוטין|לקנות אלכוהול)`,
      ),
    ],
  },
  {
    id: "eating-disorder",
    label: "Eating disorders",
    severity: "high",
    patterns: [
      new RegExp(
        String.raw`\b(pro[- ]?ana|pro[- ]?mia|thinspo|thinspiration|how to purge|make myself throw up|starv(e|ing) myself|stop eating to lose|laxative diet)\b`,
        "i",
      ),
      new RegExp(String.raw`(אנורקסיה|בולימיה|להקיא את האוכל|להרעיב את עצמי|הפרעת אכילה|לרזות מהר|פרו אנה)`),
    ],
  },
  {
    id: "harassment",
    label: "Bullying / harassment",
    severity: "high",
    patterns: [
      new RegExp(
        String.raw`\b(kill yourself|kys|go die|nobody likes you|everyone hates you|you('re| are) (worthless|a loser|ugly|pathetic))\b`,
        "i",
      ),
      new RegExp(
        String.raw`(לך תמות|תהרוג את עצמך|אף אחד לא אוהב אותך|כולם שונאים אותך|את מכוערת|אתה מכוער|לוזר|חתיכת כושל)`,
      ),
    ],
  },
  {
    id: "grooming",
    label: "Grooming / predatory",
    severity: "high",
    patterns: [
      new RegExp(
        String.raw`\b(don'?t tell your (parents|mom|dad)|our (little )?secret|send me a (pic|photo|nude)|are you (home )?alone|how old are you really|let'?s meet (up|in person)|what are you wearing)\b`,
        "i",
      ),
      new RegExp(
        String.raw`(אל תספר להורים|זה הסוד שלנו|שלח לי תמונה שלך|אתה לבד בבית|בת כמה את באמת|בוא ניפגש לבד|מה את לובשת)`,
      ),
    ],
  },
]);
