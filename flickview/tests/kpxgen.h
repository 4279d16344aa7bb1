// Writes KPX files from pixel arrays and palettes, in the encoding that the
// flags select, so that tests can compare what the player shows with what
// went in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kpxgen {

struct frame {
  std::vector<uint8_t> palette; // written when the flags ask for a palette per frame
  std::vector<uint8_t> pixels;  // 320 x 200, or 160 x 100 for quarter frames
};

struct file {
  uint8_t letter = 'V';
  uint8_t version = 0x40;
  uint8_t flags = 0; // written with 'V' only; the other letters imply theirs
  uint16_t delay = 0;
  std::string text;             // written when the flags have bit 3
  std::vector<uint8_t> palette; // written when the flags have bits 5 and 1
  std::vector<frame> frames;
};

// The flags a file is read with.
inline uint8_t flagsof(const file &f) {
  return f.letter == 'V' ? f.flags : f.letter == 'F' ? 0xA0 : 0x20;
}

inline int depthof(uint8_t flags) {
  switch (flags & 0x14) {
  case 0x14:
    return 1;
  case 0x04:
    return 2;
  case 0x00:
    return 4;
  default:
    return 8;
  }
}

inline bool fullof(uint8_t flags) {
  return flags & 0x80;
}

// Palette entries a file with these flags stores: 2 to the power depth.
inline size_t entriesof(uint8_t flags) {
  return size_t(1) << depthof(flags);
}

// The pixels packed depth bits each, leftmost in the highest bits.
inline std::string pack(const std::vector<uint8_t> &pixels, int depth) {
  std::string out;
  int per = 8 / depth;
  for (size_t i = 0; i < pixels.size(); i += size_t(per)) {
    unsigned b = 0;
    for (int k = 0; k < per; k++) {
      unsigned v = pixels[i + size_t(k)];
      if (v >> depth) throw std::invalid_argument("kpxgen: pixel too large for its depth");
      b = b << depth | v;
    }
    out += char(b);
  }
  return out;
}

inline void word(std::string &out, uint16_t w) {
  out += char(w & 0xFF);
  out += char(w >> 8);
}

inline void palette(std::string &out, const std::vector<uint8_t> &p, uint8_t flags) {
  if (p.size() != 3 * entriesof(flags))
    throw std::invalid_argument("kpxgen: palette of the wrong size");
  out.append(p.begin(), p.end());
}

inline std::string encode(const file &f) {
  uint8_t flags = flagsof(f);
  std::string out = "KPX";
  out += char(f.letter);
  if (f.letter == 'V') out += char(f.version), out += char(flags);
  word(out, f.delay);
  if (flags & 0x08) {
    word(out, uint16_t(f.text.size()));
    out += f.text;
  }
  bool stored = flags & 0x20, one = flags & 0x02;
  if (stored && one) palette(out, f.palette, flags);
  int depth = depthof(flags);
  bool packed = (flags & 0x40) && !(fullof(flags) && depth == 8);
  size_t want = fullof(flags) ? 64000 : 16000;
  for (const frame &fr : f.frames) {
    if (stored && !one) palette(out, fr.palette, flags);
    if (fr.pixels.size() != want) throw std::invalid_argument("kpxgen: frame of the wrong size");
    if (packed)
      out += pack(fr.pixels, depth);
    else
      out.append(fr.pixels.begin(), fr.pixels.end());
  }
  return out;
}

// Reproducible pixels below 2 to the power bits.
inline std::vector<uint8_t> pixels(size_t n, int bits, unsigned seed) {
  std::vector<uint8_t> p(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto &v : p) {
    x = x * 1103515245u + 12345u;
    v = uint8_t((x >> 16) & ((1u << bits) - 1));
  }
  return p;
}

// A palette of entries colours with reproducible 6-bit levels.
inline std::vector<uint8_t> levels(size_t entries, unsigned seed) {
  std::vector<uint8_t> p = pixels(entries * 3, 6, seed + 1000);
  return p;
}

} // namespace kpxgen
