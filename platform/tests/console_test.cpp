// The text console without a terminal: the screen image under the TTY rules,
// the screen log, key scripts and line input from standard input.
#include <gtest/gtest.h>

#include "childcheck.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "dos.h"
#include "internal.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace {

// ---- the screen image -------------------------------------------------------------

// Row y of the image as bytes, trailing blanks dropped.
std::string row(int y) {
  std::string r;
  for (int x = 1; x <= SCREENCOLS; x++) r += char(vidmem[((y - 1) * SCREENCOLS + x - 1) * 2]);
  return r.substr(0, r.find_last_not_of(' ') + 1);
}

int attrat(int x, int y) {
  return vidmem[((y - 1) * SCREENCOLS + x - 1) * 2 + 1];
}

// The attribute bytes of row y from column a to column b, when all are alike;
// -1 otherwise.
int attrspan(int y, int a, int b) {
  for (int x = a + 1; x <= b; x++)
    if (attrat(x, y) != attrat(a, y)) return -1;
  return attrat(a, y);
}

// Screen tests run in the test process itself, which never opens the
// terminal; each starts from a blank full screen in light grey on black.
class Screen : public ::testing::Test {
protected:
  void SetUp() override {
    window(1, 1, SCREENCOLS, SCREENROWS);
    textattr(0x07);
    clrscr();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(Screen, conwrite_FollowsTtyRules) {
  struct {
    const char *what;
    int x, y;
    std::string text;
    std::vector<std::pair<int, std::string>> rows;
    int cx, cy;
  } cases[] = {
      {"text at the cursor", 5, 3, "abc", {{3, "    abc"}}, 8, 3},
      {"carriage return", 1, 1, "hello\rJ", {{1, "Jello"}}, 2, 1},
      {"line feed keeps the column", 3, 1, "ab\ncd", {{1, "  ab"}, {2, "    cd"}}, 7, 2},
      {"backspace moves without erasing", 1, 1, "abc\b\bX", {{1, "aXc"}}, 3, 1},
      {"backspace stops at column 1", 2, 1, "\b\b\bZ", {{1, "Z"}}, 2, 1},
      {"bell shows nothing", 4, 1, "a\ab", {{1, "   ab"}}, 6, 1},
      {"wrap after column 80", 79, 1, "xyz", {{1, std::string(78, ' ') + "xy"}, {2, "z"}}, 2, 2},
      {"every other code is a glyph",
       1,
       1,
       std::string("\x01\0\xC9\xFF", 4),
       {{1, std::string("\x01\0\xC9\xFF", 4)}},
       5,
       1},
      {"line end", 6, 4, "ok\r\n", {{4, "     ok"}}, 1, 5},
      {"a bar across the row's end",
       75,
       2,
       std::string(10, '\xDB') + "ok",
       {{2, std::string(74, ' ') + std::string(6, '\xDB')}, {3, std::string(4, '\xDB') + "ok"}},
       7,
       3},
      {"a host character among glyphs", 1, 1, "\xDB-\xC3\xA9-\xB1", {{1, "\xDB-\xC3-\xB1"}}, 6, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    clrscr();
    gotoxy(c.x, c.y);
    conwrite(c.text);
    for (const auto &[y, text] : c.rows) EXPECT_EQ(row(y), text) << "row " << y;
    EXPECT_EQ(wherex(), c.cx);
    EXPECT_EQ(wherey(), c.cy);
  }
}

TEST_F(Screen, conwrite_ScrollsAtBottomRow) {
  for (int y = 1; y <= SCREENROWS; y++) {
    gotoxy(1, y);
    conwrite("row " + std::to_string(y));
  }
  textattr(0x1E);
  conwrite("\r\n");
  EXPECT_EQ(row(1), "row 2");
  EXPECT_EQ(row(24), "row 25");
  EXPECT_EQ(row(25), "");
  EXPECT_EQ(attrspan(25, 1, 80), 0x1E);
  EXPECT_EQ(attrat(1, 24), 0x07);
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 25);

  // The last cell of the screen scrolls at once.
  gotoxy(80, 25);
  conwrite("Q");
  EXPECT_EQ(row(24), std::string(79, ' ') + "Q");
  EXPECT_EQ(row(23), "row 25");
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 25);
}

// A long text of many lines written at once leaves the screen, the cursor
// and the colours exactly as the same text written a line at a time.
TEST_F(Screen, conwrite_LongTextEndsAsLineByLine) {
  struct testcase {
    const char *what;
    int l, t, r, b; // window
    std::string text;
  };
  std::string lines, wrapping, mixed, high;
  for (int i = 0; i < 1000; i++) lines += "line " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 300; i++)
    wrapping += std::string(size_t(i % 170), char('a' + i % 26)) + "\r\n";
  for (int i = 0; i < 2000; i++)
    mixed += std::to_string(i) + (i % 3 ? "\n" : i % 5 ? "\r" : "\r\n");
  for (int i = 0; i < 1000; i++)
    high += (i == 990 ? "box \xC9\xCD\xBB" : "plain") + std::string("\r\n");
  const std::vector<testcase> cases = {
      {"short lines", 1, 1, 80, 25, lines},
      {"short lines in a window", 5, 3, 60, 20, lines},
      {"wrapping lines", 1, 1, 80, 25, wrapping},
      {"wrapping lines in a window", 10, 10, 30, 14, wrapping},
      {"bare line ends", 1, 1, 80, 25, mixed},
      {"box bytes near the end", 1, 1, 80, 25, high},
      {"box bytes near the end, window", 2, 2, 79, 24, high},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t whole[SCREENCOLS * SCREENROWS * 2], split[sizeof whole];
    int x[2], y[2];
    for (int pass = 0; pass < 2; pass++) {
      window(1, 1, SCREENCOLS, SCREENROWS);
      textattr(0x07);
      clrscr();
      conwrite("outside the window");
      window(c.l, c.t, c.r, c.b);
      textattr(0x1E);
      gotoxy(3, 2);
      if (pass == 0) {
        conwrite(c.text);
      } else {
        for (size_t at = 0; at < c.text.size();) {
          size_t end = c.text.find('\n', at);
          end = end == std::string::npos ? c.text.size() : end + 1;
          conwrite(std::string_view(c.text).substr(at, end - at));
          at = end;
        }
      }
      memcpy(pass == 0 ? whole : split, vidmem, sizeof whole);
      x[pass] = wherex(), y[pass] = wherey();
    }
    EXPECT_EQ(memcmp(whole, split, sizeof whole), 0);
    EXPECT_EQ(x[0], x[1]);
    EXPECT_EQ(y[0], y[1]);
  }
}

