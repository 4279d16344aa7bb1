// BULKSEEK end to end: the real program walking trees laid out in a
// sandbox, its standard output read back byte for byte (the sign between the
// sizes is "≈" in UTF-8 there) and the directory it ends in checked.
#include "treetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace treetest;
using testkit::sandbox;
using lines = std::vector<std::string>;

// A file line of the threshold list.
std::string fileline(const std::string &name, const std::string &bytes, const std::string &kb,
                     const std::string &mb) {
  return "   " + name + " - " + bytes + " bytes ≈ " + kb + " kbytes ≈ " + mb + " Mbytes";
}

// A line of the top list.
std::string topline(const std::string &name, const std::string &bytes, const std::string &kb,
                    const std::string &mb) {
  return name + " - " + bytes + " bytes ≈ " + kb + " kbytes ≈ " + mb + " Mbytes";
}

// A file of size bytes that takes no room on the disk.
void sparse(const fs::path &p, uintmax_t size) {
  sandbox::writefile(p, "");
  fs::resize_file(p, size);
}

TEST(BulkSeek, HelpText) {
  sandbox sb;
  testkit::result r = sb.run("bulkseek", {"/?"});
  EXPECT_EQ(r.code, 1);
  const lines expected = {"Syntax: BULKSEEK [path] [/a:n[ /k/M]][/t:n]",
                          "",
                          "[path] specifies the path to start searching",
                          "/a:n shows all files above n ( /k/M)bytes",
                          "/t:n specifies that the [n] largest files will be shown",
                          "",
                          "You cannot use the /a and /t parameters together",
                          "",
                          "Default is BULKSEEK /a:8M",
                          "Default for top list is 16 items"};
  EXPECT_EQ(body(r.out), expected);
  EXPECT_TRUE(r.out.starts_with("Bulkseek - ")) << r.out;
}

