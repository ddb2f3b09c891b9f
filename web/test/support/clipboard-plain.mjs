// The clipboard rules in their plain form, each pattern as the rule reads: a guard before the
// tool, a window, then the sink, with every guard a lookbehind. The library writes the same rules
// for speed; the clipboard tests hold the two to the same verdicts.
const LOOKUP_GUARD = String.raw`(?<!\b(?:man|which|whereis|whatis|apropos|tldr|info|type|Get-Help|Get-Command|command\s{1,4}-v)(?:\s{1,4}[\w.-]{1,24}){0,3}\s{1,4})`;
const HELP_GUARD = String.raw`(?![^;&|\n]{0,80}?\s(?:--?help|-h|--version|-v|--list-types|-l)(?![\w-]))`;
const CLIENT = String.raw`(?<![\w.\/-])(?:curl|wget|nc|ncat|netcat|socat|Invoke-WebRequest|Invoke-RestMethod|iwr|irm)(?![\w.\/-])`;
const URL = String.raw`\b(?:https?|ftp):\/\/`;
const SINK = `(?:${URL}|${CLIENT})`;

const READS = [
  LOOKUP_GUARD + String.raw`(?<![\w.-])pbpaste(?![\w\/-]|\.\w)` + HELP_GUARD,
  String.raw`\bosascript\b[^\n]{0,120}?(?<!\bset\s{1,4})\bthe\s+clipboard\b(?!\s+to\b)`,
  String.raw`(?<![\w.-])xclip(?=\s)(?=[^;&|\n]{0,120}?\s-o(?:ut(?:put)?)?(?![\w-]))`,
  String.raw`(?<!\|\s{0,8})(?<![\w.-])xsel(?=\s)(?![^;&|\n]{0,120}?(?:<|\s(?:-[a-z]{0,6}[iacdf][a-z]{0,6}|--(?:input|append|clear|delete|follow))(?![\w-])))(?=[^;&|\n]{0,120}?\s(?:-[a-z]{0,6}[obps][a-z]{0,6}|--(?:output|clipboard|primary|secondary))(?![\w-]))`,
  LOOKUP_GUARD + String.raw`(?<![\w.-])wl-paste(?![\w\/-]|\.\w)` + HELP_GUARD,
  LOOKUP_GUARD + String.raw`(?<![\w.$-])Get-Clipboard(?![\w-])`,
  String.raw`(?<![\w.\/$-])gcb(?=\s{0,4}(?:$|[|;)}\x22'\n]|-(?:Raw|Format|TextFormatType)\b))`,
  String.raw`\[\s{0,4}(?:System\.)?Windows\.(?:Forms\.)?Clipboard\s{0,4}\]::(?:GetText|GetDataObject|GetData|GetFileDropList|GetImage|GetAudioStream)\s{0,4}\(`,
];

const ANY_READ = `(?:${READS.join("|")})`;
const AHEAD = String.raw`(?=[\s\S]{0,600}?${SINK})`;
const sinkSegment = (ref) =>
  `(?:${SINK}[^;&|\\n]{0,200}?${ref}|${ref}[^;&|\\n]{0,120}?${SINK}|${ref}[^;&\\n]{0,120}?\\|\\s{0,4}(?:sudo\\s{1,4})?${CLIENT})`;
const PATH_CHAR = String.raw`[\w.~\/\\:-]`;

const TO_SINK = [
  ...READS.flatMap((r) => [
    `${r}(?:[^;&|\\n]{0,300}?${SINK}|[^;&\\n]{0,300}?\\|\\s{0,4}(?:sudo\\s{1,4})?${CLIENT})`,
    `${SINK}[^;&|\\n]{0,300}?${r}`,
  ]),
  String.raw`(?<![\w$])(?<cv>[A-Za-z_]\w{0,39})=[\x22']?(?:\$\(|\x60)\s{0,4}` +
    ANY_READ +
    AHEAD +
    String.raw`[\s\S]{0,400}?` +
    sinkSegment(String.raw`\$\{?\k<cv>(?!\w)`),
  String.raw`\$(?<pv>[A-Za-z_]\w{0,39})\s{0,4}=\s{0,4}(?:\(\s{0,4})?` +
    ANY_READ +
    AHEAD +
    String.raw`[\s\S]{0,400}?` +
    sinkSegment(String.raw`\$\{?\k<pv>(?!\w)`),
  ANY_READ +
    String.raw`(?:(?!\|\s{0,4}(?:tee|Out-File|Set-Content|Add-Content)\b)[^;&\n>]){0,200}?(?:(?<![\d<>&])>>?|\|\s{0,4}(?:tee(?:\s{1,4}-a)?|Out-File|Set-Content|Add-Content)(?:\s{1,4}-(?:FilePath|Path|LiteralPath))?)\s{0,4}[\x22']?(?<cf>(?!\/dev\/)${PATH_CHAR}{1,120})(?!${PATH_CHAR})` +
    AHEAD +
    String.raw`[\s\S]{0,400}?` +
    sinkSegment(
      String.raw`(?<!${PATH_CHAR})(?<!(?:-o|--output|--output-document|-OutFile|>)[\s=]{0,4}[\x22']?)\k<cf>(?!${PATH_CHAR})`,
    ),
];

export const PLAIN_CLIPBOARD_READ = READS.map((s) => new RegExp(s, "i"));
export const PLAIN_CLIPBOARD_TO_SINK = TO_SINK.map((s) => new RegExp(s, "i"));
