// What a person sees of the programs in a real terminal (tmux): where the
// output starts on the shell's line, a progress block kept in step when the
// window changes its size, and the way out of a block.
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::panelines;
using testkit::sandbox;
using testkit::shellquote;

std::string bin(const std::string &prog) {
  return shellquote((testkit::bindir() / prog).string());
}

// The pane's lines without the blank ones at its end.
std::vector<std::string> shown(const testkit::tmuxsession &t) {
  std::vector<std::string> lines = panelines(t.capture());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A line the shell left unfinished stays, and the program starts below it;
// from a line's start the program starts right there, with no blank line.
TEST(ShellLine, KeptAndFollowedOnAFreshLine) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  struct testcase {
    std::string before; // what the shell writes first
    std::string term;   // the pane's TERM, "" for tmux's own
    std::vector<std::string> top;
  };
  const std::string banner = "Volstat v4.0 - reports the label and the space of a drive";
  const testcase cases[] = {
      {"printf partial", "", {"partial", banner}},
      {"printf 'two words '", "vt100", {"two words", banner}},
      {"echo whole", "", {"whole", banner}},
      {"true", "", {banner}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before + " " + c.term);
    sandbox sb;
    std::string env = c.term.empty() ? "" : "TERM=" + c.term + " ";
    testkit::tmuxsession t(c.before + "; " + env + bin("volstat") + " C:; echo rc=$?",
                           {{"DOSKIT_DRIVES", sb.drives()}});
    ASSERT_EQ(t.waitexit(), 0) << t.capture();
    ASSERT_TRUE(t.waitfor("rc=0")) << t.capture();
    std::vector<std::string> lines = shown(t);
    ASSERT_GE(lines.size(), c.top.size()) << t.capture();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(c.top.size())), c.top)
        << t.capture();
  }
}

// BRIMFUL on two diskettes, in a pane of its own, with its screen log.
struct brimrun {
  sandbox sb;
  fs::path log = sb.root() / "screen.log";
  brimrun() {
    sb.diskettedrive('A', "size=1.44M");
    sb.insert('A', "d1");
    sandbox::writefile(sb.host('C') / "A.DAT", sandbox::pattern(1000000, 1));
    sandbox::writefile(sb.host('C') / "B.DAT", sandbox::pattern(700000, 2));
  }
  std::string command() const {
    return "cd " + shellquote(sb.host('C').string()) + " && " + bin("brimful") +
           " '*.DAT' A:; echo rc=$?";
  }
  std::map<std::string, std::string> env() const {
    return {{"DOSKIT_DRIVES", sb.drives()}, {"DOSKIT_SCREENLOG", log.string()}};
  }
};

// The block's rows as the screen image has them at the end, cut at width.
std::vector<std::string> blockrows(const testkit::screen &s, int width) {
  int first = 1;
  while (first <= 25 && !s.row(first).starts_with("Free on destination disk")) first++;
  std::vector<std::string> rows;
  for (int y = first; y <= 25; y++) {
    std::string r = s.row(y);
    // Cut by characters: the bars are three bytes each.
    std::string cut;
    int n = 0;
    for (size_t i = 0; i < r.size() && n < width; n++) {
      size_t len = (unsigned char)r[i] >= 0xE0 ? 3 : (unsigned char)r[i] >= 0xC0 ? 2 : 1;
      cut += r.substr(i, len);
      i += len;
    }
    rows.push_back(cut.substr(0, cut.find_last_not_of(' ') + 1));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The window narrowed while BRIMFUL waits for the next diskette: the block
// is drawn again below, cut at the new width, and the copy that follows
// draws into it in step; grown again, it is drawn whole.
TEST(ProgressBlock, KeptInStepWhenTheWindowChangesSize) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string nextdisk = "Insert next disk, and press any key to continue...";
  for (int width : {60, 80}) {
    SCOPED_TRACE(width);
    brimrun b;
    testkit::tmuxsession t(b.command(), b.env());
    ASSERT_TRUE(t.waitfor(nextdisk)) << t.capture();
    t.resize(60, 25);
    // Drawn again: the block's last row shows twice.
    testkit::eventually([&] { return testkit::count(t.capture(), nextdisk) >= 2; });
    ASSERT_EQ(testkit::count(t.capture(), nextdisk), 2) << t.capture();
    if (width == 80) {
      t.resize(80, 25);
      testkit::eventually([&] { return testkit::count(t.capture(), nextdisk) >= 3; });
    }
    b.sb.insert('A', "d2");
    t.send("x");
    ASSERT_EQ(t.waitexit(), 0) << t.capture();
    ASSERT_TRUE(t.waitfor("rc=0")) << t.capture();
    std::vector<testkit::screen> screens = testkit::parselog(sandbox::readfile(b.log));
    ASSERT_FALSE(screens.empty());
    std::vector<std::string> want = blockrows(screens.back(), width);
    ASSERT_GE(want.size(), 7u) << screens.back().str();
    EXPECT_TRUE(want[6].ends_with("100% of files copieed") || width < 70) << want[6];
    std::vector<std::string> lines = shown(t);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "rc=0") << t.capture();
    lines.pop_back();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_GE(lines.size(), want.size()) << t.capture();
    EXPECT_EQ(std::vector<std::string>(lines.end() - long(want.size()), lines.end()), want)
        << t.capture();
  }
}

