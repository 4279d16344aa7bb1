// Video mode 13h in process: the mode switch, the colour registers, the
// frame files, and the window under SDL's dummy video driver, which shows
// what the frame files hold and passes its keys to the keyboard calls.
#include <gtest/gtest.h>

#include "childcheck.h"
#include "pngread.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "graphics.h"
#include "internal.h"
#include "presenters.h"

namespace fs = std::filesystem;

namespace {

class Graphics : public ::testing::Test {
protected:
  fs::path box;
  void SetUp() override {
    char tmpl[] = "/tmp/doskit-graphics-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    box = tmpl;
    // No window unless a test asks for the dummy one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("DOSKIT_FRAMES", (box / "frames").c_str(), 1);
  }
  void TearDown() override {
    setvideomode(0x03);
    std::error_code ec;
    fs::remove_all(box, ec);
  }
  pngread::image frame(int n) {
    char name[32];
    snprintf(name, sizeof name, "frame%05d.png", n);
    return pngread::read((box / "frames" / name).string());
  }
  int framefiles() {
    if (!fs::is_directory(box / "frames")) return 0;
    int n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(box / "frames")) n++;
    return n;
  }
};

std::vector<uint8_t> registers() {
  std::vector<uint8_t> p(768);
  getpalette(0, 256, p.data());
  return p;
}

void fillpattern() {
  for (int i = 0; i < GRAPHSIZE; i++) graphmem[i] = uint8_t((i % 320) ^ (i / 320));
}

TEST_F(Graphics, ModeSwitchClearsAndLoadsTheStandardPalette) {
  EXPECT_EQ(videomode(), 0x03);
  memset(graphmem, 0x55, GRAPHSIZE);
  setvideomode(0x13);
  EXPECT_EQ(videomode(), 0x13);
  for (int i = 0; i < GRAPHSIZE; i++) ASSERT_EQ(graphmem[i], 0) << i;
  struct entry {
    int n;
    uint8_t r, g, b;
  };
  // The sixteen text colours, the grey ramp, the hue wheels, black at the end.
  for (entry e :
       {entry{0, 0, 0, 0},     entry{1, 0, 0, 42},    entry{6, 42, 21, 0},  entry{7, 42, 42, 42},
        entry{14, 63, 63, 21}, entry{15, 63, 63, 63}, entry{16, 0, 0, 0},   entry{23, 24, 24, 24},
        entry{31, 63, 63, 63}, entry{32, 0, 0, 63},   entry{36, 63, 0, 63}, entry{40, 63, 0, 0},
        entry{44, 63, 63, 0},  entry{48, 0, 63, 0},   entry{52, 0, 63, 63}, entry{55, 0, 16, 63},
        entry{56, 31, 31, 63}, entry{104, 0, 0, 28},  entry{176, 0, 0, 16}, entry{247, 11, 12, 16},
        entry{248, 0, 0, 0},   entry{255, 0, 0, 0}}) {
    uint8_t rgb[3];
    getpalette(e.n, 1, rgb);
    EXPECT_EQ(rgb[0], e.r) << e.n;
    EXPECT_EQ(rgb[1], e.g) << e.n;
    EXPECT_EQ(rgb[2], e.b) << e.n;
  }
  // Back to text: the text screen is blank, the cursor at its top left.
  conwrite("leftover");
  setvideomode(0x03);
  EXPECT_EQ(videomode(), 0x03);
  for (int i = 0; i < SCREENCOLS * SCREENROWS; i++) {
    ASSERT_EQ(vidmem[i * 2], ' ') << i;
    ASSERT_EQ(vidmem[i * 2 + 1], 0x07) << i;
  }
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
}

TEST_F(Graphics, ColourRegistersKeepSixBits) {
  setvideomode(0x13);
  const uint8_t rgb[6] = {63, 64, 0xFF, 1, 2, 3};
  setpalette(254, 3, rgb); // the third register would be past 255
  std::vector<uint8_t> p = registers();
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 254 * 3, p.end()),
            (std::vector<uint8_t>{63, 0, 63, 1, 2, 3}));
}

