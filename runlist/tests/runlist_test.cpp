// RUNLIST end to end: the grid read back from the screen, the pauses
// answered from key scripts.
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

const std::string prompt = "Press any key to continue...";

// Empty files with these names in folder.
void lay(const fs::path &folder, const std::vector<std::string> &names) {
  fs::create_directories(folder);
  for (const auto &n : names) sandbox::writefile(folder / n, "");
}

// n names prefix001.ext, prefix002.ext ...
std::vector<std::string> numbered(const std::string &prefix, int n, const std::string &ext) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; i++) {
    char num[8];
    snprintf(num, sizeof num, "%03d", i);
    v.push_back(prefix + num + "." + ext);
  }
  return v;
}

// A row of the grid: each name padded to 16 columns, trailing blanks dropped.
std::string gridrow(const std::vector<std::string> &names) {
  std::string row;
  for (const auto &n : names) row += n + std::string(16 - n.size(), ' ');
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

// The screen's rows from 3 on, up to the last that is not empty.
std::vector<std::string> rows(const testkit::screen &s, int from = 3) {
  std::vector<std::string> out;
  for (int y = from; y <= 25; y++) out.push_back(s.row(y));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Twelve .COM names fill two rows and 32 columns of a third; the extensions
// follow one another in the order BAT, COM, EXE, PIF without a break.
TEST(RunList, OneGridAcrossExtensions) {
  sandbox sb;
  fs::path c = sb.host('C');
  lay(c, numbered("P", 12, "COM"));
  lay(c, {"SETUP.EXE", "ZAP.BAT", "AUTO.bat", "WIN.PIF", "README.TXT", "COMMAND.COMX"});
  testkit::result r = sb.run("runlist", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.last().row(1).rfind("Runlist v2.0", 0), 0u) << r.last().str();
  EXPECT_EQ(r.last().row(2), "");
  const std::vector<std::string> expected = {
      gridrow({"AUTO.bat", "ZAP.BAT", "P001.COM", "P002.COM", "P003.COM"}),
      gridrow({"P004.COM", "P005.COM", "P006.COM", "P007.COM", "P008.COM"}),
      gridrow({"P009.COM", "P010.COM", "P011.COM", "P012.COM", "SETUP.EXE"}),
      gridrow({"WIN.PIF"}),
  };
  EXPECT_EQ(rows(r.last()), expected) << r.last().str();
}

TEST(RunList, TwelveComNamesThenExeAtColumn33) {
  sandbox sb;
  lay(sb.host('C'), numbered("P", 12, "COM"));
  lay(sb.host('C'), {"LAST.EXE"});
  testkit::result r = sb.run("runlist", {});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> grid = rows(r.last());
  ASSERT_EQ(grid.size(), 3u) << r.last().str();
  EXPECT_EQ(grid[2].find("LAST.EXE"), 32u) << grid[2];
  EXPECT_EQ(grid[2], gridrow({"P011.COM", "P012.COM", "LAST.EXE"}));
}

// Hidden and system programs, folders with a program's name and files of
// other extensions are left out.
TEST(RunList, OnlyVisibleProgramFiles) {
  sandbox sb;
  fs::path c = sb.host('C');
  lay(c, {"SHOWN.EXE", "HIDDEN.EXE", "SYSTEM.COM", ".DOT.BAT", "NOTES.TXT"});
  fs::create_directories(c / "FOLDER.EXE");
  for (const auto &[name, value] :
       {std::pair<const char *, std::string>{"HIDDEN.EXE", "0x22"}, {"SYSTEM.COM", "0x24"}})
    ASSERT_TRUE(testkit::setdosattrib(c / name, value));
  testkit::result r = sb.run("runlist", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rows(r.last()), std::vector<std::string>{"SHOWN.EXE"}) << r.last().str();
}

// A folder with and without its trailing separator, a drive, a relative
// folder; a missing folder or a file gives the banner alone.
TEST(RunList, DirectoryArgument) {
  struct testcase {
    std::string arg;
    std::vector<std::string> grid;
  };
  const std::string dosrow = gridrow({"EDIT.COM", "MODE.COM", "SYS.EXE"});
  const std::vector<testcase> cases = {
      {"C:\\DOS", {dosrow}}, {"C:\\DOS\\", {dosrow}},
      {"c:/dos/", {dosrow}}, {"\\DOS", {dosrow}},
      {"DOS", {}},           {"A:", {gridrow({"INSTALL.BAT"})}},
      {"C:\\NOWHERE", {}},   {"C:\\DOS\\EDIT.COM", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M");
    lay(sb.insert('A', "d1"), {"INSTALL.BAT"});
    lay(sb.host('C') / "DOS", {"SYS.EXE", "MODE.COM", "EDIT.COM"});
    lay(sb.host('C') / "WORK", {"HERE.COM"});
    sb.cwd = "WORK";
    testkit::result r = sb.run("runlist", {c.arg});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(rows(r.last()), c.grid) << r.last().str();
    EXPECT_EQ(r.last().row(2), "");
  }
}

// 110 names are 22 full rows: the prompt comes as the last row is done,
// on the bottom row, though no name follows.
TEST(RunList, PromptAfterTwentyTwoRows) {
  sandbox sb;
  lay(sb.host('C'), numbered("F", 110, "EXE"));
  testkit::result r = sb.run("runlist", {}, "x");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.screens.size(), 2u);
  const testkit::screen &wait = r.screens[0];
  EXPECT_EQ(wait.kind, "key wait");
  EXPECT_EQ(wait.row(25), prompt) << wait.str();
  EXPECT_EQ(wait.cursory, 25);
  EXPECT_EQ(wait.row(24), gridrow({"F106.EXE", "F107.EXE", "F108.EXE", "F109.EXE", "F110.EXE"}));
  EXPECT_EQ(wait.row(3), gridrow({"F001.EXE", "F002.EXE", "F003.EXE", "F004.EXE", "F005.EXE"}));
}

// After the first pause every 24 rows bring the next; the prompt scrolls
// away with the names.  An extended key answers one pause whole: its second
// byte does not answer the next.
TEST(RunList, LaterPromptsEveryTwentyFourRows) {
  sandbox sb;
  lay(sb.host('C'), numbered("F", 110 + 120 + 1, "COM"));
  testkit::result r = sb.run("runlist", {}, "<F1>x");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);
  const testkit::screen &second = r.screens[1];
  EXPECT_EQ(second.kind, "key wait");
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(second.row(25), prompt) << second.str();
  EXPECT_EQ(second.row(1), gridrow({"F111.COM", "F112.COM", "F113.COM", "F114.COM", "F115.COM"}))
      << second.str();
  EXPECT_EQ(second.row(24), gridrow({"F226.COM", "F227.COM", "F228.COM", "F229.COM", "F230.COM"}));
  EXPECT_EQ(r.last().row(25), "F231.COM");
  EXPECT_EQ(r.last().row(24), prompt);

  // Two pauses need two keys: one extended key is not enough.
  testkit::result short1 = sb.run("runlist", {}, "<F1>");
  EXPECT_EQ(short1.code, 255);
  EXPECT_NE(short1.err.find("no more keys"), std::string::npos);
}

// A host name longer than a cell takes whole cells with a blank after it,
// and starts a new row when they do not fit; every row it completes counts
// towards the pause.
TEST(RunList, LongHostNames) {
  sandbox sb;
  const std::string longname = "INSTALL-THE-TOOLS.EXE"; // 21 characters: two cells
  lay(sb.host('C'), {"A.COM", "B.COM", "C.COM", "D.COM", longname, "Z.EXE", "Z.PIF"});
  testkit::result r = sb.run("runlist", {});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> expected = {
      gridrow({"A.COM", "B.COM", "C.COM", "D.COM"}),
      longname + std::string(11, ' ') + gridrow({"Z.EXE", "Z.PIF"}),
  };
  EXPECT_EQ(rows(r.last()), expected) << r.last().str();

  // Two long names to a row: the 45th starts row 23 and brings the prompt.
  sandbox many;
  lay(many.host('C'), numbered("A-RATHER-LONG-NAME-", 45, "EXE"));
  testkit::result p = many.run("runlist", {}, "x");
  ASSERT_EQ(p.code, 0) << p.err;
  ASSERT_EQ(p.screens.size(), 2u);
  EXPECT_EQ(p.screens[0].row(25), prompt) << p.screens[0].str();
  EXPECT_EQ(p.screens[0].row(24).rfind("A-RATHER-LONG-NAME-043.EXE", 0), 0u);
  EXPECT_EQ(p.last().row(25), "A-RATHER-LONG-NAME-045.EXE");
}

// Names in any script line up: each takes the cells a terminal gives its
// characters (a wide one two, a combining mark none), on the terminal, in
// the screen log and in the plain copy a pipe gets.
TEST(RunList, ColumnsLineUpByCharacters) {
  struct name {
    std::string text;
    size_t cells;
  };
  const std::vector<name> bats = {{"e\xCC\x81.bat", 5}, // é as e and a combining mark
                                  {"x.bat", 5},         //
                                  {"\xC3\xA4.bat", 5},  // ä
                                  {"\xE6\x97\xA5\xE6\x9C\xAC.bat", 8}}; // two wide characters
  const name emoji = {"\xF0\x9F\x98\x80.com", 6};
  auto row = [](const std::vector<name> &names) {
    std::string r;
    for (const auto &n : names) r += n.text + std::string(16 - n.cells, ' ');
    return r.substr(0, r.find_last_not_of(' ') + 1);
  };
  std::vector<name> all = bats;
  all.push_back(emoji); // the extensions follow one another: five names fill the row
  const std::vector<std::string> expected = {row(all)};
  sandbox sb;
  std::vector<std::string> files;
  for (const auto &n : bats) files.push_back(n.text);
  files.push_back(emoji.text);
  lay(sb.host('C'), files);

  testkit::result r = sb.run("runlist", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rows(r.last()), expected) << r.last().str();
  std::vector<std::string> plain = testkit::textlines(r.err);
  ASSERT_GE(plain.size(), 3u) << r.err;
  EXPECT_EQ(plain[2].substr(0, plain[2].find_last_not_of(" \r") + 1), expected[0]) << r.err;

  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  testkit::tmuxsession t("cd " + testkit::shellquote(sb.host('C').string()) + " && " +
                             testkit::shellquote((testkit::bindir() / "runlist").string()) +
                             "; echo rc=$?",
                         {{"DOSKIT_DRIVES", sb.drives()}, {"LANG", "C.UTF-8"}});
  ASSERT_TRUE(t.waitfor("rc=0")) << t.capture();
  std::vector<std::string> pane = testkit::panelines(t.capture());
  EXPECT_NE(std::find(pane.begin(), pane.end(), expected[0]), pane.end()) << t.capture();
}

// The plain copy of the screen that a pipe or a file gets is UTF-8 as the
// terminal shows it (a name that is no UTF-8 shows its code page 437
// glyphs), with no line cut at column 80; DOSKIT_CHARSET=cp437 keeps the
// DOS bytes.
TEST(RunList, PlainCopyIsUtf8AndUnwrapped) {
  sandbox sb;
  const std::string latin1 = "caf\xE9.bat", longname = std::string(100, 'L') + ".bat";
  lay(sb.host('C'), {latin1, longname});
  testkit::result r = sb.run("runlist", {});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> plain = testkit::textlines(r.err);
  ASSERT_GE(plain.size(), 3u) << r.err;
  EXPECT_EQ(plain[2].rfind("caf\xCE\x98.bat" + std::string(8, ' ') + longname, 0), 0u) << r.err;
  EXPECT_TRUE(sb.isutf8(r.err)) << r.err;

  sb.env["DOSKIT_CHARSET"] = "cp437";
  r = sb.run("runlist", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(latin1), std::string::npos) << r.err;
}

} // namespace
