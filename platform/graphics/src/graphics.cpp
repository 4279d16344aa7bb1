// Video mode 13h: graphics memory, the colour registers and the mode switch.
// What is shown goes to whichever presenter the host offers: a window, the
// terminal, and the frame files on top of either.
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "dos.h"
#include "graphics.h"
#include "internal.h"
#include "presenters.h"
#include "terminal.h"

namespace {

uint8_t graphics[GRAPHSIZE]; // graphics memory
int mode = 0x03;             // the video mode; text until a program asks

// The standard 256-colour palette that setting mode 13h loads.
void defaultpalette(uint8_t *p) {
  static const uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                     {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                     {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                     {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  // Three intensities, each in three saturations: the five levels a hue
  // wheel of 24 steps is made of.
  static const uint8_t levels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  memset(p, 0, 768);
  for (int i = 0; i < 16; i++) memcpy(p + i * 3, ega[i], 3);
  for (int i = 0; i < 16; i++) memset(p + (16 + i) * 3, grey[i], 3);
  uint8_t *q = p + 32 * 3;
  for (const auto &l : levels) {
    // Blue to magenta, red, yellow, green, cyan and back towards blue, with
    // three steps between each pair.
    for (int s = 0; s < 24; s++) {
      int k = s % 4, up = l[k], down = l[4 - k], lo = l[0], hi = l[4];
      int r, g, b;
      switch (s / 4) {
      case 0:
        r = up, g = lo, b = hi;
        break;
      case 1:
        r = hi, g = lo, b = down;
        break;
      case 2:
        r = hi, g = up, b = lo;
        break;
      case 3:
        r = down, g = hi, b = lo;
        break;
      case 4:
        r = lo, g = hi, b = up;
        break;
      default:
        r = lo, g = down, b = hi;
        break;
      }
      *q++ = uint8_t(r), *q++ = uint8_t(g), *q++ = uint8_t(b);
    }
  }
}

// A terminal without colours or cursor addressing (vt100, dumb) and no
// window to draw in: the run ends with a line that says so rather than play
// to nobody.
[[noreturn]] void cannotshow() {
  mode = 0x03;
  const char *term = getenv("TERM");
  conwriteln("This terminal (TERM=" + std::string(term && *term ? term : "") +
             ") cannot show graphics");
  halt(1);
}

// What the registers or the memory now hold reaches the window or the
// terminal.
void present() {
  if (platform::sdlview::active()) platform::sdlview::show();
  if (platform::termview::active()) platform::termview::show();
}

void closepresenters() {
  platform::sdlview::close();
  platform::termview::close();
}

// What the console learns of the graphics screen (internal.h).
const platform::videoside side = {
    videomode,
    [] { setvideomode(0x03); },
    platform::sdlview::active,
    platform::sdlview::waitkey,
    platform::sdlview::keywaiting,
    platform::sdlview::takebreak,
    platform::termview::active,
    platform::termview::show,
    platform::termview::redraw,
};

} // namespace

uint8_t *graphmem = graphics;
uint8_t platform::colourregs[768];

void setvideomode(int m) {
  platform::video = &side;
  if (m == 0x13) {
    memset(graphics, 0, sizeof graphics);
    defaultpalette(platform::colourregs);
    if (mode != 0x13) {
      // The text cursor is where the screen says before the terminal turns
      // to the picture, so that text goes on from there afterwards.
      refresh();
      mode = 0x13;
      if (!platform::sdlview::open() && !platform::termview::open() && terminal::active())
        cannotshow();
    }
    present();
    return;
  }
  if ((m >= 0 && m <= 3) || m == 7) {
    if (mode == 0x13) closepresenters();
    mode = m;
    platform::textmode();
  }
}

int videomode() {
  return mode;
}

void setpalette(int first, int count, const uint8_t *rgb) {
  for (int i = 0; i < count && first + i < 256; i++) {
    if (first + i < 0) continue;
    for (int c = 0; c < 3; c++) platform::colourregs[(first + i) * 3 + c] = rgb[i * 3 + c] & 63;
  }
  // The registers act on the picture at once, as they do on the hardware.
  if (mode == 0x13) present();
}

void getpalette(int first, int count, uint8_t *rgb) {
  for (int i = 0; i < count; i++) {
    bool in = first + i >= 0 && first + i < 256;
    for (int c = 0; c < 3; c++) rgb[i * 3 + c] = in ? platform::colourregs[(first + i) * 3 + c] : 0;
  }
}

void showframe() {
  if (mode != 0x13) return;
  present();
  platform::dumpframe();
}
