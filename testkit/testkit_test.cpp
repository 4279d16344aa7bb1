/*
 * Tests for the testkit: screen-log parsing fed with hand-built snapshots, the sandbox drive table
 * and diskette links, the reproducible byte pattern, the process machinery run against shell
 * scripts, and tmux sessions when tmux is installed. The helpers cells and snapshot write the log
 * format that parselog reads: a header line, 25 text rows padded to 80 glyphs, then 25 rows of 160
 * hex digits. The Process fixture writes its scripts into a folder of its own and sets
 * DOSKIT_BIN_DIR to it through scopedenv, which puts the old value back when the fixture is torn
 * down.
 */
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>

using namespace testkit;

namespace {

// Pads a row to 80 cells counting glyphs, as the log holds it.
std::string cells(std::string row) {
  size_t n = 0;
  for (char c : row) n += (c & 0xC0) != 0x80;
  return row + std::string(80 - n, ' ');
}

// One snapshot of the log: rows and attributes not given are blank and 07.
std::string snapshot(const std::string &header, const std::map<int, std::string> &text,
                     const std::map<std::pair<int, int>, int> &attrs = {}) {
  std::string s = header + "\n";
  // A row missing from the map is empty and so becomes 80 blanks.
  for (int y = 1; y <= 25; ++y) s += cells(text.count(y) ? text.at(y) : "") + "\n";
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      auto a = attrs.find({x, y});
      char hex[3];
      // Three bytes hold two upper-case digits and the terminator. Cells not given get attribute
      // 07.
      std::snprintf(hex, sizeof hex, "%02X", a == attrs.end() ? 0x07 : a->second);
      s += hex;
    }
    s += "\n";
  }
  return s;
}

// The first snapshot puts non-default attributes in opposite corners, (1,1) and (80,25). The
// second has a row filled with all 80 cells, so row() must return it whole.
std::string twosnapshots() {
  return snapshot("== key wait 1 (cursor 3,2) ==",
                  {{1, "\u263A Hello"}, {2, "  \u2554\u2550\u2550\u2557"}},
                  {{{1, 1}, 0x1F}, {{80, 25}, 0x4E}}) +
         snapshot("== exit (cursor 1,25) ==", {{25, "C:\\>"}, {3, std::string(80, 'x')}});
}

// Write protection is judged by the owner write bit alone.
void assert_protected(const fs::path &dir, bool on) {
  auto perms = fs::status(dir).permissions();
  EXPECT_EQ((perms & fs::perms::owner_write) == fs::perms::none, on) << dir;
}

// Sets an environment variable for one test and puts the old value back.
class scopedenv {
public:
  // The old value is copied out at once, because setenv may invalidate the pointer getenv
  // returned. The optional tells an unset variable apart from an empty one, so the destructor can
  // unset it again.
  scopedenv(const char *name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~scopedenv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char *name_;
  std::optional<std::string> old_;
};

} // namespace

TEST(ParseLog_ReadsSnapshots, GlyphsCursorAndAttributes) {
  auto screens = parselog(twosnapshots());
  ASSERT_EQ(screens.size(), 2u);
  const screen &wait = screens[0];
  EXPECT_EQ(wait.kind, "key wait");
  EXPECT_EQ(wait.number, 1);
  EXPECT_EQ(wait.cursorx, 3);
  EXPECT_EQ(wait.cursory, 2);
  EXPECT_EQ(wait.row(1), "\u263A Hello");
  EXPECT_EQ(wait.row(2), "  \u2554\u2550\u2550\u2557");
  EXPECT_EQ(wait.row(3), "");
  EXPECT_EQ(wait.attr(1, 1), 0x1F);
  EXPECT_EQ(wait.attr(2, 1), 0x07);
  EXPECT_EQ(wait.attr(80, 25), 0x4E);
  EXPECT_TRUE(wait.contains("\u2550\u2550\u2557"));
  EXPECT_TRUE(wait.contains("\u263A Hello"));
  EXPECT_FALSE(wait.contains("C:\\>"));

  const screen &end = screens[1];
  EXPECT_EQ(end.kind, "exit");
  EXPECT_EQ(end.number, 0);
  EXPECT_EQ(end.cursorx, 1);
  EXPECT_EQ(end.cursory, 25);
  EXPECT_EQ(end.row(25), "C:\\>");
  EXPECT_EQ(end.row(3), std::string(80, 'x'));
  EXPECT_TRUE(end.contains("C:\\>"));
}

