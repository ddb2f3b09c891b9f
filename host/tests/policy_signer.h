#pragma once
// A throwaway Ed25519 key that signs clipboard policy documents as a console does, for the
// tests of the decision and the policy thread. (The envelope itself is checked against
// signatures made by the openssl command line; see scripts/policy-vectors.py.)
#include <openssl/evp.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "clip_guard_policy.h"

class PolicySigner {
 public:
  PolicySigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &made);
    key_.reset(made);
  }

  // The key as a key-file line: base64 of its SubjectPublicKeyInfo.
  std::string key_line() const {
    unsigned char spki[44] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
    size_t size = 32;
    EVP_PKEY_get_raw_public_key(key_.get(), spki + 12, &size);
    return base64(std::string(reinterpret_cast<const char*>(spki), sizeof spki));
  }

  // The document with a signed envelope for the tenant and issued-at value.
  nlohmann::json sign(nlohmann::json document, const std::string& tenant, const nlohmann::json& iat) const {
    document["policySig"] = {{"v", 1}, {"alg", "ed25519"}, {"tenant", tenant}, {"iat", iat}};
    const std::string message = clip_guard_policy::signed_message(document);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t size = signature.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    document["policySig"]["sig"] = base64(signature);
    return document;
  }

  // A console policy of the mode, signed.
  nlohmann::json policy(const std::string& mode, const std::string& tenant, const nlohmann::json& iat) const {
    return sign({{"clipboardGuard", {{"mode", mode}}}}, tenant, iat);
  }

  static std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};