// Every wrong argument stops the run with one line and status 1 before
// anything is searched (the large file in the current directory is never listed).
TEST(BulkSeek, WrongArguments) {
  struct testcase {
    lines args;
    std::string message;
  };
  const std::vector<testcase> cases = {
      {{"/a:12x"}, "Unexpected character: x; use /? parameter for help"},
      {{"/a:"}, "Unexpected end of argument; use /? parameter for help"},
      {{"/ax"}, "[:] expected; use /? for help"},
      {{"/q"}, "Wrong argument; use /? parameter for help"},
      {{"/NOSUCH"}, "Wrong argument; use /? parameter for help"},
      {{"/tnosuch"}, "[:] expected; use /? for help"},
      {{"/?", "x"}, "Wrong argument; use /? parameter for help"},
      {{"/a:8M/t:5"}, "Unexpected character: /; use /? parameter for help"},
      {{"/a:1kb"}, "Unexpected character: b; use /? parameter for help"},
      {{"/t:"}, "Unexpected end of argument; use /? parameter for help"},
      {{"/tx"}, "[:] expected; use /? for help"},
      {{"/t:5k"}, "Unexpected character: k; use /? parameter for help"},
      {{"/t:0"}, "The top list needs at least 1 item; use /? parameter for help"},
      {{"/t:99999999999999999999999"},
       "Top list of 99999999999999999999999 items is too large to hold"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    sandbox sb;
    sparse(sb.host('C') / "HUGE.DAT", 9000000);
    testkit::result r = sb.run("bulkseek", c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(body(r.out), lines{c.message});
  }
}

// Where the walk starts and which list it makes, from the current directory
// C:\WORK.  The run ends where it began.
TEST(BulkSeek, StartPathAndOptions) {
  const std::string d8m = fileline("D.DAT", "8388608", "8192", "8");
  const std::string a100k = fileline("A.DAT", "102400", "100", "0");
  const std::string b100k = fileline("B.DAT", "102399", "100", "0");
  const std::string z0 = fileline("Z.DAT", "0", "0", "0");
  const lines root = {"C:\\",  fileline("ROOT8M", "8388608", "8192", "8"), "C:\\DOS", d8m,
                      "C:\\T", fileline("BIG.DAT", "9000000", "8789", "9")};
  struct testcase {
    lines args;
    lines expected;
  };
  const std::vector<testcase> cases = {
      {{}, root},
      // Slashes begin paths too where the argument is no option and names
      // what is there; /t and /a keep their meaning beside a folder T.
      {{"/"}, root},
      {{"/DOS", "/a:1m"}, {"C:\\DOS", d8m}},
      {{"/a:1m", "/DOS/"}, {"C:\\DOS", d8m}},
      {{"/TOOLS", "/a:0"}, {"C:\\TOOLS", fileline("T.DAT", "3", "0", "0")}},
      {{"/DOS/E.DAT", "/a:0"}, {"C:\\DOS", fileline("E.DAT", "2000", "2", "0")}},
      {{"/T"},
       {topline("C:\\WORK\\A.DAT", "102400", "100", "0"),
        topline("C:\\WORK\\B.DAT", "102399", "100", "0")}},
      {{"/a:100k"}, {"C:\\WORK", a100k}},
      {{"/A:100K"}, {"C:\\WORK", a100k}},
      {{"/a"}, {}},
      {{"/a:k"}, {"C:\\WORK", a100k, b100k, z0}},
      {{"/a:102399"}, {"C:\\WORK", a100k, b100k}},
      {{"\\DOS", "/a:1m"}, {"C:\\DOS", d8m}},
      {{"..\\DOS/a:2000"}, {"C:\\DOS", d8m, fileline("E.DAT", "2000", "2", "0")}},
      {{"C:", "\\", "DOS"}, {"C:\\DOS", d8m}},
      {{"C:\\DOS\\", "/t:3"},
       {topline("C:\\DOS\\D.DAT", "8388608", "8192", "8"),
        topline("C:\\DOS\\E.DAT", "2000", "2", "0")}},
      {{"/t"},
       {topline("C:\\WORK\\A.DAT", "102400", "100", "0"),
        topline("C:\\WORK\\B.DAT", "102399", "100", "0")}},
      // A start path that is not there is said to be so; nothing is walked.
      {{"C:\\NOPE", "/a:k"}, {"Path not found"}},
      {{"/a:99999999999999999999999"}, {}},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    sandbox sb;
    cdfile cd(sb);
    fs::path C = sb.host('C');
    sparse(C / "ROOT8M", 8388608);
    sparse(C / "ROOT8M-1", 8388607);
    sparse(C / "WORK" / "A.DAT", 102400);
    sparse(C / "WORK" / "B.DAT", 102399);
    sparse(C / "WORK" / "Z.DAT", 0);
    sparse(C / "DOS" / "D.DAT", 8388608);
    sparse(C / "DOS" / "E.DAT", 2000);
    sparse(C / "T" / "BIG.DAT", 9000000);
    sparse(C / "TOOLS" / "T.DAT", 3);
    sb.cwd = "WORK";
    testkit::result r = sb.run("bulkseek", c.args);
    EXPECT_EQ(r.code, c.expected == lines{"Path not found"} ? 1 : 0) << r.err;
    EXPECT_EQ(body(r.out), c.expected);
    EXPECT_EQ(cd.dir(), (C / "WORK").string());
  }
}

// A walk on another drive: listed there, and the current drive and
// directory are the ones the run started in.
TEST(BulkSeek, OtherDrive) {
  for (const lines &args : {lines{"D:\\X", "/a:0"}, lines{"d:\\x\\", "/a:0"}}) {
    SCOPED_TRACE(args[0]);
    sandbox sb;
    cdfile cd(sb);
    fs::path D = sb.drive('D');
    sandbox::writefile(D / "X" / "F.DAT", "12345");
    sandbox::writefile(D / "ROOT.DAT", "1");
    fs::create_directory(sb.host('C') / "WORK");
    sb.cwd = "WORK";
    testkit::result r = sb.run("bulkseek", args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(body(r.out), (lines{"D:\\X", fileline("F.DAT", "5", "0", "0")}));
    EXPECT_EQ(cd.dir(), (sb.host('C') / "WORK").string());
  }
}

// Kilobytes and megabytes are rounded to the nearest whole number, halves
// up; sizes past 32 bits are shown whole.
TEST(BulkSeek, SizesAndRounding) {
  sandbox sb;
  fs::path dir = sb.host('C') / "S";
  const std::vector<std::pair<std::string, uintmax_t>> files = {
      {"A511", 511},         {"B512", 512},          {"C1536", 1536},
      {"D524287", 524287},   {"E524288", 524288},    {"F8388607", 8388607},
      {"G8388608", 8388608}, {"H5G", 5368709120ull}, {"I4G", 4294967296ull + 1}};
  for (const auto &[name, size] : files) sparse(dir / name, size);
  testkit::result r = sb.run("bulkseek", {"\\S", "/a:0"});
  ASSERT_EQ(r.code, 0) << r.err;
  const lines expected = {"C:\\S",
                          fileline("A511", "511", "0", "0"),
                          fileline("B512", "512", "1", "0"),
                          fileline("C1536", "1536", "2", "0"),
                          fileline("D524287", "524287", "512", "0"),
                          fileline("E524288", "524288", "512", "1"),
                          fileline("F8388607", "8388607", "8192", "8"),
                          fileline("G8388608", "8388608", "8192", "8"),
                          fileline("H5G", "5368709120", "5242880", "5120"),
                          fileline("I4G", "4294967297", "4194304", "4096")};
  EXPECT_EQ(body(r.out), expected);
  // Redirected output is text as the terminal shows it: "≈" in UTF-8, two a
  // line, never the DOS byte F7h; DOSKIT_CHARSET=cp437 keeps that byte.
  EXPECT_EQ(testkit::count(r.out, "≈"), 2 * 9);
  EXPECT_EQ(r.out.find('\xF7'), std::string::npos);
  EXPECT_TRUE(sb.isutf8(r.out)) << r.out;
  sb.env["DOSKIT_CHARSET"] = "cp437";
  std::string dos = sb.run("bulkseek", {"\\S", "/a:0"}).out;
  EXPECT_EQ(std::count(dos.begin(), dos.end(), '\xF7'), 2 * 9);
  EXPECT_EQ(dos.find("≈"), std::string::npos);
  sb.env.erase("DOSKIT_CHARSET");

  // The default threshold takes 8388608 bytes and more, 64-bit sizes included.
  r = sb.run("bulkseek", {"\\S"});
  EXPECT_EQ(body(r.out), (lines{"C:\\S", expected[7], expected[8], expected[9]}));
}

// Files of sizes 5, 9, 7, 9, 1 in this search order: a list of 3 shows the
// first 9, the second 9, then 7; a list longer than the files found shows
// them all; 0-byte files never enter it.
TEST(BulkSeek, TopListOrderAndTies) {
  sandbox sb;
  fs::path dir = sb.host('C') / "T";
  const std::vector<std::pair<std::string, size_t>> files = {{"F1", 5}, {"F2", 9}, {"F3", 7},
                                                             {"F4", 9}, {"F5", 1}, {"F6", 0}};
  for (const auto &[name, size] : files) sandbox::writefile(dir / name, std::string(size, 'x'));
  auto line = [](const std::string &n, const std::string &b) {
    return topline("C:\\T\\" + n, b, "0", "0");
  };
  testkit::result r = sb.run("bulkseek", {"\\T", "/t:3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(body(r.out), (lines{line("F2", "9"), line("F4", "9"), line("F3", "7")}));
  r = sb.run("bulkseek", {"\\T/T"});
  EXPECT_EQ(body(r.out), (lines{line("F2", "9"), line("F4", "9"), line("F3", "7"), line("F1", "5"),
                                line("F5", "1")}));
}

// A tree with read-only, hidden and system files, a hidden directory and a
// link back to an ancestor.  Pre-order, files before subdirectories, a
// heading only where a file is listed; hidden and system entries are passed
// over and the link is never followed.
struct BulkSeekTree : ::testing::Test {
  sandbox sb;
  fs::path tree = sb.host('C') / "TREE";
  void SetUp() override {
    sandbox::writefile(sb.host('C') / "ROOT.BIN", std::string(9000, 'r'));
    sandbox::writefile(tree / "BIG.DAT", std::string(5000, 'b'));
    sandbox::writefile(tree / "SMALL.TXT", std::string(100, 's'));
    sandbox::writefile(tree / "RO.DAT", std::string(6000, 'o'));
    fs::permissions(tree / "RO.DAT", fs::perms(0444));
    sandbox::writefile(tree / ".DOT.DAT", std::string(7000, 'd'));
    sandbox::writefile(tree / "HID.DAT", std::string(7500, 'h'));
    sandbox::writefile(tree / "SYS.DAT", std::string(8000, 'y'));
    if (!setdosattr(tree / "HID.DAT", 0x22) || !setdosattr(tree / "SYS.DAT", 0x24))
      GTEST_SKIP() << "no extended attributes here";
    sandbox::writefile(tree / "AAA" / "X.DAT", std::string(1100, 'x'));
    fs::create_directories(tree / "EMPTY");
    sandbox::writefile(tree / ".SECRET" / "INSIDE.DAT", std::string(9999, 'i'));
    sandbox::writefile(tree / "SUB" / "DEEP.DAT", std::string(3000, 'p'));
    fs::create_directory_symlink("..", tree / "SUB" / "UP");
    fs::create_directory_symlink(sb.host('C'), tree / "SUB" / "TOP");
    fs::create_directories(sb.host('C') / "WORK");
    sb.cwd = "WORK";
  }
};

TEST_F(BulkSeekTree, ThresholdList) {
  cdfile cd(sb);
  testkit::result r = sb.run("bulkseek", {"C:\\TREE\\", "/a:1k"});
  ASSERT_EQ(r.code, 0) << r.err;
  const lines expected = {"C:\\TREE",
                          fileline("BIG.DAT", "5000", "5", "0"),
                          fileline("RO.DAT", "6000", "6", "0"),
                          "C:\\TREE\\AAA",
                          fileline("X.DAT", "1100", "1", "0"),
                          "C:\\TREE\\SUB",
                          fileline("DEEP.DAT", "3000", "3", "0")};
  EXPECT_EQ(body(r.out), expected);
  EXPECT_EQ(cd.dir(), (sb.host('C') / "WORK").string());
  EXPECT_EQ(sandbox::readfile(tree / "RO.DAT"), std::string(6000, 'o'));
}

TEST_F(BulkSeekTree, TopList) {
  testkit::result r = sb.run("bulkseek", {"\\/t:4"});
  ASSERT_EQ(r.code, 0) << r.err;
  const lines expected = {topline("C:\\ROOT.BIN", "9000", "9", "0"),
                          topline("C:\\TREE\\RO.DAT", "6000", "6", "0"),
                          topline("C:\\TREE\\BIG.DAT", "5000", "5", "0"),
                          topline("C:\\TREE\\SUB\\DEEP.DAT", "3000", "3", "0")};
  EXPECT_EQ(body(r.out), expected);
}

// The threshold list and the top list name the same files as find(1) on the
// same tree (find neither follows links nor, here, sees dot names).
TEST(BulkSeek, AgreesWithFind) {
  sandbox sb;
  fs::path C = sb.host('C');
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 20000; };
  std::set<size_t> used; // distinct sizes, so that the top list has one order
  const std::vector<std::string> dirs = {"",    "A", "A/B", "A/B/C", "A/B/C/D",
                                         "A/E", "F", "F/G", "F/G/H", "Z"};
  for (const auto &d : dirs)
    for (int i = 0; i < 6; i++) {
      size_t size;
      do size = next();
      while (!used.insert(size).second);
      std::string name = std::to_string(i);
      sandbox::writefile(C / d / ("f" + name + ".bin"), std::string(size, 'z'));
    }
  fs::create_directory_symlink("../..", C / "A" / "B" / "LOOP");
  fs::create_directory_symlink(C, C / "F" / "ROOT");

  auto find = [&](const std::string &tail) {
    std::string cmd = "cd '" + C.string() + "' && find . " + tail;
    lines out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p)) {
      std::string l = buf;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l);
    }
    if (p) pclose(p);
    return out;
  };
  // "./A/B/f1.bin" as C:\A\B\f1.bin
  auto dosname = [](std::string p) {
    p = "C:\\" + p.substr(2);
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  };

  testkit::result r = sb.run("bulkseek", {"/a:10000"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> listed;
  std::string heading;
  for (const std::string &l : body(r.out)) {
    if (!l.starts_with("   ")) {
      heading = l.back() == '\\' ? l : l + "\\";
      continue;
    }
    listed.insert(heading + l.substr(3, l.find(" - ") - 3));
  }
  std::set<std::string> found;
  for (const auto &p : find("-type f -size +9999c")) found.insert(dosname(p));
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(listed, found);

  r = sb.run("bulkseek", {"/t:7"});
  ASSERT_EQ(r.code, 0) << r.err;
  lines top;
  for (const auto &l : body(r.out)) top.push_back(l.substr(0, l.find(" bytes")));
  lines expected;
  for (const auto &l : find("-type f -printf '%s %p\\n' | sort -k1,1nr | head -n 7")) {
    size_t blank = l.find(' ');
    expected.push_back(dosname(l.substr(blank + 1)) + " - " + l.substr(0, blank));
  }
  EXPECT_EQ(top, expected);
}

// A chain of 2000 folders, as deep as the host can name by one path: the
// file at the bottom is listed under its full path and the run ends where
// it began.
TEST(BulkSeek, DeepTree) {
  sandbox sb;
  cdfile cd(sb);
  fs::create_directory(sb.host('C') / "WORK");
  sb.cwd = "WORK";
  deeptree deep(sb.host('C'), 2000, "BOTTOM.DAT", std::string(2048, 'b'));
  testkit::result r = sb.run("bulkseek", {"\\", "/a:2k"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(body(r.out),
            (lines{deep.dosname("C:", 2000), fileline("BOTTOM.DAT", "2048", "2", "0")}));
  EXPECT_EQ(cd.dir(), (sb.host('C') / "WORK").string());
}

// The first folder below the deepest path the host can name is named and
// passed over; the walk goes on with the rest of the tree, ends where it
// began and says by its status that the list is not the whole tree.
TEST(BulkSeek, TreeDeeperThanHostPaths) {
  sandbox sb;
  cdfile cd(sb);
  fs::create_directory(sb.host('C') / "WORK");
  sandbox::writefile(sb.host('C') / "ZZZ" / "AFTER.DAT", "after");
  sb.cwd = "WORK";
  deeptree deep(sb.host('C'), 2600, "BOTTOM.DAT", "unreachable");
  testkit::result r = sb.run("bulkseek", {"\\", "/t:3"});
  ASSERT_EQ(r.code, 1) << r.err;
  lines said = body(r.out);
  ASSERT_EQ(said.size(), 2u) << r.out;
  EXPECT_TRUE(said[0].starts_with(deep.dosname("C:", 2000))) << said[0];
  EXPECT_TRUE(said[0].ends_with(" could not be searched (error 3)")) << said[0];
  EXPECT_EQ(said[1], topline("C:\\ZZZ\\AFTER.DAT", "5", "0", "0"));
  EXPECT_EQ(cd.dir(), (sb.host('C') / "WORK").string());
}

} // namespace
