// Draws the application's icon set: a rounded dark square holding a blue shield with a light
// "Z", in the page's own colours. The pictures are paths only (no fonts), so every size is drawn
// for its own grid rather than scaled from another, and the output depends on nothing installed
// beyond cairo.
//
// The files it writes are committed under host/icons/ and are sources of the build (the window
// icon is decoded from 32x32.png). After changing the drawing, regenerate them with:
//
//   cmake --build build --target draw_icons && build/host/draw_icons host/icons
//
// Usage: draw_icons OUTPUT_DIR
#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Colours of the page's stylesheet: --surface-2 and --bg for the tile, --accent for the shield,
// --text for the mark.
struct Colour {
  double r, g, b;
};
constexpr Colour TILE_TOP = {0x1c / 255.0, 0x22 / 255.0, 0x30 / 255.0};
constexpr Colour TILE_BOTTOM = {0x0e / 255.0, 0x11 / 255.0, 0x16 / 255.0};
constexpr Colour TILE_EDGE = {0x2a / 255.0, 0x31 / 255.0, 0x40 / 255.0};
constexpr Colour SHIELD = {0x4c / 255.0, 0x8d / 255.0, 0xff / 255.0};
constexpr Colour MARK = {0xe6 / 255.0, 0xed / 255.0, 0xf3 / 255.0};

// The drawing on a unit square. The tile leaves a small margin so the corners read as rounded
// even where a desktop shows the icon on a dark panel.
constexpr double TILE_MARGIN = 0.0625;
constexpr double TILE_RADIUS = 0.2;
constexpr double MARK_STROKE = 0.075;
constexpr double PI = std::numbers::pi;

void set(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void rounded_square(cairo_t* cr, double x0, double x1, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, x0 + radius, radius, -PI / 2, 0);
  cairo_arc(cr, x1 - radius, x1 - radius, radius, 0, PI / 2);
  cairo_arc(cr, x0 + radius, x1 - radius, radius, PI / 2, PI);
  cairo_arc(cr, x0 + radius, x0 + radius, radius, PI, 3 * PI / 2);
  cairo_close_path(cr);
}

// A shield: a shallow peak at the top, straight sides, and two curves meeting in a point below.
void shield(cairo_t* cr) {
  cairo_move_to(cr, 0.5, 0.19);
  cairo_curve_to(cr, 0.59, 0.25, 0.68, 0.27, 0.765, 0.27);
  cairo_line_to(cr, 0.765, 0.5);
  cairo_curve_to(cr, 0.765, 0.67, 0.65, 0.77, 0.5, 0.835);
  cairo_curve_to(cr, 0.35, 0.77, 0.235, 0.67, 0.235, 0.5);
  cairo_line_to(cr, 0.235, 0.27);
  cairo_curve_to(cr, 0.32, 0.27, 0.41, 0.25, 0.5, 0.19);
  cairo_close_path(cr);
}

void z_mark(cairo_t* cr) {
  cairo_move_to(cr, 0.39, 0.385);
  cairo_line_to(cr, 0.61, 0.385);
  cairo_line_to(cr, 0.39, 0.615);
  cairo_line_to(cr, 0.61, 0.615);
}

cairo_surface_t* draw(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size, size);

  rounded_square(cr, TILE_MARGIN, 1 - TILE_MARGIN, TILE_RADIUS);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, TILE_MARGIN, 0, 1 - TILE_MARGIN);
  cairo_pattern_add_color_stop_rgb(fill, 0, TILE_TOP.r, TILE_TOP.g, TILE_TOP.b);
  cairo_pattern_add_color_stop_rgb(fill, 1, TILE_BOTTOM.r, TILE_BOTTOM.g, TILE_BOTTOM.b);
  cairo_set_source(cr, fill);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fill);
  // A hairline edge of one device pixel at every size keeps the tile apart from a dark background.
  set(cr, TILE_EDGE);
  cairo_set_line_width(cr, 1.0 / size);
  cairo_stroke(cr);

  shield(cr);
  set(cr, SHIELD);
  cairo_fill(cr);

  z_mark(cr);
  set(cr, MARK);
  cairo_set_line_width(cr, MARK_STROKE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_stroke(cr);

  cairo_destroy(cr);
  return surface;
}

std::string png_of(int size) {
  cairo_surface_t* surface = draw(size);
  std::string bytes;
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
  return bytes;
}

void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_be32(std::string& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A Windows icon file whose images are PNG streams: a 6-byte header, one 16-byte directory entry
// per image, then the images. A width or height of 256 is written as 0.
std::string ico_of(const std::vector<int>& sizes) {
  std::string header, images;
  put_le(header, 0, 2);  // reserved
  put_le(header, 1, 2);  // type: icon
  put_le(header, static_cast<uint32_t>(sizes.size()), 2);
  const uint32_t first_image = 6 + 16 * static_cast<uint32_t>(sizes.size());
  for (int size : sizes) {
    const std::string png = png_of(size);
    put_le(header, size >= 256 ? 0 : static_cast<uint32_t>(size), 1);
    put_le(header, size >= 256 ? 0 : static_cast<uint32_t>(size), 1);
    put_le(header, 0, 1);   // no palette
    put_le(header, 0, 1);   // reserved
    put_le(header, 1, 2);   // colour planes
    put_le(header, 32, 2);  // bits a pixel
    put_le(header, static_cast<uint32_t>(png.size()), 4);
    put_le(header, first_image + static_cast<uint32_t>(images.size()), 4);
    images += png;
  }
  return header + images;
}

// An Apple icon file: "icns" and the file's length, then entries of a four-letter type, the
// entry's length (its 8-byte header included) and a PNG stream. All numbers are big-endian.
struct IcnsEntry {
  const char* type;
  int size;
};

std::string icns_of(const std::vector<IcnsEntry>& entries) {
  std::string body;
  for (const auto& entry : entries) {
    const std::string png = png_of(entry.size);
    body += std::string(entry.type, 4);
    put_be32(body, static_cast<uint32_t>(png.size() + 8));
    body += png;
  }
  std::string file = "icns";
  put_be32(file, static_cast<uint32_t>(body.size() + 8));
  return file + body;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: draw_icons OUTPUT_DIR\n";
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    write_file(dir / "32x32.png", png_of(32));
    write_file(dir / "128x128.png", png_of(128));
    write_file(dir / "128x128@2x.png", png_of(256));
    // The sizes Windows picks from for title bars, task bar, Explorer and large views.
    write_file(dir / "icon.ico", ico_of({16, 24, 32, 48, 64, 128, 256}));
    // Every entry type that holds a PNG stream, from 16 × 16 up to the 512 × 512 Retina picture.
    write_file(dir / "icon.icns", icns_of({{"icp4", 16},
                                           {"icp5", 32},
                                           {"ic11", 32},
                                           {"icp6", 64},
                                           {"ic12", 64},
                                           {"ic07", 128},
                                           {"ic08", 256},
                                           {"ic13", 256},
                                           {"ic09", 512},
                                           {"ic14", 512},
                                           {"ic10", 1024}}));
  } catch (const std::exception& error) {
    std::cerr << "draw_icons: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