// A runtime error in the middle of the block (the diskette's disk is full
// under it): the report and the shell come below the block, which stays
// whole.
TEST(ProgressBlock, RuntimeErrorLeavesItWhole) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  brimrun b;
  testkit::hostmount disk(b.sb.disk("d1"), "64k");
  if (!disk.ok()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  testkit::tmuxsession t(b.command(), b.env());
  ASSERT_EQ(t.waitexit(), 0) << t.capture();
  ASSERT_TRUE(t.waitfor("rc=101")) << t.capture();
  std::vector<testkit::screen> screens = testkit::parselog(sandbox::readfile(b.log));
  ASSERT_FALSE(screens.empty());
  std::vector<std::string> want = blockrows(screens.back(), 80);
  std::vector<std::string> lines = shown(t);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "rc=101") << t.capture();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[lines.size() - 3].starts_with("Runtime error 101 at ")) << t.capture();
  // The second line of the report: the program, the file, the reason.
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("brimful: ")) << t.capture();
  EXPECT_TRUE(lines[lines.size() - 2].ends_with(": No space left on device")) << t.capture();
  lines.resize(lines.size() - 3);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_GE(lines.size(), want.size()) << t.capture();
  EXPECT_EQ(std::vector<std::string>(lines.end() - long(want.size()), lines.end()), want)
      << t.capture();
}

// Ctrl-C while BRIMFUL waits for the next diskette: "^C" and the shell's
// prompt come below the block, the terminal's modes are as before.
TEST(ProgressBlock, CtrlCLeavesItWhole) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  brimrun b;
  testkit::tmuxsession t(
      "bash --norc --noprofile -i",
      {{"DOSKIT_DRIVES", b.sb.drives()}, {"DOSKIT_SCREENLOG", b.log.string()}, {"PS1", "sh> "}});
  ASSERT_TRUE(t.waitfor("sh>")) << t.capture();
  t.send("-l stty -g > " + shellquote((b.sb.root() / "modes").string()) + "; " + b.command() +
         "; stty -g | cmp -s - " + shellquote((b.sb.root() / "modes").string()) +
         " && echo same-$((1+1))");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("Insert next disk")) << t.capture();
  t.send("C-c");
  ASSERT_TRUE(t.waitfor("same-2")) << t.capture();
  std::vector<testkit::screen> screens = testkit::parselog(sandbox::readfile(b.log));
  ASSERT_FALSE(screens.empty());
  std::vector<std::string> want = blockrows(screens.back(), 80);
  std::vector<std::string> lines = shown(t);
  auto rc = std::find(lines.begin(), lines.end(), "rc=255");
  ASSERT_NE(rc, lines.end()) << t.capture();
  ASSERT_GE(rc - lines.begin(), long(want.size())) << t.capture();
  EXPECT_EQ(std::vector<std::string>(rc - long(want.size()), rc), want) << t.capture();
  EXPECT_TRUE(rc[-1].ends_with("^C")) << t.capture();
}

} // namespace
