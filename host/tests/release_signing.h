#pragma once
// Release keys and signatures made by the minisign program itself (Debian package "minisign"),
// so the host's verifier is checked against what a release signer really produces.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "child_process.h"
#include "minisign.h"
#include "temp_tree.h"

namespace release_signing {

inline constexpr const char* MINISIGN = "/usr/bin/minisign";

// Standard base64 (padded), the form of the updater's public-key setting.
inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

enum class Format { Prehashed, Legacy };

class MinisignKey {
 public:
  // A new key pair without a password, its files in `dir`.
  explicit MinisignKey(const std::string& dir) : public_file_(dir + "/key.pub"), secret_file_(dir + "/key.sec") {
    std::filesystem::create_directories(dir);
    run({"-G", "-W", "-p", public_file_, "-s", secret_file_});
  }

  // The updater's setting: base64 of the whole public-key file.
  std::string public_setting() const {
    const auto file = TempTree::read(public_file_);
    return file ? base64(*file) : std::string();
  }

  // The text of a ".minisig" file over `data` with this trusted comment.
  std::string sign(const std::string& data, const std::string& trusted_comment,
                   Format format = Format::Prehashed) const {
    const std::string file = secret_file_ + ".data";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
    std::vector<std::string> args = {"-S", "-s",           secret_file_, "-m", file, "-x", file + ".minisig",
                                     "-t", trusted_comment};
    if (format == Format::Legacy) args.push_back("-l");
    run(args);
    return TempTree::read(file + ".minisig").value_or("");
  }

 private:
  static void run(const std::vector<std::string>& args) {
    const auto finished = child_process::run(
        {.program = MINISIGN, .args = args, .timeout = std::chrono::seconds(30), .capture_stderr = true});
    ASSERT_TRUE(finished) << MINISIGN << " cannot be run (scripts/install-deps installs it): " << finished.error();
    ASSERT_TRUE(finished->exited_ok) << finished->err;
  }

  std::string public_file_;
  std::string secret_file_;
};

}  // namespace release_signing
