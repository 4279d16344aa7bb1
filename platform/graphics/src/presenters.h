// What the graphics screen shares with its presenters and the console;
// programs never include this.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The 256 colour registers: red, green, blue, 6-bit levels.
extern uint8_t colourregs[768];

// A 6-bit level as an 8-bit one, 63 to 255, rounded to the nearest.
inline uint8_t level8(uint8_t level) {
  return uint8_t((level * 255 + 31) / 63);
}

// ---- the window presenter (present_sdl.cpp) ------------------------------------

namespace sdlview {
// Opens the window when a display is there; false when there is none.
bool open();
bool active();
void close();
// Draws graphics memory through the colour registers.
void show();
// Waits for a key pressed in the window while other() says that no other
// source of keys has something to say; -1 when one has.  A closed window
// ends the run with 255.
int waitkey(bool (*other)());
// Whether a key pressed in the window is waiting.
bool keywaiting();
// Takes in the window's events and a Ctrl-C (or Ctrl-Break) pressed there
// out of the keys; true when there was one.
bool takebreak();
// What the window shows, drawn afresh: w x h pixels as 0xRRGGBB.
bool readback(std::vector<uint32_t> &pixels, int &w, int &h);
} // namespace sdlview

// ---- the terminal presenter (present_term.cpp) ----------------------------------

namespace termview {
// Takes the terminal's alternate screen when there is a terminal.
bool open();
bool active();
void close();
void show();
// Takes the alternate screen again after a stop and draws the picture whole.
void redraw();
} // namespace termview

// ---- frame files (pngdump.cpp) ---------------------------------------------

// With DOSKIT_FRAMES=dir, writes graphics memory and the colour registers as
// the next numbered PNG file there.
void dumpframe();

} // namespace platform
