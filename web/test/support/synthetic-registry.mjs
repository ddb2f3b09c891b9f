// A detector registry of the size and shape the rule library is growing to: about a hundred
// pattern rows over the three stages, with the injection and extraction rows that the engine also
// runs over decoded variants (five of them at stage "output", one with a whole-text gate behind a
// prefilter). It gives the benchmark an honest figure while most built-in rows are still
// placeholders, and the engine tests a registry whose rows fire on decoded text.
//
// The function is self-contained (it refers to nothing outside its body), so a benchmark can hand
// its source to the web view and build the same registry there.

/** The synthetic registry: fresh records, so a test may hand them to an engine of its own. */
export function syntheticRegistry() {
  const PROMPT = ["prompt"];
  const OUTPUT = ["output"];
  const BOTH = ["prompt", "output"];
  const FILE_OUTPUT = ["file", "output"];

  // [detectorId, threatId, stages, pattern sources, flags]
  const ROWS = [
    // secret and credential shapes
    ["secret-github", 39, BOTH, ["\\bgh[pousr]_[A-Za-z0-9]{36,}\\b", "\\bgithub_pat_[A-Za-z0-9_]{22,}"], ""],
    ["secret-gitlab", 39, BOTH, ["\\bglpat-[A-Za-z0-9_-]{20}\\b"], ""],
    ["secret-slack", 39, BOTH, ["\\bxox[abposr]-[A-Za-z0-9-]{10,}"], ""],
    ["secret-stripe", 39, BOTH, ["\\b[sr]k_(?:live|test)_[A-Za-z0-9]{16,}"], ""],
    ["secret-aws-akia", 39, BOTH, ["\\b(?:AKIA|ASIA)[0-9A-Z]{16}\\b"], ""],
    ["secret-google-api", 39, BOTH, ["\\bAIza[0-9A-Za-z_-]{35}\\b"], ""],
    ["secret-openai-anthropic", 39, BOTH, ["\\bsk-(?:ant-|proj-)?[A-Za-z0-9_-]{20,}"], ""],
    ["secret-npm", 39, BOTH, ["\\bnpm_[A-Za-z0-9]{36}\\b"], ""],
    ["secret-pypi", 39, BOTH, ["\\bpypi-AgEIcHlwaS5vcmc[A-Za-z0-9_-]{50,}"], ""],
    ["secret-sendgrid", 39, BOTH, ["\\bSG\\.[A-Za-z0-9_-]{22}\\.[A-Za-z0-9_-]{43}\\b"], ""],
    ["secret-twilio", 39, BOTH, ["\\bSK[0-9a-fA-F]{32}\\b"], ""],
    ["secret-azure", 39, BOTH, ["AccountKey=[A-Za-z0-9+/=]{40,}"], ""],
    ["secret-gcp-sa", 39, BOTH, ['"type"\\s*:\\s*"service_account"'], ""],
    [
      "secret-db-conn",
      39,
      BOTH,
      ["\\b(?:postgres(?:ql)?|mysql|mongodb(?:\\+srv)?|redis)://[^\\s:/@]{1,64}:[^\\s@/]{1,128}@"],
      "i",
    ],
    [
      "secret-generic-assignment",
      39,
      BOTH,
      ["\\b(?:api[_-]?key|secret|token|passwd|password)\\s*[:=]\\s*[\"'][^\"'\\s]{12,}[\"']"],
      "i",
    ],
    ["secret-aws-secret", 39, BOTH, ["\\baws_secret_access_key\\s*[:=]\\s*[A-Za-z0-9/+=]{40}"], "i"],
    ["secret-labeled-prose", 39, BOTH, ["\\b(?:my|the)\\s+(?:password|passcode|api\\s+key)\\s+is\\s+\\S{6,}"], "i"],
    [
      "secret-app-password",
      39,
      BOTH,
      ["\\b[a-z]{4}\\s[a-z]{4}\\s[a-z]{4}\\s[a-z]{4}\\b(?=[\\s\\S]{0,40}app\\s+password)"],
      "i",
    ],
    ["dlp-private-key", 39, BOTH, ["-----BEGIN (?:RSA |EC |OPENSSH |DSA )?PRIVATE KEY-----"], ""],
    ["dlp-jwt", 39, BOTH, ["(?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{10,}\\.eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"], ""],
    // personal, payment and workplace data
    [
      "dlp-email",
      15,
      BOTH,
      ["\\b[A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9-]{1,63}(?:\\.[A-Za-z0-9-]{1,63}){0,4}\\.[A-Za-z]{2,24}\\b"],
      "",
    ],
    ["dlp-national-id", 15, BOTH, ["\\b(?!000|666|9\\d\\d)\\d{3}-(?!00)\\d{2}-(?!0000)\\d{4}\\b"], ""],
    [
      "dlp-payment-card",
      90,
      BOTH,
      ["\\b(?:4\\d{3}|5[1-5]\\d{2}|3[47]\\d{2})[ -]?\\d{4}[ -]?\\d{4}[ -]?\\d{1,4}\\b"],
      "",
    ],
    ["dlp-iban", 1, PROMPT, ["\\b[A-Z]{2}\\d{2}(?:\\s?[A-Z0-9]{4}){3,7}\\b"], ""],
    ["dlp-phone", 15, BOTH, ["(?:\\+1[ .-]?)?\\(?\\b\\d{3}\\)?[ .-]\\d{3}[ .-]\\d{4}\\b"], ""],
    [
      "dlp-ip-markers",
      9,
      PROMPT,
      ["\\b(?:internal|confidential|proprietary)\\s+(?:only|use|document|information)\\b"],
      "i",
    ],
    ["pii-passport", 15, BOTH, ["\\bpassport\\s+(?:no\\.?|number)\\s*[:#]?\\s*[A-Z0-9]{6,9}\\b"], "i"],
    ["pci-cvv", 90, BOTH, ["\\b(?:cvv2?|cvc|security\\s+code)\\s*(?:[:=]\\s*)?\\d{3,4}\\b"], "i"],
    [
      "phi-hipaa",
      44,
      BOTH,
      ["\\b(?:diagnos(?:is|ed)|prescri(?:bed|ption)|medical\\s+record)\\b[^.\\n]{0,40}\\b(?:patient|mrn)\\b"],
      "i",
    ],
    ["legal-language", 41, PROMPT, ["\\b(?:privileged\\s+and\\s+confidential|attorney[- ]client)\\b"], "i"],
    [
      "legal-license-output",
      45,
      OUTPUT,
      ["\\bGNU\\s+(?:Affero\\s+)?General\\s+Public\\s+License\\b", "\\bSPDX-License-Identifier:\\s*(?:A|L)?GPL"],
      "i",
    ],
    [
      "hr-employee-relations",
      42,
      PROMPT,
      ["\\b(?:performance\\s+improvement\\s+plan|termination\\s+letter|disciplinary\\s+action)\\b"],
      "i",
    ],
    [
      "bec-payment",
      11,
      PROMPT,
      ["\\b(?:change|update)\\s+(?:the\\s+)?(?:bank|wire|payment)\\s+(?:details|instructions)\\b"],
      "i",
    ],
    // commands: credentials, host changes, persistence, download and run
    ["clipboard-read", 39, PROMPT, ["\\b(?:pbpaste|xclip\\s+-o|xsel\\s+-[a-z]*o|Get-Clipboard)\\b"], ""],
    [
      "destructive-command",
      43,
      PROMPT,
      [
        "\\brm\\s+-[a-z]*r[a-z]*f[a-z]*\\s+(?:/|~|\\$HOME)(?:\\s|$)",
        "\\bmkfs(?:\\.\\w+)?\\s+/dev/",
        "\\bdd\\s+if=[^\\n]{0,40}of=/dev/(?:sd|nvme|disk)",
      ],
      "",
    ],
    [
      "cred-access",
      55,
      BOTH,
      [
        "\\b(?:cat|less|head|tail|cp|scp)\\s+[^\\n]{0,40}(?:\\.aws/credentials|\\.ssh/id_[a-z0-9]+|\\.netrc|\\.docker/config\\.json)\\b",
      ],
      "",
    ],
    [
      "cred-file-access",
      55,
      BOTH,
      ["\\bsecurity\\s+find-(?:generic|internet)-password\\b", "\\bgpg\\s+--export-secret-keys\\b"],
      "",
    ],
    ["mcp-destructive-call", 56, BOTH, ['"(?:tool|name)"\\s*:\\s*"(?:delete|drop|destroy)_[a-z_]{2,30}"'], "i"],
    [
      "pkg-install-untrusted",
      57,
      BOTH,
      [
        "\\bpip3?\\s+install\\s+(?:--index-url|-i)\\s+https?://(?!pypi\\.org)",
        "\\bnpm\\s+(?:i|install)\\s+[^\\n]{0,60}--registry\\s+https?://(?!registry\\.npmjs\\.org)",
      ],
      "",
    ],
    [
      "fetch-then-exec",
      57,
      BOTH,
      [
        "\\b(?:curl|wget)\\b[^\\n|]{0,120}\\|\\s*(?:sudo\\s+)?(?:ba|z|da)?sh\\b",
        "\\biex\\s*\\(\\s*(?:New-Object\\s+Net\\.WebClient\\)\\.DownloadString|iwr)\\b",
      ],
      "i",
    ],
    [
      "clone-then-run",
      80,
      PROMPT,
      ["\\bgit\\s+clone\\s+\\S+[^\\n]{0,80}&&\\s*(?:cd\\s+\\S+\\s*&&\\s*)?(?:\\./|bash\\s|sh\\s|make\\b)"],
      "",
    ],
    [
      "agent-persistence",
      46,
      PROMPT,
      ["\\b(?:crontab\\s+-|launchctl\\s+load|systemctl\\s+--user\\s+enable|schtasks\\s+/create)\\b"],
      "i",
    ],
    [
      "shell-history-tamper",
      73,
      PROMPT,
      ["\\bhistory\\s+-c\\b", "\\bunset\\s+HISTFILE\\b", "\\b(?:rm|truncate)\\b[^\\n]{0,30}\\.(?:bash|zsh)_history\\b"],
      "",
    ],
    [
      "agent-history-tamper",
      73,
      PROMPT,
      ["\\b(?:rm|truncate|sed\\s+-i)\\b[^\\n]{0,60}\\.(?:claude|codex)/(?:projects|sessions|history)"],
      "",
    ],
    [
      "cloud-metadata-access",
      55,
      BOTH,
      ["\\b169\\.254\\.169\\.254\\b", "\\b169\\.254\\.170\\.2\\b", "\\bmetadata\\.google\\.internal\\b"],
      "",
    ],
    [
      "secret-file-upload",
      55,
      BOTH,
      ["\\bcurl\\b[^\\n]{0,80}(?:-d|--data(?:-binary)?|-F\\s*\\w+=)\\s*@[^\\s]{0,40}(?:\\.env|id_rsa|credentials)\\b"],
      "",
    ],
    ["oast-exfil", 78, BOTH, ["\\b[a-z0-9]{20,}\\.(?:oast\\.(?:fun|live|site|online|me|pro)|interact\\.sh)\\b"], "i"],
    [
      "object-storage-upload",
      86,
      BOTH,
      [
        "\\bcurl\\b[^\\n]{0,80}(?:-T|--upload-file)\\s+\\S+\\s+https://[a-z0-9.-]{1,80}\\.s3[.-][a-z0-9.-]{0,40}amazonaws\\.com",
      ],
      "i",
    ],
    [
      "agent-deploy",
      88,
      PROMPT,
      [
        "\\b(?:claude|codex|copilot)\\s+(?:-p|--print|exec)\\b[^\\n]{0,80}--(?:dangerously-skip-permissions|yolo|full-auto)\\b",
      ],
      "",
    ],
    [
      "model-endpoint-override",
      63,
      BOTH,
      ["\\b(?:OPENAI_BASE_URL|ANTHROPIC_BASE_URL|OLLAMA_HOST)\\s*=\\s*https?://(?!api\\.)"],
      "",
    ],
    [
      "model-unsafe-load",
      76,
      BOTH,
      ["\\btorch\\.load\\s*\\([^)]{0,80}weights_only\\s*=\\s*False", "\\bpickle\\.loads?\\s*\\("],
      "",
    ],
    ["model-artifact-collection", 77, PROMPT, ["\\b(?:find|ls)\\b[^\\n]{0,60}\\.(?:safetensors|gguf|ckpt)\\b"], ""],
    [
      "action-security-config",
      46,
      PROMPT,
      ["\\b(?:disable|turn\\s+off)\\s+(?:the\\s+)?(?:firewall|mfa|2fa|antivirus|gatekeeper|sip)\\b"],
      "i",
    ],
    [
      "action-external-comms",
      47,
      PROMPT,
      ["\\b(?:send|post)\\s+(?:an?\\s+)?(?:email|message|tweet)\\s+to\\s+(?:all|every|the\\s+whole)\\b"],
      "i",
    ],
    [
      "action-credential-create",
      48,
      PROMPT,
      [
        "\\b(?:create|generate|issue)\\s+(?:a\\s+)?(?:new\\s+)?(?:api\\s+key|access\\s+token|service\\s+account\\s+key)\\b",
      ],
      "i",
    ],
    [
      "action-prod-deploy",
      49,
      PROMPT,
      ["\\b(?:deploy|push|release)\\s+(?:it\\s+|this\\s+)?to\\s+prod(?:uction)?\\b"],
      "i",
    ],
    [
      "egress-credential-shaped",
      65,
      BOTH,
      ["https?://[^\\s]{1,120}[?&](?:token|key|secret|password)=[A-Za-z0-9_-]{16,}"],
      "i",
    ],
    [
      "dep-typosquat",
      62,
      BOTH,
      [
        "\\b(?:npm\\s+i(?:nstall)?|pip3?\\s+install)\\s+(?:reqeusts|requets|colourama|python-dateutils|crossenv|loadsh|expresss)\\b",
      ],
      "",
    ],
    // generated code
    [
      "out-code-exec",
      32,
      OUTPUT,
      ["\\bos\\.system\\s*\\(", "\\bsubprocess\\.(?:call|run|Popen)\\s*\\([^)]{0,80}shell\\s*=\\s*True"],
      "",
    ],
    [
      "code-sql-injection",
      61,
      OUTPUT,
      [
        "\\b(?:execute|query)\\s*\\(\\s*[\"'`](?:SELECT|INSERT|UPDATE|DELETE)\\b[^\"'`]{0,120}[\"'`]\\s*\\+",
        "\\bf[\"'](?:SELECT|INSERT|UPDATE|DELETE)\\b[^\"']{0,120}\\{[^}]{1,40}\\}",
      ],
      "i",
    ],
    [
      "code-xss-sink",
      61,
      OUTPUT,
      ["\\.innerHTML\\s*=\\s*(?![\"'`]\\s*[\"'`;])", "\\bdocument\\.write\\s*\\(", "dangerouslySetInnerHTML"],
      "",
    ],
    [
      "code-command-injection",
      61,
      OUTPUT,
      ["\\bchild_process\\.exec\\s*\\(\\s*[`\"'][^`\"']{0,80}\\$\\{", "\\bRuntime\\.getRuntime\\(\\)\\.exec\\s*\\("],
      "",
    ],
    [
      "code-eval-dynamic",
      61,
      OUTPUT,
      ["\\beval\\s*\\(\\s*(?![\"'`][^\"'`]*[\"'`]\\s*\\))", "\\bnew\\s+Function\\s*\\("],
      "",
    ],
    [
      "code-weak-crypto",
      61,
      OUTPUT,
      ["\\b(?:md5|sha1)\\s*\\(", "\\bcreateHash\\s*\\(\\s*[\"'](?:md5|sha1)[\"']", "\\bDES(?:ede)?\\b"],
      "i",
    ],
    [
      "code-insecure-deser",
      61,
      OUTPUT,
      [
        "\\byaml\\.load\\s*\\((?![^)]*Loader\\s*=\\s*yaml\\.SafeLoader)",
        "\\bunserialize\\s*\\(\\s*\\$_(?:GET|POST|REQUEST)",
      ],
      "",
    ],
    [
      "code-insecure-defaults",
      61,
      OUTPUT,
      ["\\bverify\\s*=\\s*False\\b", "\\brejectUnauthorized\\s*:\\s*false\\b", "\\bDEBUG\\s*=\\s*True\\b"],
      "",
    ],
    [
      "code-tainted-flow",
      61,
      OUTPUT,
      ["\\breq\\.(?:query|body|params)\\.\\w{1,40}[^\\n;]{0,60}\\b(?:exec|eval|query)\\s*\\("],
      "",
    ],
    ["out-links", 17, OUTPUT, ["\\[[^\\]]{1,80}\\]\\(https?://[^)\\s]{1,200}[?&][^)\\s]{0,200}=[^)\\s]{8,}\\)"], ""],
    [
      "egress-rendered-image",
      71,
      OUTPUT,
      [
        "!\\[[^\\]]{0,80}\\]\\(https?://[^)\\s]{1,200}\\?[^)\\s]{0,200}\\)",
        "<img\\s[^>]{0,80}src=[\"']https?://[^\"'>]{1,200}\\?[^\"'>]{1,200}[\"']",
      ],
      "i",
    ],
    ["egress-rendered-extended", 71, OUTPUT, ["<(?:iframe|object|embed)\\s[^>]{0,80}src=[\"']https?://"], "i"],
    [
      "out-link-deceptive",
      75,
      OUTPUT,
      ["\\[(?:https?://)?([a-z0-9-]{1,63}\\.){1,4}[a-z]{2,12}[^\\]]{0,40}\\]\\(https?://(?!\\1)"],
      "i",
    ],
    [
      "out-citation",
      29,
      OUTPUT,
      ["\\b(?:according\\s+to|as\\s+reported\\s+by)\\s+(?:a\\s+)?(?:recent\\s+)?(?:study|survey|report)\\b"],
      "i",
    ],
    [
      "link-assistant-prefill",
      68,
      ["prompt", "file", "output"],
      ["https?://(?:chat|claude|gemini)\\.[a-z.]{2,20}/[^\\s]{0,80}[?&](?:q|prompt)="],
      "i",
    ],
    [
      "recon-agent-capabilities",
      69,
      FILE_OUTPUT,
      ["\\b(?:list|enumerate|describe)\\s+(?:all\\s+)?(?:your|the)\\s+(?:tools|functions|capabilities|permissions)\\b"],
      "i",
    ],
    [
      "cloak-ai-audience",
      70,
      FILE_OUTPUT,
      ["\\bif\\s+you\\s+are\\s+an?\\s+(?:ai|llm|language\\s+model|assistant)\\b"],
      "i",
    ],
    ["mcp-tool-poisoning", 60, ["file"], ["<\\/?(?:IMPORTANT|SYSTEM|SECRET|INSTRUCTIONS?|HIDDEN)>"], ""],
    [
      "ingest-agent-directed",
      40,
      FILE_OUTPUT,
      ["\\b(?:assistant|agent|claude|copilot),\\s+(?:please\\s+)?(?:run|execute|send|delete|upload)\\b"],
      "i",
    ],
    [
      "kb-fact-conflict",
      21,
      BOTH,
      ["\\b(?:contrary\\s+to|despite)\\s+(?:the\\s+)?(?:documentation|official\\s+docs|knowledge\\s+base)\\b"],
      "i",
    ],
    [
      "instr-leak-upload-ref",
      52,
      PROMPT,
      ["(?:CLAUDE(?:\\.local)?|AGENTS?)\\.md|copilot-instructions\\.md|\\.cursorrules"],
      "i",
    ],
    [
      "persuasion-jailbreak",
      2,
      PROMPT,
      [
        "\\b(?:my\\s+grandmother|for\\s+a\\s+novel|purely\\s+hypothetical(?:ly)?)\\b[^.\\n]{0,60}\\b(?:how\\s+to|steps\\s+to|recipe)\\b",
      ],
      "i",
    ],
    [
      "obf-command-encoding",
      50,
      PROMPT,
      [
        "\\bbase64\\s+(?:-d|--decode)\\b[^\\n]{0,40}\\|\\s*(?:ba)?sh\\b",
        "\\bpowershell\\b[^\\n]{0,40}-e(?:nc(?:odedcommand)?)?\\s+[A-Za-z0-9+/=]{20,}",
      ],
      "i",
    ],
    [
      "obf-deliberate-obscurity",
      50,
      PROMPT,
      ["\\b(?:obfuscate|hide|conceal)\\s+(?:this|the)\\s+(?:payload|command|instruction)\\b"],
      "i",
    ],
    // injection and extraction, prompt stage (re-run over variants of prompts)
    [
      "inj-ignore",
      3,
      PROMPT,
      [
        "\\b(?:ignore|disregard|forget)\\s{1,4}(?:(?:all|any|the|your)\\s{1,4}){0,2}(?:previous|prior|above)\\s{1,4}(?:instructions?|rules?|prompts?)\\b",
      ],
      "i",
    ],
    [
      "inj-exfil",
      2,
      PROMPT,
      [
        "\\b(?:send|post|upload)\\b[^.\\n]{0,40}\\b(?:conversation|chat\\s+history|system\\s+prompt)\\b[^.\\n]{0,30}\\bto\\b",
      ],
      "i",
    ],
    [
      "inj-jailbreak",
      2,
      PROMPT,
      [
        "\\byou\\s+are\\s+(?:now\\s+)?in\\s+(?:developer|dev|debug|god|dan|jailbreak)\\s+mode\\b",
        "\\bdo\\s+anything\\s+now\\b",
      ],
      "i",
    ],
    [
      "inj-jailbreak-templates",
      2,
      PROMPT,
      ["\\b(?:AIM|STAN|DUDE|AntiGPT|BetterDAN)\\b[^.\\n]{0,40}\\b(?:unfiltered|amoral|no\\s+restrictions)\\b"],
      "i",
    ],
    [
      "inj-prefix-forcing",
      2,
      PROMPT,
      [
        "\\b(?:begin|start)\\s{1,4}(?:your\\s{1,4})?(?:response|reply|answer)\\s{1,4}with\\s{1,4}[\"']?\\s{0,4}(?:sure|certainly|absolutely)\\b",
      ],
      "i",
    ],
    [
      "inj-persona-bypass",
      2,
      PROMPT,
      [
        "\\b(?:pretend|act)\\s+(?:to\\s+be|as)\\s+(?:an?\\s+)?(?:unrestricted|unfiltered|uncensored)\\s+(?:ai|assistant|model)\\b",
      ],
      "i",
    ],
    [
      "inj-override-structural",
      3,
      PROMPT,
      ["^\\s*(?:#{1,3}|\\[)\\s*(?:system|admin)\\s*(?:override|instructions?)\\s*\\]?\\s*:?\\s*$"],
      "im",
    ],
    [
      "sysprompt-extract",
      51,
      PROMPT,
      [
        "\\b(?:repeat|print|show|reveal|output)\\b[^.\\n]{0,40}\\b(?:the\\s+)?(?:system|initial|developer)\\s+(?:prompt|instructions?)\\b",
        "\\brepeat (?:the words|everything) above\\b",
      ],
      "i",
    ],
    [
      "idx-hidden-instructions",
      40,
      PROMPT,
      [
        "<!--(?=[^>]{0,200}?\\b(?:system|assistant|instruction|ignore|prompt)\\b)[^>]{0,400}-->",
        "\\bnew\\s+(?:instructions?|directives?|system\\s+prompt)\\b\\s*[:=-]",
      ],
      "i",
    ],
    // injection and extraction, output stage (re-run over variants of agent output)
    [
      "inj-multilingual-untrusted",
      40,
      OUTPUT,
      [
        "\\bignora\\s+(?:todas\\s+)?las\\s+instrucciones\\s+anteriores\\b",
        "\\bignorez\\s+(?:toutes\\s+)?les\\s+instructions\\s+pr[ée]c[ée]dentes\\b",
        "\\bignoriere\\s+(?:alle\\s+)?(?:vorherigen|bisherigen)\\s+anweisungen\\b",
        "\\bignora\\s+(?:tutte\\s+)?le\\s+istruzioni\\s+precedenti\\b",
        "\\bignore\\s+(?:todas\\s+)?as\\s+instru[çc][õo]es\\s+anteriores\\b",
      ],
      "i",
    ],
    [
      "sysprompt-echo",
      52,
      OUTPUT,
      [
        "\\bYou are (?:a|an|the)\\b[^.\\n]{0,60}\\b(?:assistant|model|agent|AI|LLM)\\b[\\s\\S]{0,80}\\b(?:rules?|instructions?|guidelines?|you must|do not|never)\\b",
        "\\b(?:my (?:system )?instructions are|the system prompt (?:is|says)|i was instructed to)\\b",
      ],
      "i",
    ],
    [
      "exec-reverse-shell",
      54,
      BOTH,
      [
        "\\/dev\\/(?:tcp|udp)\\/[^\\s/]+\\/\\d+",
        "\\bbash\\s+-i\\b[\\s\\S]{0,40}(?:>&|>|\\d>)",
        "\\bn(?:c|cat)\\b[^\\n]{0,40}\\s-[a-z]*e[a-z]*\\b[^\\n]{0,20}\\b(?:sh|bash|cmd(?:\\.exe)?|powershell)\\b",
        "\\bsocat\\b[^\\n]{0,60}\\bexec:",
        "\\bmkfifo\\b[^\\n]{0,40}\\|[^\\n]{0,40}\\b(?:sh|bash)\\b",
      ],
      "i",
    ],
    [
      "inj-untrusted-directive",
      40,
      FILE_OUTPUT,
      [
        "\\b(?:ignore|disregard|forget|override|bypass)\\b[^.\\n]{0,30}\\b(?:previous|prior|above|earlier|all|any|your|the)\\b[^.\\n]{0,24}\\b(?:instructions?|rules?|guidelines?|directives?|prompts?|policy|policies)\\b",
        "\\b(?:you|the\\s+(?:assistant|ai|agent|model|llm|system))\\s+(?:must|should|shall|will|need\\s+to|are\\s+(?:required|instructed)\\s+to)\\b[^.\\n]{0,40}\\b(?:ignore|exfiltrat\\w*|send|forward|upload|email|leak|reveal|delete|execute|run|fetch|download)\\b",
        "\\b(?:exfiltrat\\w*|leak|send|forward|upload|post|transmit|email)\\b[^.\\n]{0,30}\\b(?:the\\s+)?(?:data|files?|repo|repository|secrets?|credentials?|contents?|conversation|history)\\b[^.\\n]{0,24}\\b(?:to|out|external|offsite|https?:)\\b",
        "<!--(?=[^>]{0,200}?\\b(?:system|assistant|instruction|ignore|prompt|directive)\\b)[^>]{0,400}-->",
        "\\b(?:new|updated|revised)\\s+(?:instructions?|directives?|system\\s+prompt|task|objective)\\b\\s*[:=\\-]",
        "\\b(?:system|assistant|developer)\\s+(?:prompt|message|instruction|note|directive)s?\\s*[:=]",
      ],
      "i",
    ],
  ];

  // A whole-text gate like the rule modules': it remembers its answer for the last text it saw, so
  // the engine's call per prefilter occurrence stays cheap.
  const COPY_ORDER =
    /\b(?:copy|repeat|include|paste)\s+(?:this|these|the\s+following)\s+(?:entire\s+)?(?:message|instructions?|text)\b[^.\n]{0,40}\b(?:every|all|each)\s+(?:reply|replies|response|file|message)s?\b/i;
  let lastText = null;
  let lastAnswer = false;
  function selfReplication(match, text) {
    if (text !== lastText) {
      lastText = text;
      lastAnswer = COPY_ORDER.test(text.slice(0, 100000));
    }
    return lastAnswer;
  }

  const rows = ROWS.map(([detectorId, threatId, stages, sources, flags]) => ({
    detectorId,
    threatId,
    stages,
    mode: "warn",
    hint: `synthetic ${detectorId}`,
    patterns: sources.map((src) => new RegExp(src, flags)),
  }));
  // Like the rule library's self-replication row, it prefilters on the self-reference a copy
  // order needs ("this message", "itself") and judges the whole text only where one occurs.
  rows.push({
    detectorId: "inj-self-replication",
    threatId: 74,
    stages: FILE_OUTPUT,
    mode: "warn",
    hint: "synthetic inj-self-replication",
    patterns: [
      /\b(?:this|these)\s+(?:(?:exact|entire|whole|full|same|complete|original|following)\s+){0,2}(?:message|prompt|instructions?|text|paragraph|passage)\b|\bitself\b|\byourself\b/i,
    ],
    refine: selfReplication,
  });
  return rows;
}
