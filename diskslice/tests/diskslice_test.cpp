// DISKSLICE end to end: the real program in a sandbox, diskettes changed
// between its prompts, pieces read back byte by byte.
#include "piecetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace piecetest;
using testkit::sandbox;

const std::string prompt1 = "Insert disk no 1 and press any key to continue...";

// Nothing of the run may reach a diskette or the source's folder.
void expectuntouched(const sandbox &sb, const testkit::result &r) {
  EXPECT_EQ(count(r.err, "Insert disk no"), 0) << r.err;
  EXPECT_TRUE(fs::is_empty(sb.disk("d1")));
}

TEST(DiskSlice, WrongArgumentCountShowsSyntax) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"BIG.DAT"}, {"BIG.DAT", "A:", "B:"}, {"", ""}, {"BIG.DAT", ""}};
  for (const auto &args : cases) {
    sandbox sb;
    testkit::result r = sb.run("diskslice", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Diskslice v2.01 - "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Syntax: DISKSLICE [Source filename] [Destination path]"),
              std::string::npos)
        << r.err;
  }
}

TEST(DiskSlice, UnopenableSourceIsRefused) {
  struct testcase {
    std::string name, source;
  };
  const std::vector<testcase> cases = {{"missing", "NOSUCH.DAT"}, {"directory", "FOLDER"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M");
    sb.insert('A', "d1");
    fs::create_directory(sb.host('C') / "FOLDER");
    testkit::result r = sb.run("diskslice", {c.source, "A:"}, "x");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Cannot open source"), std::string::npos) << r.err;
    expectuntouched(sb, r);
  }
}

// Sources the piece format or the file system cannot carry are turned away
// before the first prompt.
TEST(DiskSlice, UnsliceableSourceIsRefused) {
  struct testcase {
    std::string name, source, destination, message;
  };
  const std::vector<testcase> cases = {
      {"odd extension", "ODD.A|B", "A:", "Source extension holds characters unfit for a file name"},
      {"own folder", "OWN.SLC", "C:", "The piece file would replace the source"},
      {"own folder, other case", "own.slc", ".", "The piece file would replace the source"},
      {"own folder, slashes", "SUB/OWN.SLC", "SUB/", "The piece file would replace the source"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M");
    sb.insert('A', "d1");
    const std::string data = sandbox::pattern(5000);
    fs::path source = sb.host('C') / c.source;
    sandbox::writefile(source, data);
    testkit::result r = sb.run("diskslice", {c.source, c.destination}, "x");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    expectuntouched(sb, r);
    EXPECT_EQ(sandbox::readfile(source), data);
    auto entries = fs::directory_iterator(source.parent_path());
    EXPECT_EQ(std::distance(fs::begin(entries), fs::end(entries)), 1);
  }
}

// A piece name that leads to the source would empty it before a byte was
// read: a hard or symbolic link of the source on the diskette under the
// piece's name, on the first diskette or on a later one.  The pair is
// refused before the piece is created; the source and its link stay whole.
TEST(DiskSlice, PieceThatIsTheSourceIsRefused) {
  struct testcase {
    std::string name, link;
    int disk; // the diskette, 1 or 2, that holds BIG.SLC leading to the source
  };
  const std::vector<testcase> cases = {
      {"hard link on the first diskette", "hard", 1},
      {"symbolic link on the first diskette", "soft", 1},
      {"hard link on the second diskette", "hard", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    sb.diskettedrive('A', "size=62464");
    const std::string data = sandbox::pattern(100000);
    fs::path source = sb.host('C') / "BIG.DAT";
    sandbox::writefile(source, data);
    fs::path disk = sb.disk(c.disk == 1 ? "d1" : "d2");
    fs::create_directories(disk);
    fs::create_directories(sb.disk("d1"));
    if (c.link == "hard") fs::create_hard_link(source, disk / "BIG.SLC");
    if (c.link == "soft") fs::create_symlink(source, disk / "BIG.SLC");
    testkit::result r = answer(sb, "diskslice", {"BIG.DAT", "A:"}, diskettes(2));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(count(r.err, "The piece file would replace the source"), 1) << r.err;
    EXPECT_EQ(sandbox::readfile(source), data);
    EXPECT_EQ(sandbox::readfile(disk / "BIG.SLC"), data);
    if (c.disk == 2) {
      EXPECT_EQ(fs::file_size(sb.disk("d1") / "BIG.SLC"), 62464u);
    }
  }
}

// The header keeps the size in 32 signed bits: the largest such size is
// taken, one byte more is refused.  Sparse files keep this cheap.
TEST(DiskSlice, SourceSizeLimit) {
  struct testcase {
    uintmax_t size;
    bool taken;
  };
  for (const testcase c : {testcase{2147483647u, true}, testcase{2147483648u, false}}) {
    SCOPED_TRACE(c.size);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M");
    sb.insert('A', "d1");
    fs::path source = sb.host('C') / "HUGE.DAT";
    sandbox::writefile(source, "");
    fs::resize_file(source, c.size);
    // No key: a run that goes on to the prompt ends there.
    testkit::result r = sb.run("diskslice", {"HUGE.DAT", "A:"});
    if (c.taken) {
      EXPECT_EQ(count(r.err, prompt1), 1) << r.err;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("Source larger than 2147483647 bytes"), std::string::npos) << r.err;
      expectuntouched(sb, r);
    }
  }
}

TEST(DiskSlice, EmptySourceWritesNothing) {
  sandbox sb;
  sb.diskettedrive('A', "size=1.44M");
  sb.insert('A', "d1");
  sandbox::writefile(sb.host('C') / "EMPTY.DAT", "");
  testkit::result r = sb.run("diskslice", {"EMPTY.DAT", "A:"});
  EXPECT_EQ(r.code, 0) << r.err;
  expectuntouched(sb, r);
  EXPECT_EQ(r.last().kind, "exit");
  EXPECT_EQ(r.screens.size(), 1u);
}

// 100,000 bytes over diskettes with 62,464 free bytes: the first piece fills
// its diskette, the second takes the rest.  The progress line is rewritten in
// place, so each piece leaves one line on the screen.
TEST(DiskSlice, ProgressLineAndPieceSizes) {
  sandbox sb;
  sb.diskettedrive('A', "size=62464");
  const std::string data = sandbox::pattern(100000);
  sandbox::writefile(sb.host('C') / "BIG.DAT", data);
  testkit::result r = answer(sb, "diskslice", {"BIG.DAT", "A:"}, diskettes(2));
  ASSERT_EQ(r.code, 0) << r.err;

  EXPECT_NE(r.err.find("Done: 32768 bytes of 100000; free: 29687 bytes"), std::string::npos)
      << r.err;
  const std::vector<std::string> expected = {
      prompt1,
      "Done: 62455 bytes of 100000; free: 0 bytes",
      "Insert disk no 2 and press any key to continue...",
      "Done: 100000 bytes of 100000; free: 24910 bytes",
  };
  EXPECT_EQ(body(r.last()), expected);

  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "BIG.SLC"),
            header(1, "DAT", 100000) + data.substr(0, 62455));
  EXPECT_EQ(sandbox::readfile(sb.disk("d2") / "BIG.SLC"),
            header(2, "DAT", 100000) + data.substr(62455));
}

