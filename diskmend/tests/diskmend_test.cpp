// DISKMEND end to end, on series that DISKSLICE wrote and on pieces laid out
// by hand where a series has to be broken in a particular way.
#include "../../diskslice/tests/piecetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace piecetest;
using testkit::sandbox;

const std::string prompt1 = "Insert disk 1 and press any key to continue...";

// A sandbox with diskette drive A, the output folder C:\OUT and a working
// folder C:\WORK to start in.
struct bench {
  sandbox sb;
  bench(const std::string &size = "size=1.44M") {
    sb.diskettedrive('A', size);
    fs::create_directories(sb.host('C') / "OUT");
    fs::create_directories(sb.host('C') / "WORK");
    sb.cwd = "WORK";
  }
  // Puts one piece file on each named diskette.
  void lay(const std::vector<std::pair<std::string, std::string>> &pieces,
           const std::string &name = "REPORT.SLC") {
    for (const auto &[disk, bytes] : pieces) sandbox::writefile(sb.disk(disk) / name, bytes);
  }
  fs::path out(const std::string &name) const { return sb.host('C') / "OUT" / name; }
  bool outempty() const { return fs::is_empty(sb.host('C') / "OUT"); }
};

TEST(DiskMend, WrongArgumentCountShowsSyntax) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"A:REPORT"}, {"A:REPORT", "C:", "D:"}, {"", ""}, {"A:REPORT", ""}};
  for (const auto &args : cases) {
    sandbox sb;
    testkit::result r = sb.run("diskmend", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Diskmend v2.01 - "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Syntax: DISKMEND [Source filename] [Destination path]"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count(r.err, "Insert disk"), 0);
  }
}

