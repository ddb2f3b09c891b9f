// The sign-up protocol: create a management account and wait until its e-mail address is
// confirmed. Everything comes in as arguments (console base, request function, sleep, clock),
// so this module touches no page state, storage, host command or console of its own.

// The console is asked again this long after each pending answer.
export const CLAIM_INTERVAL_MS = 3_000;
// Ten minutes is long enough to find and click the e-mail link, and bounds the wait to
// about 200 requests.
export const CLAIM_TIMEOUT_MS = 600_000;

export const CLAIM_EXPIRED = "this signup link expired or was already used — create the account again";
export const CLAIM_TIMED_OUT =
  "timed out waiting for email verification — click the link we emailed you, then try again";

// The reply body as an object; an empty object when there is none or it is not JSON.
async function bodyOf(reply) {
  try {
    const body = await reply.json();
    return body !== null && typeof body === "object" ? body : {};
  } catch {
    return {};
  }
}

// POST base + "/api/signup"; resolves with {tenant, emailed, claimToken}.
export async function startSignup({ base, name, email, fetchImpl }) {
  const reply = await fetchImpl(`${base}/api/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name, email, claim: true }),
  });
  const body = await bodyOf(reply);
  if (!reply.ok) {
    throw new Error(
      typeof body.error === "string" && body.error !== "" ? body.error : `signup failed (${reply.status})`,
    );
  }
  return { tenant: body.tenant, emailed: body.emailed, claimToken: body.claimToken };
}

// Polls the claim route until the account is confirmed (200), the claim is gone (404) or the
// deadline passes. The request carries the claim token only: never the address or tenant.
export async function pollClaim({
  base,
  claimToken,
  fetchImpl,
  sleep,
  intervalMs = CLAIM_INTERVAL_MS,
  timeoutMs = CLAIM_TIMEOUT_MS,
  onPending,
  now = () => Date.now(),
}) {
  const deadline = now() + timeoutMs;
  const url = `${base}/api/signup/claim?claim=${encodeURIComponent(claimToken ?? "")}`;
  for (;;) {
    const reply = await fetchImpl(url, { method: "GET" });
    if (reply.status === 200) {
      const body = await bodyOf(reply);
      return { tenant: body.tenant, installToken: body.installToken, serverUrl: body.serverUrl };
    }
    if (reply.status === 404) throw new Error(CLAIM_EXPIRED);
    if (onPending) onPending();
    if (now() + intervalMs >= deadline) throw new Error(CLAIM_TIMED_OUT);
    await sleep(intervalMs);
  }
}
