#pragma once
// The signature envelope of the console's clipboard policy. The console signs, with Ed25519,
// the tenant, the issued-at time and the SHA-256 digest of the policy's canonical JSON text
// (names sorted by UTF-16 code units, numbers written the ECMAScript way, no white space), so
// the policy verifies however it was re-serialized on the way. The device trusts the keys of a
// machine key file or of the user's pin files (key lines: base64 of an Ed25519
// SubjectPublicKeyInfo, alone or inside a PEM public-key block). Pure: no file, no clock.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace clip_guard_policy {

using json = nlohmann::json;

// A 32-byte Ed25519 public key.
using Key = std::array<uint8_t, 32>;

// The canonical text of any JSON value.
std::string canonical_json(const json& value);

// The text an envelope field is signed as: empty for absent or null, a string's own
// characters, the canonical JSON text of anything else.
std::string scalar_text(const json* value);

// 64 lower-case hexadecimal digits: SHA-256 of the canonical text of the document without its
// top-level "policySig".
std::string policy_digest(const json& document);

// The exact bytes the console signs: "zelvor-policy|v1|<tenant>|<iat>|<digest>".
std::string signed_message(const json& document);

// The standard base64 alphabet with its "=" padding required, no white space and no non-zero
// bits after the last byte (one text for each byte string); nothing otherwise.
std::optional<std::string> strict_base64(std::string_view text);

// Checks a policy document's envelope against the trusted keys and the device's tenant: none
// when it holds, else "unsigned", "malformed", "untrusted" or "mismatch".
std::optional<std::string> verify(const json& document, const std::vector<Key>& keys, const std::string& tenant);

// The Ed25519 keys of a key file's text, in order of first appearance, each once; anything
// that is not such a key is skipped.
std::vector<Key> parse_keys(std::string_view text);

}  // namespace clip_guard_policy