// DISKSLICE then DISKMEND, diskettes changed at every prompt, the file back
// byte for byte.  The pieces are write-protected before joining, as anyone
// keeping a backup would have them.
TEST(DiskMend, RoundTrip) {
  struct testcase {
    std::string name, size;
    size_t bytes;
    int pieces;
    std::string ext = "DAT";
  };
  const std::vector<testcase> cases = {
      {"several diskettes", "size=1.44M", 3500000, 3},
      {"exactly one diskette", "size=1.44M", 1457664 - 9, 1},
      {"disk numbers past 255", "size=1024", 256 * 1015 + 100, 257},
      {"long extension", "size=1.44M", 3500000, 3, "json"},
      {"long extension, exactly one diskette", "size=1.44M", 1457664 - 10, 1, "jpeg"},
      {"long extension past 255 disks", "size=1024", 256 * 1014 + 100, 257, "docx"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b(c.size);
    const std::string data = sandbox::pattern(c.bytes, 7);
    sandbox::writefile(b.sb.host('C') / "WORK" / ("BIG." + c.ext), data);

    testkit::result s = answer(b.sb, "diskslice", {"BIG." + c.ext, "A:"}, diskettes(c.pieces));
    ASSERT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(count(s.err, "Insert disk no "), c.pieces);
    const std::string head = header(1, c.ext, int64_t(c.bytes));
    std::string joined;
    for (int i = 1; i <= c.pieces; i++) {
      std::string piece = sandbox::readfile(b.sb.disk("d" + std::to_string(i)) / "BIG.SLC");
      ASSERT_GE(piece.size(), head.size());
      ASSERT_EQ(piece.substr(0, head.size()), header(i, c.ext, int64_t(c.bytes))) << "piece " << i;
      joined += piece.substr(head.size());
      b.sb.protect("d" + std::to_string(i), true);
    }
    EXPECT_TRUE(joined == data);

    testkit::result m = answer(b.sb, "diskmend", {"A:BIG.SLC", "C:\\OUT"}, diskettes(c.pieces));
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_NE(m.err.find("Glueing to C:\\OUT\\BIG." + c.ext), std::string::npos) << m.err;
    EXPECT_EQ(count(m.err, "Insert disk "), c.pieces);
    if (c.pieces > 256) {
      EXPECT_NE(m.err.find("Insert disk 0 and press any key to continue..."), std::string::npos);
    }
    EXPECT_TRUE(sandbox::readfile(b.out("BIG." + c.ext)) == data);
  }
}

TEST(DiskMend, OutputNames) {
  struct testcase {
    std::string source, destination, ext;
    std::string shown;  // after "Glueing to "
    std::string output; // host path below C
  };
  const std::vector<testcase> cases = {
      {"A:REPORT.SLC", "C:\\OUT", "TXT", "C:\\OUT\\REPORT.TXT", "OUT/REPORT.TXT"},
      {"A:REPORT", "C:\\OUT", "TXT", "C:\\OUT\\REPORT.TXT", "OUT/REPORT.TXT"},
      {"A:\\REPORT.SLC", "C:\\OUT\\", "TXT", "C:\\OUT\\REPORT.TXT", "OUT/REPORT.TXT"},
      {"A:/REPORT.SLC", "C:/OUT", "TXT", "C:/OUT/REPORT.TXT", "OUT/REPORT.TXT"},
      {"A:REPORT.SLC", "/OUT", "TXT", "/OUT/REPORT.TXT", "OUT/REPORT.TXT"},
      {"A:REPORT.SLC", "/OUT/", "json", "/OUT/REPORT.json", "OUT/REPORT.json"},
      {"A:REPORT.SLC", "OUT/", "TXT", "OUT/REPORT.TXT", "WORK/OUT/REPORT.TXT"},
      {"A:REPORT.SLC", "C:\\WORK/OUT", "TXT", "C:\\WORK/OUT/REPORT.TXT", "WORK/OUT/REPORT.TXT"},
      {"A:REPORT.SLC", "C:/WORK\\OUT", "TXT", "C:/WORK\\OUT\\REPORT.TXT", "WORK/OUT/REPORT.TXT"},
      {"A:REPORT.SLC", "C:", "TXT", "C:REPORT.TXT", "WORK/REPORT.TXT"},
      {"A:REPORT.SLC", "OUT", "txt", "OUT\\REPORT.txt", "WORK/OUT/REPORT.txt"},
      {"a:report.slc", "c:\\out", "TXT", "c:\\out\\report.TXT", "OUT/report.TXT"},
      {"A:REPORT.SLC", "C:\\OUT", "", "C:\\OUT\\REPORT.", "OUT/REPORT"},
      {"A:REPORT", "C:\\OUT", "", "C:\\OUT\\REPORT", "OUT/REPORT"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    bench b;
    fs::create_directories(b.sb.host('C') / "WORK" / "OUT");
    b.lay({{"d1", header(1, c.ext, 5) + "hello"}});
    testkit::result r = answer(b.sb, "diskmend", {c.source, c.destination}, diskettes(1));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> expected = {prompt1, "Glueing to " + c.shown,
                                               "Done: 5 bytes of 5"};
    EXPECT_EQ(body(r.last()), expected);
    fs::path output = b.sb.host('C') / c.output;
    ASSERT_TRUE(fs::exists(output)) << r.err;
    EXPECT_EQ(sandbox::readfile(output), "hello");
  }
}

// Every wrong diskette is named and asked for again, before disk 1 and after.
// Two answers are extended keys, whose second byte must not answer the next
// prompt.
TEST(DiskMend, WrongOrderIsAskedForAgain) {
  bench b;
  b.lay({{"d1", header(1, "TXT", 15) + "aaaaa"},
         {"d2", header(2, "TXT", 15) + "bbbbb"},
         {"d3", header(3, "TXT", 15) + "ccccc"}});
  testkit::result r = answer(b.sb, "diskmend", {"A:REPORT", "C:\\OUT"},
                             {{"d2", "<F1>"}, {"d1"}, {"d3", "<Up>"}, {"d2"}, {"d3"}});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> expected = {
      prompt1,
      "This is not disk 1, but disk 2",
      prompt1,
      "Glueing to C:\\OUT\\REPORT.TXT",
      "Done: 5 bytes of 15",
      "Insert disk 2 and press any key to continue...",
      "This is not disk 2 but disk 3",
      "Insert disk 2 and press any key to continue...",
      "Done: 10 bytes of 15",
      "Insert disk 3 and press any key to continue...",
      "Done: 15 bytes of 15",
  };
  EXPECT_EQ(body(r.last()), expected);
  EXPECT_EQ(sandbox::readfile(b.out("REPORT.TXT")), "aaaaabbbbbccccc");
}

// Pieces without data add nothing and the next one is asked for at once; a
// piece with more than the series needs is copied to its end all the same.
TEST(DiskMend, PieceSizesAtTheEdges) {
  struct testcase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pieces;
    std::string output;
  };
  const std::vector<testcase> cases = {
      {"empty middle piece",
       {{"d1", header(1, "TXT", 10) + "hello"},
        {"d2", header(2, "TXT", 10)},
        {"d3", header(3, "TXT", 10) + "world"}},
       "helloworld"},
      {"empty first piece",
       {{"d1", header(1, "TXT", 5)}, {"d2", header(2, "TXT", 5) + "hello"}},
       "hello"},
      {"last piece longer than needed",
       {{"d1", header(1, "TXT", 8) + "hello"}, {"d2", header(2, "TXT", 8) + "world!!"}},
       "helloworld!!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b;
    b.lay(c.pieces);
    int n = int(c.pieces.size());
    testkit::result r = answer(b.sb, "diskmend", {"A:REPORT", "C:\\OUT"}, diskettes(n));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.err, "Insert disk "), n);
    EXPECT_EQ(sandbox::readfile(b.out("REPORT.TXT")), c.output);
  }
}