// Each box glyph takes three UTF-8 bytes, so the row is 240 bytes yet exactly 80 cells. This
// checks that parselog counts glyphs, not bytes.
TEST(ParseLog_ReadsSnapshots, LineWaitAndLowerCaseHex) {
  // Eighty box glyphs: 240 bytes in one row of 80 cells.
  std::string row;
  for (int i = 0; i < 80; ++i) row += "\u2550";
  std::string log = snapshot("== line wait 7 (cursor 80,1) ==", {{1, row}}, {{{5, 5}, 0xAB}});
  // The only "AB" in this log is the attribute of cell (5,5). The other attribute pairs are all
  // "07", and neither the header nor the text rows contain it.
  size_t at = log.find("AB");
  log.replace(at, 2, "ab");
  auto screens = parselog(log);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].kind, "line wait");
  EXPECT_EQ(screens[0].number, 7);
  EXPECT_EQ(screens[0].row(1), row);
  EXPECT_EQ(screens[0].attr(5, 5), 0xAB);
}

// Half of a snapshot stands for a log still being written; only whole snapshots are returned.
TEST(ParseLog_TornEnd, LeavesTheUnfinishedSnapshotOut) {
  std::string second = snapshot("== key wait 2 (cursor 1,1) ==", {});
  std::string log = twosnapshots() + second.substr(0, second.size() / 2);
  EXPECT_EQ(parselog(log).size(), 2u);
}

TEST(ParseLog_Malformed, IsReported) {
  std::string shortrow = twosnapshots();
  // Dropping the blank after "Hello" leaves row 1 with 79 glyphs. The second case is a header
  // without its wait number.
  shortrow.replace(shortrow.find("Hello "), 6, "Hello");
  EXPECT_THROW(parselog(shortrow), std::runtime_error);
  std::string badheader = "== key wait (cursor 1,1) ==\n" + twosnapshots();
  EXPECT_THROW(parselog(badheader), std::runtime_error);
}

// Coordinates are 1-based, so column 81 and row 26 lie outside the 80 x 25 screen.
TEST(Screen_Cells, OutsideTheScreenThrows) {
  screen s = parselog(twosnapshots())[0];
  EXPECT_THROW(s.attr(81, 1), std::out_of_range);
  EXPECT_THROW(s.row(26), std::out_of_range);
}

// Letters come out upper-cased ('d' becomes D) and in sorted order, with C present without being
// asked for. Asking for the host of an unmapped letter throws.
TEST(Sandbox_Drives, TableNamesEveryDrive) {
  sandbox sb;
  fs::path d = sb.drive('d', "label=WORK");
  sb.diskettedrive('A', "size=1.44M");
  fs::path r = sb.root();
  EXPECT_EQ(sb.drives(), "A=" + (r / "A").string() + ",size=1.44M;C=" + (r / "C").string() +
                             ";D=" + (r / "D").string() + ",label=WORK");
  EXPECT_EQ(d, r / "D");
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_TRUE(fs::is_directory(sb.host('C')));
  EXPECT_EQ(sb.host('A'), r / "A");
  EXPECT_THROW(sb.host('Q'), std::invalid_argument);
}

// A link with no diskette behind it dangles: is_symlink sees the link itself, while exists follows
// it and finds nothing.
TEST(Sandbox_Diskettes, InsertAndEjectRepointTheLink) {
  sandbox sb;
  sb.diskettedrive('A', "size=720K");
  fs::path a = sb.host('A');
  EXPECT_TRUE(fs::is_symlink(a));
  EXPECT_FALSE(fs::exists(a)) << "a drive with no diskette must not be ready";

  fs::path one = sb.insert('A', "one");
  EXPECT_EQ(one, sb.disk("one"));
  EXPECT_EQ(fs::read_symlink(a), one);
  sandbox::writefile(a / "x.txt", "first");
  EXPECT_EQ(sandbox::readfile(one / "x.txt"), "first");

  sb.insert('A', "two");
  EXPECT_FALSE(fs::exists(a / "x.txt"));
  sb.insert('A', "one");
  EXPECT_EQ(sandbox::readfile(a / "x.txt"), "first");

  sb.eject('A');
  EXPECT_TRUE(fs::is_symlink(a));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(one / "x.txt")) << "ejecting keeps the diskette";
}

