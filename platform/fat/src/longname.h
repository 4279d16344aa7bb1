// Long names on FAT, as Windows, the kernel's vfat and mtools write them.
// A name that is not a plain 8.3 name is kept in a run of long-name entries
// (13 UTF-16 units each, the last part first on disk, every one carrying
// the checksum of the short name) right before a short entry whose name is
// made from it: upper case, characters a short name cannot hold as '_',
// and a numeric tail (~1, ~2...) that sets it apart from the others of its
// directory.  A name that differs from an 8.3 name only in the case of its
// whole base or whole extension needs no long name: two bits of byte 12
// say which part is shown in small letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fatimage::lfn {

constexpr uint8_t ATTR = 0x0F;   // the attribute byte of a long-name entry
constexpr size_t PERSLOT = 13;   // UTF-16 units in one entry
constexpr size_t MAXUNITS = 255; // in a whole name
constexpr size_t MAXSLOTS = (MAXUNITS + PERSLOT - 1) / PERSLOT + 1; // entries of one name
constexpr uint8_t LOWERBASE = 0x08; // byte 12: the base is shown in small letters
constexpr uint8_t LOWEREXT = 0x10;  // byte 12: the extension is

// A host name as UTF-16; a byte that is no part of a UTF-8 character
// stands for the Latin-1 character of its value, so that every host name
// has one spelling on the image.
std::u16string fromutf8(std::string_view s);
std::string toutf8(std::u16string_view s);

// Equal but for case (ASCII, Latin-1, Greek and Cyrillic letters).
bool sameignoringcase(std::u16string_view a, std::u16string_view b);
// s with the case that sameignoringcase ignores taken out: a key for an
// index of names.
std::u16string folded(std::u16string_view s);

// The checksum every long-name entry carries of its short name.
uint8_t checksum(const uint8_t raw[11]);

// How a new name is stored.
struct form {
  uint8_t raw[11] = {};  // the short name, before any numeric tail
  uint8_t caseflags = 0; // byte 12 (LOWERBASE, LOWEREXT)
  bool needlong = false; // long-name entries must carry the name
  bool needtail = false; // raw is only a basis: it gets a numeric tail
  std::u16string name;   // the name as it is kept in long-name entries
};
// false when name can be no file name at all: empty, longer than 255
// units, or holding a control character or one of "*/:<>?\|.
bool plan(std::string_view name, form &f);

// basis with the numeric tail ~n (n from 1), the base cut to make room.
void withtail(const uint8_t basis[11], unsigned n, uint8_t out[11]);

// The long-name entries of name, 32 bytes each, in their order on disk.
std::vector<uint8_t> entries(std::u16string_view name, uint8_t sum);

// The long name of the short entry at index i of a directory's slots: the
// run of long-name entries right before it, numbered 1, 2... back to the
// one marked last, all with its checksum.  first gets the run's first
// index (i when there is none); false and "" without a whole run.
bool before(const uint8_t *slots, size_t i, std::u16string &name, size_t &first);

// The short name shown with its case bits: "readme.TXT" for README.TXT and 08h.
std::string shown(const std::string &shortname, uint8_t caseflags);

} // namespace fatimage::lfn
