// The KPX reader in process: header forms, sizes, packing orders, and every
// input the fuzzer kept replayed through the player's reading sequence.
#include "kpx.h"
#include "kpxgen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declared with C linkage so the fuzz entry point can be called directly; the corpus test expects
// it to return 0 for every stored input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

std::string source; // the bytes a reader under test reads
// Read offset into source. Each successful read advances it, and tests compare it with the input
// size to check that the reader consumed exactly the bytes it should.
size_t pos = 0;

bool readsource(void *buf, size_t n) {
  // Comparing n with the remaining bytes, rather than pos + n with the size, keeps a huge n from
  // overflowing the sum. A short read copies nothing and leaves pos where it was.
  if (n > source.size() - pos) return false;
  memcpy(buf, source.data() + pos, n);
  pos += n;
  return true;
}

// Replaces the shared source and rewinds it, so a later readkpxpixels call continues from wherever
// the header read stopped. Because the state is global, the tests cannot run concurrently.
kpxstatus header(const std::string &bytes, kpxheader &h) {
  source = bytes, pos = 0;
  return readkpxheader(readsource, h);
}

TEST(KpxReader, HeaderForms) {
  struct testcase {
    std::string name, bytes;
    kpxstatus status;
    uint8_t flags;
    uint16_t delay, textlength;
  };
  using namespace std::string_literals;
  // Delays are little-endian, so 00 01 gives 256. 'F' reads as flags 0xA0 and any other letter as
  // 0x20, with no version or flags byte. Versions 0x40 and 0x00 pass while 0x41 fails.
  const std::vector<testcase> cases = {
      {"V, version 4.0", "KPXV\x40\x80\x00\x01"s, kpxok, 0x80, 256, 0},
      {"V, version 0", "KPXV\x00\x00\x05\x00"s, kpxok, 0x00, 5, 0},
      {"V, version 4.1", "KPXV\x41\x80\x00\x00"s, kpxwrongversion, 0, 0, 0},
      {"V, version FF", "KPXV\xFF"s, kpxwrongversion, 0, 0, 0},
      {"F", "KPXF\x10\x00"s, kpxok, 0xA0, 16, 0},
      {"other letter", "KPXZ\x00\x00"s, kpxok, 0x20, 0, 0},
      {"lower-case V is another letter", "KPXv\x00\x00"s, kpxok, 0x20, 0, 0},
      {"text", "KPXV\x40\x08\x00\x00\x03\x00"s, kpxok, 0x08, 0, 3},
      {"empty text", "KPXV\x40\x08\x00\x00\x00\x00"s, kpxok, 0x08, 0, 0},
      {"lower-case signature", "kpxV\x40\x80\x00\x00"s, kpxnotkpx, 0, 0, 0},
      {"short signature", "KP"s, kpxshort, 0, 0, 0},
      {"short delay", "KPXV\x40\x80\x00"s, kpxshort, 0, 0, 0},
      {"short text length", "KPXV\x40\x08\x00\x00\x03"s, kpxshort, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kpxheader h;
    ASSERT_EQ(header(c.bytes, h), c.status);
    // After a failed read the fields of h are not checked.
    if (c.status != kpxok) continue;
    EXPECT_EQ(h.flags, c.flags);
    EXPECT_EQ(h.delay, c.delay);
    EXPECT_EQ(h.textlength, c.textlength);
    // In the "text" case the length word says 3 but no text follows, and pos must still equal the
    // size, so the header read stops after the length word and leaves the text unread.
    EXPECT_EQ(pos, c.bytes.size());
  }
}

TEST(KpxReader, DepthAndSizes) {
  struct testcase {
    uint8_t flags;
    int depth;
    size_t palette, pixels;
  };
  // For 0xD4, bits 0x14 give depth 1, so the palette is 2 entries times 3 bytes, or 6. A full
  // packed frame is 64000 / 8 = 8000 bytes. 0x94 lacks 0x40, so its pixels stay one byte each
  // (64000). 0x54 is a packed quarter frame: 16000 / 8 = 2000.
  const std::vector<testcase> cases = {
      {0xD4, 1, 6, 8000},  {0xC4, 2, 12, 16000},  {0xC0, 4, 48, 32000}, {0xD0, 8, 768, 64000},
      {0x94, 1, 6, 64000}, {0x80, 4, 48, 64000},  {0x54, 1, 6, 2000},   {0x44, 2, 12, 4000},
      {0x40, 4, 48, 8000}, {0x50, 8, 768, 16000}, {0x14, 1, 6, 16000},  {0x00, 4, 48, 16000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.flags));
    EXPECT_EQ(pixeldepth(c.flags), c.depth);
    EXPECT_EQ(palettesize(c.flags), c.palette);
    EXPECT_EQ(pixeldatasize(c.flags), c.pixels);
  }
  // 0x20 together with 0x02 means one palette for the file, 0x20 alone means a palette per frame,
  // and without 0x20 there is neither.
  EXPECT_TRUE(filepalette(0x22));
  EXPECT_FALSE(framepalette(0x22));
  EXPECT_TRUE(framepalette(0x20));
  EXPECT_FALSE(filepalette(0x02));
  EXPECT_FALSE(framepalette(0x02));
}

