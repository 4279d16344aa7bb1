// PC keys: the BIOS code (scan code << 8 | ASCII code) of typed characters
// and of the key names used in key scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace keys {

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