// The sandbox lives in an inner scope so its destructor has run before the check. The read-only
// sub folder inside a protected diskette tests that removal still gets through.
TEST(Sandbox_Diskettes, ProtectTogglesOwnerWrite) {
  fs::path root;
  {
    sandbox sb;
    root = sb.root();
    sb.diskettedrive('B', "");
    fs::path disk = sb.insert('B', "data");
    sandbox::writefile(disk / "sub" / "f.bin", sandbox::pattern(100));
    sb.protect("data", true);
    assert_protected(disk, true);
    sb.protect("data", false);
    assert_protected(disk, false);
    sb.protect("data", true);
    fs::permissions(disk / "sub", fs::perms(0555));
  }
  EXPECT_FALSE(fs::exists(root)) << "protected diskettes are removed with the sandbox";
}

// 4096 bytes are enough to expect all 256 byte values. The prefix check shows that a shorter
// pattern with the same seed is the start of a longer one.
TEST(Sandbox_Pattern, ReproducibleAndVaried) {
  std::string a = sandbox::pattern(4096, 7);
  EXPECT_EQ(a.size(), 4096u);
  EXPECT_EQ(a, sandbox::pattern(4096, 7));
  EXPECT_NE(a, sandbox::pattern(4096, 8));
  EXPECT_EQ(a.substr(0, 1001), sandbox::pattern(1001, 7));
  std::set<char> distinct(a.begin(), a.end());
  EXPECT_EQ(distinct.size(), 256u);
}

// The process machinery, driven by a shell script that stands in for a
// program: it logs a key wait, reads a line, reports what it was given, logs
// its exit and ends with code 3.
class Process : public ::testing::Test {
protected:
  // The script appends ready-made snapshot files to DOSKIT_SCREENLOG itself, so the log's contents
  // are known exactly. SNAPS tells the script where those files are.
  void SetUp() override {
    bin_ = sb.root() / "bin";
    sandbox::writefile(bin_ / "wait1.snap",
                       snapshot("== key wait 1 (cursor 5,5) ==", {{1, "Insert diskette"}}));
    sandbox::writefile(bin_ / "exit.snap", snapshot("== exit (cursor 1,2) ==", {{1, "done"}}));
    // The subshell succeeds only when /dev/tty opens, that is, when there is a controlling
    // terminal. ${DOSKIT_KEYS-none} prints none only when the variable is unset, not when it is
    // empty.
    script("standin", "cat \"$SNAPS/wait1.snap\" >> \"$DOSKIT_SCREENLOG\"\n"
                      "read line\n"
                      "printf 'line=%s\\n' \"$line\"\n"
                      "printf 'drives=%s\\n' \"$DOSKIT_DRIVES\"\n"
                      "printf 'pwd=%s\\n' \"$(pwd -P)\"\n"
                      "printf 'args=%s|%s\\n' \"$1\" \"$2\"\n"
                      "printf 'keys=%s\\n' \"${DOSKIT_KEYS-none}\"\n"
                      "printf 'extra=%s\\n' \"$EXTRA\"\n"
                      "if (: </dev/tty) 2>/dev/null; then echo tty; fi\n"
                      "echo 'to stderr' >&2\n"
                      "cat \"$SNAPS/exit.snap\" >> \"$DOSKIT_SCREENLOG\"\n"
                      "exit 3\n");
    sb.env["SNAPS"] = bin_.string();
    bindir_.emplace("DOSKIT_BIN_DIR", bin_.string());
  }

  // The shebang line and mode 0755 let the script be started directly as a program.
  void script(const std::string &name, const std::string &body) {
    sandbox::writefile(bin_ / name, "#!/bin/sh\n" + body);
    fs::permissions(bin_ / name, fs::perms(0755));
  }

  sandbox sb;
  fs::path bin_;
  std::optional<scopedenv> bindir_;
};