// One byte of each depth: the leftmost pixel is in the highest bits.
TEST(KpxReader, PackingOrder) {
  struct testcase {
    int depth;
    uint8_t byte;
    std::vector<uint8_t> pixels;
  };
  const std::vector<testcase> cases = {
      {1, 0xA3, {1, 0, 1, 0, 0, 0, 1, 1}},
      {2, 0x1B, {0, 1, 2, 3}},
      {4, 0x5C, {5, 12}},
      {8, 0xE7, {0xE7}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.depth);
    std::vector<uint8_t> frame(kpxframesize, 0xEE);
    unpackpixels(&c.byte, 1, c.depth, false, frame.data());
    // 0xA3 is 10100011, which unpacks to 1,0,1,0,0,0,1,1, and 0x5C splits into 5 and 12.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + long(c.pixels.size())), c.pixels);
    EXPECT_EQ(frame[c.pixels.size()], 0xEE);
  }
}

// Each encoding read back from a generated file lands where the screen shows
// it: quarter rows at the left edge of every other half row, nothing else
// touched.
TEST(KpxReader, FramesFromGeneratedFiles) {
  for (uint8_t flags : {0x00, 0x80, 0xD4, 0xC4, 0xC0, 0xD0, 0x54, 0x44, 0x40, 0x50, 0x14}) {
    SCOPED_TRACE(int(flags));
    bool full = flags & 0x80;
    // Unpacked encodings hold a byte per pixel, so any 8-bit value fits. Packed pixels must fit
    // the depth, or pack throws.
    int bits = (flags & 0x40) ? kpxgen::depthof(flags) : 8;
    kpxgen::file f;
    f.flags = flags;
    f.frames.push_back({{}, kpxgen::pixels(full ? 64000 : 16000, bits, flags)});
    kpxheader h;
    ASSERT_EQ(header(kpxgen::encode(f), h), kpxok);
    std::vector<uint8_t> frame(kpxframesize, 0), readbuf(kpxreadsize);
    ASSERT_TRUE(readkpxpixels(readsource, h.flags, frame.data(), readbuf.data()));
    EXPECT_EQ(pos, source.size());
    const auto &want = f.frames[0].pixels;
    for (size_t p = 0; p < kpxframesize; p++) {
      size_t x = p % 320, y = p / 320;
      // A quarter frame fills the top-left 160 by 100 region row by row, and every other byte must
      // stay 0. For example, p = 320 is x 0, y 1, which expects want[160].
      uint8_t expect = full ? want[p] : (x < 160 && y < 100 ? want[y * 160 + x] : 0);
      ASSERT_EQ(frame[p], expect) << "x " << x << " y " << y;
    }
  }
}

TEST(KpxReader, ShortPixelDataIsReported) {
  for (uint8_t flags : {0x00, 0x80, 0xD4, 0x40}) {
    SCOPED_TRACE(int(flags));
    kpxgen::file f;
    f.flags = flags;
    // With 1-bit values the pixels fit every depth.
    f.frames.push_back({{}, kpxgen::pixels(flags & 0x80 ? 64000 : 16000, 1, 3)});
    std::string bytes = kpxgen::encode(f);
    kpxheader h;
    // Dropping the last byte truncates only the pixel data, so the header still reads as kpxok.
    ASSERT_EQ(header(bytes.substr(0, bytes.size() - 1), h), kpxok);
    std::vector<uint8_t> frame(kpxframesize), readbuf(kpxreadsize);
    EXPECT_FALSE(readkpxpixels(readsource, h.flags, frame.data(), readbuf.data()));
  }
}

// The seeds and every input the fuzzer found a fault with, replayed through
// the player's reading sequence with its guard checks.
TEST(KpxReader, FuzzCorpusAndRegressions) {
  int files = 0;
  for (const char *dir : {"corpus/kpx", "regressions"}) {
    fs::path d = fs::path(DOSKIT_FUZZ_DIR) / dir;
    if (!fs::is_directory(d)) continue;
    for (const auto &e : fs::directory_iterator(d)) {
      SCOPED_TRACE(e.path().string());
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(
          LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
      files++;
    }
  }
  EXPECT_GT(files, 0);
}

} // namespace
