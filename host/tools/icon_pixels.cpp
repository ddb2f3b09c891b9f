// Build-time tool: decodes the window icon's PNG into raw RGBA, row by row, 8 bits a channel,
// with no padding between rows, so the executable carries the picture without decoding it at
// start-up. A picture of another size stops the build: the shell is told its size, and a
// different one would show a wrong or clipped icon.
//
// Usage: icon_pixels INPUT.png SIZE OUTPUT.rgba
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr int CHANNELS = 4;

int fail(const std::string& text) {
  std::cerr << "icon_pixels: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: icon_pixels INPUT.png SIZE OUTPUT.rgba\n";
    return 2;
  }
  const int size = std::atoi(argv[2]);
  GError* error = nullptr;
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (decoded == nullptr) {
    const std::string text = std::string(argv[1]) + ": " + (error ? error->message : "cannot be decoded");
    if (error) g_error_free(error);
    return fail(text);
  }
  // A picture without an alpha channel gets an opaque one.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(decoded);
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (width != size || height != size || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(pixbuf);
    return fail(std::string(argv[1]) + " is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
                std::to_string(size) + " x " + std::to_string(size) + " at 8 bits a channel");
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::ofstream out(argv[3], std::ios::binary);
  for (int row = 0; row < height; ++row) {
    out.write(reinterpret_cast<const char*>(pixels + static_cast<size_t>(row) * stride), width * CHANNELS);
  }
  g_object_unref(pixbuf);
  if (!out) return fail(std::string("cannot write ") + argv[3]);
  return 0;
}
