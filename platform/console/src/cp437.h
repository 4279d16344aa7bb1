// Code page 437, the character set of the PC's text screen.
#pragma once

namespace cp437 {

// The UTF-8 text of each byte's glyph; 00h and FFh show as a blank.
extern const char *const glyph[256];

} // namespace cp437