TEST_F(Process, WaitKeysAndFinish) {
  // Setting this in the test's own environment and then expecting "keys=none" checks that start
  // does not pass it on to the program.
  scopedenv keys("DOSKIT_KEYS", "leaked");
  fs::create_directories(sb.host('C') / "work" / "deep");
  sb.cwd = "work/deep";
  sb.env["EXTRA"] = "given";
  process p = sb.start("standin", {"one", "two words"});
  ASSERT_TRUE(p.waitfor(1));
  EXPECT_EQ(p.waits(), 1);
  screen s = p.current();
  EXPECT_EQ(s.kind, "key wait");
  EXPECT_EQ(s.row(1), "Insert diskette");
  EXPECT_EQ(s.cursorx, 5);
  // The newline ends the script's read; finish then closes standard input.
  p.keys("abc\n");
  result r = p.finish();
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.out.find("line=abc\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("drives=" + sb.drives() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pwd=" + (sb.host('C') / "work" / "deep").string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("args=one|two words\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("keys=none\n"), std::string::npos) << "keys come from stdin only";
  EXPECT_NE(r.out.find("extra=given\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tty"), std::string::npos) << "runs without a controlling terminal";
  EXPECT_EQ(r.err, "to stderr\n");
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_EQ(r.last().kind, "exit");
  EXPECT_EQ(r.last().row(1), "done");
}

TEST_F(Process, RunSendsTheWholeScript) {
  result r = sb.run("standin", {}, "xyz\n");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("line=xyz\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.screens.size(), 2u);
}

// The script never writes to the log, so waitfor must return false once it ends instead of waiting
// out its timeout.
TEST_F(Process, WaitforReturnsWhenTheProgramEnds) {
  script("quick", "exit 0\n");
  process p = sb.start("quick", {});
  EXPECT_FALSE(p.waitfor(1));
  EXPECT_EQ(p.waits(), 0);
  result r = p.finish();
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.screens.empty());
  EXPECT_THROW(r.last(), std::runtime_error);
}

// The shell sends itself SIGKILL, so the code is 128 + 9 = 137.
TEST_F(Process, SignalGivesCodeAbove128) {
  script("killed", "kill -9 $$\n");
  EXPECT_EQ(sb.run("killed", {}).code, 128 + 9);
}

// The script ignores TERM and HUP, so it never ends on its own. After the 300 ms limit, finish
// reports code -1 with "killed" in err.
TEST_F(Process, HungProgramIsKilled) {
  script("hang", "trap '' TERM HUP\nwhile :; do sleep 1; done\n");
  result r = sb.start("hang", {}).finish(300);
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.err.find("killed"), std::string::npos);
}

TEST_F(Process, MissingProgramIsReported) {
  EXPECT_THROW(sb.start("nosuchprogram", {}), std::runtime_error);
}

// With "-l", the rest of the string is sent literally, so "a b" keeps its blank; other strings are
// split into key names. With no status line, the capture has one line for each of the 25 rows.
TEST(TmuxSession_Pane, ShowsOutputAndTakesKeys) {
  if (!hastmux()) GTEST_SKIP() << "tmux is not installed";
  tmuxsession t("printf hello; read x; printf '[%s]' \"$x\"");
  ASSERT_TRUE(t.waitfor("hello")) << t.capture();
  t.send("-l a b");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("[a b]")) << t.capture();
  EXPECT_EQ(t.waitexit(), 0);
  std::string pane = t.capture();
  EXPECT_EQ(std::count(pane.begin(), pane.end(), '\n'), 25) << pane;
}

// The exit code 7 survives the exit because the command runs in a subshell. The apostrophe in the
// value checks the quoting of the environment.
TEST(TmuxSession_Pane, EnvironmentAndExitCode) {
  if (!hastmux()) GTEST_SKIP() << "tmux is not installed";
  tmuxsession t("printf '%s|%s' \"$GREETING\" \"$(tput cols)x$(tput lines)\"; exit 7",
                {{"GREETING", "it's here"}});
  EXPECT_EQ(t.waitexit(), 7);
  EXPECT_TRUE(t.waitfor("it's here|80x25")) << t.capture();
}
