// KPX files taken apart: the header, palettes and the five pixel encodings.
#include "kpx.h"

#include <cmath>

namespace {

// 2 to the power k: the bit masks of depth-1 unpacking and the palette sizes.
constexpr uint16_t power[16] = {1,   2,   4,    8,    16,   32,   64,    128,
                                256, 512, 1024, 2048, 4096, 8192, 16384, 32768};

bool readword(kpxreader read, uint16_t &w) {
  uint8_t b[2];
  if (!read(b, 2)) return false;
  w = uint16_t(b[0] | b[1] << 8);
  return true;
}

} // namespace

uint8_t impliedflags(uint8_t letter) {
  return letter == 'F' ? 0xA0 : 0x20;
}

kpxstatus readkpxheader(kpxreader read, kpxheader &h) {
  uint8_t signature[3];
  if (!read(signature, 3)) return kpxshort;
  if (signature[0] != 'K' || signature[1] != 'P' || signature[2] != 'X') return kpxnotkpx;
  if (!read(&h.letter, 1)) return kpxshort;
  if (h.letter == 'V') {
    if (!read(&h.version, 1)) return kpxshort;
    if (h.version > kpxmaxversion) return kpxwrongversion;
    if (!read(&h.flags, 1)) return kpxshort;
  } else {
    h.version = 0;
    h.flags = impliedflags(h.letter);
  }
  if (!readword(read, h.delay)) return kpxshort;
  h.textlength = 0;
  if ((h.flags & KPX_TEXT) && !readword(read, h.textlength)) return kpxshort;
  return kpxok;
}

int pixeldepth(uint8_t flags) {
  switch (flags & KPX_DEPTHBITS) {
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

size_t quartersize(int depth) {
  // 16000 pixels, 8 / depth of them to a byte.
  return size_t(std::lround(16000.0 / (8.0 / depth)));
}

size_t palettesize(uint8_t flags) {
  return 3 * size_t(power[pixeldepth(flags)]);
}

bool filepalette(uint8_t flags) {
  return (flags & KPX_PALETTES) && (flags & KPX_ONEPALETTE);
}

bool framepalette(uint8_t flags) {
  return (flags & KPX_PALETTES) && !(flags & KPX_ONEPALETTE);
}

size_t pixeldatasize(uint8_t flags) {
  int depth = pixeldepth(flags);
  bool packed = (flags & KPX_PACKED) && depth < 8;
  if (flags & KPX_FULL) return packed ? 4 * quartersize(depth) : kpxframesize;
  return (flags & KPX_PACKED) ? quartersize(depth) : 16000;
}

bool readkpxpalette(kpxreader read, uint8_t flags, uint8_t *palette) {
  return read(palette, palettesize(flags));
}

void unpackpixels(const uint8_t *src, size_t n, int depth, bool quarter, uint8_t *frame) {
  size_t p = 0;
  int perbyte = 8 / depth;
  uint8_t mask = uint8_t(power[depth] - 1);
  for (size_t i = 0; i < n; i++) {
    if (p + size_t(perbyte) > kpxframesize) return;
    uint8_t b = src[i];
    // Leftmost pixel in the highest bits.
    for (int k = perbyte - 1; k >= 0; k--) frame[p++] = uint8_t((b >> (k * depth)) & mask);
    // A quarter row ends in the middle of the screen row; the next one
    // starts at the left edge of the screen row below.
    if (quarter && p % 160 == 0) p += 160;
  }
}

bool readkpxpixels(kpxreader read, uint8_t flags, uint8_t *frame, uint8_t *readbuf) {
  int depth = pixeldepth(flags);
  if (flags & KPX_FULL) {
    if ((flags & KPX_PACKED) && depth < 8) {
      size_t n = 4 * quartersize(depth);
      if (!read(readbuf, n)) return false;
      unpackpixels(readbuf, n, depth, false, frame);
      return true;
    }
    return read(frame, kpxframesize);
  }
  if (flags & KPX_PACKED) {
    size_t n = quartersize(depth);
    if (!read(readbuf, n)) return false;
    unpackpixels(readbuf, n, depth, true, frame);
    return true;
  }
  for (size_t r = 0; r < 100; r++)
    if (!read(frame + 320 * r, 160)) return false;
  return true;
}
