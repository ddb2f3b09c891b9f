#pragma once
// Verification of minisign signatures (Ed25519), the signature format of the application's
// releases: the updater checks downloads with it, and about_info checks the running executable.
#include <openssl/evp.h>
#include <array>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

namespace minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Reads a public key given as the base64 text of a whole minisign public-key file (the form of
// the updater's setting), or as the key file's text itself.
Result<PublicKey> parse_public_key(std::string_view text);

// Verifies a ".minisig" file's text over the data: the key id must match, the signature over the
// data (prehashed with BLAKE2b-512 for "ED", plain for "Ed") and the global signature over the
// signature and its trusted comment must both hold. Returns the trusted comment (the text after
// "trusted comment: "), which the key holder vouches for as much as for the data.
Result<std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data);

// BLAKE2b-512 of data that arrives in pieces: what a prehashed ("ED") signature signs.
class Prehash {
 public:
  Prehash();
  void update(std::string_view piece);
  // The 64-byte digest of every piece so far; empty when the hash failed.
  std::string digest();

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
  bool ok_ = false;
};

// What `verify` checks, for data that was never held whole: `prehash` is its BLAKE2b-512
// digest, taken as the data arrived. A legacy ("Ed") signature signs the data itself, so
// `whole` is asked for the data only then.
Result<std::string> verify_hashed(const PublicKey& key, std::string_view signature_file, std::string_view prehash,
                                  const std::function<Result<std::string_view>()>& whole);

// Whether the Ed25519 key verifies the signature over the message (RFC 8032; a signature that is
// not 64 bytes long, or whose S is not below the group order, verifies under no key).
bool ed25519_verify(const std::array<uint8_t, 32>& key, std::string_view signature, std::string_view message);

// Standard base64 decoding (padded); nothing on malformed text.
Result<std::string> base64_decode(std::string_view text);

}  // namespace minisign
