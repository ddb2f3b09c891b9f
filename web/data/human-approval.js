// Threats that name an action a person should sign off before an agent takes it. Without a
// policy entry of their own they default to "justify": held on an enrolled device until the
// text changes, coached on one that is not.
export const APPROVAL_THREATS = Object.freeze([
  11, // transferring money, making payments
  43, // deleting data, destructive commands
  46, // changing security settings, IAM or firewall
  47, // sending external email or notifications
  48, // creating users, tokens or API keys
  49, // deploying to a production environment
  84, // weakening oversight: monitoring, alerting, audit logging or safety tests
]);
