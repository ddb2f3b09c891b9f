#include "content_hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <mutex>

#include "json_text.h"
#include "user_config.h"

namespace content_hash {
namespace {

// The pseudonym keeps the MAC's first 8 bytes: enough to count and correlate, too little to
// serve as a MAC anywhere else.
constexpr size_t HEX_DIGITS = 16;

std::string_view as_text(const Key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

std::string prefixed(std::string_view prefix, const Key& key, std::string_view text) {
  return std::string(prefix) + lower_hex(hmac_sha256(as_text(key), text)).substr(0, HEX_DIGITS);
}

// The process key: drawn once, then read without a lock. Concurrent first callers wait on
// the mutex for the one draw.
struct ProcessKey {
  std::mutex draw;
  std::atomic<bool> ready{false};
  Key key{};
};

ProcessKey& process_key() {
  static ProcessKey cell;
  return cell;
}

Result<Key> get_process_key() {
  ProcessKey& cell = process_key();
  if (cell.ready.load(std::memory_order_acquire)) return cell.key;
  std::lock_guard lock(cell.draw);
  if (!cell.ready.load(std::memory_order_relaxed)) {
    Key drawn{};
    if (RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1) {
      char reason[256] = "no entropy";
      if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
      return fail(std::string("system random: ") + reason);
    }
    cell.key = drawn;
    cell.ready.store(true, std::memory_order_release);
  }
  return cell.key;
}

}  // namespace

Key hmac_sha256(std::string_view key, std::string_view message) {
  Key mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &length);
  return mac;
}

std::optional<Key> key_for_token(std::string_view install_token) {
  if (install_token.empty()) return std::nullopt;
  return hmac_sha256(install_token, KEY_LABEL);
}

std::optional<Key> tenant_key(const platform::EnvReader& env, const admin_config::Sources& sources) {
  const auto config = admin_config::effective_config(read_config(env), admin_config::admin(sources));
  const std::string* token = json_text::string_member(config, "installToken");
  if (token == nullptr) return std::nullopt;
  return key_for_token(*token);
}

std::string hash_with_key(const std::optional<Key>& key, std::string_view text) {
  if (!key) return std::string(NO_KEY);
  return prefixed(HASH_PREFIX, *key, text);
}

Result<std::string> process_hash(std::string_view text) {
  auto key = TRY(get_process_key());
  return prefixed(PROCESS_PREFIX, key, text);
}

std::string lower_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0x0f];
  }
  return out;
}

std::string lower_hex(const Key& bytes) { return lower_hex(as_text(bytes)); }

}  // namespace content_hash