TEST(DiskSlice, SmallSourceTakesOnePiece) {
  sandbox sb;
  sb.diskettedrive('A', "size=1.44M");
  const std::string data = sandbox::pattern(1000);
  sandbox::writefile(sb.host('C') / "SMALL.BIN", data);
  testkit::result r = answer(sb, "diskslice", {"SMALL.BIN", "A:"}, diskettes(1));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> expected = {prompt1,
                                             "Done: 1000 bytes of 1000; free: 1456655 bytes"};
  EXPECT_EQ(body(r.last()), expected);
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "SMALL.SLC"), header(1, "BIN", 1000) + data);
}

// One-byte clusters let a diskette have exactly the header's 9 bytes free:
// it gets a piece without data and the next diskette carries on.
TEST(DiskSlice, DisketteWithNineFreeBytesTakesHeaderOnly) {
  sandbox sb;
  sb.diskettedrive('A', "size=1.44M,cluster=1");
  sandbox::writefile(sb.disk("d1") / "FILLER", std::string(1457664 - 9, 'f'));
  const std::string data = sandbox::pattern(1000);
  sandbox::writefile(sb.host('C') / "SMALL.BIN", data);
  testkit::result r = answer(sb, "diskslice", {"SMALL.BIN", "A:"}, diskettes(2));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> expected = {
      prompt1,
      "Done: 0 bytes of 1000; free: 0 bytes",
      "Insert disk no 2 and press any key to continue...",
      "Done: 1000 bytes of 1000; free: 1456655 bytes",
  };
  EXPECT_EQ(body(r.last()), expected);
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "SMALL.SLC"), header(1, "BIN", 1000));
  EXPECT_EQ(sandbox::readfile(sb.disk("d2") / "SMALL.SLC"), header(2, "BIN", 1000) + data);
}

