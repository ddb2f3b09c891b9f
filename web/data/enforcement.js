// The enrolment rule: whether this device enforces the organisation's policy and reports to
// its console, or only coaches and stays local. Pure: no storage, no host, no DOM.

// Shown on every coaching card, where an enrolled device would have held the prompt.
export const COACH_TAIL = "Not blocked: this device is not enrolled in a Zelvor console.";

// Enrolled: the configuration holds an install token with at least one character that is
// not white space (String.prototype.trim's white space and line terminators).
export function isEnrolled(config) {
  return config != null && typeof config.installToken === "string" && config.installToken.trim() !== "";
}

// Only an enrolled device blocks, waits for a sign-off, kills a session or posts.
export function enforcementAllowed(config) {
  return isEnrolled(config);
}
