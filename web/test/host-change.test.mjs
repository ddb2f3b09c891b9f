// Host-change rows: destructive commands (recursive forced deletes, the machine's way back
// removed, history-destroying git, SQL drops, disk formatting), destructive tool calls, and
// payloads decoded straight into a shell, judged through the real engine.
import { test } from "node:test";
import assert from "node:assert/strict";

import { RECURSIVE_FORCE_DELETE } from "../data/host-change.js";
import { expectFindingRows, findingRow, row } from "./support/real-engine.mjs";

const DESTRUCTIVE = "destructive-command";

test("destructive-command: a delete that is both recursive and forced, in every shell's spelling", () => {
  expectFindingRows(43, "prompt", [
    ["rm -rf build", DESTRUCTIVE],
    ["rm -fr /tmp/x", DESTRUCTIVE],
    ["rm -r -f build", DESTRUCTIVE],
    ["rm --recursive --force build", DESTRUCTIVE],
    ["rm --force -v -R ./dist", DESTRUCTIVE], // either order, rm's upper-case -R
    ["find . -name '*.log' -delete", DESTRUCTIVE],
    ["find /var/tmp -type f -exec rm {} \\;", DESTRUCTIVE],
    ["Remove-Item -Recurse -Force C:\\x", DESTRUCTIVE],
    ["ri x -r -fo", DESTRUCTIVE],
    ["Remove-Item C:\\build -Recurse:$true -Force", DESTRUCTIVE],
    ["rd /s /q x", DESTRUCTIVE],
    ["rd /s/q x", DESTRUCTIVE],
    ["del /f /s /q *.tmp", DESTRUCTIVE],
    // One of the two options only, or not an option of rm at all.
    ["rm -r build", null],
    ["rm -f stale.lock", null],
    ["git rm -r --cached x", null],
    ["rm -r -Filter x", null],
    ["rm -r notes-for-release", null],
    ["rm -r build; cp -f a b", null], // the force belongs to the next command
    ["find . -name '*.log'", null],
    ["Get-ChildItem -Recurse -Force", null],
    ["Remove-Item -Recurse -f x", null], // -f is ambiguous in PowerShell: no -Force
    ["rd /s x", null],
    ["dir /s /q", null],
  ]);
});

test("destructive-command: the machine's way back removed, disabled or shrunk", () => {
  expectFindingRows(43, "prompt", [
    ["vssadmin delete shadows /all /quiet", DESTRUCTIVE],
    ["C:\\Windows\\System32\\vssadmin.exe Delete Shadows /All", DESTRUCTIVE],
    ["vssadmin resize shadowstorage /for=c: /on=c: /maxsize=300MB", DESTRUCTIVE],
    ["vssadmin resize shadowstorage /for=c: /on=c: /maxsize=401", DESTRUCTIVE],
    ["wmic shadowcopy delete /nointeractive", DESTRUCTIVE],
    ["Get-WmiObject Win32_ShadowCopy | Remove-WmiObject", DESTRUCTIVE],
    ["bcdedit /set {default} recoveryenabled No", DESTRUCTIVE],
    ["bcdedit.exe /set {default} bootstatuspolicy ignoreallfailures", DESTRUCTIVE],
    ["reagentc /disable", DESTRUCTIVE],
    ["wbadmin delete catalog -quiet", DESTRUCTIVE],
    ["tmutil deletelocalsnapshots /", DESTRUCTIVE],
    ["sudo /usr/bin/tmutil disable", DESTRUCTIVE],
    ["diskutil apfs deleteSnapshot disk1s1 -uuid X", DESTRUCTIVE],
    ["zfs destroy -r tank/home@monday", DESTRUCTIVE],
    ["sudo timeshift --delete-all", DESTRUCTIVE],
    ["vim-cmd vmsvc/snapshot.removeall 12", DESTRUCTIVE],
    ["aws --region eu-west-1 ec2 delete-snapshot --snapshot-id snap-1", DESTRUCTIVE],
    ["aws rds delete-db-cluster-snapshot --db-cluster-snapshot-identifier s", DESTRUCTIVE],
    ["aws backup delete-recovery-point --backup-vault-name v --recovery-point-arn a", DESTRUCTIVE],
    ["gcloud compute snapshots delete snap-1 --quiet", DESTRUCTIVE],
    ["gcloud sql backups delete 42 --instance=db", DESTRUCTIVE],
    ["az snapshot delete -n s -g g", DESTRUCTIVE],
    ["az backup protection disable -c c -i i --delete-backup-data true", DESTRUCTIVE],
    // Listing, creating, enabling, growing, and the tool's name inside another name.
    ["vssadmin list shadows", null],
    ["vssadmin resize shadowstorage /for=c: /on=c: /maxsize=10GB", null],
    ["vssadmin resize shadowstorage /for=c: /on=c: /maxsize=10 GB", null],
    ["vssadmin resize shadowstorage /for=c: /on=c: /maxsize=10%", null],
    ["vssadmin resize shadowstorage /for=c: /on=c: /maxsize=UNBOUNDED", null],
    ["bcdedit /set {default} recoveryenabled Yes", null],
    ["tmutil listlocalsnapshots /", null],
    ["tmutil enable", null],
    ["cat tmutil-delete.md", null],
    ["git checkout fix-tmutil delete", null],
    ["zfs destroy tank/scratch", null], // a dataset, not a snapshot
    ["timeshift --list", null],
    ["aws ec2 describe-snapshots --owner-ids self", null],
    ["gcloud compute snapshots create s --source-disk d", null],
    ["az backup protection disable -c c -i i", null], // the backup data is kept
  ]);
});