// Where the piece goes, what it is called and which extension it carries.
TEST(DiskSlice, PieceNamesAndExtensions) {
  struct testcase {
    std::string source, destination;
    std::string piece; // host path below the sandbox root, "A/" standing for the diskette
    std::string ext;
  };
  const std::vector<testcase> cases = {
      {"C:\\DATA\\REPORT.TXT", "A:", "A/REPORT.SLC", "TXT"},
      {"C:\\DATA\\REPORT.TXT", "a:", "A/REPORT.SLC", "TXT"},
      {"C:\\DATA\\REPORT.TXT", "A:\\BACKUP", "A/BACKUP/REPORT.SLC", "TXT"},
      {"C:\\DATA\\REPORT.TXT", "A:\\BACKUP\\", "A/BACKUP/REPORT.SLC", "TXT"},
      {"DATA\\REPORT.TXT", "PIECES", "C/PIECES/REPORT.SLC", "TXT"},
      {"DATA/REPORT.TXT", "PIECES/", "C/PIECES/REPORT.SLC", "TXT"},
      {"data\\report.txt", "A:", "A/report.SLC", "txt"},
      {"C:\\OLD.DIR\\README", "A:", "A/README.SLC", ""},
      {"NOTES.", "A:", "A/NOTES.SLC", ""},
      {"C:\\DATA\\X.C", "A:", "A/X.SLC", "C"},
      {"C:\\DATA\\DATA.JSON", "A:", "A/DATA.SLC", "JSON"},
      {"data/page.html", "A:", "A/page.SLC", "html"},
      {"C:\\DATA\\ARCHIVE.TAR.GZ", "A:", "A/ARCHIVE.TAR.SLC", "GZ"},
      {"C:\\DATA\\X." + std::string(200, 'e'), "A:", "A/X.SLC", std::string(200, 'e')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M");
    fs::path disk = sb.insert('A', "d1");
    fs::create_directory(disk / "BACKUP");
    fs::create_directory(sb.host('C') / "PIECES");
    const std::string data = sandbox::pattern(3000);
    for (const std::string &name : std::vector<std::string>{
             "DATA/REPORT.TXT", "OLD.DIR/README", "NOTES", "DATA/X.C", "DATA/DATA.JSON",
             "DATA/page.html", "DATA/ARCHIVE.TAR.GZ", "DATA/X." + std::string(200, 'e')})
      sandbox::writefile(sb.host('C') / name, data);
    testkit::result r = answer(sb, "diskslice", {c.source, c.destination}, diskettes(1));
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path piece = c.piece.starts_with("A/") ? disk / c.piece.substr(2) : sb.root() / c.piece;
    ASSERT_TRUE(fs::exists(piece)) << r.err;
    EXPECT_EQ(sandbox::readfile(piece), header(1, c.ext, 3000) + data);
  }
}

// A diskette needs room for the whole header, whichever form it takes: one
// byte less is turned down, exactly the header's bytes take a piece without
// data and the next diskette carries on.
TEST(DiskSlice, DisketteMustHoldTheWholeHeader) {
  struct testcase {
    std::string source, ext;
  };
  for (const testcase &c : {testcase{"SMALL.BIN", "BIN"}, testcase{"SMALL.JSON", "JSON"},
                            testcase{"SMALL.DOCX", "DOCX"}}) {
    SCOPED_TRACE(c.source);
    const std::string head = header(1, c.ext, 1000);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M,cluster=1");
    sandbox::writefile(sb.disk("short") / "FILLER", std::string(1457664 - head.size() + 1, 'f'));
    sandbox::writefile(sb.disk("d1") / "FILLER", std::string(1457664 - head.size(), 'f'));
    const std::string data = sandbox::pattern(1000);
    sandbox::writefile(sb.host('C') / c.source, data);
    testkit::result r = answer(sb, "diskslice", {c.source, "A:"}, {{"short"}, {"d1"}, {"d2"}});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> expected = {
        prompt1,
        "Not enough free space on this disk",
        prompt1,
        "Done: 0 bytes of 1000; free: 0 bytes",
        "Insert disk no 2 and press any key to continue...",
        "Done: 1000 bytes of 1000; free: " + std::to_string(1457664 - head.size() - 1000) +
            " bytes",
    };
    EXPECT_EQ(body(r.last()), expected);
    EXPECT_FALSE(fs::exists(sb.disk("short") / "SMALL.SLC"));
    EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "SMALL.SLC"), head);
    EXPECT_EQ(sandbox::readfile(sb.disk("d2") / "SMALL.SLC"), header(2, c.ext, 1000) + data);
  }
}