TEST_F(Screen, window_ConfinesCursorWrapAndScroll) {
  // Marks around the window that nothing inside may touch.
  for (int y = 4; y <= 9; y++) {
    gotoxy(9, y);
    conwrite(std::string(13, '#'));
  }
  window(10, 5, 20, 8);
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
  clrscr();
  gotoxy(11, 4);
  EXPECT_EQ(wherex(), 11);
  EXPECT_EQ(wherey(), 4);
  for (auto [x, y] : {std::pair{12, 1}, {1, 5}, {0, 1}, {1, 0}}) {
    gotoxy(x, y);
    EXPECT_EQ(wherex(), 11) << x << "," << y << " is outside and ignored";
    EXPECT_EQ(wherey(), 4);
  }
  const std::string edge = std::string(8, ' ') + std::string(13, '#');
  const std::string empty = std::string(8, ' ') + "#" + std::string(11, ' ') + "#";
  // The last cell of the window wraps and scrolls the window alone.
  conwrite("A");
  EXPECT_EQ(row(7), std::string(8, ' ') + "#" + std::string(10, ' ') + "A#");
  EXPECT_EQ(row(8), empty);
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 4);
  gotoxy(1, 1);
  conwrite("first");
  gotoxy(1, 4);
  conwrite("0123456789ABC\b\b\b\b\rZ");
  EXPECT_EQ(row(4), edge);
  EXPECT_EQ(row(5), empty); // "first" scrolled out
  EXPECT_EQ(row(6), std::string(8, ' ') + "#" + std::string(10, ' ') + "A#");
  EXPECT_EQ(row(7), std::string(8, ' ') + "#0123456789A#");
  EXPECT_EQ(row(8), std::string(8, ' ') + "#ZC" + std::string(9, ' ') + "#");
  EXPECT_EQ(row(9), edge);
  EXPECT_EQ(wherex(), 2);
  EXPECT_EQ(wherey(), 4);
}

