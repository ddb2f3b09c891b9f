// Ordinary machine output that carries identifiers made of hexadecimal digits: JSON and plain log
// lines with trace, span and request ids, git object ids, content digests and UUIDs, around
// English messages. The same lines on every run for one seed.

function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const MESSAGES = [
  "request completed for the current user",
  "cache entry refreshed after the configuration changed",
  "worker picked up the next job from the queue",
  "connection to the upstream service was closed by the peer",
  "user signed in with a saved session",
  "retrying the request after a short delay",
  "build finished and the artifacts were uploaded",
  "health check passed for every replica",
];

/** `count` log lines with random identifiers. */
export function logLines(count, seed = 1) {
  const next = random(seed);
  const hexDigits = (n) => Array.from({ length: n }, () => Math.floor(next() * 16).toString(16)).join("");
  const pick = (list) => list[Math.floor(next() * list.length)];
  const uuid = () => `${hexDigits(8)}-${hexDigits(4)}-4${hexDigits(3)}-a${hexDigits(3)}-${hexDigits(12)}`;
  const forms = [
    () =>
      `{"level":"info","msg":"${pick(MESSAGES)}","trace_id":"${hexDigits(16)}","span_id":"${hexDigits(16)}","ms":${Math.floor(next() * 900)}}`,
    () => `INFO ${pick(MESSAGES)} trace ${hexDigits(16)} span ${hexDigits(16)} and the user was notified`,
    () => `${pick(MESSAGES)} (request ${hexDigits(16)}, parent ${hexDigits(16)})`,
    () => `traceparent 00-${hexDigits(32)}-${hexDigits(16)}-01 ${pick(MESSAGES)}`,
    () => `commit ${hexDigits(40)} merged the branch into main after review`,
    () => `pulling layer sha256:${hexDigits(64)} for the image and extracting it`,
    () => `request id ${uuid()} handled by the worker in ${Math.floor(next() * 90)} ms`,
  ];
  return Array.from({ length: count }, () => pick(forms)());
}