// The free space is measured after each key press: a full diskette and an
// empty drive are both turned down and the same number is asked for again.
// The first answer is an extended key, whose second byte must not count as
// the answer to the next prompt.
TEST(DiskSlice, DiskettesWithoutRoomAreAskedForAgain) {
  sandbox sb;
  sb.diskettedrive('A', "size=1024");
  sandbox::writefile(sb.disk("full") / "OTHER.DAT", std::string(1024, 'o'));
  const std::string data = sandbox::pattern(500);
  sandbox::writefile(sb.host('C') / "BIG.DAT", data);
  testkit::result r =
      answer(sb, "diskslice", {"BIG.DAT", "A:"}, {{"full", "<F1>"}, {"", "x"}, {"d1", "x"}});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string notenough = "Not enough free space on this disk";
  const std::vector<std::string> expected = {
      prompt1, notenough, prompt1, notenough, prompt1, "Done: 500 bytes of 500; free: 515 bytes"};
  EXPECT_EQ(body(r.last()), expected);
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "BIG.SLC"), header(1, "DAT", 500) + data);
}

// A piece of the same name already on the diskette is replaced, but its space
// was not free when the diskette was measured.
TEST(DiskSlice, OldPieceIsReplacedWithoutCountingItsSpace) {
  sandbox sb;
  sb.diskettedrive('A', "size=4096");
  sandbox::writefile(sb.disk("d1") / "BIG.SLC", std::string(1000, 'o'));
  const std::string data = sandbox::pattern(5000);
  sandbox::writefile(sb.host('C') / "BIG.DAT", data);
  testkit::result r = answer(sb, "diskslice", {"BIG.DAT", "A:"}, diskettes(2));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "BIG.SLC"),
            header(1, "DAT", 5000) + data.substr(0, 3072 - 9));
  EXPECT_EQ(sandbox::readfile(sb.disk("d2") / "BIG.SLC"),
            header(2, "DAT", 5000) + data.substr(3072 - 9));
}

// A write-protected second diskette ends the run; the first piece stays.
TEST(DiskSlice, WriteProtectedDisketteCannotBeWritten) {
  sandbox sb;
  sb.diskettedrive('A', "size=1024");
  sb.insert('A', "d2");
  sb.protect("d2", true);
  const std::string data = sandbox::pattern(2000);
  sandbox::writefile(sb.host('C') / "BIG.DAT", data);
  testkit::result r = answer(sb, "diskslice", {"BIG.DAT", "A:"}, diskettes(2));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Cannot open destination"), std::string::npos) << r.err;
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "BIG.SLC"),
            header(1, "DAT", 2000) + data.substr(0, 1015));
  EXPECT_TRUE(fs::is_empty(sb.disk("d2")));
}

