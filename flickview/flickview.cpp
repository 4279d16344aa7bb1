// FLICKVIEW: plays a KPX animation once on the 320 x 200 screen in 256
// colours, holding every frame for at least the file's delay, after showing
// the text the file carries when asked to.  Keys wait until the end of
// playback (only a break, or closing the window, ends it early); a key at
// the end returns to the text screen.

#include "console.h"
#include "dos.h"
#include "graphics.h"
#include "kpx.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

std::string filename;            // the animation file as named, without a trailing /I
bool showtext = false;           // /I: the included text is shown
dosfile animfile = -1;           // open from the header to the end of the frames
kpxheader header;                // letter, version, flags, delay, text length
uint8_t palette[768];            // the colour registers' contents, zero at start
uint8_t readbuffer[kpxreadsize]; // packed frames are read here and unpacked from here
uint8_t *framebuffer = nullptr;  // the frame as it is built, copied whole to the screen

// Every read asks for an exact number of bytes; a file that ends first ends
// the run with the short-read report.
bool readblock(void *buf, size_t n) {
  xreadexact(animfile, buf, n);
  return true;
}

// Closes the file and ends the run with one of the program's refusals.
[[noreturn]] void report(const char *message) {
  if (animfile >= 0) xclose(animfile);
  conwriteln(message);
  halt(1);
}

// Upper-casing touches a-z only.
std::string upcase(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Whether name is an entry that is there: /I at its end is then part of a
// host path (/tmp/i), not the option.
bool exists(const std::string &name) {
  uint8_t attr;
  return getattr(name, attr) == 0;
}

void takearguments() {
  filename = paramstr(1);
  std::string first = upcase(filename);
  if (first.size() >= 2 && first.compare(first.size() - 2, 2, "/I") == 0 && !exists(filename)) {
    filename.resize(filename.size() - 2);
    showtext = true;
  }
  if (paramcount() == 2 && upcase(paramstr(2)) == "/I") showtext = true;
}

// The text block is always read; it reaches the console only with /I.
void showincludedtext() {
  for (unsigned i = 0; i < header.textlength; i++) {
    char c;
    xreadexact(animfile, &c, 1);
    if (showtext) conwrite(c);
  }
  conwriteln();
  if (showtext) biosreadkey();
}

// Grey ramp, 6 x 6 x 6 colour cube, red, green and blue ramps.
void builtinpalette() {
  memset(palette, 0, sizeof palette);
  auto set = [](int entry, long r, long g, long b) {
    palette[entry * 3] = uint8_t(r);
    palette[entry * 3 + 1] = uint8_t(g);
    palette[entry * 3 + 2] = uint8_t(b);
  };
  for (int i = 0; i < 16; i++) {
    long grey = std::lround(4.2 * i);
    set(i, grey, grey, grey);
  }
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 6; g++)
      for (int b = 0; b < 6; b++)
        set(16 + 36 * r + 6 * g + b, std::lround(12.6 * r), std::lround(12.6 * g),
            std::lround(12.6 * b));
  for (int i = 0; i <= 7; i++) set(232 + i, 9 * i, 0, 0);
  // Seven greens: the blue ramp starts at 247.
  for (int i = 1; i <= 7; i++) set(239 + i, 0, 9 * i, 0);
  for (int i = 0; i <= 7; i++) set(247 + i, 0, 0, 9 * i);
}

void loadpalette() {
  setpalette(0, 256, palette);
}

// Hundredths of the current second: the only part of the clock compared, so
// a frame's time is known modulo one second.
uint8_t hundredths() {
  return uint8_t(timeofday() % 100);
}

void playframes() {
  do {
    uint8_t t0 = hundredths();
    if (framepalette(header.flags)) {
      readkpxpalette(readblock, header.flags, palette);
      loadpalette();
    }
    readkpxpixels(readblock, header.flags, framebuffer, readbuffer);
    memcpy(graphmem, framebuffer, kpxframesize);
    showframe();
    unsigned t1 = hundredths();
    if (t1 < t0) t1 += 100;
    unsigned elapsed = (t1 - t0) * 10;
    if (elapsed < header.delay) delay(header.delay - elapsed);
  } while (!xeof(animfile));
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwrite("Flickview v4.0");
  conwriteln(" - KPX animations on the 320 x 200 screen in 256 colours");
  conwriteln("Terminal edition for Linux");
  if (paramcount() != 1 && paramcount() != 2) {
    conwriteln("Syntax: FLICKVIEW [KPX file] /I");
    conwriteln("/I shows included text (if exist)");
    halt(1);
  }
  takearguments();

  if (fileopen(filename, filemode::read, animfile) != 0) {
    animfile = -1;
    report("Cannot open file");
  }
  switch (readkpxheader(readblock, header)) {
  case kpxnotkpx:
    report("Not a KPX file");
  case kpxwrongversion:
    report("Wrong KPX version");
  default:
    break;
  }
  if (header.flags & KPX_TEXT) showincludedtext();

  framebuffer = new (std::nothrow) uint8_t[kpxframesize];
  if (!framebuffer) runerror(ERR_NOMEMORY);
  memset(framebuffer, 0, kpxframesize);
  setvideomode(0x13);

  if (!(header.flags & KPX_PALETTES)) {
    builtinpalette();
    loadpalette();
  }
  if (filepalette(header.flags)) {
    readkpxpalette(readblock, header.flags, palette);
    loadpalette();
  }
  playframes();

  xclose(animfile);
  biosreadkey();
  setvideomode(0x03);
  halt(0);
}