// A later piece of another series ends the run; what was collected stays.
TEST(DiskMend, PieceOfAnotherSeriesIsWrongFile) {
  struct testcase {
    std::string name, second;
  };
  const std::vector<testcase> cases = {
      {"other extension", header(2, "TXU", 10) + "world"},
      {"shorter extension", header(2, "TX", 10) + "world"},
      {"extension in other case", header(2, "txt", 10) + "world"},
      {"other size", header(2, "TXT", 11) + "world"},
  };
  // The same checks on a series with a long extension, and the length byte
  // of a later piece running past its end.
  std::string pastend = header(2, "JSON", 10) + "wo";
  pastend[1] = char(10);
  const std::vector<testcase> longcases = {
      {"long: other extension", header(2, "JSOX", 10) + "world"},
      {"long: shorter extension", header(2, "JSO", 10) + "world"},
      {"long: longer extension", header(2, "JSONX", 10) + "world"},
      {"long: extension in other case", header(2, "json", 10) + "world"},
      {"long: other size", header(2, "JSON", 11) + "world"},
      {"long: length byte past the end", pastend},
  };
  for (const auto &[ext, list] :
       {std::pair{std::string("TXT"), cases}, std::pair{std::string("JSON"), longcases}})
    for (const auto &c : list) {
      SCOPED_TRACE(c.name);
      bench b;
      b.lay({{"d1", header(1, ext, 10) + "hello"}, {"d2", c.second}});
      testkit::result r = answer(b.sb, "diskmend", {"A:REPORT", "C:\\OUT"}, diskettes(2));
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find("Wrong file"), std::string::npos) << r.err;
      EXPECT_EQ(sandbox::readfile(b.out("REPORT." + ext)), "hello");
    }
}

// A first piece whose extension could not have come from DISKSLICE, or that
// would lead the output out of the destination, is refused before anything is
// created.
TEST(DiskMend, UnfitFirstHeaderIsWrongFile) {
  auto lengthbyte = [](int n) {
    std::string h = header(1, "TXT", 5);
    h[1] = char(n);
    return h;
  };
  struct testcase {
    std::string name, first;
  };
  const std::vector<testcase> cases = {
      {"length 4", lengthbyte(4)},
      {"length 255", lengthbyte(255)},
      // With the "hello" after it: one byte short of the twelve characters
      // and the size, and far short of twenty.
      {"length one past the end", std::string("\x01\x0c") + "ABCDEFGHIJ"},
      {"length far past the end", std::string("\x01\x14") + "JSON"},
      {"long extension with a dot", header(1, "TAR.GZ", 5)},
      {"long extension with a separator", header(1, "JS/ON", 5)},
      {"parent folder", header(1, "/..", 5)},
      {"backslash", header(1, "\\X", 5)},
      {"colon", header(1, "A:", 5)},
      {"dot", header(1, ".", 5)},
      {"wildcard", header(1, "T*T", 5)},
      {"question mark", header(1, "T?", 5)},
      {"quote", header(1, "\"", 5)},
      {"angle bracket", header(1, "<", 5)},
      {"bar", header(1, "|", 5)},
      {"control code", header(1, std::string("T\x01"), 5)},
      {"zero byte", header(1, std::string(1, '\0'), 5)},
      {"blank", header(1, "A B", 5)},
      // No series is smaller than empty: such a size would leave an empty
      // output that looks rebuilt.
      {"negative total", header(1, "TXT", -5)},
      {"lowest total", header(1, "TXT", INT32_MIN)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b;
    b.lay({{"d1", c.first + "hello"}});
    testkit::result r = answer(b.sb, "diskmend", {"A:REPORT", "C:\\OUT"}, diskettes(1));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("Wrong file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Glueing to"), std::string::npos) << r.err;
    EXPECT_TRUE(b.outempty());
    auto entries = fs::directory_iterator(b.sb.host('C'));
    EXPECT_EQ(std::distance(fs::begin(entries), fs::end(entries)), 2); // OUT and WORK
  }
}

