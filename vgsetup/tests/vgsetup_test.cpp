// VGSETUP end to end: answers from a pipe and from a file, VGCONFIG.DAT
// read back byte by byte.
#include "../../tackon/tests/redirect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using redirect::count;
using testkit::sandbox;

const std::string questions = "Enter mode for 640x400 (TVGA: 92): "
                              "Enter mode for 640x480 (TVGA: 93): "
                              "Enter mode for 800x600 (TVGA: 94): ";

// The fatal report's start for a DOS error number.
std::string report(int code) {
  char text[32];
  snprintf(text, sizeof text, "Runtime error %03d at ", code);
  return text;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += char(v);
  return s;
}

std::string config(const sandbox &sb) {
  return sandbox::readfile(sb.host('C') / "VGCONFIG.DAT");
}

TEST(VgSetup, BannerAndQuestions) {
  sandbox sb;
  // Arguments are ignored.
  testkit::result r = sb.run("vgsetup", {"/X", "EXTRA"}, "0\n0\n0\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Setup Vistaglow v1.1\n")) << r.out;
  EXPECT_EQ(count(r.out, "\n"), 3) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n" + questions)) << r.out;
  EXPECT_EQ(config(sb), bytes({0x13, 0x5C, 0x5D, 0x5E}));
}

// The whole-number rules: blanks and blank lines before the number, the
// rest of its line skipped, sign, $ and hexadecimal digits, the low 8 bits,
// 0 for the default, the end of input giving the default.
TEST(VgSetup, ReadsAnswers) {
  struct testcase {
    std::string name, input, config;
  };
  const std::vector<testcase> cases = {
      {"zeros take the defaults", "0\n0\n0\n", bytes({0x13, 0x5C, 0x5D, 0x5E})},
      {"decimal, hexadecimal, 256", "101\n$67\n256\n", bytes({0x13, 0x65, 0x67, 0x5E})},
      {"negative", "-1\n-256\n-255\n", bytes({0x13, 0xFF, 0x5D, 0x01})},
      {"signs with hexadecimal", "+$1f\n-$10\n$Ff\n", bytes({0x13, 0x1F, 0xF0, 0xFF})},
      {"rest of the line skipped", "   98 and more words\n\t7\tX\n1 2 3\n",
       bytes({0x13, 98, 7, 1})},
      {"blank lines passed over", "\n   \n\t\n5\n\n6\n7\n", bytes({0x13, 5, 6, 7})},
      {"32-bit limits", "2147483647\n-2147483648\n+0000000000000000000098\n",
       bytes({0x13, 0xFF, 0x5D, 98})},
      {"empty input", "", bytes({0x13, 0x5C, 0x5D, 0x5E})},
      {"input ends early", "100\n", bytes({0x13, 100, 0x5D, 0x5E})},
      {"input ends without a line end", "100\n101", bytes({0x13, 100, 101, 0x5E})},
      {"end-of-file mark",
       "100\n\x1A"
       "101\n102\n",
       bytes({0x13, 100, 0x5D, 0x5E})},
      {"CR line ends", "1\r2\r\n3\r", bytes({0x13, 1, 2, 3})},
  };
  for (bool fromfile : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name + (fromfile ? ", from a file" : ", from a pipe"));
      sandbox sb;
      sandbox::writefile(sb.host('C') / "VGCONFIG.DAT", "an old configuration");
      testkit::result r;
      if (fromfile) {
        sandbox::writefile(sb.root() / "answers.txt", c.input);
        r = redirect::runfrom(sb, "vgsetup", {}, sb.root() / "answers.txt");
      } else {
        r = sb.run("vgsetup", {}, c.input);
      }
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(r.out.ends_with(questions)) << r.out;
      EXPECT_EQ(config(sb), c.config);
    }
  }
}

