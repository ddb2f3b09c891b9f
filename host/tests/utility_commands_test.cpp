#include "utility_commands.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "minisign.h"
#include "release_signing.h"

namespace fs = std::filesystem;

TEST(UtilityCommands, DeveloperIdAuthorityLine) {
  struct Case {
    const char* stderr_text;
    bool is_signed;
  };
  const Case cases[] = {
      {"Executable=/A.app\nAuthority=Developer ID Application: Maker (ABC)\nAuthority=Apple Root CA\n", true},
      {"Identifier=x\r\nAuthority=Developer ID Application: Maker\r\n", true},  // CR before LF is a separator
      {"Format=app\nAuthority=Developer ID Application: Maker", true},          // last line without a line feed
      {"Signature=adhoc\nTeamIdentifier=not set\n", false},
      {"Authority=Apple Development: dev@example.com (X)\nAuthority=Apple Root CA\n", false},
      {"authority=Developer ID Application: Maker\n", false},  // key in lower case
      {"Authority:Developer ID Application: Maker\n", false},  // colon instead of equals
      {" Authority=Developer ID Application\n", false},        // not at the line's start
      {"Authority=developer id\n", false},
      {"Note: Developer ID\nAuthority=Apple Root CA\n", false},  // on another line
      {"Authority=\xFF Developer ID\n", true},                   // bad bytes become U+FFFD
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utility_commands::has_developer_id_authority(c.stderr_text), c.is_signed) << c.stderr_text;
  }
}

TEST(UtilityCommands, WebUrlPrefixIsExact) {
  for (const char* passes : {"https://example.com/key", "http://", "http://localhost:8080", "https://"}) {
    EXPECT_TRUE(utility_commands::is_web_url(passes)) << passes;
  }
  for (const char* blocked : {"HTTPS://example.com", " https://example.com", "https:/example.com", "file:///etc/passwd",
                              "mailto:a@example.com", "javascript:alert(1)", "", "http:"}) {
    EXPECT_FALSE(utility_commands::is_web_url(blocked)) << blocked;
  }
}

TEST(UtilityCommands, AboutRecordKeysInOrder) {
  const auto record = utility_commands::about_record("x86_64", false);
  EXPECT_EQ(record.dump(),
            R"({"arch":"x86_64","identifier":"dev.zelvor.host","platform":"linux","signed":false,"version":"1.47.0"})");
}

namespace {

using release_signing::base64;

// A release key of the test's own, and minisign files made with it.
struct SigningKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  // Bytes of 0x80 and more among them: a key id is compared as bytes, never as signed chars.
  std::string key_id = std::string("\x01\x92\x03\xb4\x05\xd6\x07\xf8", 8);

  SigningKey() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    key.reset(raw);
  }

  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::string sig(64, '\0');
    size_t size = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }

  // The updater's setting: base64 of the whole public-key file.
  std::string public_setting() const {
    std::string raw(32, '\0');
    size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return base64("untrusted comment: minisign public key 0807060504030201\n" + base64("Ed" + key_id + raw) + "\n");
  }

  // A prehashed (BLAKE2b-512) signature file over the data.
  std::string signature_file(std::string_view data) const {
    std::string digest(64, '\0');
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
               nullptr);
    const std::string sig = sign(digest);
    const std::string trusted = "timestamp:1700000000\tfile:zelvor";
    return "untrusted comment: signature from minisign secret key\n" + base64("ED" + key_id + sig) +
           "\ntrusted comment: " + trusted + "\n" + base64(sign(sig + trusted)) + "\n";
  }
};

struct Files {
  fs::path dir = fs::temp_directory_path() / ("zelvor-signed-" + std::to_string(getpid()));
  Files() { fs::create_directories(dir); }
  ~Files() { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

}  // namespace

TEST(UtilityCommands, ExecutableSignedByTheReleaseKey) {
  const SigningKey release;
  const SigningKey other;
  Files files;
  const std::string program =
      "\x7f"
      "ELF the executable's bytes";
  const std::string exe = files.write("zelvor", program);

  EXPECT_FALSE(utility_commands::executable_signed(exe, release.public_setting()));  // no signature file
  files.write("zelvor.minisig", release.signature_file(program));
  EXPECT_TRUE(utility_commands::executable_signed(exe, release.public_setting()));
  EXPECT_FALSE(utility_commands::executable_signed(exe, other.public_setting()));  // same key id, other key
  // The key id is part of the match: the same key under another id is another key.
  auto renamed = minisign::parse_public_key(release.public_setting());
  ASSERT_TRUE(renamed);
  renamed->key_id[7] ^= 1;
  EXPECT_EQ(minisign::verify(*renamed, release.signature_file(program), program),
            std::unexpected("signed with another key"));
  EXPECT_FALSE(utility_commands::executable_signed(exe, "not a key"));
  EXPECT_FALSE(utility_commands::executable_signed("", release.public_setting()));

  files.write("zelvor", program + "!");  // changed after signing
  EXPECT_FALSE(utility_commands::executable_signed(exe, release.public_setting()));

  // A signature over the right bytes whose trusted comment was altered does not hold either.
  files.write("zelvor", program);
  std::string forged = release.signature_file(program);
  forged.replace(forged.find("file:zelvor"), 11, "file:other!");
  files.write("zelvor.minisig", forged);
  EXPECT_FALSE(utility_commands::executable_signed(exe, release.public_setting()));
}

TEST(Minisign, MalformedInputIsAnErrorNotACrash) {
  const SigningKey release;
  const auto key = minisign::parse_public_key(release.public_setting());
  ASSERT_TRUE(key);
  for (const char* bad : {"", "one line", "a\nb\nc\nd\n", "untrusted comment: x\n!!!!\ntrusted comment: t\nAAAA\n"}) {
    EXPECT_FALSE(minisign::verify(*key, bad, "data")) << bad;
  }
  for (const char* bad : {"", "====", "untrusted comment: x\n", "dW50cnVzdGVk"}) {
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
  }
}

// What the minisign program signs, in both of its formats, verifies; the trusted comment comes
// back as it was signed, tab included.
TEST(Minisign, VerifiesTheMinisignProgramsSignaturesAndReturnsTheTrustedComment) {
  TempTree tree;
  const release_signing::MinisignKey release(tree.path("release"));
  const release_signing::MinisignKey other(tree.path("other"));
  const auto key = minisign::parse_public_key(release.public_setting());
  const auto other_key = minisign::parse_public_key(other.public_setting());
  ASSERT_TRUE(key && other_key);
  const std::string data =
      "\x7f"
      "ELF a release";
  const std::string comment = "timestamp:1700000000\tversion:1.48.0";
  for (const auto format : {release_signing::Format::Prehashed, release_signing::Format::Legacy}) {
    const std::string signature = release.sign(data, comment, format);
    EXPECT_EQ(minisign::verify(*key, signature, data), comment);
    EXPECT_EQ(minisign::verify(*key, signature, data + "!"), std::unexpected("signature does not match"));
    EXPECT_EQ(minisign::verify(*other_key, signature, data), std::unexpected("signed with another key"));
  }
}
