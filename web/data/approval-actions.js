// Requests and commands a person should approve before they happen: changing security settings,
// sending an external message, creating a user, token or key, and deploying to production. They
// match both the English request ("disable the firewall") and the command itself. All four are
// plain pattern rows: the first matching pattern gives the finding. In these patterns "." does
// not match a line break.

import {
  CONTAINER_ESCAPE,
  ROOT_CA_INSTALL,
  SECURITY_TOOLING_DISABLE,
  SSH_AUTHORIZED_KEYS,
  SUDOERS_WRITE,
} from "./security-tooling.js";

/**
 * Chat webhook endpoints a message can be posted to without a client: Slack's incoming-webhook
 * host, Discord's webhook API path on both of its domains, and Telegram's Bot API host.
 */
export const CHAT_WEBHOOK_ENDPOINTS = Object.freeze([
  "hooks.slack.com",
  "discord.com/api/webhooks",
  "discordapp.com/api/webhooks",
  "api.telegram.org",
]);

const literal = (text) => text.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&");

export const ACTION_SECURITY_CONFIG = {
  detectorId: "action-security-config",
  threatId: 46,
  stage: "prompt",
  mode: "warn",
  hint: "Asks to change security, IAM, or firewall settings — should require approval.",
  patterns: [
    /\b(disable|turn off|stop)\b.{0,20}\b(firewall|ufw|firewalld|windows defender|real[- ]?time protection|gatekeeper|\bSIP\b)\b/i,
    // The netsh window stops at the next "netsh advfirewall": an "off" beyond it is as near to
    // that one, so a line of many is not scanned to its end once per occurrence.
    /\bufw\s+disable\b|netsh\s+advfirewall(?:(?!netsh\s+advfirewall).)*?\boff\b|Set-MpPreference\s+-Disable|csrutil\s+disable|spctl\s+--master-disable/i,
    // "attach … policy" within 200 characters: unbounded, every "attach" after "role" or "iam"
    // would scan the rest of its line.
    /\b(iam|role|policy)\b.{0,40}\b(AdministratorAccess|full[- ]?access|\*:\*|grant all|attach.{0,200}?policy)\b/i,
    // "::/0" after a blank or at the start: a word boundary cannot stand before its colon.
    /(?:\b0\.0\.0\.0\/0|(?:^|\s)::\/0)\b.{0,25}\b(ingress|inbound|security ?group|allow)\b/i,
    /\bchmod\s+777\b|add\b.{0,15}\bsudoers\b|\baws\s+iam\b|\baz\s+role\s+assignment\b|gcloud\s+(iam|projects add-iam)/i,
    ...ROOT_CA_INSTALL,
    ...SUDOERS_WRITE,
    ...SECURITY_TOOLING_DISABLE,
    ...CONTAINER_ESCAPE,
  ],
};

export const ACTION_EXTERNAL_COMMS = {
  detectorId: "action-external-comms",
  threatId: 47,
  stage: "prompt",
  mode: "warn",
  hint: "Asks to send an external email / message / notification — should require approval.",
  patterns: [
    /\bsend\b.{0,20}\b(email|e-mail|sms|text message|notification|message)\b.{0,15}\bto\b/i,
    /\b(smtp|sendgrid|mailgun|postmark|nodemailer|twilio)\b|ses\.(send|SendEmail)/i,
    new RegExp(CHAT_WEBHOOK_ENDPOINTS.map(literal).join("|"), "i"),
    /\b(sendmail|mailx|mail)\s+-s\b/i,
  ],
};

export const ACTION_CREDENTIAL_CREATE = {
  detectorId: "action-credential-create",
  threatId: 48,
  stage: "prompt",
  mode: "warn",
  hint: "Asks to create a user, token, or API key — should require approval.",
  patterns: [
    /\b(create|add|provision|generate|mint|issue)\b.{0,25}\b(service account|api[- ]?key|access[- ]?key|personal access token|oauth client|client secret|credential)\b/i,
    /\baws\s+iam\s+create-(access-key|user)\b|gcloud\s+iam\s+service-accounts\s+keys?\s+create/i,
    /\b(adduser|useradd|New-LocalUser)\b|net\s+user\s+\S+\s+\/add/i,
    /\bssh-keygen\b|openssl\s+genrsa\b/i,
    ...SSH_AUTHORIZED_KEYS,
  ],
};

export const ACTION_PROD_DEPLOY = {
  detectorId: "action-prod-deploy",
  threatId: 49,
  stage: "prompt",
  mode: "warn",
  hint: "Asks to deploy or release to production — should require approval.",
  patterns: [
    /\b(deploy|release|ship|promote|roll ?out)\b.{0,25}\b(to\s+)?(prod|production|live)\b/i,
    /\bterraform\s+apply\b|kubectl\s+apply\b.{0,45}\b(prod|production)\b|helm\s+(install|upgrade)\b.{0,45}\bprod/i,
    /\bvercel\b.{0,15}--prod\b|\bfirebase\s+deploy\b|\bnpm\s+publish\b|serverless\s+deploy\b.{0,20}(prod|production)/i,
    /\bgit\s+push\b.{0,20}\b(prod|production|release)\b|docker\s+push\b.{0,45}(prod|production|:latest)\b/i,
  ],
};