// A series whose source was empty is a series: the output is made, empty.
TEST(DiskMend, EmptySeriesGivesAnEmptyFile) {
  bench b;
  b.lay({{"d1", header(1, "TXT", 0)}});
  testkit::result r = answer(b.sb, "diskmend", {"A:REPORT", "C:\\OUT"}, diskettes(1));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Glueing to C:\\OUT\\REPORT.TXT"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(b.out("REPORT.TXT")));
  EXPECT_EQ(fs::file_size(b.out("REPORT.TXT")), 0u);
}

// An output name that leads to the first piece would empty it before a byte
// of it was read: a series of .SLC files joined onto its own diskette, or an
// output folder holding a hard or symbolic link of the piece under the
// output's name.  Refused before anything is created; the piece stays.
TEST(DiskMend, OutputThatWouldReplaceThePieceIsRefused) {
  struct testcase {
    std::string source, destination, ext;
    std::string link; // "hard" or "soft": C:\OUT\DATA.TXT leads to the piece
  };
  const std::vector<testcase> cases = {
      {"A:DATA", "A:", "SLC", ""},
      {"A:DATA.SLC", "A:\\", "SLC", ""},
      {"a:data", "a:/", "SLC", ""},
      {"A:DATA", "C:\\OUT", "TXT", "hard"},
      {"A:DATA.SLC", "C:\\OUT", "TXT", "soft"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination + " " + c.link);
    bench b;
    const std::string piece = header(1, c.ext, 5) + "hello";
    b.lay({{"d1", piece}}, "DATA.SLC");
    fs::path first = b.sb.disk("d1") / "DATA.SLC";
    if (c.link == "hard") fs::create_hard_link(first, b.out("DATA.TXT"));
    if (c.link == "soft") fs::create_symlink(first, b.out("DATA.TXT"));
    testkit::result r = answer(b.sb, "diskmend", {c.source, c.destination}, diskettes(1));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("The rebuilt file would replace the piece"), std::string::npos) << r.err;
    EXPECT_EQ(sandbox::readfile(first), piece);
  }
}

TEST(DiskMend, MissingPieces) {
  struct testcase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pieces;
    std::vector<step> steps;
    int code;
    std::string message;
    bool created; // whether the output holds the first piece
  };
  const std::vector<testcase> cases = {
      {"no piece at all", {}, {{"d1"}}, 1, "Cannot open source", false},
      {"later piece missing",
       {{"d1", header(1, "TXT", 10) + "hello"}},
       {{"d1"}, {"d2"}},
       1,
       "Cannot open source",
       true},
      {"disk 1 gone while looking for it",
       {{"d2", header(2, "TXT", 10) + "world"}},
       {{"d2"}, {"d1"}},
       2,
       "Runtime error 002 at ",
       false},
      {"drive empty while looking for disk 1",
       {{"d2", header(2, "TXT", 10) + "world"}},
       {{"d2"}, {""}},
       152,
       "Runtime error 152 at ",
       false},
      {"piece shorter than its header",
       {{"d1", header(1, "TXT", 10).substr(0, 6)}},
       {{"d1"}},
       100,
       "Runtime error 100 at ",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b;
    b.sb.insert('A', "d1");
    b.lay(c.pieces);
    testkit::result r = answer(b.sb, "diskmend", {"A:REPORT", "C:\\OUT"}, c.steps);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.created)
      EXPECT_EQ(sandbox::readfile(b.out("REPORT.TXT")), "hello");
    else
      EXPECT_TRUE(b.outempty());
  }
}

