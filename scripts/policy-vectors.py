#!/usr/bin/env python3
"""Writes host/tests/data/clip-policy-vectors.json: the clipboard policy's canonical JSON
text and digest computed by this independent Python implementation, and policy envelopes
signed with throwaway Ed25519 keys by the `openssl` command line. The host's tests check
canonical_json, policy_digest and verify against this file.

Canonical form: object names sorted by their UTF-16 code units, numbers written as
ECMAScript's Number::toString writes them, strings with the minimal JSON escapes and every
other character as its UTF-8 bytes, no white space. Numbers are read as the host reads
them: an integer that fits 64 bits stays an integer, every other number is a double.

Run from anywhere: python3 scripts/policy-vectors.py
"""
import base64
import decimal
import hashlib
import json
import pathlib
import subprocess
import tempfile

OUT = pathlib.Path(__file__).resolve().parent.parent / "host" / "tests" / "data" / "clip-policy-vectors.json"

# Ed25519's group order: S must lie below it.
GROUP_ORDER = 2**252 + 27742317777372353535851937790883648493


def read_number(text):
    if any(c in text for c in ".eE"):
        return float(text)
    value = int(text)
    return value if -(2**63) <= value < 2**64 else float(value)


def load(text):
    return json.loads(text, parse_int=read_number, parse_float=float)


def es_number(x):
    if x == 0:
        return "0"
    sign = "-" if x < 0 else ""
    d = decimal.Decimal(repr(abs(x)))  # repr gives the shortest digits that read back
    _, digits, exponent = d.as_tuple()
    s = "".join(map(str, digits))
    stripped = s.rstrip("0")
    exponent += len(s) - len(stripped)
    s = stripped
    k = len(s)
    n = k + exponent
    if k <= n <= 21:
        return sign + s + "0" * (n - k)
    if 0 < n <= 21:
        return sign + s[:n] + "." + s[n:]
    if -6 < n <= 0:
        return sign + "0." + "0" * (-n) + s
    e = n - 1
    mantissa = s[0] + ("." + s[1:] if k > 1 else "")
    return sign + mantissa + "e" + ("+" if e >= 0 else "-") + str(abs(e))


