// FLICKVIEW end to end: generated KPX files played by the real program, the
// frames it showed read back from the frame files pixel by pixel and colour
// register by colour register.
#include "kpxgen.h"
#include "pngread.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;
using namespace std::string_literals;

const std::string syntax1 = "Syntax: FLICKVIEW [KPX file] /I";
const std::string syntax2 = "/I shows included text (if exist)";

// A sandbox whose runs collect their frames and have no display.
struct player {
  sandbox sb;
  player() {
    sb.env["DOSKIT_FRAMES"] = frames().string();
    sb.env["DISPLAY"] = "";
    sb.env["WAYLAND_DISPLAY"] = "";
    sb.env["SDL_VIDEODRIVER"] = "";
  }
  fs::path frames() const { return sb.root() / "frames"; }
  void put(const std::string &name, const std::string &bytes) {
    sandbox::writefile(sb.host('C') / name, bytes);
  }
  testkit::result play(const std::vector<std::string> &args, const std::string &keys = "x") {
    return sb.run("flickview", args, keys);
  }
  int framecount() const {
    if (!fs::is_directory(frames())) return 0;
    int n = 0;
    for (const auto &e : fs::directory_iterator(frames())) n += e.path().extension() == ".png";
    return n;
  }
  pngread::image frame(int n) const {
    char name[32];
    snprintf(name, sizeof name, "frame%05d.png", n);
    return pngread::read((frames() / name).string());
  }
};

// The built-in palette, written out from its table.
std::vector<uint8_t> builtin() {
  std::vector<uint8_t> p(768, 0);
  const int grey[16] = {0, 4, 8, 13, 17, 21, 25, 29, 34, 38, 42, 46, 50, 55, 59, 63};
  const int cube[6] = {0, 13, 25, 38, 50, 63};
  auto set = [&](int e, int r, int g, int b) {
    p[size_t(e) * 3] = uint8_t(r), p[size_t(e) * 3 + 1] = uint8_t(g),
                  p[size_t(e) * 3 + 2] = uint8_t(b);
  };
  for (int i = 0; i < 16; i++) set(i, grey[i], grey[i], grey[i]);
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 6; g++)
      for (int b = 0; b < 6; b++) set(16 + 36 * r + 6 * g + b, cube[r], cube[g], cube[b]);
  for (int i = 0; i < 8; i++) set(232 + i, 9 * i, 0, 0);
  for (int i = 1; i < 8; i++) set(239 + i, 0, 9 * i, 0);
  for (int i = 0; i < 8; i++) set(247 + i, 0, 0, 9 * i);
  return p;
}

// The registers after a stored palette: its entries, black above them.
std::vector<uint8_t> stored(const std::vector<uint8_t> &entries) {
  std::vector<uint8_t> p(768, 0);
  std::copy(entries.begin(), entries.end(), p.begin());
  return p;
}

// The whole screen a frame gives: a quarter frame in the top-left corner
// with register 0 everywhere else.
std::vector<uint8_t> screenof(const std::vector<uint8_t> &pixels) {
  if (pixels.size() == 64000) return pixels;
  std::vector<uint8_t> s(64000, 0);
  for (size_t y = 0; y < 100; y++)
    std::copy(pixels.begin() + long(y * 160), pixels.begin() + long(y * 160 + 160),
              s.begin() + long(y * 320));
  return s;
}

// The first pixel where the shown frame differs, for a readable failure.
std::string firstdifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
  for (size_t p = 0; p < want.size(); p++)
    if (got[p] != want[p])
      return "x " + std::to_string(p % 320) + " y " + std::to_string(p / 320) + ": " +
             std::to_string(got[p]) + " shown, " + std::to_string(want[p]) + " stored";
  return "";
}

// A two-frame file in every encoding and letter form, each frame with
// different pixels and, where frames carry palettes, a different palette.
kpxgen::file twoframes(uint8_t letter, uint8_t flags) {
  kpxgen::file f;
  f.letter = letter;
  f.flags = flags;
  uint8_t fl = kpxgen::flagsof(f);
  bool full = fl & 0x80;
  int bits = (fl & 0x40) ? kpxgen::depthof(fl) : 8;
  size_t entries = kpxgen::entriesof(fl);
  if ((fl & 0x22) == 0x22) f.palette = kpxgen::levels(entries, 7);
  for (unsigned k = 0; k < 2; k++) {
    kpxgen::frame fr;
    fr.pixels = kpxgen::pixels(full ? 64000 : 16000, bits, k + fl);
    if ((fl & 0x22) == 0x20) fr.palette = kpxgen::levels(entries, k);
    f.frames.push_back(fr);
  }
  return f;
}