// An answer that is no number ends the run with 106; the configuration
// there before stays as it was, and none is made where there was none.
TEST(VgSetup, BadNumberEndsRunWith106) {
  const std::string earlier = bytes({0x13, 1, 2, 3});
  struct testcase {
    std::string name, input;
  };
  const std::vector<testcase> cases = {
      {"letters", "abc\n"},
      {"after one answer", "5\nabc\n"},
      {"after two answers", "5\n6\n12abc\n"},
      {"lone minus", "-\n"},
      {"lone plus", "+ 5\n"},
      {"lone dollar", "$\n"},
      {"hex digit without dollar", "1F\n"},
      {"bad hex digit", "$1G\n"},
      {"decimal point", "1.5\n"},
      {"too large", "2147483648\n"},
      {"too small", "-2147483649\n"},
      {"hex too large", "$80000000\n"},
      {"sign after dollar", "$-1\n"},
  };
  for (const auto &c : cases) {
    for (bool there : {false, true}) {
      SCOPED_TRACE(c.name + (there ? ", file there" : ", no file"));
      sandbox sb;
      if (there) sandbox::writefile(sb.host('C') / "VGCONFIG.DAT", earlier);
      testkit::result r = sb.run("vgsetup", {}, c.input);
      EXPECT_EQ(r.code, 106);
      EXPECT_NE(r.err.find("Runtime error 106 at "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("\nvgsetup: Invalid number\n"), std::string::npos) << r.err;
      if (there)
        EXPECT_EQ(config(sb), earlier);
      else
        EXPECT_FALSE(fs::exists(sb.host('C') / "VGCONFIG.DAT"));
      // No new file is left beside it.
      EXPECT_EQ(std::distance(fs::directory_iterator(sb.host('C')), fs::directory_iterator{}),
                there ? 1 : 0);
    }
  }
}

// The file is written whole after the last answer: a run killed at any
// question leaves the configuration as it was; the last answer replaces it.
TEST(VgSetup, ConfigIsWrittenWholeAfterTheLastAnswer) {
  const std::string earlier = bytes({0x13, 1, 2, 3});
  for (int answers = 0; answers <= 3; answers++) {
    for (bool there : {false, true}) {
      SCOPED_TRACE(std::to_string(answers) + (there ? " answers, file there" : " answers"));
      sandbox sb;
      fs::path file = sb.host('C') / "VGCONFIG.DAT";
      if (there) sandbox::writefile(file, earlier);
      {
        testkit::process p = sb.start("vgsetup", {});
        for (int i = 1; i <= answers; i++) {
          ASSERT_TRUE(p.waitfor(i));
          p.keys(std::to_string(100 + i) + "\n");
        }
        if (answers == 3) {
          EXPECT_EQ(p.finish().code, 0);
          EXPECT_EQ(config(sb), bytes({0x13, 101, 102, 103}));
          continue;
        }
        ASSERT_TRUE(p.waitfor(answers + 1));
      } // killed at the question
      if (there)
        EXPECT_EQ(config(sb), earlier);
      else
        EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST(VgSetup, UnwritableFileEndsRunWithItsError) {
  struct testcase {
    std::string name;
    int code;
  };
  for (const testcase &c : {testcase{"read-only file", 5}, testcase{"full disk", 101},
                            testcase{"write-protected disk", 150}}) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::path config = sb.host('C') / "VGCONFIG.DAT";
    if (c.code == 5) {
      sandbox::writefile(config, "keep");
      fs::permissions(config, fs::perms(0444));
    } else if (c.code == 101) {
      // One 512-byte cluster, taken by another file.
      sandbox::writefile(sb.host('C') / "OTHER.DAT", std::string(512, 'x'));
      sb.env["DOSKIT_DRIVES"] = "C=" + sb.host('C').string() + ",size=512";
    } else {
      sb.env["DOSKIT_DRIVES"] = "C=" + sb.host('C').string() + ",ro";
    }
    testkit::result r = sb.run("vgsetup", {}, "1\n2\n3\n");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(report(c.code)), std::string::npos) << r.err;
    if (c.code == 5) {
      EXPECT_EQ(sandbox::readfile(config), "keep");
    }
    if (c.code == 150) {
      EXPECT_FALSE(fs::exists(config));
    }
  }
}

// Answers typed on a terminal take the line editing keys: Ctrl-U, Home
// and Ctrl-W, Left and Backspace mend them before Enter.
TEST(VgSetupTerminal, AnswersAreEdited) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  sandbox sb;
  testkit::tmuxsession t("cd " + testkit::shellquote(sb.host('C').string()) + " && " +
                             testkit::shellquote((testkit::bindir() / "vgsetup").string()),
                         {{"DOSKIT_DRIVES", sb.drives()}});
  ASSERT_TRUE(t.waitfor("Enter mode for 640x400 (TVGA: 92):")) << t.capture();
  for (const char *k : {"-l 7", "C-u", "-l 93", "Enter"}) t.send(k);
  ASSERT_TRUE(t.waitfor("Enter mode for 640x480 (TVGA: 93):")) << t.capture();
  for (const char *k : {"-l 1 88", "C-w", "Home", "-l 2", "Enter"}) t.send(k);
  ASSERT_TRUE(t.waitfor("Enter mode for 800x600 (TVGA: 94):")) << t.capture();
  for (const char *k : {"-l 94", "Left", "BSpace", "Enter"}) t.send(k);
  ASSERT_EQ(t.waitexit(), 0) << t.capture();
  EXPECT_EQ(config(sb), bytes({0x13, 93, 21, 4}));
}

} // namespace