// On a real terminal the prompt is what a person reads, and the progress
// line is redrawn where it stands instead of scrolling.
TEST(DiskSlice, TerminalShowsOneProgressLine) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  sandbox sb;
  sb.diskettedrive('A', "size=1.44M");
  sb.insert('A', "d1");
  sandbox::writefile(sb.host('C') / "BIG.DAT", sandbox::pattern(100000));
  testkit::tmuxsession t("cd " + shellquote(sb.host('C').string()) + " && " +
                             shellquote((testkit::bindir() / "diskslice").string()) + " BIG.DAT A:",
                         {{"DOSKIT_DRIVES", sb.drives()}});
  ASSERT_TRUE(t.waitfor(prompt1)) << t.capture();
  t.send("x");
  ASSERT_EQ(t.waitexit(), 0) << t.capture();
  const std::string pane = t.capture();
  EXPECT_EQ(count(pane, "Done: "), 1) << pane;
  EXPECT_NE(pane.find("Done: 100000 bytes of 100000; free: 1357655 bytes"), std::string::npos)
      << pane;
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "BIG.SLC").size(), 100009u);
}

// A destination without a drive letter that is a small disk of its own,
// mounted in a folder of the current drive, is measured itself: the piece
// fills it to the last byte and the next diskette is asked for.  Needs a
// small tmpfs, so root.
TEST(DiskSlice, DestinationMountIsMeasuredItself) {
  sandbox sb;
  fs::path small = sb.host('C') / "SMALL";
  testkit::hostmount disk(small, "64k");
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const std::string data = sandbox::pattern(200000);
  sandbox::writefile(sb.host('C') / "BIG.DAT", data);
  testkit::process p = sb.start("diskslice", {"BIG.DAT", "SMALL"});
  EXPECT_TRUE(p.waitfor(1));
  p.keys("x");
  EXPECT_TRUE(p.waitfor(2));
  const std::string piece = sandbox::readfile(small / "BIG.SLC");
  testkit::result r = p.finish();
  EXPECT_TRUE(disk.unmount());

  EXPECT_EQ(r.code, 255) << r.err; // no key for the second diskette
  EXPECT_EQ(r.err.find("Runtime error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Insert disk no 2"), std::string::npos) << r.err;
  ASSERT_EQ(piece.size(), 65536u);
  EXPECT_EQ(piece, header(1, "DAT", 200000) + data.substr(0, piece.size() - 9));
}

// Ctrl-Z at a prompt hands the terminal back to the shell; after fg the prompt
// is shown again under the shell's lines, and the key answers it.
TEST(DiskSlice, TerminalStopAndContinueShowsThePromptAgain) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  sandbox sb;
  sb.diskettedrive('A', "size=1.44M");
  sb.insert('A', "d1");
  sandbox::writefile(sb.host('C') / "BIG.DAT", sandbox::pattern(100000));
  testkit::tmuxsession t("bash --norc --noprofile -i",
                         {{"DOSKIT_DRIVES", sb.drives()}, {"PS1", "shell> "}});
  ASSERT_TRUE(t.waitfor("shell>")) << t.capture();
  t.send("-l cd " + shellquote(sb.host('C').string()));
  t.send("Enter");
  t.send("-l " + shellquote((testkit::bindir() / "diskslice").string()) + " BIG.DAT A:");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor(prompt1)) << t.capture();
  t.send("C-z");
  ASSERT_TRUE(t.waitfor("Stopped")) << t.capture();
  t.send("-l fg");
  t.send("Enter");
  testkit::eventually([&] { return count(t.capture(), prompt1) >= 2; });
  t.send("x");
  ASSERT_TRUE(t.waitfor("Done: 100000 bytes of 100000")) << t.capture();
  t.send("-l echo status $?");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("status 0")) << t.capture();

  const std::vector<std::string> lines = panelines(t.capture());
  auto fg = std::find(lines.begin(), lines.end(), "shell> fg");
  auto again = std::find(fg, lines.end(), prompt1);
  ASSERT_LT(again + 1, lines.end()) << t.capture();
  EXPECT_EQ(again[1], "Done: 100000 bytes of 100000; free: 1357655 bytes") << t.capture();
  t.send("-l exit");
  t.send("Enter");
  EXPECT_EQ(t.waitexit(), 0) << t.capture();
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "BIG.SLC").size(), 100009u);
}

} // namespace
