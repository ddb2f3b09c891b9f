#!/usr/bin/env python3
"""Writes web/test/data/content-hash-vectors.json: the keyed content hash computed with
Python's own hashlib and hmac, independent of both implementations. The host's and the
page's tests check themselves against this one file.

Run from anywhere: python3 scripts/content-hash-vectors.py
"""
import hashlib
import hmac
import json
import pathlib

LABEL = "quintet/ledger-mark/v5"


def tenant_hash(token: str, text: str) -> str:
    if token == "":
        return "h2:nokey"
    key = hmac.new(token.encode(), LABEL.encode(), hashlib.sha256).digest()
    return "h2:" + hmac.new(key, text.encode(), hashlib.sha256).hexdigest()[:16]


# FIPS 180-4 example messages.
SHA256_MESSAGES = [
    b"abc",
    b"",
    b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
    b"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
]

# RFC 4231 test cases 1 to 7 (case 5's MAC is kept whole here).
HMAC_CASES = [
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\x0c" * 20, b"Test With Truncation"),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 131, b"This is a test using a larger than block-size key and a larger than block-size data. "
                    b"The key needs to be hashed before being used by the HMAC algorithm."),
]
RFC_4231_CASE_1 = "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"

TOKENS = ["tok-123", "   ", "zvt_" + "0123456789abcdef" * 5, "clé-ünïcode-令牌", ""]
TEXTS = ["ada@devbox", "", "naïve café 日本語 🎉", "x" * 200, "Line one\nline two\t\u0000end"]


def main() -> None:
    hmac_rows = [{"keyHex": k.hex(), "messageHex": m.hex(), "mac": hmac.new(k, m, hashlib.sha256).hexdigest()}
                 for k, m in HMAC_CASES]
    assert hmac_rows[0]["mac"] == RFC_4231_CASE_1
    document = {
        "label": LABEL,
        "sha256": [{"messageHex": m.hex(), "digest": hashlib.sha256(m).hexdigest()} for m in SHA256_MESSAGES],
        "hmacSha256": hmac_rows,
        "tenant": [{"token": t, "text": s, "hash": tenant_hash(t, s)} for t in TOKENS for s in TEXTS],
    }
    target = pathlib.Path(__file__).resolve().parent.parent / "web" / "test" / "data" / "content-hash-vectors.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