// A destination that cannot take the file: refused when it cannot be
// created, a runtime error when it fills up, the part written left behind.
TEST(DiskMend, DestinationFaults) {
  const std::string data = sandbox::pattern(5000, 3);
  {
    SCOPED_TRACE("write-protected");
    bench b;
    b.sb.diskettedrive('B', "size=1.44M");
    b.sb.insert('B', "out");
    b.sb.protect("out", true);
    b.lay({{"d1", header(1, "DAT", 5000) + data}}, "BIG.SLC");
    testkit::result r = answer(b.sb, "diskmend", {"A:BIG", "B:"}, diskettes(1));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("Cannot open destination"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(b.sb.disk("out")));
  }
  {
    SCOPED_TRACE("missing folder");
    bench b;
    b.lay({{"d1", header(1, "DAT", 5000) + data}}, "BIG.SLC");
    testkit::result r = answer(b.sb, "diskmend", {"A:BIG", "C:\\NOWHERE"}, diskettes(1));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("Cannot open destination"), std::string::npos) << r.err;
  }
  {
    SCOPED_TRACE("full diskette");
    bench b;
    b.sb.diskettedrive('B', "size=2048");
    b.sb.insert('B', "out");
    b.lay({{"d1", header(1, "DAT", 5000) + data}}, "BIG.SLC");
    testkit::result r = answer(b.sb, "diskmend", {"A:BIG", "B:"}, diskettes(1));
    EXPECT_EQ(r.code, 101) << r.err;
    EXPECT_NE(r.err.find("Runtime error 101 at "), std::string::npos) << r.err;
    EXPECT_EQ(sandbox::readfile(b.sb.disk("out") / "BIG.DAT"), data.substr(0, 2048));
  }
}

// On a real terminal a host name in UTF-8 reads as the host has it, nothing
// put inside it, and what the shell writes after the run, which leaves its
// progress line open, starts a line of its own.
TEST(DiskMend, TerminalShowsHostNamesAsTheyAre) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  bench b;
  const std::string folder = "Caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-e\xCC\x81t\xC3\xA9";
  fs::create_directories(b.sb.host('C') / folder);
  b.lay({{"d1", header(1, "TXT", 5) + "hello"}});
  b.sb.insert('A', "d1");
  testkit::tmuxsession t("cd " + shellquote((b.sb.host('C') / "WORK").string()) + " && " +
                             shellquote((testkit::bindir() / "diskmend").string()) + " A:REPORT " +
                             shellquote("C:\\" + folder) + "; echo next",
                         {{"DOSKIT_DRIVES", b.sb.drives()}});
  ASSERT_TRUE(t.waitfor(prompt1)) << t.capture();
  t.send("x");
  ASSERT_EQ(t.waitexit(), 0) << t.capture();
  const std::vector<std::string> lines = panelines(t.capture());
  const std::vector<std::string> expected = {"Glueing to C:\\" + folder + "\\REPORT.TXT",
                                             "Done: 5 bytes of 5", "next"};
  auto at = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
  EXPECT_NE(at, lines.end()) << t.capture();
  EXPECT_EQ(sandbox::readfile(b.sb.host('C') / folder / "REPORT.TXT"), "hello");
}

} // namespace

namespace {

// With the default drive table (C: is /) a user types host paths: the file
// rebuilt is named with "/" as it was typed, not with a "\" put in between.
TEST(DiskMend, HostPathsAreShownAsTyped) {
  sandbox sb;
  sb.env["DOSKIT_DRIVES"] = "C=/";
  const fs::path dir = fs::canonical(sb.root());
  fs::create_directories(dir / "pieces");
  fs::create_directories(dir / "out");
  const std::string data = sandbox::pattern(100000, 3);
  sandbox::writefile(dir / "demo.bin", data);
  testkit::result s =
      sb.run("diskslice", {(dir / "demo.bin").string(), (dir / "pieces").string()}, "x");
  ASSERT_EQ(s.code, 0) << s.err;
  testkit::result m =
      sb.run("diskmend", {(dir / "pieces" / "demo.SLC").string(), (dir / "out").string()}, "x");
  ASSERT_EQ(m.code, 0) << m.err;
  const std::vector<std::string> lines = testkit::textlines(m.err);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Glueing to " + (dir / "out" / "demo.bin").string()),
      lines.end())
      << m.err;
  EXPECT_TRUE(sandbox::readfile(dir / "out" / "demo.bin") == data);
}

} // namespace
