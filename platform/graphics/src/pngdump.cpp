// Frame files: with DOSKIT_FRAMES=dir, every frame shown is written as
// dir/frameNNNNN.png, numbered from 1 in each run, so that tests and users
// can look at what the screen showed.  The files are colour-mapped: the
// pixels are the colour register numbers and the palette is the 256
// registers, each level widened from 6 to 8 bits.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <png.h>
#include <string>
#include <sys/stat.h>

#include "graphics.h"
#include "presenters.h"

namespace {

int frames = 0;      // frames written so far
bool warned = false; // a failure was reported once already

// One line on standard error at the first failure: the run goes on, since
// the frames are a record, not the program's output.
void warn(const std::string &path) {
  if (warned) return;
  warned = true;
  fprintf(stderr, "DOSKIT_FRAMES: cannot write %s\n", path.c_str());
}

bool writepng(FILE *f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  // Playback with a delay of 0 writes a file per frame: speed over size.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, GRAPHCOLS, GRAPHROWS, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  for (int i = 0; i < 256; i++) {
    colours[i].red = platform::level8(platform::colourregs[i * 3]);
    colours[i].green = platform::level8(platform::colourregs[i * 3 + 1]);
    colours[i].blue = platform::level8(platform::colourregs[i * 3 + 2]);
  }
  png_set_PLTE(png, info, colours, 256);
  png_write_info(png, info);
  for (int y = 0; y < GRAPHROWS; y++) png_write_row(png, graphmem + y * GRAPHCOLS);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

void platform::dumpframe() {
  const char *dir = getenv("DOSKIT_FRAMES");
  if (!dir || !*dir) return;
  if (frames == 0) mkdir(dir, 0777); // an existing folder is fine
  char name[32];
  snprintf(name, sizeof name, "/frame%05d.png", ++frames);
  std::string path = std::string(dir) + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    warn(path);
    return;
  }
  bool ok = writepng(f);
  if (fclose(f) != 0) ok = false;
  if (!ok) warn(path);
}
