// A console's side of the clipboard policy envelope, for the end-to-end tests: a throwaway
// Ed25519 key and policy documents signed with it. The canonical text is ECMAScript's own:
// member names sorted by UTF-16 code units (what Array.prototype.sort does), numbers and
// strings as JSON.stringify writes them.
import { createHash, generateKeyPairSync, sign } from 'node:crypto';

export function canonicalJson(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    return `{${Object.keys(value)
      .sort()
      .map((name) => `${JSON.stringify(name)}:${canonicalJson(value[name])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value);
}

/** A new key: {publicPem (the machine key file's text), sign(document, {tenant, iat})}. */
export function policyKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  return {
    publicPem: publicKey.export({ type: 'spki', format: 'pem' }),
    /** The document with a signed "policySig" envelope. */
    sign(document, { tenant, iat }) {
      const { policySig, ...body } = document;
      const digest = createHash('sha256').update(canonicalJson(body), 'utf8').digest('hex');
      const message = `zelvor-policy|v1|${tenant}|${iat}|${digest}`;
      const sig = sign(null, Buffer.from(message, 'utf8'), privateKey).toString('base64');
      return { ...body, policySig: { alg: 'ed25519', iat, sig, tenant, v: 1 } };
    },
  };
}
