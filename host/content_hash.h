#pragma once
// Keyed pseudonyms that stand in for people, machines and content in everything the device
// reports. The tenant-keyed form is "h2:" and 16 lower-case hex digits of HMAC-SHA-256 under
// a key derived from the install token; without a token it is the sentinel "h2:nokey". The
// process-keyed form "proc:" uses a random key that lives only as long as this process, for
// texts from a small set of values (card numbers) that a holder of the install token could
// otherwise enumerate back. The page's src/content-hash.js gives byte-identical values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admin_config.h"
#include "platform.h"
#include "result.h"

namespace content_hash {

using Key = std::array<uint8_t, 32>;

// The message of the key derivation, shared with the page.
inline constexpr std::string_view KEY_LABEL = "quintet/ledger-mark/v5";
inline constexpr std::string_view HASH_PREFIX = "h2:";
inline constexpr std::string_view NO_KEY = "h2:nokey";
inline constexpr std::string_view PROCESS_PREFIX = "proc:";

// HMAC-SHA-256 (RFC 2104) of `message` under `key`.
Key hmac_sha256(std::string_view key, std::string_view message);

// The tenant key for an install token: HMAC-SHA-256(token, KEY_LABEL); none for an empty
// token. The token is not trimmed.
std::optional<Key> key_for_token(std::string_view install_token);

// The tenant key of the effective configuration's install token, read anew at every call;
// none without a non-empty string token. Call it once per operation and pass the key on.
std::optional<Key> tenant_key(const platform::EnvReader& env = platform::process_env,
                              const admin_config::Sources& sources = admin_config::system_sources());

// "h2:" and the first 16 hex digits of HMAC-SHA-256(key, text); "h2:nokey" without a key.
std::string hash_with_key(const std::optional<Key>& key, std::string_view text);

// "proc:" and 16 hex digits under this process's random key. The key is drawn from the
// operating system's random source at the first call; if that fails no value is made (the
// error is "system random: <reason>") and a later call tries again. Never a weaker key.
Result<std::string> process_hash(std::string_view text);

// Two lower-case hex digits per byte, in order.
std::string lower_hex(std::string_view bytes);
std::string lower_hex(const Key& bytes);

}  // namespace content_hash