TEST_F(Screen, clreol_ClearsToWindowEdgeInCurrentColours) {
  gotoxy(1, 3);
  conwrite(std::string(80, 'x'));
  gotoxy(30, 3);
  textattr(0x4F);
  clreol();
  EXPECT_EQ(row(3), std::string(29, 'x'));
  EXPECT_EQ(attrspan(3, 1, 29), 0x07);
  EXPECT_EQ(attrspan(3, 30, 80), 0x4F);
  EXPECT_EQ(wherex(), 30);
  EXPECT_EQ(wherey(), 3);

  gotoxy(1, 6);
  conwrite(std::string(80, 'y'));
  window(1, 1, 50, 25);
  gotoxy(10, 6);
  clreol();
  EXPECT_EQ(row(6), std::string(9, 'y') + std::string(41, ' ') + std::string(30, 'y'));
}

TEST_F(Screen, clrscr_FillsWindowInCurrentColours) {
  for (int y = 1; y <= 12; y++) {
    gotoxy(1, y);
    conwrite(std::string(20, 'x'));
  }
  window(5, 5, 10, 10);
  textcolor(14);
  textbackground(1);
  clrscr();
  for (int y = 1; y <= 12; y++) {
    SCOPED_TRACE("row " + std::to_string(y));
    bool inside = y >= 5 && y <= 10;
    EXPECT_EQ(row(y),
              inside ? "xxxx" + std::string(6, ' ') + std::string(10, 'x') : std::string(20, 'x'));
    EXPECT_EQ(attrspan(y, 5, 10), inside ? 0x1E : 0x07);
    EXPECT_EQ(attrat(4, y), 0x07);
  }
  conwrite("Q");
  EXPECT_EQ(vidmem[((5 - 1) * SCREENCOLS + 5 - 1) * 2], 'Q');
}

TEST_F(Screen, textcolor_SetsAttributeOfWrittenText) {
  struct {
    const char *what;
    void (*set)();
    int attr;
  } cases[] = {
      {"yellow on blue",
       [] {
         textcolor(14);
         textbackground(1);
       },
       0x1E},
      {"background first",
       [] {
         textbackground(4);
         textcolor(15);
       },
       0x4F},
      {"background has no bright half",
       [] {
         textcolor(7);
         textbackground(9);
       },
       0x17},
      {"foreground keeps the background",
       [] {
         textattr(0x20);
         textcolor(3);
       },
       0x23},
      {"no blinking", [] { textattr(0xFF); }, 0x7F},
  };
  int x = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    textattr(0x07);
    c.set();
    EXPECT_EQ(gettextattr(), c.attr);
    gotoxy(x, 1);
    conwrite("A");
    EXPECT_EQ(attrat(x, 1), c.attr);
    x++;
  }
}

TEST_F(Screen, conwritenum_RightAlignsInWidth) {
  struct {
    int64_t n;
    int width;
    const char *text;
  } cases[] = {{42, 0, "42"},   {42, 5, "   42"},
               {-7, 4, "  -7"}, {123456, 3, "123456"},
               {0, 0, "0"},     {5000000000LL, 0, "5000000000"},
               {0, 1, "0"},     {-2147483648LL, 12, " -2147483648"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    gotoxy(1, 1);
    clreol();
    conwritenum(c.n, c.width);
    EXPECT_EQ(row(1), c.text);
    EXPECT_EQ(wherex(), 1 + int(std::string(c.text).size()));
  }
  gotoxy(1, 1);
  conwriteln("x");
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 2);
}

