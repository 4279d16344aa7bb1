// The piece file that DISKSLICE writes and DISKMEND reads: a 9-byte header,
// then the next stretch of the source.  Numbers are little-endian.
//
//   offset 0  1 byte   disk number, 1 for the first piece, wrapping at 256
//   offset 1  1 byte   extension length, 0 to 3
//   offset 2  3 bytes  extension characters, 0 beyond the length
//   offset 5  4 bytes  total size of the source, signed
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t pieceheaderlen = 9; // header bytes in front of every piece's data
constexpr size_t extensionlen = 4;   // length byte and three characters
constexpr size_t totalsizelen = 4;   // the signed 32-bit total size
constexpr size_t maxextension = 3;   // characters the extension field holds

// The joiner builds a file name from the extension, so a header must not be
// able to carry a separator, a wildcard, a dot or a control code into it; the
// splitter refuses the same characters so that it never writes a series the
// joiner would turn away.
inline bool extensionok(std::string_view ext) {
  if (ext.size() > maxextension) return false;
  for (unsigned char c : ext) {
    if (c <= 32 || c == 127) return false;
    if (std::string_view("\\/:.*?\"<>|").find(char(c)) != std::string_view::npos) return false;
  }
  return true;
}

inline void encodesize(uint8_t *field, int32_t size) {
  uint32_t v = uint32_t(size);
  for (size_t i = 0; i < totalsizelen; i++) field[i] = uint8_t(v >> (8 * i));
}

inline int32_t decodesize(const uint8_t *field) {
  uint32_t v = 0;
  for (size_t i = 0; i < totalsizelen; i++) v |= uint32_t(field[i]) << (8 * i);
  return int32_t(v);
}

// ext must satisfy extensionok.
inline void encodeheader(uint8_t *header, uint8_t disknumber, std::string_view ext,
                         int32_t totalsize) {
  header[0] = disknumber;
  header[1] = uint8_t(ext.size());
  for (size_t i = 0; i < maxextension; i++) header[2 + i] = i < ext.size() ? uint8_t(ext[i]) : 0;
  encodesize(header + 1 + extensionlen, totalsize);
}

// The text of the four extension bytes; a length byte above 3 is cut to 3,
// which the joiner never relies on because it refuses such a header first.
inline std::string decodeextension(const uint8_t *field) {
  size_t n = field[0] > maxextension ? maxextension : field[0];
  return std::string(reinterpret_cast<const char *>(field + 1), n);
}
