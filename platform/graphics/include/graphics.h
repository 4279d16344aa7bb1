// Video mode 13h, a library of its own so that only a program that draws
// links SDL2 and libpng.  The text screen and the keyboard stay console.h.
#pragma once

#include <cstdint>

#include "console.h"

// ---- graphics: video mode 13h --------------------------------------------------
//
// 320 x 200 pixels in 256 colours: graphics memory holds one colour register
// number per pixel, the registers hold 6-bit red, green and blue levels.  It
// is shown in a window when a display is there, as coloured half-block cells
// on a terminal without one, and, with DOSKIT_FRAMES=dir, as numbered PNG
// files of every frame shown.

constexpr int GRAPHCOLS = 320;
constexpr int GRAPHROWS = 200;
constexpr int GRAPHSIZE = GRAPHCOLS * GRAPHROWS;

// Graphics memory: GRAPHSIZE bytes, 320 a row from the top-left corner.  A
// program that writes it calls showframe() to show it.
extern uint8_t *graphmem;

// Sets the video mode as the BIOS does: 13h clears graphics memory, loads
// the standard 256-colour palette and shows the graphics screen; 03h (or
// any other text mode) leaves graphics and clears the text screen.
void setvideomode(int mode);

// The current video mode.
int videomode();

// Loads count colour registers from first on with red, green, blue levels,
// three bytes a register; only the low six bits of each level count.
void setpalette(int first, int count, const uint8_t *rgb);

// Reads count colour registers from first on into rgb.
void getpalette(int first, int count, uint8_t *rgb);

// Shows graphics memory as one frame (a no-op in text mode).
void showframe();
