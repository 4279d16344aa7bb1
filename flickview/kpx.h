// KPX animation files, as the player takes them apart: a header (signature,
// format letter, version, flags, delay), an optional text block, palettes
// for the whole file or for every frame, and frames to the end of the file
// in one of five pixel encodings.
//
// Reading goes through a function that fills a buffer with exactly the bytes
// asked for, or says that the file ran short, so the same code serves the
// player and anything else that reads these files.
#pragma once

#include <cstddef>
#include <cstdint>

// Flags bits.
constexpr uint8_t KPX_FULL = 0x80;     // 320 x 200 frames; clear: 160 x 100 in the top-left corner
constexpr uint8_t KPX_PACKED = 0x40;   // pixels packed by depth; clear: a byte a pixel
constexpr uint8_t KPX_PALETTES = 0x20; // palettes stored; clear: the built-in one
constexpr uint8_t KPX_TEXT = 0x08;     // a text block follows the header
constexpr uint8_t KPX_ONEPALETTE = 0x02; // with KPX_PALETTES: one palette for the whole file
constexpr uint8_t KPX_DEPTHBITS = 0x14;  // bits 4 and 2: the pixel depth

constexpr size_t kpxframesize = 64000; // a full frame, a byte a pixel
constexpr size_t kpxreadsize = 32000;  // the largest packed frame

constexpr uint8_t kpxmaxversion = 0x40;

// Fills buf with exactly n bytes of the file; false when it ends first.
using kpxreader = bool (*)(void *buf, size_t n);

enum kpxstatus { kpxok, kpxnotkpx, kpxwrongversion, kpxshort };

struct kpxheader {
  uint8_t letter = 0;      // 'V', 'F' or any other
  uint8_t version = 0;     // only with 'V'
  uint8_t flags = 0;       // stored with 'V', implied otherwise
  uint16_t delay = 0;      // milliseconds from the start of a frame to the next
  uint16_t textlength = 0; // bytes of text that follow, when flags has KPX_TEXT
};

// Reads the header up to and including the text length (not the text).  The
// reading stops at the first thing wrong: the signature, then the version.
kpxstatus readkpxheader(kpxreader read, kpxheader &h);

// The flags a format letter other than 'V' stands for.
uint8_t impliedflags(uint8_t letter);

// Bits per pixel, 1, 2, 4 or 8.
int pixeldepth(uint8_t flags);

// 2000 x depth: the bytes of a packed quarter frame.
size_t quartersize(int depth);

// Bytes of one stored palette: three for each of 2 to the power depth entries.
size_t palettesize(uint8_t flags);

// Whether one palette follows the header, and whether one precedes every frame.
bool filepalette(uint8_t flags);
bool framepalette(uint8_t flags);

// Bytes of one frame's pixel data.
size_t pixeldatasize(uint8_t flags);

// Reads a palette into the start of palette (768 bytes); the rest is left.
bool readkpxpalette(kpxreader read, uint8_t flags, uint8_t *palette);

// Reads one frame's pixel data and places it in frame (kpxframesize bytes),
// through readbuf (kpxreadsize bytes) when it is packed.  A quarter frame
// touches columns 0-159 of rows 0-99 only.
bool readkpxpixels(kpxreader read, uint8_t flags, uint8_t *frame, uint8_t *readbuf);

// Unpacks n bytes of pixels of depth bits each into frame from position 0,
// leftmost pixel in the highest bits.  For a quarter frame each row of 160
// pixels starts 320 pixels after the previous one.  Stops at the end of frame.
void unpackpixels(const uint8_t *src, size_t n, int depth, bool quarter, uint8_t *frame);
