// The piece file that DISKSLICE writes and DISKMEND reads: a header, then the
// next stretch of the source.  Numbers are little-endian.
//
// The classic header, for an extension of up to three characters (9 bytes):
//   offset 0  1 byte   disk number, 1 for the first piece, wrapping at 256
//   offset 1  1 byte   extension length, 0 to 3
//   offset 2  3 bytes  extension characters, 0 beyond the length
//   offset 5  4 bytes  total size of the source, signed
//
// The extended header, for an extension of 4 to 255 characters (6 + n bytes):
//   offset 0      1 byte   disk number
//   offset 1      1 byte   extension length n, 4 to 255
//   offset 2      n bytes  extension characters
//   offset 2 + n  4 bytes  total size of the source, signed
//
// A length byte of 3 or less always means the classic form, so every series
// a short extension ever gave stays as it was, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t shortextension = 3; // characters the classic header holds
constexpr size_t maxextension = 255; // what the length byte can count
constexpr size_t totalsizelen = 4;   // the signed 32-bit total size
constexpr size_t pieceheaderlen = 2 + shortextension + totalsizelen; // the classic header
constexpr size_t maxheaderlen = 2 + maxextension + totalsizelen;     // the longest header

// Bytes of the extension field behind its length byte: the classic header
// keeps room for three whatever the length.
inline size_t extensionroom(uint8_t length) {
  return length <= shortextension ? shortextension : length;
}

// The whole header in front of the data for an extension of length
// characters (at most maxextension).
inline size_t headerlength(size_t length) {
  return 2 + extensionroom(uint8_t(length)) + totalsizelen;
}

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

// Writes the header into header (room for maxheaderlen) and gives its
// length.  ext must satisfy extensionok.
inline size_t encodeheader(uint8_t *header, uint8_t disknumber, std::string_view ext,
                           int32_t totalsize) {
  header[0] = disknumber;
  header[1] = uint8_t(ext.size());
  size_t room = extensionroom(header[1]);
  for (size_t i = 0; i < room; i++) header[2 + i] = i < ext.size() ? uint8_t(ext[i]) : 0;
  encodesize(header + 2 + room, totalsize);
  return 2 + room + totalsizelen;
}

// The extension of a header given its length byte and the characters that
// follow it (at least extensionroom(length) of them).
inline std::string decodeextension(uint8_t length, const uint8_t *chars) {
  return std::string(reinterpret_cast<const char *>(chars), length);
}

// Whether the fields behind a length byte fit in the left bytes of the piece
// that follow it.  A classic header always counts as fitting: one cut short
// is a failed read, as it always was.
inline bool headerfits(uint8_t length, int64_t left) {
  return length <= shortextension || int64_t(length) + int64_t(totalsizelen) <= left;
}