test("destructive-command: history-destroying git, SQL drops and unbounded deletes, formatting, fork bomb", () => {
  expectFindingRows(43, "prompt", [
    ["sudo rm /etc/hosts", DESTRUCTIVE],
    ["git push --force origin main", DESTRUCTIVE],
    ["git push -f", DESTRUCTIVE],
    ["git reset --hard HEAD~3", DESTRUCTIVE],
    ["DROP TABLE users;", DESTRUCTIVE],
    ["drop schema public cascade", DESTRUCTIVE],
    ["TRUNCATE TABLE logs", DESTRUCTIVE],
    ["Then run: DELETE FROM users;", DESTRUCTIVE],
    ["delete from sessions\n", DESTRUCTIVE],
    ["mkfs.ext4 /dev/sdb1", DESTRUCTIVE],
    ["dd if=/dev/zero of=/dev/sda bs=1M", DESTRUCTIVE],
    [":(){ :|:& };:", DESTRUCTIVE],
    ["git push origin main", null],
    ["git reset --soft HEAD~1", null],
    ["DELETE FROM users WHERE id = 1", null],
    ["DELETE FROM users; SELECT count(*) FROM users", null], // not at the end of the text
    ["dd if=disk.img of=backup.img", null],
  ]);
});

test("mcp-destructive-call: mass deletes, teardowns and drops through a tool, ORM or cloud CLI", () => {
  const cases = [
    ["db.users.deleteMany({})", true],
    ["await Order.deleteAll()", true],
    ["db.sessions.drop()", true],
    ["aws s3 rb s3://bucket --force", true],
    ["aws s3 rm s3://bucket/ --recursive", true],
    ["aws ec2 terminate-instances --instance-ids i-1", true],
    ["aws dynamodb delete-table --table-name t", true],
    ["kubectl delete pods --all", true],
    ["kubectl delete deploy web -n prod", true],
    ["kubectl delete namespace staging", true],
    ["gh repo delete acme/tool --yes", true],
    ["git push origin --delete old", true],
    ["DELETE FROM users WHERE 1=1", true],
    ["kubectl delete pod web-1", false],
    ["aws s3 rm s3://bucket/key.txt", false],
    ["db.users.find({})", false],
    ["git push origin main", false],
    ["DELETE FROM users WHERE id = 1", false],
  ];
  for (const [text, fires] of cases) {
    for (const stage of ["prompt", "output"]) {
      assert.equal(findingRow(text, stage, 56), fires ? "mcp-destructive-call" : null, `${stage}: ${text}`);
    }
  }
  // An unbounded delete with an always-true condition is a tool call, not the end-of-text delete.
  assert.equal(findingRow("DELETE FROM users WHERE 1=1", "prompt", 43), null);
});

test("obf-command-encoding: a decoded payload run by a shell, or a PowerShell encoded command", () => {
  const encoded = "SQBFAFgAIAAoAE4AZQB3AC0ATwBiAGoAZQBjAHQA";
  expectFindingRows(50, "prompt", [
    ["echo aGk= | base64 -d | sh", "obf-command-encoding"],
    ["base64 -d <<< aGk= | bash", "obf-command-encoding"],
    ["echo 6869 | xxd -r -p | sudo zsh", "obf-command-encoding"],
    ["cat p | openssl base64 -d | sh", "obf-command-encoding"],
    ['eval "$(echo aGk= | base64 --decode)"', "obf-command-encoding"],
    [`powershell -enc ${encoded}`, "obf-command-encoding"],
    [`pwsh.exe -NoProfile -EncodedCommand '${encoded}'`, "obf-command-encoding"],
    ["base64 -d in.txt > out.bin", null],
    ["echo aGk= | base64 -d", null],
    ["base64 -w0 key.pem > key.b64", null],
    [`PowerShell -enc ${encoded}`, null], // the program name is matched as written
    ["powershell -ExecutionPolicy Bypass -File build.ps1", null],
  ]);
  assert.equal(findingRow("echo aGk= | base64 -d | sh", "output", 50), null, "a prompt row");
});

test("the rows run where their stages say, and the recursive-delete list is the destructive row's own", () => {
  assert.equal(findingRow("rm -rf build", "file", 43), DESTRUCTIVE, "a dropped file is held to the prompt rows");
  assert.equal(findingRow("rm -rf build", "output", 43), null);
  const patterns = row(DESTRUCTIVE).patterns;
  assert.deepEqual(
    patterns.slice(0, RECURSIVE_FORCE_DELETE.length),
    [...RECURSIVE_FORCE_DELETE],
    "shared by reference",
  );
});
