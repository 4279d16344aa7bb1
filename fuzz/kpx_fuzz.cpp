// The KPX reader driven as the player drives it, over any bytes at all:
// header, text, palettes and frames to the end of the input.  Guard zones
// around every buffer catch a write outside it even in a build without the
// address sanitizer, which is how the regression tests run these inputs.
#include "kpx.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t *input = nullptr; // the file
size_t inputsize = 0, at = 0;   // its length and the read position

bool readinput(void *buf, size_t n) {
  if (n > inputsize - at) {
    at = inputsize;
    return false;
  }
  memcpy(buf, input + at, n);
  at += n;
  return true;
}

constexpr size_t guard = 4096;
constexpr uint8_t guardbyte = 0xA5;

// A buffer of n bytes with guard zones before and after it.
struct guarded {
  std::vector<uint8_t> bytes;
  explicit guarded(size_t n) : bytes(n + 2 * guard, guardbyte) {}
  uint8_t *data() { return bytes.data() + guard; }
  bool intact() const {
    for (size_t i = 0; i < guard; i++)
      if (bytes[i] != guardbyte || bytes[bytes.size() - 1 - i] != guardbyte) return false;
    return true;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input = data, inputsize = size, at = 0;
  kpxheader h;
  if (readkpxheader(readinput, h) != kpxok) return 0;
  if (h.flags & KPX_TEXT) {
    for (unsigned i = 0; i < h.textlength; i++) {
      uint8_t c;
      if (!readinput(&c, 1)) return 0;
    }
  }
  guarded palette(768), frame(kpxframesize), readbuf(kpxreadsize);
  memset(frame.data(), 0, kpxframesize);
  bool ok = true;
  if (filepalette(h.flags)) ok = readkpxpalette(readinput, h.flags, palette.data());
  // Every frame takes at least 2000 bytes, so the loop ends.
  while (ok) {
    size_t before = at;
    if (framepalette(h.flags)) ok = readkpxpalette(readinput, h.flags, palette.data());
    if (ok) ok = readkpxpixels(readinput, h.flags, frame.data(), readbuf.data());
    if (ok && at - before < 2000) abort();
    if (at >= inputsize) break;
  }
  // Quarter frames leave the rest of the screen as it was: zero.
  if (!(h.flags & KPX_FULL))
    for (size_t p = 0; p < kpxframesize; p++)
      if ((p % 320 >= 160 || p >= 32000) && frame.data()[p] != 0) abort();
  if (!palette.intact() || !frame.intact() || !readbuf.intact()) abort();
  return 0;
}