def es_string(text):
    out = ['"']
    named = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}
    for ch in text:
        if ch in named:
            out.append(named[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return es_number(value)
    if isinstance(value, str):
        return es_string(value)
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    names = sorted(value, key=lambda name: name.encode("utf-16-be"))
    return "{" + ",".join(es_string(n) + ":" + canonical(value[n]) for n in names) + "}"


def digest(document):
    if isinstance(document, dict):
        document = {k: v for k, v in document.items() if k != "policySig"}
    return hashlib.sha256(canonical(document).encode("utf-8")).hexdigest()


def scalar(value):
    if value is None:
        return ""
    return value if isinstance(value, str) else canonical(value)


def message(document):
    sig = document.get("policySig", {})
    return ("zelvor-policy|v1|" + scalar(sig.get("tenant")) + "|" + scalar(sig.get("iat")) + "|" + digest(document)).encode()


CANONICAL_DOCUMENTS = {
    "mixed members": '{"b":1,"a":[true,null,"x\\ny"],"\\u00e9":1.5e21,"ab":0.0000001,"c":100.0,"d":-0.0}',
    "names above U+FFFF sort by UTF-16 code units": '{"\\uff01":1,"\\ud83d\\ude00":2,"z":3,"":4,"\\u00e9":5,"\\ue000":6,"a\\u0000":7,"a":8}',
    "doubles at the exponent boundaries": "[1e21, 9.999999999999999e20, 1e20, 123456789012345680000, 1e-6, 9.999999999999999e-7,"
    " 1e-7, 0.000001234, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 0.30000000000000004,"
    " -1.5e-9, 2.5, 1E0, 1.0e2, -0.0, 4.35, 1e16, 12345678901234567890.5]",
    "integers and the 64-bit edge": "[0, -0, -1, 9007199254740993, 9223372036854775807, -9223372036854775808,"
    " 18446744073709551615, 18446744073709551616, -9223372036854775809]",
    "string escapes": '["\\u0000\\u001f\\u007f\\"\\\\\\/\\b\\f\\n\\r\\t", "\\u00e9\\ud83d\\ude00\\u2028\\ufeff", ""]',
    "only the top-level envelope is left out of the digest": '{"policySig":{"sig":"x"},"inner":{"policySig":1},"list":[{"policySig":null}]}',
    "empty containers": '{"a":{},"b":[],"c":[[],{}]}',
    "scalar document": '"policySig"',
}


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def new_key(directory, name):
    private = pathlib.Path(directory) / (name + ".pem")
    openssl("genpkey", "-algorithm", "ed25519", "-out", str(private))
    public = openssl("pkey", "-in", str(private), "-pubout").decode()
    return private, public


def sign(private, document):
    with tempfile.NamedTemporaryFile() as data:
        data.write(message(document))
        data.flush()
        return openssl("pkeyutl", "-sign", "-rawin", "-inkey", str(private), "-in", data.name)


def envelope(private, body, **sig):
    document = json.loads(json.dumps(body))
    document["policySig"] = {"v": 1, "alg": "ed25519", "iat": "2025-03-01T10:00:00Z", "tenant": "acme", **sig}
    raw = sign(private, document)
    document["policySig"]["sig"] = base64.b64encode(raw).decode()
    return document, raw


def non_canonical_s(raw):
    s = int.from_bytes(raw[32:], "little") + GROUP_ORDER
    return base64.b64encode(raw[:32] + s.to_bytes(32, "little")).decode()


def main():
    canonical_cases = []
    for name, text in CANONICAL_DOCUMENTS.items():
        document = load(text)
        canonical_cases.append({"name": name, "document": text, "canonical": canonical(document), "digest": digest(document)})

    body = {"clipboardGuard": {"mode": "clear", "approvedApps": ["Claude"], "aiApps": ["\u00e9diteur"]},
            "pollSeconds": 60, "note": "caf\u00e9 \U0001F600", "ratio": 0.1}
    with tempfile.TemporaryDirectory() as directory:
        listed, listed_public = new_key(directory, "listed")
        unlisted, _ = new_key(directory, "unlisted")
        signed = []

        def case(name, document, expect, tenant="acme"):
            signed.append({"name": name, "document": json.dumps(document, ensure_ascii=False), "tenant": tenant, "expect": expect})

        good, raw = envelope(listed, body)
        case("signed by the listed key", good, None)
        shuffled = {"ratio": 0.1, "policySig": dict(reversed(list(good["policySig"].items()))),
                    "clipboardGuard": dict(reversed(list(body["clipboardGuard"].items()))),
                    "note": body["note"], "pollSeconds": 60.0}
        signed.append({"name": "members reordered, white space and number spelling changed", "tenant": "acme", "expect": None,
                       "document": json.dumps(shuffled, indent=3, ensure_ascii=True)})
        tampered = json.loads(json.dumps(good))
        tampered["clipboardGuard"]["mode"] = "off"
        case("a field changed after signing", tampered, "untrusted")
        tampered_iat = json.loads(json.dumps(good))
        tampered_iat["policySig"]["iat"] = "2025-03-02T10:00:00Z"
        case("the issued-at time changed after signing", tampered_iat, "untrusted")
        case("signed by a key that is not listed", envelope(unlisted, body)[0], "untrusted")
        bent = json.loads(json.dumps(good))
        bent["policySig"]["sig"] = non_canonical_s(raw)
        case("the same signature with S plus the group order", bent, "untrusted")
        case("signed by the listed key for another tenant", envelope(listed, body, tenant="globex")[0], "mismatch")
        case("signed by an unlisted key for another tenant", envelope(unlisted, body, tenant="globex")[0], "untrusted")
        case("version as a text with white space", envelope(listed, body, v=" 1 ")[0], None)
        case("version as 1.0", envelope(listed, body, v=1.0)[0], None)
        case("a numeric issued-at is signed as its text", envelope(listed, body, iat=0)[0], None)
        no_tenant, _ = envelope(listed, body)
        del no_tenant["policySig"]["tenant"]
        no_tenant["policySig"]["sig"] = base64.b64encode(sign(listed, no_tenant)).decode()
        case("no tenant, on a device without one", no_tenant, None, tenant="")
        case("no tenant, on a device with one", no_tenant, "mismatch")
        unpadded = json.loads(json.dumps(good))
        unpadded["policySig"]["sig"] = good["policySig"]["sig"].rstrip("=")
        case("the signature without its padding", unpadded, "malformed")
        url_safe = json.loads(json.dumps(good))
        url_safe["policySig"]["sig"] = base64.urlsafe_b64encode(raw + b"\xfb\xff").decode()
        case("the URL-safe alphabet", url_safe, "malformed")
        broken = json.loads(json.dumps(good))
        broken["policySig"]["sig"] = good["policySig"]["sig"][:40] + "\n" + good["policySig"]["sig"][40:]
        case("a line break in the signature", broken, "malformed")

    OUT.write_text(json.dumps({"canonical": canonical_cases, "publicKey": listed_public, "signed": signed},
                              indent=1, ensure_ascii=False) + "\n")


main()
