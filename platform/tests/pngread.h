// Reads the frame files that DOSKIT_FRAMES collects: colour-mapped PNGs of
// the 320 x 200 screen.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pngread {

struct image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // colour register numbers, row by row
  std::vector<uint8_t> palette; // 256 x red, green, blue as 6-bit levels
  bool ok = false;
};

// An 8-bit level back on the 6-bit scale of the colour registers.
inline uint8_t level6(uint8_t v) {
  return uint8_t((v * 63 + 127) / 255);
}

// Reads the PNG in f; libpng's errors come back here through longjmp.
inline image readfile(FILE *f) {
  image img;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return image{};
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
      png_get_bit_depth(png, info) == 8) {
    img.width = int(png_get_image_width(png, info));
    img.height = int(png_get_image_height(png, info));
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < img.height; y++)
      img.pixels.insert(img.pixels.end(), rows[y], rows[y] + img.width);
    png_colorp colours = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &colours, &n);
    img.palette.assign(768, 0);
    for (int i = 0; i < n && i < 256; i++) {
      img.palette[size_t(i) * 3] = level6(colours[i].red);
      img.palette[size_t(i) * 3 + 1] = level6(colours[i].green);
      img.palette[size_t(i) * 3 + 2] = level6(colours[i].blue);
    }
    img.ok = n == 256;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

inline image read(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return image{};
  image img = readfile(f);
  fclose(f);
  return img;
}

} // namespace pngread
