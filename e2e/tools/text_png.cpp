// Test tool: writes a PNG picture of lines of text, dark on white in a monospace font, the way
// a screenshot of a terminal or an editor shows them. The tests render the pictures they need
// instead of keeping binary files.
//
// Usage: text_png OUTPUT.png [--pad BYTES] LINE...
//   --pad BYTES  append this many zero bytes after the picture's end, so the file is large
//                while it still decodes to the same picture
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* FONT = "DejaVu Sans Mono";
// Large, well-spaced glyphs: the recogniser reads them the way it reads a screenshot on a
// high-density display.
constexpr double FONT_SIZE = 28;
constexpr double LINE_HEIGHT = 44;
constexpr double MARGIN = 32;

int usage() {
  std::fprintf(stderr, "usage: text_png OUTPUT.png [--pad BYTES] LINE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string output = argv[1];
  int first = 2;
  long long pad = 0;
  if (std::string(argv[2]) == "--pad") {
    if (argc < 5) return usage();
    pad = std::atoll(argv[3]);
    first = 4;
  }
  const std::vector<std::string> lines(argv + first, argv + argc);

  // Measure on a scratch surface, then draw on one that fits the widest line.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* measure = cairo_create(scratch);
  cairo_select_font_face(measure, FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(measure, FONT_SIZE);
  double widest = 0;
  for (const auto& line : lines) {
    cairo_text_extents_t extents;
    cairo_text_extents(measure, line.c_str(), &extents);
    widest = std::max(widest, extents.x_advance);
  }
  cairo_destroy(measure);
  cairo_surface_destroy(scratch);

  const int width = static_cast<int>(widest + 2 * MARGIN);
  const int height = static_cast<int>(lines.size() * LINE_HEIGHT + 2 * MARGIN);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_select_font_face(cr, FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, FONT_SIZE);
  for (size_t i = 0; i < lines.size(); ++i) {
    cairo_move_to(cr, MARGIN, MARGIN + (static_cast<double>(i) + 0.75) * LINE_HEIGHT);
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_destroy(cr);
  const cairo_status_t written = cairo_surface_write_to_png(surface, output.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "text_png: %s: %s\n", output.c_str(), cairo_status_to_string(written));
    return 1;
  }
  if (pad > 0) {
    std::ofstream out(output, std::ios::binary | std::ios::app);
    const std::string zeros(static_cast<size_t>(pad), '\0');
    if (!out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()))) {
      std::fprintf(stderr, "text_png: %s: cannot pad\n", output.c_str());
      return 1;
    }
  }
  return 0;
}
