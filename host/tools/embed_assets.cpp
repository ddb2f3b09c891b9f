// Build-time tool: turns the web root into the asset table compiled into the application.
// Every file (except the page's tests) becomes one entry under "/" + its relative path, its
// bytes one Brotli stream with a 22-bit window; every script file adds its SHA-256 hash source,
// every HTML file the hash sources of its inline scripts.
//
// Usage: embed_assets WEB_ROOT OUTPUT.cpp
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

// Compression happens once per build; the window is the stream format's, the quality a balance
// between build time and table size.
constexpr int BROTLI_QUALITY = 9;
constexpr int BROTLI_WINDOW_BITS = 22;
// The page's own tests are not part of the page.
constexpr const char* EXCLUDED_DIR = "test";

struct Asset {
  std::string key;
  std::string compressed;
  std::string inline_hashes;
};

// A file that cannot be read stops the build: an empty entry in its place would only show as
// a broken page at run time.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  if (in) out << in.rdbuf();
  if (!in || in.bad()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string compress(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-" + base64(SHA-256(bytes)) + "'"
std::string hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n)) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool is_script(const std::string& key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// Hash sources of the inline script elements of an HTML text: each <script> element without a
// src attribute, over the bytes between its start and end tags.
std::string inline_script_hashes(const std::string& html) {
  const std::string folded = lower(html);
  std::string hashes;
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string attributes = folded.substr(at + 7, tag_end - at - 7);
    const size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = attributes.find(" src=") != std::string::npos ||
                          attributes.find(" src ") != std::string::npos ||
                          attributes.find("\nsrc=") != std::string::npos;
    if (!external) {
      if (!hashes.empty()) hashes += ' ';
      hashes += hash_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1));
    }
    at = close;
  }
  return hashes;
}

// A byte string as a C++ string literal, 32 bytes a line; every byte escaped so no escape can
// run into the next character.
void write_literal(std::ostream& out, std::string_view bytes) {
  static const char* HEX = "0123456789abcdef";
  out << '"';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 32 == 0) out << "\"\n    \"";
    const auto b = static_cast<unsigned char>(bytes[i]);
    out << "\\x" << HEX[b >> 4] << HEX[b & 15];
  }
  out << '"';
}

std::vector<Asset> collect(const fs::path& root, std::vector<std::string>& script_hashes) {
  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    if (it->is_directory() && it.depth() == 0 && relative == EXCLUDED_DIR) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string bytes = read_file(it->path());
    Asset asset{"/" + relative.generic_string(), compress(bytes), ""};
    if (is_script(asset.key)) script_hashes.push_back(hash_source(bytes));
    if (asset.key.ends_with(".html")) asset.inline_hashes = inline_script_hashes(bytes);
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  std::sort(script_hashes.begin(), script_hashes.end());
  return assets;
}

void write_table(std::ostream& out, const std::vector<Asset>& assets, const std::vector<std::string>& hashes) {
  out << "// Generated from the web root at build time. Do not edit.\n#include \"assets.h\"\n\n"
      << "namespace {\nusing namespace std::string_view_literals;\n\n";
  out << "constexpr assets::Entry ENTRIES[] = {\n";
  for (const auto& asset : assets) {
    out << "  {";
    write_literal(out, asset.key);
    out << "sv,\n    ";
    write_literal(out, asset.compressed);
    out << "sv,\n    ";
    write_literal(out, asset.inline_hashes);
    out << "sv},\n";
  }
  if (assets.empty()) out << "  {\"\"sv, \"\"sv, \"\"sv},\n";
  out << "};\n\nconstexpr std::string_view SCRIPT_HASHES[] = {\n";
  for (const auto& hash : hashes) out << "  \"" << hash << "\"sv,\n";
  if (hashes.empty()) out << "  \"\"sv,\n";
  out << "};\n}  // namespace\n\n"
      << "const assets::Table& assets::embedded() {\n"
      << "  static const Table table{std::span(ENTRIES, " << assets.size() << "), std::span(SCRIPT_HASHES, "
      << hashes.size() << ")};\n  return table;\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets WEB_ROOT OUTPUT.cpp\n";
    return 2;
  }
  try {
    std::vector<std::string> hashes;
    const auto assets = collect(argv[1], hashes);
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary);
      write_table(out, assets, hashes);
      if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    fs::rename(temporary, argv[2]);
    size_t compressed = 0;
    for (const auto& a : assets) compressed += a.compressed.size();
    std::cout << "embedded " << assets.size() << " assets, " << compressed << " bytes compressed, " << hashes.size()
              << " script hash sources\n";
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
