#include "app_config.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brotli_stream.h"
#include "child_process.h"
#include "temp_tree.h"

namespace {

const std::string HOST_DIR = std::string(ZELVOR_SOURCE_DIR) + "/host/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One picture of an icon file: its entry type ("png" for a plain PNG file, "ico" for an entry
// of a Windows icon, the four-letter type of an Apple icon entry), its size, and its pixels as
// raw RGBA rows.
struct Picture {
  std::string type;
  int width = 0, height = 0;
  std::string rgba;
};

// Decodes a PNG stream to raw RGBA rows (an opaque alpha added when the stream has none);
// nothing when it is not a PNG stream or does not decode.
std::optional<Picture> decode_png(std::string_view bytes, std::string type) {
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* decoded = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> picture;
  if (decoded != nullptr) {
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    picture = Picture{std::move(type), gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), ""};
    const auto* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf));
    for (int row = 0; row < picture->height; ++row) {
      picture->rgba.append(pixels + static_cast<size_t>(row) * gdk_pixbuf_get_rowstride(pixbuf), picture->width * 4);
    }
    g_object_unref(pixbuf);
  }
  g_object_unref(loader);
  return picture;
}

uint32_t read_le(std::string_view bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

uint32_t read_be32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The pictures of a Windows icon file: every directory entry must point inside the file at a
// PNG stream of the size the entry gives (0 standing for 256).
void read_ico(std::string_view file, std::vector<Picture>& pictures) {
  ASSERT_GE(file.size(), 6u);
  ASSERT_EQ(read_le(file, 0, 2), 0u);
  ASSERT_EQ(read_le(file, 2, 2), 1u) << "not an icon file";
  const uint32_t count = read_le(file, 4, 2);
  ASSERT_GE(file.size(), 6 + 16 * count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    const int width = read_le(file, entry, 1) == 0 ? 256 : static_cast<int>(read_le(file, entry, 1));
    const int height = read_le(file, entry + 1, 1) == 0 ? 256 : static_cast<int>(read_le(file, entry + 1, 1));
    EXPECT_EQ(read_le(file, entry + 4, 2), 1u) << "planes of entry " << i;
    EXPECT_EQ(read_le(file, entry + 6, 2), 32u) << "bits a pixel of entry " << i;
    const uint32_t length = read_le(file, entry + 8, 4), offset = read_le(file, entry + 12, 4);
    ASSERT_LE(uint64_t{offset} + length, file.size()) << "entry " << i;
    auto picture = decode_png(file.substr(offset, length), "ico");
    ASSERT_TRUE(picture) << "entry " << i << " is not a PNG stream";
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(width, height)) << "entry " << i;
    pictures.push_back(std::move(*picture));
  }
}

// The pictures of an Apple icon file: the lengths of the file and of every entry must add up.
void read_icns(std::string_view file, std::vector<Picture>& pictures) {
  ASSERT_GE(file.size(), 8u);
  ASSERT_EQ(file.substr(0, 4), "icns");
  ASSERT_EQ(read_be32(file, 4), file.size());
  for (size_t at = 8; at < file.size();) {
    ASSERT_LE(at + 8, file.size());
    const uint32_t length = read_be32(file, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, file.size());
    const std::string type(file.substr(at, 4));
    auto picture = decode_png(file.substr(at + 8, length - 8), type);
    ASSERT_TRUE(picture) << type << " is not a PNG stream";
    pictures.push_back(std::move(*picture));
    at += length;
  }
}

std::vector<Picture> pictures_of(const std::string& path) {
  const std::string file = read_file(path);
  std::vector<Picture> pictures;
  if (path.ends_with(".ico")) {
    read_ico(file, pictures);
  } else if (path.ends_with(".icns")) {
    read_icns(file, pictures);
  } else if (auto png = decode_png(file, "png")) {
    pictures.push_back(std::move(*png));
  }
  return pictures;
}

// The types and sizes of a file's pictures, for comparing with what the bundle needs.
std::vector<std::tuple<std::string, int, int>> summary(const std::vector<Picture>& pictures) {
  std::vector<std::tuple<std::string, int, int>> out;
  for (const auto& p : pictures) out.emplace_back(p.type, p.width, p.height);
  return out;
}