// Every frame shown is one file, with the registers as they were then;
// loading registers or writing memory alone writes none, nor does text mode.
TEST_F(Graphics, FrameFilesHoldEveryFrameShown) {
  showframe();
  EXPECT_EQ(framefiles(), 0);
  setvideomode(0x13);
  fillpattern();
  showframe();
  std::vector<uint8_t> first = registers();
  std::vector<uint8_t> grey(768);
  for (int i = 0; i < 768; i++) grey[size_t(i)] = uint8_t((i / 3) % 64);
  setpalette(0, 256, grey.data());
  EXPECT_EQ(framefiles(), 1);
  graphmem[0] = 200;
  showframe();
  ASSERT_EQ(framefiles(), 2);

  pngread::image a = frame(1), b = frame(2);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.palette, first);
  EXPECT_EQ(b.palette, grey);
  EXPECT_EQ(b.pixels, std::vector<uint8_t>(graphmem, graphmem + GRAPHSIZE));
  EXPECT_EQ(a.pixels[0], 0);
  EXPECT_TRUE(std::equal(a.pixels.begin() + 1, a.pixels.end(), b.pixels.begin() + 1));
}

// Frame files that cannot be written are said once; the run goes on.
TEST_F(Graphics, UnwritableFrameFolderIsReportedOnce) {
  std::ofstream(box / "plain") << "not a folder";
  setenv("DOSKIT_FRAMES", (box / "plain").c_str(), 1);
  EXPECT_EXIT(
      {
        setvideomode(0x13);
        showframe();
        showframe();
        fprintf(stderr, "went on\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^DOSKIT_FRAMES: cannot write [^\n]*plain/frame00001.png\nwent on\n$");
}

// The window shows the picture scaled by a whole factor, each pixel the
// colour its register gives, as the frame file has it.
TEST_F(Graphics, WindowShowsWhatTheFrameFileHolds) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setvideomode(0x13);
  ASSERT_TRUE(platform::sdlview::active());
  fillpattern();
  std::vector<uint8_t> levels(768);
  for (int i = 0; i < 768; i++) levels[size_t(i)] = uint8_t((i * 7) % 64);
  setpalette(0, 256, levels.data());
  showframe();
  pngread::image png = frame(1);
  ASSERT_TRUE(png.ok);

  std::vector<uint32_t> shown;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::sdlview::readback(shown, w, h));
  ASSERT_EQ(w % 320, 0);
  int k = w / 320;
  ASSERT_GE(k, 1);
  ASSERT_EQ(h, 200 * k);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t reg = png.pixels[size_t(y / k * 320 + x / k)];
      auto c = [&](int i) { return uint32_t(platform::level8(png.palette[reg * 3u + i])); };
      ASSERT_EQ(shown[size_t(y * w + x)], c(0) << 16 | c(1) << 8 | c(2)) << x << "," << y;
    }

  setvideomode(0x03);
  EXPECT_FALSE(platform::sdlview::active());
}

// Keys pressed in the window come before the key script's, and a key waiting
// in the window is seen by keypressed.
TEST_F(Graphics, WindowKeysReachTheKeyboard) {
  auto body = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setvideomode(0x13);
    EXPECT_TRUE(platform::sdlview::active());
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    strcpy(e.text.text, "q");
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_F1;
    SDL_PushEvent(&e);
    EXPECT_TRUE(keypressed());
    EXPECT_EQ(readkey(), 'q');
    EXPECT_EQ(readkey(), 0);
    EXPECT_EQ(readkey(), 0x3B);
    EXPECT_EQ(readkey(), 's'); // from the script
    EXPECT_FALSE(keypressed());
  };
  std::ofstream(box / "keys") << "s";
  EXPECT_EXIT(
      {
        setenv("DOSKIT_KEYS", (box / "keys").c_str(), 1);
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        platform::consoleinit();
        checkedchild(body);
      },
      ::testing::ExitedWithCode(0), "");
}

// Closing the window or pressing Ctrl-C in it while the program waits out a
// frame's delay ends the run at once with 255, however long the delay.
TEST_F(Graphics, WindowClosedOrCtrlCDuringADelayEndsTheRun) {
  struct testcase {
    const char *what;
    SDL_Event event;
  };
  SDL_Event quit{}, ctrlc{};
  quit.type = SDL_QUIT;
  ctrlc.type = SDL_KEYDOWN;
  ctrlc.key.keysym.sym = SDLK_c;
  ctrlc.key.keysym.mod = KMOD_LCTRL;
  for (const testcase &c : {testcase{"closed", quit}, testcase{"Ctrl-C", ctrlc}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          setenv("SDL_VIDEODRIVER", "dummy", 1);
          setenv("DOSKIT_KEYS", "/dev/null", 1);
          platform::consoleinit();
          setvideomode(0x13);
          SDL_Event e = c.event;
          SDL_PushEvent(&e);
          delay(3600 * 1000); // an hour
          _exit(0);
        },
        ::testing::ExitedWithCode(255), "");
  }
}

} // namespace
