#include "minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "base64.h"

namespace minisign {
namespace {

constexpr std::string_view ALG_LEGACY = "Ed";     // the signature is over the data itself
constexpr std::string_view ALG_PREHASHED = "ED";  // the signature is over BLAKE2b-512(data)
constexpr size_t KEY_BYTES = 2 + 8 + 32;          // algorithm, key id, Ed25519 key
constexpr size_t SIGNATURE_BYTES = 2 + 8 + 64;    // algorithm, key id, Ed25519 signature
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

bool ed25519_verify(const std::array<uint8_t, 32>& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> base64_decode(std::string_view text) {
  auto decoded = base64::decode(text);
  if (!decoded) return fail("malformed base64");
  return std::move(*decoded);
}

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string file(text);
  if (!text.starts_with("untrusted comment:")) {
    auto decoded = base64_decode(text);
    if (!decoded) return fail("public key is not base64");
    file = std::move(*decoded);
  }
  const auto lines = lines_of(file);
  if (lines.size() < 2) return fail("public key has no key line");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != KEY_BYTES || std::string_view(*raw).substr(0, 2) != ALG_LEGACY) {
    return fail("public key line is malformed");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

namespace {

// The bytes the data signature covers, given the signature's algorithm: the digest for the
// prehashed form, the data itself for the legacy one. A view: the caller keeps them.
using SignedBytes = std::function<Result<std::string_view>(std::string_view alg)>;

Result<std::string> check(const PublicKey& key, std::string_view signature_file, const SignedBytes& signed_bytes) {
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[2].starts_with(TRUSTED_PREFIX)) return fail("signature file is malformed");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != SIGNATURE_BYTES) return fail("signature line is malformed");
  const std::string_view sig(*raw);
  const std::string_view alg = sig.substr(0, 2);
  if (alg != ALG_LEGACY && alg != ALG_PREHASHED) return fail("unknown signature algorithm");
  // The id's bytes compared as bytes: a plain char is signed here, and half of all ids have a
  // byte of 0x80 or more.
  const auto id = std::as_bytes(std::span(key.key_id));
  if (!std::ranges::equal(id, std::as_bytes(std::span(sig.data() + 2, 8)))) return fail("signed with another key");
  const auto message = TRY(signed_bytes(alg));
  if (!ed25519_verify(key.key, sig.substr(10), message)) return fail("signature does not match");
  auto global = base64_decode(lines[3]);
  std::string comment(lines[2].substr(TRUSTED_PREFIX.size()));
  if (!global || !ed25519_verify(key.key, *global, std::string(sig.substr(10)) + comment)) {
    return fail("trusted comment signature does not match");
  }
  return comment;
}

}  // namespace

Prehash::Prehash() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1;
}

void Prehash::update(std::string_view piece) {
  ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) == 1;
}

std::string Prehash::digest() {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1) return {};
  ok_ = false;
  digest.resize(size);
  return digest;
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data) {
  std::string digest;
  return check(key, signature_file, [&](std::string_view alg) -> Result<std::string_view> {
    if (alg == ALG_LEGACY) return data;
    Prehash prehash;
    prehash.update(data);
    digest = prehash.digest();
    return std::string_view(digest);
  });
}

Result<std::string> verify_hashed(const PublicKey& key, std::string_view signature_file, std::string_view prehash,
                                  const std::function<Result<std::string_view>()>& whole) {
  return check(key, signature_file, [&](std::string_view alg) -> Result<std::string_view> {
    return alg == ALG_PREHASHED ? Result<std::string_view>(prehash) : whole();
  });
}

}  // namespace minisign
