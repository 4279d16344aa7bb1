// The screen log (DOSKIT_SCREENLOG): a snapshot of the text screen at every
// key and line wait and at exit, which is how a headless run is watched.
#pragma once

#include <cstdint>
#include <string>

namespace screenlog {

// Appends one snapshot headed "== kind number (cursor x,y) ==" (no number
// when it is 0): the 25 rows of glyphs as given, then 25 rows of the
// screen's attributes in hex.
void snapshot(const char *kind, int number, const std::string *rows, const uint8_t *screen,
              int curx, int cury);

} // namespace screenlog