// ---- a headless run in a child process -----------------------------------------

// A temporary folder of the test's own for key script, standard input and
// screen log; gone again at the end.
class Console : public ::testing::Test {
protected:
  fs::path box;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "console_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    box = tmpl;
    keys("");
    input("");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(box, ec);
    EXPECT_FALSE(fs::exists(box)) << box;
  }

  void keys(const std::string &script) { std::ofstream(box / "keys", std::ios::binary) << script; }
  void input(const std::string &text) { std::ofstream(box / "input", std::ios::binary) << text; }

  std::vector<std::string> log() {
    std::ifstream in(box / "screen.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// Runs body in a death-test child as a headless run of a program: the key
// script and standard input from the sandbox, the screen log into it, and
// standard output joined to the standard error that the death test
// captures.  A body that returns ends the child with 0 when every check in it
// held, else with 1 and the failed checks on standard error.
template <class F> [[noreturn]] void headless(const fs::path &box, F body) {
  setenv("DOSKIT_KEYS", (box / "keys").c_str(), 1);
  setenv("DOSKIT_SCREENLOG", (box / "screen.log").c_str(), 1);
  int fd = open((box / "input").c_str(), O_RDONLY);
  dup2(fd, 0);
  close(fd);
  dup2(2, 1);
  platform::consoleinit();
  if (terminal::active()) {
    fprintf(stderr, "a terminal was opened in a scripted run\n");
    _exit(77);
  }
  checkedchild(body);
}

using ConsoleDeathTest = Console;

TEST_F(ConsoleDeathTest, readkey_ScriptGivesCharactersAndExtendedPairs) {
  keys("ab<Enter><Esc><F1><Alt-S><0x41>\n<up><x<Tab><Bogus>");
  auto readall = [] {
    const int want[] = {'a', 'b', 13, 27,  0,   0x3B, 0,   0x1F, 'A', 0,  0x48,
                        '<', 'x', 9,  '<', 'B', 'o',  'g', 'u',  's', '>'};
    for (int k : want) EXPECT_EQ(readkey(), k);
    EXPECT_FALSE(keypressed());
  };
  EXPECT_EXIT(headless(box, readall), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleDeathTest, biosreadkey_GivesScanCodeAndAscii) {
  keys("<Enter><Up><Alt-S>a<F10><Ctrl-A> <Esc>A<Ctrl-H><Ctrl-M><Bksp>");
  auto readall = [] {
    const uint16_t want[] = {0x1C0D, 0x4800, 0x1F00, 0x1E61, 0x4400, 0x1E01,
                             0x3920, 0x011B, 0x1E41, 0x2308, 0x320D, 0x0E08};
    for (uint16_t k : want) EXPECT_EQ(biosreadkey(), k);
  };
  EXPECT_EXIT(headless(box, readall), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleDeathTest, keypressed_LooksWithoutTaking) {
  keys("\n\r\nq<F2>");
  auto look = [] {
    EXPECT_TRUE(keypressed());
    EXPECT_TRUE(keypressed());
    EXPECT_EQ(readkey(), 'q');
    EXPECT_EQ(readkey(), 0);
    EXPECT_TRUE(keypressed()); // the scan code still waits
    EXPECT_EQ(readkey(), 0x3C);
    EXPECT_FALSE(keypressed());
  };
  EXPECT_EXIT(headless(box, look), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleDeathTest, readkey_KeysRunningOutEnd255) {
  keys("a");
  auto readtwo = [] {
    EXPECT_EQ(readkey(), 'a');
    readkey();
  };
  EXPECT_EXIT(headless(box, readtwo), ::testing::ExitedWithCode(255), "no more keys");
}

TEST_F(ConsoleDeathTest, readkey_BreakKeysEnd255) {
  for (const char *key : {"<Ctrl-C>", "<ctrl-break>"}) {
    SCOPED_TRACE(key);
    keys(std::string("x") + key + "y");
    auto readall = [] {
      EXPECT_EQ(readkey(), 'x');
      readkey();
      fprintf(stderr, "the break key was read as a key\n");
    };
    EXPECT_EXIT(headless(box, readall), ::testing::ExitedWithCode(255), "\\^C");
  }
}

TEST_F(ConsoleDeathTest, setbreak_OffMakesCtrlCAKey) {
  keys("<Ctrl-C><Ctrl-C>");
  auto readall = [] {
    setbreak(false);
    EXPECT_EQ(readkey(), 3);
    EXPECT_EQ(biosreadkey(), 0x2E03);
  };
  EXPECT_EXIT(headless(box, readall), ::testing::ExitedWithCode(0), "");
}

std::string repeat(const std::string &s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

// The number of characters of UTF-8 text.
size_t glyphs(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST_F(ConsoleDeathTest, screenlog_SnapshotsAtKeyWaitAndExit) {
  keys("x");
  auto draw = [] {
    textattr(0x1F);
    gotoxy(3, 2);
    conwrite("\xC9\xCD\xBB");
    readkey();
    textattr(0x07);
    gotoxy(1, 25);
    conwrite("end \x01");
    halt(0);
  };
  EXPECT_EXIT(headless(box, draw), ::testing::ExitedWithCode(0), "");

  std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 2u * (1 + 2 * SCREENROWS));
  EXPECT_EQ(lines[0], "== key wait 1 (cursor 6,2) ==");
  EXPECT_EQ(lines[51], "== exit (cursor 6,25) ==");
  for (int s : {0, 51}) {
    for (int y = 1; y <= SCREENROWS; y++) {
      SCOPED_TRACE("snapshot at line " + std::to_string(s) + ", row " + std::to_string(y));
      EXPECT_EQ(glyphs(lines[s + y]), 80u);
      const std::string &hex = lines[s + SCREENROWS + y];
      EXPECT_EQ(hex.size(), 160u);
      EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
  }
  EXPECT_EQ(lines[2], "  ╔═╗" + std::string(75, ' '));
  EXPECT_EQ(lines[1], std::string(80, ' '));
  EXPECT_EQ(lines[25 + 2], repeat("07", 2) + repeat("1F", 3) + repeat("07", 75));
  EXPECT_EQ(lines[51 + 25 + 25], repeat("07", 80));
  EXPECT_EQ(lines[51 + 25], "end ☺" + std::string(75, ' '));
  EXPECT_EQ(lines[51 + 2], lines[2]);
}

TEST_F(ConsoleDeathTest, conwrite_CopiedToStandardErrorAsText) {
  // Code page 437 bytes as their glyphs, UTF-8 names as they are; FFh and
  // ill-formed sequences (an overlong form, a surrogate) are bytes.
  auto write = [] {
    conwrite("hi \xC9\xCD caf\xC3\xA9 \xFF\x80\x80 \xE0\x80\x80 \xED\xA0\x80\r\n");
    halt(0);
  };
  EXPECT_EXIT(headless(box, write), ::testing::ExitedWithCode(0), "hi ╔═ café  ÇÇ αÇÇ φáÇ\r\n");
}

// Box lines and bars hold byte pairs that are UTF-8 on their own (CD BB,
// DB B1); only a run of high bytes that is UTF-8 throughout is taken as text.
TEST_F(ConsoleDeathTest, conwrite_BoxAndBarBytesStayGlyphs) {
  auto write = [] {
    conwrite("\xC9\xCD\xCD\xBB \xC8\xCD\xBC \xDB\xDB\xB1\xB1 \xCD\xBB|\xC3\xA9t\xC3\xA9\r\n");
    halt(0);
  };
  EXPECT_EXIT(headless(box, write), ::testing::ExitedWithCode(0), "╔══╗ ╚═╝ ██▒▒ ͻ|été\r\n");
  // A bar that runs past the row's end goes on in the next row, as one line
  // of text.
  auto bar = [] {
    gotoxy(75, wherey());
    conwrite(std::string(8, '\xDB') + std::string(4, '\xB1') + "\r\n");
    halt(0);
  };
  EXPECT_EXIT(headless(box, bar), ::testing::ExitedWithCode(0), "^████████▒▒▒▒\r\n$");
}

// A line the program left open is ended before the run's last words on
// standard error, so that they start a line of their own; a line already
// ended gets no blank line after it.
TEST_F(ConsoleDeathTest, conwrite_OpenLineEndedBeforeTheLastWords) {
  struct {
    const char *what;
    void (*run)();
    int code;
    const char *stderrtext;
  } cases[] = {
      {"runtime error",
       [] {
         conwrite("Done: 32768 bytes of 100000");
         runerror(101);
       },
       101,
       "^Done: 32768 bytes of 100000\nRuntime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"
       "console_test: No space left on device\n$"},
      {"keys run out",
       [] {
         conwrite("Insert next disk, and press any key to continue...");
         readkey();
       },
       255, "^Insert next disk, and press any key to continue\\.\\.\\.\nno more keys\n$"},
      {"end of the run",
       [] {
         conwrite("Done: 5 bytes of 5");
         halt(0);
       },
       0, "^Done: 5 bytes of 5\n$"},
      {"line already ended",
       [] {
         conwriteln("ok");
         halt(0);
       },
       0, "^ok\r\n$"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(headless(box, c.run), ::testing::ExitedWithCode(c.code), c.stderrtext);
  }
}

// Each finished line reaches standard error at once, so that a run killed
// from outside (a time limit) still leaves the record of what it did.
TEST_F(ConsoleDeathTest, conwrite_FinishedLinesReachStandardErrorAtOnce) {
  auto write = [] {
    conwriteln("Insert disk no 1 and press any key to continue...");
    conwrite("Done: 32768");
    raise(SIGKILL);
  };
  EXPECT_EXIT(headless(box, write), ::testing::KilledBySignal(SIGKILL),
              "^Insert disk no 1 and press any key to continue\\.\\.\\.\r\n$");
}

TEST_F(ConsoleDeathTest, readline_SplitsStandardInputAtLineEnds) {
  struct {
    const char *what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR, LF and CR LF", "one\rtwo\nthree\r\nfour", {"one", "two", "three", "four"}},
      {"empty lines", "a\n\nb\r\n\r\n", {"a", "", "b", ""}},
      {"no input", "", {}},
      {"1Ah ends the input", std::string("text\x1A") + "more\n", {"text"}},
      {"1Ah first",
       "\x1A"
       "ignored\n",
       {}},
      {"1Ah after a line end", "x\r\n\x1A", {"x"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    input(c.text);
    auto readall = [&] {
      std::vector<std::string> got;
      std::string line = "junk";
      while (readline(line)) got.push_back(line);
      EXPECT_EQ(line, "");
      EXPECT_EQ(got, c.lines);
      EXPECT_FALSE(readline(line)); // the end stays the end
    };
    EXPECT_EXIT(headless(box, readall), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(ConsoleDeathTest, readline_KeepsMaxlenAndLogsTheWait) {
  input("abcdefg\nxy\n");
  auto readtwo = [] {
    std::string line;
    EXPECT_TRUE(readline(line, 5));
    EXPECT_EQ(line, "abcde");
    EXPECT_TRUE(readline(line, 5));
    EXPECT_EQ(line, "xy");
  };
  EXPECT_EXIT(headless(box, readtwo), ::testing::ExitedWithCode(0), "");
  std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 2u * (1 + 2 * SCREENROWS));
  EXPECT_EQ(lines[0], "== line wait 1 (cursor 1,1) ==");
  EXPECT_EQ(lines[51], "== line wait 2 (cursor 1,1) ==");
}

} // namespace
