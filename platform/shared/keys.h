// PC keys: the BIOS code (scan code << 8 | ASCII code) of typed characters
// and of the key names used in key scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace keys {

// The BIOS codes of the keys that type no character of their own, the one
// table the terminal decoder and the key-script names share.
constexpr int PC_ESC = 0x011B, PC_ENTER = 0x1C0D, PC_BKSP = 0x0E08, PC_TAB = 0x0F09;
constexpr int PC_BACKTAB = 0x0F00, PC_SPACE = 0x3920, PC_CTRLBREAK = 0x0000;
constexpr int PC_HOME = 0x4700, PC_UP = 0x4800, PC_PGUP = 0x4900, PC_LEFT = 0x4B00;
constexpr int PC_RIGHT = 0x4D00, PC_END = 0x4F00, PC_DOWN = 0x5000, PC_PGDN = 0x5100;
constexpr int PC_INS = 0x5200, PC_DEL = 0x5300, PC_CTRLC = 0x2E03;

// F1 to F12; F11 and F12 came later and sit apart from the first ten.
constexpr int fkey(int n) {
  return n <= 10 ? (0x3A + n) << 8 : (0x7A + n) << 8;
}

// The key that types the ASCII character c on a US keyboard (scan code 0 for
// characters no key types).
uint16_t ofascii(unsigned char c);

// The key of a script name such as "Enter", "F1", "Alt-S", "Ctrl-C", "0x41";
// false for an unknown name.
bool ofname(std::string_view name, uint16_t &key);

// The next key of a key script: literal characters, named keys in angle
// brackets ("<Enter>", "<0x41>"), line ends only laying the script out.
// peek(i) gives the script's byte i from the current place, -1 past its end;
// used says how many bytes the key took.  -1 when no key is left.
int ofscript(const std::function<int(size_t)> &peek, size_t &used);

} // namespace keys
