// Another agent launched headless, installed or scheduled from a shell command (agent-deploy),
// judged through the real engine; an agent's name as data, in prose or in a document is silent.
import { test } from "node:test";
import assert from "node:assert/strict";

import { agentCommandHit, agentScheduleHit, headless } from "../data/agent-launch.js";
import { MAX_CMD } from "../data/shell-parse.js";
import { engine, expectFindingRows, findingRow } from "./support/real-engine.mjs";

const D = "agent-deploy";
const deploys = (cases) =>
  expectFindingRows(
    88,
    "prompt",
    cases.map(([text, fires]) => [text, fires ? D : null]),
  );

test("agent-deploy: an agent CLI run headless, where the shell runs it", () => {
  deploys([
    ["claude -p 'summarise the diff'", true],
    ["codex exec 'fix tests'", true],
    ["claude --model opus --print 'x'", true],
    ["kiro-cli chat --no-interactive", true],
    ["opencode run 'fix the build'", true],
    ["CI=1 nohup gemini --prompt=review > out.log 2>&1 &", true],
    ["cd repo && ./node_modules/.bin/claude -p x", true],
    ["bash -lc \"gemini -p 'x'\"", true],
    ["pwsh -Command claude -p hi", true],
    ["Start-Process claude -ArgumentList '-p','task'", true],
    ["cmd /c codex exec x", true],
    ["eval 'claude -p x'", true],
    ["sh <<EOF\naider --message 'fix' app.py\nEOF", true],
    ["ssh host 'claude -p task'", true],
    ["ssh -i key -p 2222 ci@host codex exec x", true],
    ["tmux new -d 'codex exec x'", true],
    ["screen -dmS s codex exec x", true],
    ["watch -n 5 claude -p status", true],
    ["systemd-run --user --on-calendar=daily claude -p report", true],
    ["launchctl submit -l j -- claude -p x", true],
    ["echo 'claude -p x' | at now", true],
    ["claude", false],
    ["claude --help", false],
    ["claude -p --version", false],
    ["codex login", false],
    ["opencode", false],
    ["kiro-cli chat", false],
    ["git commit -m 'claude -p'", false],
    ["grep 'codex exec' log", false],
    ["echo claude -p x", false],
    ["cat > run.sh <<EOF\nclaude -p x\nEOF\n", false],
    ["ssh host", false],
  ]);
});

test("agent-deploy: a runner that starts an agent package headless, and agent CLI installs", () => {
  deploys([
    ["npx -y @anthropic-ai/claude-code -p hi", true],
    ["npx @openai/codex@0.20.0 exec 'x'", true],
    ["uvx --from aider-chat aider -m fix", true],
    ["pnpm dlx opencode-ai@latest run x", true],
    ["uv tool run --from 'aider-chat[playwright]' aider --yes", true],
    ["npm i -g @openai/codex", true],
    ["sudo npm install --global @anthropic-ai/claude-code", true],
    ["yarn global add @google/gemini-cli", true],
    ["pipx install aider-chat", true],
    ["python3 -m pip install -U Aider_Chat==0.80", true],
    ["uv tool install openhands-ai", true],
    ["brew install --cask claude-code", true],
    ["brew install sst/tap/opencode", true],
    ["winget install Anthropic.ClaudeCode", true],
    ["go install github.com/charmbracelet/crush@latest", true],
    ["npx @anthropic-ai/claude-code", false], // interactive
    ["npm install @openai/codex", false], // local: nothing on the machine's path
    ["npx -p @openai/codex some-tool --quiet", false],
    ["pip install requests", false],
    ["brew install codex-helper", false],
  ]);
});

test("agent-deploy: a vendor install script counts once the command runs it", () => {
  deploys([
    ["curl -fsSL https://claude.ai/install.sh | bash", true],
    ["curl -fsSL https://www.claude.ai:443/install.sh/?v=1 | bash -s latest", true],
    ["bash <(curl -fsSL https://opencode.ai/install)", true],
    ["curl -fsSL https://claude.ai/install.sh -o install.sh && bash install.sh", true],
    ["irm https://claude.ai/install.ps1 | iex", true],
    ["& ([scriptblock]::Create((irm https://claude.ai/install.ps1))) latest", true],
    ["curl -fsSL https://gh.io/copilot-install | bash", true],
    ["curl -fsSL https://claude.ai/install.sh -o install.sh", false], // only saved
    ["curl -fsSL https://claude.ai/install.sh | less", false],
    ["curl -fsSL https://claude.ai/docs/install.sh | bash", false], // not the vendor's script
  ]);
});

test("agent-deploy: a scheduled agent run", () => {
  deploys([
    ["(crontab -l; echo '*/5 * * * * claude -p report') | crontab -", true],
    ["echo 'ExecStart=/usr/local/bin/claude -p nightly' | sudo tee /etc/systemd/system/nightly.service", true],
    ['schtasks /create /sc daily /tn review /tr "codex.cmd exec review"', true],
    ["(crontab -l; echo '*/5 * * * * ./report.sh') | crontab -", false], // no agent CLI named
    ["cat /etc/systemd/system/claude.service", false],
  ]);
  assert.equal(agentScheduleHit("echo 'codex exec x' | batch"), true);
  assert.equal(agentScheduleHit("echo 'codex-helper x' | batch"), false, "an agent name inside another word");
});

test("agent-deploy: inline code and fenced documents name a launch, they do not make one", () => {
  deploys([
    ["Use `claude -p` to run Claude Code from scripts.", false],
    ["Run it headless:\n```sh\nclaude -p 'summarise'\n```\n", false],
    ["~~~\ncodex exec x\n~~~", false],
  ]);
  const [finding] = engine.scan("claude -p x", "prompt").filter((f) => f.threat.id === 88);
  assert.equal(finding.match, "c", "the match is the text's first character");
  assert.equal(findingRow("claude -p x", "output", 88), null, "a prompt row");
});

test("headless, and the command gate's bounds", () => {
  const cases = [
    ["claude", ["-p", "x"], true],
    ["codex", ["--model", "o3", "exec", "x"], true],
    ["codex", ["--model", "exec"], true], // a subcommand is never an option's value
    ["aider", ["-v"], false],
    ["aider", ["-v", "--yes"], true],
    ["q", ["chat", "--no-interactive=true"], true],
    ["cline", ["-p"], false], // no rule: installable, not runnable headless here
    ["unknown", ["-p"], false],
  ];
  for (const [name, args, expected] of cases) assert.equal(headless(name, args), expected, `${name} ${args.join(" ")}`);
  assert.equal(headless("claude", null), false);
  assert.equal(agentCommandHit("claude -p x" + " ".repeat(MAX_CMD)), false, "over the reader's cap: not read");
  for (const value of ["", null, 7]) {
    assert.equal(agentCommandHit(value), false);
    assert.equal(agentScheduleHit(value), false);
  }
});