shell::Config built() {
  const std::string bridge = test_brotli::compress("window.hostBridge = {};");
  const assets::Entry entries[] = {{app_config::BRIDGE_SCRIPT_KEY, bridge, ""}};
  const assets::Table table{entries, {}};
  auto config = app_config::build(table, false, {});
  EXPECT_TRUE(config) << config.error();
  return config ? *config : shell::Config{};
}

}  // namespace

TEST(Icons, TheConfigurationCarriesTheIconSetInTheBundlesOrder) {
  EXPECT_EQ(built().icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                     "icons/icon.icns", "icons/icon.ico"}));
}

TEST(Icons, TheWindowIconIsTheFirstPictureDecodedToRawRgba) {
  const shell::Config config = built();
  EXPECT_EQ(config.window_icon.width, 32);
  EXPECT_EQ(config.window_icon.height, 32);
  ASSERT_EQ(config.window_icon.rgba.size(), 4096u);
  EXPECT_TRUE(config.window_icon.complete());
  const auto decoded = pictures_of(HOST_DIR + config.icons.at(0));
  ASSERT_EQ(decoded.size(), 1u);
  // Compared as a whole, a swapped channel or a flipped row shows as an inequality.
  EXPECT_TRUE(decoded[0].rgba == config.window_icon.rgba) << "the compiled-in pixels differ from the picture's";
  // The picture is not blank: the tile is opaque at its centre and transparent in its corner.
  EXPECT_EQ(static_cast<unsigned char>(config.window_icon.rgba[(16 * 32 + 16) * 4 + 3]), 255);
  EXPECT_EQ(static_cast<unsigned char>(config.window_icon.rgba[3]), 0);
}

TEST(Icons, AWindowIconIsCompleteOnlyWhenItsPixelsMatchItsSize) {
  const std::string pixels(16, '\0');
  EXPECT_TRUE((shell::Picture{2, 2, pixels}.complete()));
  EXPECT_FALSE((shell::Picture{2, 3, pixels}.complete()));
  EXPECT_FALSE((shell::Picture{4, 4, pixels}.complete()));
  EXPECT_FALSE((shell::Picture{0, 0, ""}.complete()));
}

TEST(Icons, EveryFileOfTheSetHoldsPngPicturesOfItsSizes) {
  using Summary = std::vector<std::tuple<std::string, int, int>>;
  const std::vector<std::pair<std::string, Summary>> cases = {
      {"icons/32x32.png", {{"png", 32, 32}}},
      {"icons/128x128.png", {{"png", 128, 128}}},
      {"icons/128x128@2x.png", {{"png", 256, 256}}},
      {"icons/icon.icns",
       {{"icp4", 16, 16},
        {"icp5", 32, 32},
        {"ic11", 32, 32},
        {"icp6", 64, 64},
        {"ic12", 64, 64},
        {"ic07", 128, 128},
        {"ic08", 256, 256},
        {"ic13", 256, 256},
        {"ic09", 512, 512},
        {"ic14", 512, 512},
        {"ic10", 1024, 1024}}},
      {"icons/icon.ico",
       {{"ico", 16, 16},
        {"ico", 24, 24},
        {"ico", 32, 32},
        {"ico", 48, 48},
        {"ico", 64, 64},
        {"ico", 128, 128},
        {"ico", 256, 256}}},
  };
  for (const auto& [file, expected] : cases) EXPECT_EQ(summary(pictures_of(HOST_DIR + file)), expected) << file;
}

// The committed pictures are sources of the build; a change to the drawing that was not
// followed by regenerating them shows here.
TEST(Icons, TheCommittedSetIsWhatTheGeneratorDraws) {
  const TempTree fresh;
  auto ran = child_process::run({.program = ZELVOR_DRAW_ICONS,
                                 .args = {fresh.root()},
                                 .timeout = std::chrono::seconds(60),
                                 .capture_stderr = true});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->exited_ok) << ran->err;
  for (const char* file : app_config::ICON_SET) {
    const std::string name = std::filesystem::path(file).filename();
    const auto committed = pictures_of(HOST_DIR + file), drawn = pictures_of(fresh.path(name));
    ASSERT_EQ(summary(committed), summary(drawn)) << file;
    for (size_t i = 0; i < committed.size(); ++i) {
      EXPECT_TRUE(committed[i].rgba == drawn[i].rgba) << file << ": picture " << i << " differs; regenerate the set";
    }
  }
}