TEST(FlickView, EveryEncodingShowsItsPixelsAndPalette) {
  struct testcase {
    std::string name;
    uint8_t letter, flags;
  };
  const std::vector<testcase> cases = {
      {"quarter raw, built-in", 'V', 0x00},
      {"full raw, built-in", 'V', 0x80},
      {"full packed 1 bit", 'V', 0xD4},
      {"full packed 2 bits", 'V', 0xC4},
      {"full packed 4 bits", 'V', 0xC0},
      {"full packed 8 bits is raw", 'V', 0xD0},
      {"quarter packed 1 bit", 'V', 0x54},
      {"quarter packed 2 bits", 'V', 0x44},
      {"quarter packed 4 bits", 'V', 0x40},
      {"quarter packed 8 bits", 'V', 0x50},
      {"full raw, 1-bit depth sets the palette only", 'V', 0xB6},
      {"quarter raw, one 12-byte palette", 'V', 0x26},
      {"full packed 4 bits, a palette a frame", 'V', 0xE0},
      {"full raw, one 256-entry palette", 'V', 0xB2},
      {"quarter packed 2 bits, a palette a frame, text", 'V', 0x6D},
      {"letter F", 'F', 0},
      {"other letter", 'Q', 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    player p;
    kpxgen::file f = twoframes(c.letter, c.flags);
    if (kpxgen::flagsof(f) & 0x08) f.text = "hello";
    p.put("ANIM.KPX", kpxgen::encode(f));
    testkit::result r = p.play({"ANIM.KPX"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(p.framecount(), 2);
    uint8_t fl = kpxgen::flagsof(f);
    for (int k = 0; k < 2; k++) {
      SCOPED_TRACE("frame " + std::to_string(k + 1));
      pngread::image img = p.frame(k + 1);
      ASSERT_TRUE(img.ok);
      ASSERT_EQ(img.width, 320);
      ASSERT_EQ(img.height, 200);
      EXPECT_EQ(firstdifference(img.pixels, screenof(f.frames[size_t(k)].pixels)), "");
      std::vector<uint8_t> want = !(fl & 0x20)  ? builtin()
                                  : (fl & 0x02) ? stored(f.palette)
                                                : stored(f.frames[size_t(k)].palette);
      EXPECT_EQ(img.palette, want);
    }
  }
}

// One frame after another in one file: every frame shows, the last one
// stays for the key, and the text screen is blank after mode 03h.
TEST(FlickView, PlaysEveryFrameThenWaitsForAKey) {
  player p;
  kpxgen::file f;
  f.flags = 0xD4;
  for (unsigned k = 0; k < 5; k++) f.frames.push_back({{}, kpxgen::pixels(64000, 1, k)});
  p.put("ANIM.KPX", kpxgen::encode(f));
  testkit::result r = p.play({"ANIM.KPX"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(p.framecount(), 5);
  for (int k = 0; k < 5; k++)
    EXPECT_EQ(firstdifference(p.frame(k + 1).pixels, f.frames[size_t(k)].pixels), "");
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_EQ(r.screens[0].kind, "key wait");
  EXPECT_TRUE(r.screens[0].contains("Flickview v4.0 - ")) << r.screens[0].str();
  EXPECT_EQ(r.last().kind, "exit");
  for (int y = 1; y <= 25; y++) EXPECT_EQ(r.last().row(y), "") << y;

  // Without the key the run stops at that wait, after the last frame.
  player q;
  q.put("ANIM.KPX", kpxgen::encode(f));
  testkit::result s = q.play({"ANIM.KPX"}, "");
  EXPECT_EQ(s.code, 255);
  EXPECT_NE(s.err.find("no more keys"), std::string::npos) << s.err;
  EXPECT_EQ(q.framecount(), 5);
}

TEST(FlickView, WrongArgumentCountShowsSyntax) {
  for (const auto &args : std::vector<std::vector<std::string>>{{}, {"A.KPX", "/I", "X"}}) {
    player p;
    testkit::result r = p.play(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Flickview v4.0 - "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(syntax1 + "\r\n" + syntax2 + "\r\n"), std::string::npos) << r.err;
    EXPECT_EQ(p.framecount(), 0);
  }
}

// Refusals come in the text phase: one line, code 0, no frame.
TEST(FlickView, RefusedFiles) {
  struct testcase {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  kpxgen::file ok;
  ok.flags = 0x80;
  ok.frames.push_back({{}, kpxgen::pixels(64000, 8, 1)});
  std::string good = kpxgen::encode(ok);
  const std::vector<testcase> cases = {
      {"missing", {"NOSUCH.KPX"}, "Cannot open file"},
      {"directory", {"FOLDER"}, "Cannot open file"},
      {"switch first: an empty name", {"/I", "ANIM.KPX"}, "Cannot open file"},
      {"lower-case signature", {"LOWER.KPX"}, "Not a KPX file"},
      {"other bytes", {"OTHER.KPX"}, "Not a KPX file"},
      {"version 4.1", {"V41.KPX"}, "Wrong KPX version"},
      {"version 15.15", {"VFF.KPX"}, "Wrong KPX version"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    player p;
    p.put("ANIM.KPX", good);
    fs::create_directory(p.sb.host('C') / "FOLDER");
    p.put("LOWER.KPX", "kpx" + good.substr(3));
    p.put("OTHER.KPX", "GIF89a" + good);
    std::string v41 = good, vff = good;
    v41[4] = '\x41', vff[4] = '\xFF';
    p.put("V41.KPX", v41);
    p.put("VFF.KPX", vff);
    testkit::result r = p.play(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\r\n" + c.message + "\r\n"), std::string::npos) << r.err;
    EXPECT_EQ(p.framecount(), 0);
    EXPECT_EQ(r.screens.size(), 1u); // no key wait
  }
}

TEST(FlickView, VersionsUpToFourAreAccepted) {
  for (char version : {'\x00', '\x10', '\x40'}) {
    player p;
    kpxgen::file f;
    f.version = uint8_t(version);
    f.flags = 0x00;
    f.frames.push_back({{}, kpxgen::pixels(16000, 8, 2)});
    p.put("ANIM.KPX", kpxgen::encode(f));
    testkit::result r = p.play({"ANIM.KPX"});
    EXPECT_EQ(r.code, 0) << int(version) << r.err;
    EXPECT_EQ(p.framecount(), 1);
  }
}

// A file that ends too soon ends the run with the short-read report: in the
// text phase before any frame, in graphics after the frames that were whole.
TEST(FlickView, FileEndingTooSoonGivesCode100) {
  kpxgen::file full;
  full.flags = 0x80;
  full.frames = {{{}, kpxgen::pixels(64000, 8, 1)}, {{}, kpxgen::pixels(64000, 8, 2)}};
  std::string fullbytes = kpxgen::encode(full); // 6 + 2 x 64000
  kpxgen::file pal = twoframes('F', 0);         // 4 + 2 x (48 + 64000)
  std::string palbytes = kpxgen::encode(pal);
  kpxgen::file one;
  one.flags = 0x3A; // text, one palette of 256 entries
  one.text = "abc";
  one.palette = kpxgen::levels(256, 1);
  one.frames = {{{}, kpxgen::pixels(16000, 8, 3)}};
  std::string onebytes = kpxgen::encode(one); // 6 + 2 + 3 + 768 + 16000
  kpxgen::file quarter;
  quarter.flags = 0x00;
  quarter.frames = {{{}, kpxgen::pixels(16000, 8, 4)}};
  std::string quarterbytes = kpxgen::encode(quarter);

  struct testcase {
    std::string name, bytes;
    int frames;
  };
  const std::vector<testcase> cases = {
      {"two signature bytes", "KP", 0},
      {"no delay", "KPXV\x40\x80"s, 0},
      {"header and no frame", fullbytes.substr(0, 6), 0},
      {"inside the text", onebytes.substr(0, 10), 0},
      {"inside the file palette", onebytes.substr(0, 11 + 700), 0},
      {"inside the first frame", fullbytes.substr(0, 6 + 1000), 0},
      {"inside a quarter row", quarterbytes.substr(0, 6 + 160 * 50 + 80), 0},
      {"inside the second frame", fullbytes.substr(0, fullbytes.size() - 1), 1},
      {"inside a frame's palette", palbytes.substr(0, 4 + 48 + 64000 + 20), 1},
      {"between palette and pixels", palbytes.substr(0, 4 + 48 + 64000 + 48), 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    player p;
    p.put("ANIM.KPX", c.bytes);
    testkit::result r = p.play({"ANIM.KPX"});
    EXPECT_EQ(r.code, 100);
    EXPECT_NE(r.err.find("Runtime error 100 at "), std::string::npos) << r.err;
    EXPECT_EQ(p.framecount(), c.frames);
    EXPECT_EQ(r.screens.size(), 1u); // the exit, no key wait
  }
}

// The included text: /I stuck to the name or as the second argument, in
// either case; shown and waited for only with the switch, always read.  A
// host path whose last name is I (/ANIMS/I) is a file, not the switch.
TEST(FlickView, IncludedText) {
  struct testcase {
    std::string name;
    std::vector<std::string> args;
    bool hastext, shown;
    std::string file = "ANIM.KPX";
  };
  const std::vector<testcase> cases = {
      {"stuck to the name", {"ANIM.KPX/i"}, true, true},
      {"second argument", {"ANIM.KPX", "/I"}, true, true},
      {"second argument, lower case", {"ANIM.KPX", "/i"}, true, true},
      {"other second argument", {"ANIM.KPX", "XYZ"}, true, false},
      {"no switch", {"ANIM.KPX"}, true, false},
      {"switch, no text block", {"ANIM.KPX/I"}, false, false},
      {"host path ending in /i", {"/ANIMS/i"}, true, false, "ANIMS/I"},
      {"host path and the switch", {"/ANIMS/i/I"}, true, true, "ANIMS/I"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    player p;
    kpxgen::file f;
    f.flags = c.hastext ? 0x08 : 0x00;
    f.text = "Line one\r\nLine two";
    f.frames.push_back({{}, kpxgen::pixels(16000, 8, 5)});
    p.put(c.file, kpxgen::encode(f));
    testkit::result r = p.play(c.args, "xy");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(p.framecount(), 1);
    EXPECT_EQ(firstdifference(p.frame(1).pixels, screenof(f.frames[0].pixels)), "");
    const testkit::screen &first = r.screens.at(0);
    if (c.shown) {
      // The key wait after the text comes before the frame; one more at the end.
      ASSERT_EQ(r.screens.size(), 3u);
      EXPECT_EQ(first.row(3), "Line one");
      EXPECT_EQ(first.row(4), "Line two");
      EXPECT_EQ(first.cursory, 5);
    } else {
      ASSERT_EQ(r.screens.size(), 2u);
      EXPECT_FALSE(first.contains("Line")) << first.str();
      // The line end after the text block is written all the same.
      EXPECT_EQ(first.cursory, c.hastext ? 4 : 3);
    }
  }
}

// A text length of 0 with the switch: the line end and the key wait both come.
TEST(FlickView, EmptyTextStillWaitsWithTheSwitch) {
  player p;
  p.put("ANIM.KPX", "KPXV\x40\x08\x00\x00\x00\x00"s + std::string(16000, '\x07'));
  testkit::result r = p.play({"ANIM.KPX", "/I"}, "xy");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_EQ(r.screens[0].cursory, 4);
  EXPECT_EQ(p.framecount(), 1);
}

// The delay is kept from the start of one frame to the start of the next,
// measured in hundredths, so each frame may come up to 10 ms early.
TEST(FlickView, DelayHoldsEveryFrame) {
  player p;
  kpxgen::file f;
  f.flags = 0x54;
  f.delay = 0x0064; // 100 ms
  for (unsigned k = 0; k < 8; k++) f.frames.push_back({{}, kpxgen::pixels(16000, 1, k)});
  p.put("ANIM.KPX", kpxgen::encode(f));
  auto start = std::chrono::steady_clock::now();
  testkit::result r = p.play({"ANIM.KPX"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(p.framecount(), 8);
  EXPECT_GE(took, std::chrono::milliseconds(8 * 90));
}

// With SDL's dummy video driver the frames go through a window; keys still
// come from the script, and the window closes with mode 03h.
TEST(FlickView, PlaysInAWindow) {
  player p;
  p.sb.env["SDL_VIDEODRIVER"] = "dummy";
  kpxgen::file f = twoframes('V', 0xE0);
  p.put("ANIM.KPX", kpxgen::encode(f));
  testkit::result r = p.play({"ANIM.KPX"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(p.framecount(), 2);
  EXPECT_EQ(firstdifference(p.frame(2).pixels, f.frames[1].pixels), "");
  EXPECT_EQ(p.frame(2).palette, stored(f.frames[1].palette));

  testkit::result s = p.play({"ANIM.KPX"}, "");
  EXPECT_EQ(s.code, 255);
  EXPECT_NE(s.err.find("no more keys"), std::string::npos) << s.err;
}

// ANIM.KPX on drive C: one frame of white bands over black, eight rows
// each, for the pictures drawn on a terminal.
void putstripes(const sandbox &sb) {
  kpxgen::file f;
  f.flags = 0x80;
  std::vector<uint8_t> stripes(64000);
  for (size_t p = 0; p < 64000; p++) stripes[p] = (p / 320) % 8 < 4 ? 15 : 1; // white over black
  f.frames.push_back({{}, stripes});
  sandbox::writefile(sb.host('C') / "ANIM.KPX", kpxgen::encode(f));
}

// On a terminal without a display the picture is drawn in half blocks on
// the alternate screen; after the key the user's screen is back.
TEST(FlickView, HalfBlocksOnATerminal) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux";
  sandbox sb;
  putstripes(sb);
  std::string command = "cd " + (sb.host('C')).string() + " && " +
                        (testkit::bindir() / "flickview").string() + " ANIM.KPX; echo after";
  testkit::tmuxsession t(command, {{"DOSKIT_DRIVES", sb.drives()},
                                   {"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"SDL_VIDEODRIVER", ""}});
  ASSERT_TRUE(t.waitfor("\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80")) << t.capture();
  EXPECT_EQ(t.capture().find("Flickview"), std::string::npos) << t.capture();
  t.send("Enter");
  EXPECT_EQ(t.waitexit(), 0);
  // The banner is where it was and the shell goes on below it.
  std::string after = t.capture();
  EXPECT_EQ(after.rfind("Flickview v4.0 - ", 0), 0u) << after;
  EXPECT_NE(after.find("\nTerminal edition for Linux\nafter\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("\xE2\x96\x80"), std::string::npos) << after;
}

// Every terminal: the Linux console (no alternate screen, 8 colours behind
// the text and 16 in front) gets half blocks in the nearest of its colours,
// cleared away after the key; a vt100 (no colours), a dumb terminal and one
// this system does not know end with a line that says so, and 1.
TEST(FlickView, EveryTerminalShowsThePictureOrSaysWhy) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux";
  for (const std::string term : {"linux", "vt100", "dumb", "no-such-terminal"}) {
    SCOPED_TRACE(term);
    sandbox sb;
    putstripes(sb);
    std::string command = "cd " + (sb.host('C')).string() + " && TERM=" + term + " " +
                          (testkit::bindir() / "flickview").string() + " ANIM.KPX; echo rc=$?";
    testkit::tmuxsession t(command, {{"DOSKIT_DRIVES", sb.drives()},
                                     {"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", ""},
                                     {"SDL_VIDEODRIVER", ""},
                                     {"COLORTERM", ""}});
    if (term == "linux") {
      ASSERT_TRUE(t.waitfor("\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80")) << t.capture();
      std::string coloured = t.capturecolours();
      EXPECT_EQ(coloured.find("8;2;"), std::string::npos) << "no 24-bit colours: " << coloured;
      EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
      t.send("Enter");
      ASSERT_TRUE(t.waitfor("rc=0")) << t.capture();
      EXPECT_EQ(t.capture().find("\xE2\x96\x80"), std::string::npos) << t.capture();
    } else {
      ASSERT_TRUE(t.waitfor("rc=1")) << t.capture();
      std::vector<std::string> lines = testkit::panelines(t.capture());
      auto says = std::find(lines.begin(), lines.end(),
                            "This terminal (TERM=" + term + ") cannot show graphics");
      ASSERT_NE(says, lines.end()) << t.capture();
      EXPECT_EQ(says[1], "rc=1") << t.capture();
      EXPECT_EQ(lines[0].rfind("Flickview v4.0 - ", 0), 0u) << t.capture();
    }
  }
}

// A file of white and black stripes, frames frames each held for delay ms.
std::string stripes(int frames, uint16_t delay) {
  kpxgen::file f;
  f.flags = 0x80;
  f.delay = delay;
  std::vector<uint8_t> pixels(64000);
  for (size_t p = 0; p < 64000; p++) pixels[p] = (p / 320) % 8 < 4 ? 15 : 1;
  for (int i = 0; i < frames; i++) f.frames.push_back({{}, pixels});
  return kpxgen::encode(f);
}

const std::string halfblocks = "\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80";

// A TCP port for X display number n (6000 + n) that takes connections and
// never answers them, as a stale SSH forwarding does.
class silentserver {
public:
  silentserver() {
    for (int n = 100 + int(getpid() % 300); n < 500 && display_ < 0; n++) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(6000 + n));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 8) == 0) {
        fd_ = fd;
        display_ = n;
      } else {
        close(fd);
      }
    }
  }
  ~silentserver() {
    if (fd_ >= 0) close(fd_);
  }
  silentserver(const silentserver &) = delete;
  silentserver &operator=(const silentserver &) = delete;
  bool ok() const { return display_ >= 0; }
  std::string name() const { return "127.0.0.1:" + std::to_string(display_); }

private:
  int fd_ = -1;
  int display_ = -1;
};

// DISPLAY names a server that is not there, or one that never answers: the
// picture comes in half blocks on the terminal, and nothing SDL or the X
// and Wayland libraries say reaches the user's screen.
TEST(FlickView, UnreachableDisplayFallsToTheTerminal) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux";
  silentserver silent;
  ASSERT_TRUE(silent.ok()) << "no free port for a silent X server";
  for (const std::string &display : {":"s + std::to_string(500 + getpid() % 300), silent.name()}) {
    SCOPED_TRACE(display);
    sandbox sb;
    sandbox::writefile(sb.host('C') / "ANIM.KPX", stripes(1, 0));
    std::string command = "cd " + sb.host('C').string() + " && " +
                          (testkit::bindir() / "flickview").string() + " ANIM.KPX; echo rc=$?";
    testkit::tmuxsession t(command, {{"DOSKIT_DRIVES", sb.drives()},
                                     {"DISPLAY", display},
                                     {"WAYLAND_DISPLAY", ""},
                                     {"XDG_RUNTIME_DIR", ""},
                                     {"SDL_VIDEODRIVER", ""}});
    ASSERT_TRUE(t.waitfor(halfblocks)) << t.capture();
    t.send("Enter");
    EXPECT_EQ(t.waitexit(), 0);
    std::string after = t.capture();
    EXPECT_EQ(after.rfind("Flickview v4.0 - ", 0), 0u) << after;
    EXPECT_NE(after.find("\nTerminal edition for Linux\nrc=0\n"), std::string::npos) << after;
    for (const char *noise : {"XDG_RUNTIME_DIR", "SDL", "X11", "display", "Xlib", "wayland"})
      EXPECT_EQ(after.find(noise), std::string::npos) << after;
  }
}

// Ctrl-C while frames play (each held for a minute) ends the run at once
// with 255, and the user's screen and terminal modes come back.
TEST(FlickView, CtrlCDuringPlaybackEndsTheRun) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux";
  sandbox sb;
  sandbox::writefile(sb.host('C') / "ANIM.KPX", stripes(5, 60000));
  // An interactive shell, as a person has: Ctrl-C reaches the program alone.
  testkit::tmuxsession t("bash --norc --noprofile -i", {{"DOSKIT_DRIVES", sb.drives()},
                                                        {"PS1", "sh> "},
                                                        {"DISPLAY", ""},
                                                        {"WAYLAND_DISPLAY", ""},
                                                        {"SDL_VIDEODRIVER", ""}});
  ASSERT_TRUE(t.waitfor("sh>")) << t.capture();
  t.send("-l cd " + testkit::shellquote(sb.host('C').string()) + " && stty -g > modes.txt && " +
         testkit::shellquote((testkit::bindir() / "flickview").string()) +
         " ANIM.KPX; echo rc=$?; stty -g | cmp -s - modes.txt && echo same-modes");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor(halfblocks)) << t.capture();
  t.send("C-c");
  // Long before the four minutes the frames still had to run.
  ASSERT_TRUE(t.waitfor("same-modes", 60000)) << t.capture();
  std::string after = t.capture();
  EXPECT_NE(after.find("\nTerminal edition for Linux\n"), std::string::npos) << after;
  EXPECT_NE(after.find("rc=255\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("\xE2\x96\x80"), std::string::npos) << after;
}

// Stopped with Ctrl-Z, the shell has its screen; after fg the picture is
// back on the alternate screen, and the key at the end still ends the run.
TEST(FlickView, StopAndContinueShowThePictureAgain) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux";
  sandbox sb;
  sandbox::writefile(sb.host('C') / "ANIM.KPX", stripes(1, 0));
  testkit::tmuxsession t("bash --norc --noprofile -i", {{"DOSKIT_DRIVES", sb.drives()},
                                                        {"PS1", "sh> "},
                                                        {"DISPLAY", ""},
                                                        {"WAYLAND_DISPLAY", ""},
                                                        {"SDL_VIDEODRIVER", ""}});
  ASSERT_TRUE(t.waitfor("sh>")) << t.capture();
  t.send("-l cd " + testkit::shellquote(sb.host('C').string()) + " && " +
         testkit::shellquote((testkit::bindir() / "flickview").string()) + " ANIM.KPX");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor(halfblocks)) << t.capture();
  t.send("C-z");
  ASSERT_TRUE(t.waitfor("Stopped")) << t.capture();
  EXPECT_EQ(t.capture().find("\xE2\x96\x80"), std::string::npos) << t.capture();
  t.send("-l fg");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor(halfblocks)) << t.capture();
  EXPECT_EQ(t.capture().find("Stopped"), std::string::npos) << t.capture();
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("Stopped")) << t.capture(); // the shell's screen again
  t.send("-l echo rc=$?");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("rc=0")) << t.capture();
  EXPECT_EQ(t.capture().find("\xE2\x96\x80"), std::string::npos) << t.capture();
}

// A new terminal size during the wait at the end draws the picture again,
// fitted to the new size.
TEST(FlickView, ResizedTerminalRedrawsThePicture) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux";
  sandbox sb;
  sandbox::writefile(sb.host('C') / "ANIM.KPX", stripes(1, 0));
  std::string command = "cd " + sb.host('C').string() + " && " +
                        (testkit::bindir() / "flickview").string() + " ANIM.KPX; echo rc=$?";
  testkit::tmuxsession t(command, {{"DOSKIT_DRIVES", sb.drives()},
                                   {"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"SDL_VIDEODRIVER", ""}});
  ASSERT_TRUE(t.waitfor(halfblocks)) << t.capture();
  // 80 x 25 holds 80 x 25 cells of picture; 40 x 40 holds 40 x 12, centred.
  auto widest = [&] {
    int most = 0;
    for (const std::string &l : testkit::panelines(t.capture()))
      most = std::max(most, testkit::count(l, "\xE2\x96\x80"));
    return most;
  };
  EXPECT_EQ(widest(), 80) << t.capture();
  t.resize(40, 40);
  testkit::eventually([&] { return widest() == 40; });
  EXPECT_EQ(widest(), 40) << t.capture();
  t.send("Enter");
  EXPECT_EQ(t.waitexit(), 0);
}

// ---- the window on a real X server ------------------------------------------

// True when name is an executable in a folder of PATH.
bool onpath(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Takes a variable out of this process's environment for one test, so that
// the programs it starts do not inherit it, and puts it back after.
class unsetfortest {
public:
  explicit unsetfortest(const char *name) : name_(name) {
    if (const char *v = getenv(name)) old_ = v;
    unsetenv(name);
  }
  ~unsetfortest() {
    if (old_) setenv(name_, old_->c_str(), 1);
  }
  unsetfortest(const unsetfortest &) = delete;
  unsetfortest &operator=(const unsetfortest &) = delete;

private:
  const char *name_;
  std::optional<std::string> old_;
};

// An Xvfb server of its own for one test, on the first display number from
// a starting point that no other server holds; killed when it goes out of
// scope, whatever the test did.  Xvfb tells through -displayfd when it
// accepts clients, and -noreset keeps it from resetting (and refusing
// connections for a moment) each time its last client leaves.
class xserver {
public:
  explicit xserver(const fs::path &log) {
    int first = 100 + int(getpid() % 400);
    for (int n = first; n < first + 40 && display_ < 0; n++) {
      // A display whose lock file is there belongs to another server.
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      if (start(n, log)) display_ = n;
    }
  }
  ~xserver() { stop(); }
  xserver(const xserver &) = delete;
  xserver &operator=(const xserver &) = delete;

  bool ok() const { return display_ >= 0; }
  std::string name() const { return ":" + std::to_string(display_); }

private:
  // Starts Xvfb on display n and waits until it is ready or has given up
  // (another server took the number first).
  bool start(int n, const fs::path &log) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    std::string display = ":" + std::to_string(n);
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) dup2(out, 1), dup2(out, 2);
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      dup2(ready[1], 3); // dup2 leaves close-on-exec off for fd 3
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-displayfd", "3",
             "-noreset", "-nolisten", "tcp", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    if (pid_ < 0) {
      close(ready[0]);
      return false;
    }
    // The display number comes on the pipe once the server is ready; the
    // pipe ends empty when it exits instead.
    std::string said;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pf{ready[0], POLLIN, 0};
      if (poll(&pf, 1, 200) <= 0) continue;
      char buf[32];
      ssize_t got = read(ready[0], buf, sizeof buf);
      if (got <= 0) break;
      said.append(buf, size_t(got));
    }
    close(ready[0]);
    if (said.find('\n') != std::string::npos && std::stoi(said) == n) return true;
    stop();
    return false;
  }

  // SIGTERM, then SIGKILL when the server takes more than ten seconds.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int display_ = -1;
};

// A screenshot as 0xRRGGBB pixels, row by row.
struct shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::string error; // why the XWD file could not be read
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// An XWD file of a ZPixmap with 24 or 32 bits a pixel in a true or direct
// colour visual: the header's fields are big-endian, the pixels in the byte
// order the header gives, each colour where its mask says.
shot parsexwd(const std::string &data) {
  shot s;
  auto card32 = [&](size_t field) {
    const auto *b = reinterpret_cast<const uint8_t *>(data.data()) + field * 4;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  if (data.size() < 100) return s.error = "no XWD header", s;
  uint32_t headersize = card32(0), version = card32(1), format = card32(2);
  uint32_t width = card32(4), height = card32(5), byteorder = card32(7);
  uint32_t bpp = card32(11), stride = card32(12), visual = card32(13);
  uint32_t masks[3] = {card32(14), card32(15), card32(16)};
  uint32_t ncolours = card32(19);
  if (version != 7) return s.error = "XWD version " + std::to_string(version), s;
  if (format != 2) return s.error = "not a ZPixmap", s;
  if (bpp != 24 && bpp != 32) return s.error = std::to_string(bpp) + " bits a pixel", s;
  if (visual != 4 && visual != 5) return s.error = "visual class " + std::to_string(visual), s;
  size_t start = size_t(headersize) + size_t(ncolours) * 12;
  if (width == 0 || height == 0 || stride < width * bpp / 8 ||
      data.size() < start + size_t(stride) * height)
    return s.error = "XWD file too short for its image", s;
  s.width = int(width), s.height = int(height);
  s.pixels.resize(size_t(width) * height);
  size_t bytes = bpp / 8;
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) {
      const auto *b =
          reinterpret_cast<const uint8_t *>(data.data()) + start + size_t(y) * stride + x * bytes;
      uint32_t v = 0;
      for (size_t i = 0; i < bytes; i++)
        v |= uint32_t(b[i]) << (8 * (byteorder == 0 ? i : bytes - 1 - i)); // 0: LSB first
      uint32_t rgb = 0;
      for (uint32_t mask : masks) {
        uint32_t c = 0;
        if (mask) {
          int shift = __builtin_ctz(mask);
          uint32_t top = mask >> shift;
          c = ((v & mask) >> shift) * 255 / top;
        }
        rgb = rgb << 8 | c;
      }
      s.pixels[size_t(y) * width + x] = rgb;
    }
  return s;
}

// The whole X screen of display, through xwd.
shot screenshot(const std::string &display) {
  std::string command = "xwd -root -display " + display + " -silent";
  FILE *f = popen(command.c_str(), "r");
  if (!f) return shot{{}, {}, {}, "xwd would not start"};
  std::string data;
  char buf[65536];
  for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, got);
  int status = pclose(f);
  if (status != 0) return shot{{}, {}, {}, "xwd ended with status " + std::to_string(status)};
  return parsexwd(data);
}

// A frame file as the colours a screen shows: each register's 6-bit levels
// widened to 8 bits as round(L x 255 / 63).
std::vector<uint32_t> coloursof(const pngread::image &img) {
  std::vector<uint32_t> rgb(img.pixels.size());
  auto widen = [](uint8_t l) { return uint32_t((l * 255 + 31) / 63); };
  for (size_t p = 0; p < img.pixels.size(); p++) {
    size_t r = size_t(img.pixels[p]) * 3;
    rgb[p] =
        widen(img.palette[r]) << 16 | widen(img.palette[r + 1]) << 8 | widen(img.palette[r + 2]);
  }
  return rgb;
}

// Where the 320 x 200 picture is on the screen, each of its pixels a square
// of k x k: the largest factor first, every place tried, a place given up at
// its first wrong pixel.
struct place {
  int x = -1, y = -1, k = 0;
};
place findpicture(const shot &s, const std::vector<uint32_t> &want) {
  for (int k = std::min(s.width / 320, s.height / 200); k >= 1; k--)
    for (int y0 = 0; y0 + 200 * k <= s.height; y0++)
      for (int x0 = 0; x0 + 320 * k <= s.width; x0++) {
        if (s.at(x0, y0) != want[0]) continue;
        bool same = true;
        for (int y = 0; y < 200 * k && same; y++)
          for (int x = 0; x < 320 * k && same; x++)
            same = s.at(x0 + x, y0 + y) == want[size_t(y / k) * 320 + size_t(x / k)];
        if (same) return {x0, y0, k};
      }
  return {};
}

// The box around the pixels unlike the screen's top-left one, for a failure
// message that says where something was drawn.
std::string drawnbox(const shot &s) {
  int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++)
      if (s.at(x, y) != s.at(0, 0))
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  if (x1 < 0) return "the screen is all one colour";
  return "something is drawn from " + std::to_string(x0) + "," + std::to_string(y0) + " to " +
         std::to_string(x1) + "," + std::to_string(y1);
}

// Under a real X server the window shows the last frame pixel for pixel,
// scaled up by a whole factor and in the colours of the stored palette,
// while the program waits for its key.
TEST(FlickView, WindowShowsTheFrameOnAnXServer) {
  if (!onpath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  if (!onpath("xwd")) GTEST_SKIP() << "xwd is not installed (Debian package x11-apps)";
  // The window must come through DISPLAY: nothing inherited may choose
  // another video driver or a Wayland compositor.
  unsetfortest driver("SDL_VIDEODRIVER"), wayland("WAYLAND_DISPLAY");
  player p;
  p.sb.env.erase("SDL_VIDEODRIVER");
  p.sb.env.erase("WAYLAND_DISPLAY");
  fs::path xlog = p.sb.root() / "xvfb.log";
  xserver x(xlog);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start: " << sandbox::readfile(xlog);
  p.sb.env["DISPLAY"] = x.name();

  // Full frames of 4-bit pixels with one stored palette of sixteen colours,
  // levels from 0 to 63 among them: a plain first frame, then noise, which
  // only a picture scaled and coloured exactly reproduces.
  kpxgen::file f;
  f.flags = 0xE2;
  f.palette = {0,  0,  0,  63, 63, 63, 63, 0,  0,  0,  63, 0,  0,  0,  63, 1,
               31, 32, 62, 2,  33, 10, 20, 30, 40, 50, 60, 5,  55, 17, 63, 63,
               0,  0,  63, 63, 63, 0,  63, 21, 42, 63, 44, 11, 22, 36, 36, 36};
  f.frames.push_back({{}, std::vector<uint8_t>(64000, 5)});
  f.frames.push_back({{}, kpxgen::pixels(64000, 4, 77)});
  p.put("ANIM.KPX", kpxgen::encode(f));

  testkit::process run = p.sb.start("flickview", {"ANIM.KPX"});
  ASSERT_TRUE(run.waitfor(1)) << run.finish().err;
  ASSERT_EQ(p.framecount(), 2);
  pngread::image last = p.frame(2);
  ASSERT_TRUE(last.ok);
  ASSERT_EQ(last.width, 320);
  ASSERT_EQ(last.height, 200);
  ASSERT_EQ(firstdifference(last.pixels, f.frames[1].pixels), "");
  ASSERT_EQ(last.palette, stored(f.palette));
  std::vector<uint32_t> want = coloursof(last);

  // The X server draws the window's picture when it gets to it: look again
  // until it is there.
  place at;
  shot s;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    s = screenshot(x.name());
    ASSERT_EQ(s.error, "");
    at = findpicture(s, want);
    if (at.k > 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(at.k, 0) << "the last frame is not on the " << s.width << " x " << s.height
                     << " screen; " << drawnbox(s);
  // The largest whole factor that fits in four fifths of 1280 x 1024.
  EXPECT_EQ(at.k, 3) << "at " << at.x << "," << at.y;

  run.keys("x");
  testkit::result r = run.finish();
  EXPECT_EQ(r.code, 0) << r.err;
}

// With the picture in a window, Ctrl-C typed in the terminal the program was
// started from ends the run with 255, during playback and at the wait for
// the last key alike, and the terminal is as it was.
TEST(FlickView, CtrlCInTheTerminalWhileAWindowShows) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux";
  if (!onpath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  for (int frames : {5, 1}) {
    SCOPED_TRACE(frames == 5 ? "during playback" : "at the last key");
    sandbox sb;
    fs::path xlog = sb.root() / "xvfb.log";
    xserver x(xlog);
    ASSERT_TRUE(x.ok()) << "Xvfb did not start: " << sandbox::readfile(xlog);
    sandbox::writefile(sb.host('C') / "ANIM.KPX", stripes(frames, frames == 5 ? 60000 : 0));
    fs::path log = sb.root() / "screen.log", shots = sb.root() / "frames";
    testkit::tmuxsession t("bash --norc --noprofile -i", {{"DOSKIT_DRIVES", sb.drives()},
                                                          {"PS1", "sh> "},
                                                          {"DISPLAY", x.name()},
                                                          {"WAYLAND_DISPLAY", ""},
                                                          {"SDL_VIDEODRIVER", ""},
                                                          {"DOSKIT_SCREENLOG", log.string()},
                                                          {"DOSKIT_FRAMES", shots.string()}});
    ASSERT_TRUE(t.waitfor("sh>")) << t.capture();
    t.send("-l cd " + testkit::shellquote(sb.host('C').string()) + " && stty -g > modes.txt && " +
           testkit::shellquote((testkit::bindir() / "flickview").string()) +
           " ANIM.KPX; echo rc=$?; stty -g | cmp -s - modes.txt && echo same-$((1+1))");
    t.send("Enter");
    // The first frame is shown (and, with one frame, the last key awaited).
    auto shown = [&] {
      if (!fs::exists(shots / "frame00001.png")) return false;
      return frames == 5 || (fs::exists(log) &&
                             sandbox::readfile(log).find("== key wait 1 ") != std::string::npos);
    };
    testkit::eventually(shown, 60000);
    ASSERT_TRUE(shown()) << t.capture();
    t.send("C-c");
    ASSERT_TRUE(t.waitfor("same-2", 60000)) << t.capture();
    EXPECT_NE(t.capture().find("rc=255\n"), std::string::npos) << t.capture();
  }
}

} // namespace
