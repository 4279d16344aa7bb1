// BRIMFUL end to end: the real program in a sandbox, diskettes changed while
// it waits for a key, copies read back byte by byte, the progress block read
// from the screen log.
#include "../../diskslice/tests/piecetest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace piecetest;
using testkit::sandbox;

const std::string nextdisk = "Insert next disk, and press any key to continue...";
const std::string toobig = ": File too big to be fit on diskette, press any key to continue...";
const std::string protectedmsg = "Please remove write protection, and press any key to continue...";
const std::string question = "Destination directory does not exist; create it? ";
const time_t stamp = 981173106; // 3 February 2001 04:05:06 UTC, seconds even as DOS keeps them

constexpr int KB = 1024;

// Without a terminal the banner takes rows 1 to 3, the block rows 4 to 11
// and the status row is 12.
constexpr int base = 12;

time_t mtime(const fs::path &p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

void setmtime(const fs::path &p, time_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

std::string numbered(const char *prefix, size_t n, const char *suffix = "") {
  char s[64];
  snprintf(s, sizeof s, "%s%zu%s", prefix, n, suffix);
  return s;
}

// A diskette drive A with diskette d1 in it and sources in C:\SRC.
struct bench {
  sandbox sb;
  explicit bench(const std::string &size = "size=1.44M") {
    sb.diskettedrive('A', size);
    sb.insert('A', "d1");
    fs::create_directories(src());
  }
  fs::path src() const { return sb.host('C') / "SRC"; }
  // A source file of size bytes with the fixed stamp; its contents.
  std::string put(const std::string &name, size_t size, unsigned seed = 1) {
    std::string data = sandbox::pattern(size, seed);
    sandbox::writefile(src() / name, data);
    setmtime(src() / name, stamp);
    return data;
  }
};

// The copy holds the source's bytes and carries its date and time.
void expectcopy(const fs::path &source, const fs::path &copy) {
  ASSERT_TRUE(fs::exists(copy)) << copy;
  EXPECT_TRUE(sandbox::readfile(copy) == sandbox::readfile(source)) << copy;
  EXPECT_EQ(mtime(copy), mtime(source)) << copy;
}

// The names of the regular files in a folder, sorted.
std::vector<std::string> names(const fs::path &dir) {
  std::vector<std::string> v;
  if (!fs::exists(dir)) return v;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.is_regular_file()) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// A bar row as the screen shows it: n full blocks, the rest shades, the
// percentage right-aligned and the label.
std::string bar(int n, int percent, const std::string &label) {
  std::string s;
  for (int i = 0; i < 50; i++) s += i < n ? "\u2588" : "\u2592";
  char pct[8];
  snprintf(pct, sizeof pct, " %3d%%", percent);
  return s + pct + label;
}

// The nine rows of the block whose status row is r, top to bottom.
std::vector<std::string> block(const testkit::screen &s, int r = base) {
  std::vector<std::string> rows;
  for (int y = r - 8; y <= r; y++) rows.push_back(s.row(y));
  return rows;
}

struct shown {
  std::string free, size;
  int diskn, diskp;
  std::string name;
  int filen, filep;
  std::string number;
  int filesn, filesp;
  std::string status;
};

std::vector<std::string> expected(const shown &e) {
  return {"Free on destination disk: " + e.free,
          "Size of destination disk: " + e.size,
          bar(e.diskn, e.diskp, " of disk used"),
          e.name.empty() ? "Copying file:" : "Copying file: " + e.name,
          bar(e.filen, e.filep, " of file copieed"),
          e.number.empty() ? "Copying file no:" : "Copying file no: " + e.number,
          bar(e.filesn, e.filesp, " of files copieed"),
          "",
          e.status};
}

TEST(Brimful, WrongArgumentCountShowsSyntax) {
  const std::vector<std::vector<std::string>> cases = {{}, {"*.*"}, {"*.*", ""}};
  for (const auto &args : cases) {
    sandbox sb;
    testkit::result r = sb.run("brimful", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Brimful v3.0 - "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Syntax: BRIMFUL [Sources] [Destination path]"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Free on destination disk"), std::string::npos) << r.err;
  }
}

// Only plain, read-only and archive files count: folders and hidden files
// are never found.
TEST(Brimful, NothingMatchingIsFileNotFound) {
  const std::vector<std::string> patterns = {"C:\\SRC\\*.XYZ", "C:\\NOWHERE\\*.*", "Q:*.*",
                                             "C:\\SRC\\*.*"};
  for (const auto &pattern : patterns) {
    SCOPED_TRACE(pattern);
    bench b;
    fs::create_directories(b.src() / "SUB.DIR");
    sandbox::writefile(b.src() / ".hidden", "secret");
    testkit::result r = b.sb.run("brimful", {pattern, "A:"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("File not found"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Free on destination disk"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(b.sb.disk("d1")));
  }
}

// 700, 500, 400 and 300 KB on empty 1.44M diskettes: 700 and 500 on the
// first (then 240 KB are left, less than 300), 400 and 300 on the second.
// The block shows each diskette's state; the prompt is answered with an
// extended key, whose second byte must not count as a key of its own.
TEST(Brimful, PacksEachDisketteLargestFirst) {
  bench b;
  b.put("A300.DAT", 300 * KB, 1);
  b.put("B700.DAT", 700 * KB, 2);
  b.put("C400.DAT", 400 * KB, 3);
  b.put("D500.DAT", 500 * KB, 4);
  b.put("NOTE.TXT", 10, 5);
  testkit::result r = answer(b.sb, "brimful", {"C:\\SRC\\*.DAT", "A:"}, {{"d2", "<F1>"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Searching for files: 4"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Searching for files: 5"), std::string::npos) << r.err;

  EXPECT_EQ(names(b.sb.disk("d1")), (std::vector<std::string>{"B700.DAT", "D500.DAT"}));
  EXPECT_EQ(names(b.sb.disk("d2")), (std::vector<std::string>{"A300.DAT", "C400.DAT"}));
  for (const std::string d : {"d1", "d2"})
    for (const auto &n : names(b.sb.disk(d))) expectcopy(b.src() / n, b.sb.disk(d) / n);

  // One prompt only: the extended key's scan code answered nothing.
  ASSERT_EQ(r.screens.size(), 2u);
  const testkit::screen &wait = r.screens[0];
  EXPECT_EQ(wait.kind, "key wait");
  EXPECT_EQ(wait.row(1).substr(0, 15), "Brimful v3.0 - ");
  // 1,228,800 bytes used of 1,457,664: 42.15 blocks, 84.30 percent.
  EXPECT_EQ(block(wait), expected({"228864", "1457664", 42, 84, "D500.DAT", 50, 100, "2 of 4", 25,
                                   50, nextdisk}))
      << wait.str();
  EXPECT_EQ(wait.cursorx, 1 + int(nextdisk.size()));
  EXPECT_EQ(wait.cursory, base);

  // The second diskette's bar starts afresh: 716,800 bytes are 24.59 blocks.
  const testkit::screen &end = r.last();
  EXPECT_EQ(block(end),
            expected({"740864", "1457664", 25, 49, "A300.DAT", 50, 100, "4 of 4", 50, 100, ""}))
      << end.str();
  EXPECT_EQ(end.cursorx, 1);
  EXPECT_EQ(end.cursory, base);
}

// One file on each 1 KB diskette, in the order of the list: largest first,
// and of equal sizes the one the search found later.
TEST(Brimful, EqualSizesLaterFoundFirst) {
  bench b("size=1024");
  const std::vector<std::pair<std::string, size_t>> files = {{"A.DAT", 600}, {"B.DAT", 800},
                                                             {"C.DAT", 600}, {"D.DAT", 1000},
                                                             {"E.DAT", 800}, {"F.DAT", 1000}};
  for (const auto &[name, size] : files) b.put(name, size);
  testkit::result r = answer(b.sb, "brimful", {"C:\\SRC\\*.DAT", "A:\\"},
                             {{"d2"}, {"d3", "<Up>"}, {"d4"}, {"d5"}, {"d6"}, {"d7"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count(r.err, nextdisk), 5);
  const std::vector<std::string> order = {"F.DAT", "D.DAT", "E.DAT", "B.DAT", "C.DAT", "A.DAT"};
  for (size_t i = 0; i < order.size(); i++) {
    fs::path disk = b.sb.disk(numbered("d", i + 1));
    EXPECT_EQ(names(disk), std::vector<std::string>{order[i]}) << disk;
    expectcopy(b.src() / order[i], disk / order[i]);
  }
}

// A file must be strictly smaller than the free space: one exactly as large
// waits for the next diskette.
TEST(Brimful, ExactFitWaitsForTheNextDiskette) {
  struct testcase {
    size_t size;
    std::string disk;
  };
  for (const testcase &c : {testcase{100 * KB, "d2"}, testcase{100 * KB - 1, "d1"}}) {
    SCOPED_TRACE(c.size);
    bench b;
    sandbox::writefile(b.sb.disk("d1") / "FILLER", std::string(1457664 - 100 * KB, 'f'));
    b.put("X.DAT", c.size);
    testkit::result r = answer(b.sb, "brimful", {"C:\\SRC\\X.DAT", "A:"}, {{"d2"}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.err, nextdisk), c.disk == "d2" ? 1 : 0);
    expectcopy(b.src() / "X.DAT", b.sb.disk(c.disk) / "X.DAT");
  }
}

// After each copy the walk starts again near the top of the list (the
// entry after the first, which is handled or too large by then): replacing
// an old, larger copy can make room for a file that did not fit before.
TEST(Brimful, WalkStartsAgainAfterEachCopy) {
  bench b;
  sandbox::writefile(b.sb.disk("d1") / "SMALL.DAT", std::string(1000000, 'o'));
  b.put("HUGE.DAT", 1500000, 1);
  b.put("BIG.DAT", 800000, 2);
  b.put("SMALL.DAT", 100000, 3);
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.DAT", "A:"}, "x");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count(r.err, "HUGE.DAT" + toobig), 1);
  EXPECT_EQ(count(r.err, nextdisk), 0);
  for (const char *n : {"BIG.DAT", "SMALL.DAT"}) expectcopy(b.src() / n, b.sb.disk("d1") / n);
}

// Files already on a diskette take their space and show in the disk bar; one
// of the same name is replaced.  A file too big for any diskette is turned
// away and still counts as handled: the number field skips it and the files
// bar takes it in with the next copy.  One-byte clusters make the space used
// exactly 1,000,000 bytes: 34 blocks and 69 percent.
TEST(Brimful, OldFilesAndRejectedFile) {
  bench b("size=1.44M,cluster=1");
  sandbox::writefile(b.sb.disk("d1") / "OLD.BIN", std::string(1000000, 'o'));
  sandbox::writefile(b.sb.disk("d2") / "REPORT.TXT", std::string(50000, 'o'));
  b.put("HUGE.BIN", 1500000);
  b.put("NOTE.TXT", 400000, 2);
  b.put("REPORT.TXT", 100000, 3);
  testkit::result r = answer(b.sb, "brimful", {"C:\\SRC\\*.*", "A:"}, {{"d1"}, {"d2"}});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);

  EXPECT_EQ(block(r.screens[0]),
            expected({"457664", "1457664", 34, 69, "", 0, 0, "", 0, 0, "HUGE.BIN" + toobig}))
      << r.screens[0].str();
  EXPECT_EQ(r.screens[0].cursorx, 9 + int(toobig.size()));
  EXPECT_EQ(block(r.screens[1]),
            expected({"57664", "1457664", 48, 96, "NOTE.TXT", 50, 100, "2 of 3", 33, 67, nextdisk}))
      << r.screens[1].str();
  EXPECT_EQ(block(r.last()),
            expected({"1357664", "1457664", 3, 7, "REPORT.TXT", 50, 100, "3 of 3", 50, 100, ""}))
      << r.last().str();

  EXPECT_EQ(names(b.sb.disk("d1")), (std::vector<std::string>{"NOTE.TXT", "OLD.BIN"}));
  EXPECT_EQ(names(b.sb.disk("d2")), std::vector<std::string>{"REPORT.TXT"});
  expectcopy(b.src() / "NOTE.TXT", b.sb.disk("d1") / "NOTE.TXT");
  expectcopy(b.src() / "REPORT.TXT", b.sb.disk("d2") / "REPORT.TXT");
}

// Host names can be far longer than the rows have room for: they are cut
// (never inside a character) so that nothing wraps onto the next row.
TEST(Brimful, LongNamesStayOnTheirRows) {
  bench b;
  const std::string big = "TOO-BIG-BY-FAR-AND-NAMED-AT-LENGTH.DAT";
  const std::string small = std::string(61, 'N') + "\xC3\xA9" + "-AND-SOME-MORE.DAT";
  b.put(big, 1500000, 1);
  b.put(small, 1000, 2);
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.DAT", "A:"}, "x");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_EQ(r.screens[0].row(base), "TOO-BIG-BY..." + toobig);
  EXPECT_EQ(r.screens[0].row(base + 1), "");
  EXPECT_EQ(r.last().row(base - 5), "Copying file: " + std::string(61, 'N') + "...");
  EXPECT_EQ(r.last().row(base - 4), bar(50, 100, " of file copieed"));
  expectcopy(b.src() / small, b.sb.disk("d1") / small);
}

// A file that is not smaller than a whole diskette can never be copied: it
// is turned away once, and no diskette is asked for on its account.
TEST(Brimful, FileAsLargeAsTheDisketteIsRejected) {
  struct testcase {
    size_t size;
    bool copied;
  };
  for (const testcase &c :
       {testcase{1457665, false}, testcase{1457664, false}, testcase{1457663, true}}) {
    SCOPED_TRACE(c.size);
    bench b;
    b.put("BIG.DAT", c.size);
    testkit::result r = b.sb.run("brimful", {"C:\\SRC\\BIG.DAT", "A:"}, "x");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.err, "BIG.DAT" + toobig), c.copied ? 0 : 1) << r.err;
    EXPECT_EQ(count(r.err, nextdisk), 0) << r.err;
    if (c.copied)
      expectcopy(b.src() / "BIG.DAT", b.sb.disk("d1") / "BIG.DAT");
    else
      EXPECT_TRUE(fs::is_empty(b.sb.disk("d1")));
  }
}

// An empty drive measures -1 for both sizes: no file could ever be placed,
// so the run ends with one line that says how many were not copied, and an
// exit code that is not success, whether the drive was empty from the start
// or after a diskette was filled.
TEST(Brimful, EmptyDriveEndsTheRun) {
  for (bool atstart : {false, true}) {
    SCOPED_TRACE(atstart ? "empty from the start" : "empty after the first diskette");
    bench b;
    b.put("A.DAT", 1000000, 1);
    b.put("B.DAT", 900000, 2);
    b.put("C.DAT", 800000, 3);
    if (atstart) b.sb.eject('A');
    testkit::result r = answer(b.sb, "brimful", {"C:\\SRC\\*.DAT", "A:"}, {{""}, {""}, {""}});
    ASSERT_EQ(r.code, 1) << r.err;
    ASSERT_EQ(r.screens.size(), atstart ? 1u : 2u);
    const std::string left = atstart ? "3 of 3" : "2 of 3";
    EXPECT_EQ(r.last().row(base), "No diskette in the drive: " + left + " files not copied")
        << r.last().str();
    EXPECT_EQ(count(r.err, toobig), 0) << r.err;
    EXPECT_EQ(names(b.sb.disk("d1")),
              atstart ? std::vector<std::string>{} : std::vector<std::string>{"A.DAT"});
  }
}

// Two sources whose names differ only in case each go under their own name
// on a diskette that keeps case, never the one onto the other.
TEST(Brimful, CaseTwinsKeepTheirOwnNames) {
  bench b;
  b.put("x.dat", 3000, 1);
  b.put("X.DAT", 1000, 2);
  b.put("Other.Dat", 2000, 3);
  sandbox::writefile(b.sb.disk("d1") / "OTHER.DAT", "an old copy, replaced");
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.DAT", "A:"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(names(b.sb.disk("d1")), (std::vector<std::string>{"OTHER.DAT", "X.DAT", "x.dat"}));
  expectcopy(b.src() / "x.dat", b.sb.disk("d1") / "x.dat");
  expectcopy(b.src() / "X.DAT", b.sb.disk("d1") / "X.DAT");
  expectcopy(b.src() / "Other.Dat", b.sb.disk("d1") / "OTHER.DAT");
}

// A diskette that folds case, as a real one's FAT file system does, cannot
// hold both twins: the first (larger) goes under its own name, the other is
// left out with a line, the copy is never written over, and the run does not
// end as a success.  The diskette is a FAT image mounted with fusefat.
TEST(Brimful, CaseTwinsOnADisketteThatFoldsCase) {
  bench b;
  fs::path img = b.sb.root() / "fat.img", disk = b.sb.disk("d1");
  if (geteuid() != 0 ||
      std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0)
    GTEST_SKIP() << "needs root, fusefat and mkfs.vfat";
  ASSERT_EQ(std::system(
                ("mkfs.vfat -C " + testkit::shellquote(img.string()) + " 1440 >/dev/null").c_str()),
            0);
  if (std::system(("fusefat -o rw+ " + testkit::shellquote(img.string()) + " " +
                   testkit::shellquote(disk.string()) + " >/dev/null 2>&1")
                      .c_str()) != 0)
    GTEST_SKIP() << "cannot mount a FAT image with fusefat here";
  struct unmount {
    fs::path at;
    // Nothing more to do when the unmount fails at the end of a test.
    ~unmount() {
      if (std::system(("umount -l " + testkit::shellquote(at.string())).c_str()) != 0) return;
    }
  } guard{disk};
  b.put("x.dat", 3000, 1);
  b.put("X.DAT", 1000, 2);
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.DAT", "A:"}, "x");
  EXPECT_EQ(r.code, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 2u) << r.err;
  EXPECT_EQ(r.screens[0].row(base),
            "X.DAT: name taken by its case twin, not copied; press any key...")
      << r.screens[0].str();
  EXPECT_EQ(r.last().row(base), "1 of 2 files not copied") << r.last().str();
  EXPECT_EQ(names(disk), std::vector<std::string>{"x.dat"});
  EXPECT_TRUE(sandbox::readfile(disk / "x.dat") == sandbox::readfile(b.src() / "x.dat"));
}

// Files that cannot be copied as themselves are left out, each with a line
// and a key, and the run ends saying how many were not copied, with an exit
// code that is not success: host names DOS cannot spell (another file's
// name once DOS reads them) and a copy that would be its own source.
TEST(Brimful, FilesThatCannotBeCopiedAsThemselvesAreLeftOut) {
  struct testcase {
    std::string name, file, why;
  };
  const std::vector<testcase> cases = {
      {"trailing dot", "NOTE.", ": DOS cannot name it, not copied; press any key..."},
      {"backslash", "SUB\\NOTE", ": DOS cannot name it, not copied; press any key..."},
      {"drive in front", "C:NOTE", ": DOS cannot name it, not copied; press any key..."},
      {"hard link on the diskette", "LINKED",
       ": the copy would be itself, not copied; press any key..."},
      {"symbolic link on the diskette", "POINTED",
       ": the copy would be itself, not copied; press any key..."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b;
    const std::string note = b.put("NOTE", 1000, 1);
    fs::create_directories(b.src() / "SUB");
    sandbox::writefile(b.src() / "SUB" / "NOTE", "not this one");
    const std::string odd = b.put(c.file, 2000, 2);
    if (c.name == "hard link on the diskette")
      fs::create_hard_link(b.src() / c.file, b.sb.disk("d1") / c.file);
    if (c.name == "symbolic link on the diskette")
      fs::create_symlink(b.src() / c.file, b.sb.disk("d1") / c.file);
    testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.*", "A:"}, "x");
    ASSERT_EQ(r.code, 1) << r.err;
    ASSERT_EQ(r.screens.size(), 2u);
    EXPECT_EQ(r.screens[0].row(base), c.file + c.why) << r.screens[0].str();
    EXPECT_EQ(r.last().row(base), "1 of 2 files not copied") << r.last().str();
    expectcopy(b.src() / "NOTE", b.sb.disk("d1") / "NOTE");
    EXPECT_EQ(sandbox::readfile(b.sb.disk("d1") / "NOTE"), note);
    EXPECT_EQ(sandbox::readfile(b.src() / c.file), odd);
    std::vector<std::string> expected = {"NOTE"};
    if (c.name == "hard link on the diskette") expected.push_back("LINKED");
    if (c.name == "symbolic link on the diskette") expected.push_back("POINTED");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(b.sb.disk("d1")), expected);
  }
}

// A destination folder that has to be made takes a cluster of the diskette
// before any file: on a diskette of two clusters a file of two clusters can
// never go into A:\SUB, so it is turned away at once instead of being
// copied until the diskette overflows; the file of one cluster goes in.
TEST(Brimful, DestinationFolderIsCountedBeforeFilesArePlanned) {
  bench b("size=1024");
  b.put("TWO.DAT", 600, 1);
  b.put("ONE.DAT", 300, 2);
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.DAT", "A:\\SUB"}, "xy");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_EQ(r.screens[0].row(base), "TWO.DAT" + toobig) << r.screens[0].str();
  EXPECT_EQ(r.screens[1].row(base) + " ", question) << r.screens[1].str();
  EXPECT_EQ(count(r.err, nextdisk), 0) << r.err;
  EXPECT_EQ(names(b.sb.disk("d1") / "SUB"), std::vector<std::string>{"ONE.DAT"});
  expectcopy(b.src() / "ONE.DAT", b.sb.disk("d1") / "SUB" / "ONE.DAT");
}

// Files of every size around the block boundaries arrive whole, with their
// dates.  The last one copied is empty: its bar is full at 100.
TEST(Brimful, CopiesByteForByteWithDates) {
  bench b;
  const std::vector<size_t> sizes = {100000, 65536, 32769, 32768, 32767, 1, 0};
  for (size_t i = 0; i < sizes.size(); i++)
    b.put(numbered("F", i, ".BIN"), sizes[i], unsigned(i + 1));
  // A read-only source is only read: it is copied like the others.
  fs::permissions(b.src() / "F1.BIN", fs::perms::owner_write, fs::perm_options::remove);
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.BIN", "A:"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string n = numbered("F", i, ".BIN");
    expectcopy(b.src() / n, b.sb.disk("d1") / n);
  }
  EXPECT_EQ(r.last().row(base - 5), "Copying file: F6.BIN");
  EXPECT_EQ(r.last().row(base - 4), bar(50, 100, " of file copieed"));
}

// A folder that is no diskette, holding entries under some of the names:
// a file there is replaced whole (its other hard link keeps the old text),
// one of another case takes the copy under its own name, new names are
// made, and nothing else is touched.
TEST(Brimful, HostFolderWithEntriesUnderTheNames) {
  bench b;
  fs::path dst = b.sb.host('C') / "DST";
  fs::create_directories(dst);
  sandbox::writefile(dst / "SAME.DAT", "old text");
  fs::create_hard_link(dst / "SAME.DAT", dst / "KEEP.LNK");
  sandbox::writefile(dst / "other.dat", "old other");
  b.put("SAME.DAT", 70000, 1);
  b.put("OTHER.DAT", 3000, 2);
  b.put("NEW.DAT", 200000, 3);
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.DAT", "C:\\DST"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(names(dst), (std::vector<std::string>{"KEEP.LNK", "NEW.DAT", "SAME.DAT", "other.dat"}));
  expectcopy(b.src() / "SAME.DAT", dst / "SAME.DAT");
  expectcopy(b.src() / "OTHER.DAT", dst / "other.dat");
  expectcopy(b.src() / "NEW.DAT", dst / "NEW.DAT");
  EXPECT_EQ(sandbox::readfile(dst / "KEEP.LNK"), "old text");
  EXPECT_EQ(r.last().row(base - 4), bar(50, 100, " of file copieed"));
  EXPECT_EQ(r.last().row(base - 2), bar(50, 100, " of files copieed"));
}

// Where the sources are looked for and where the copies go.
TEST(Brimful, SourceAndDestinationNames) {
  struct testcase {
    std::string pattern, destination, cwd;
    std::string where; // below the sandbox: "A/" is the diskette
  };
  const std::vector<testcase> cases = {
      {"C:\\SRC\\*.TXT", "A:", "", "A/"},   {"B:*.TXT", "A:\\", "", "A/"},
      {"SRC/*.TXT", "a:/OUT", "", "A/OUT"}, {"src\\*.txt", "A:\\OUT\\", "", "A/OUT"},
      {"*.TXT", "A:OUT", "SRC", "A/OUT"},   {"C:*.TXT", "\\DEST", "SRC", "C/DEST"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern + " -> " + c.destination);
    bench b;
    fs::path b2 = b.sb.drive('B');
    fs::create_directories(b.sb.disk("d1") / "OUT");
    fs::create_directories(b.sb.host('C') / "DEST");
    for (const fs::path &dir : {b.src(), b2}) {
      sandbox::writefile(dir / "ONE.TXT", "one");
      sandbox::writefile(dir / "TWO.TXT", sandbox::pattern(5000));
      sandbox::writefile(dir / "SKIP.DAT", "skip");
      for (const char *n : {"ONE.TXT", "TWO.TXT"}) setmtime(dir / n, stamp);
    }
    b.sb.cwd = c.cwd;
    testkit::result r = b.sb.run("brimful", {c.pattern, c.destination});
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path where =
        c.where.starts_with("A/") ? b.sb.disk("d1") / c.where.substr(2) : b.sb.root() / c.where;
    EXPECT_EQ(names(where), (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
    fs::path from = c.pattern.starts_with("B:") ? b2 : b.src();
    for (const char *n : {"ONE.TXT", "TWO.TXT"}) expectcopy(from / n, where / n);
  }
}

// With three arguments and more, every one but the last is a source, as cp
// takes them: names the shell expanded, patterns, or both.  The union holds
// each file once however many sources reach it, and is planned as one list,
// largest first across all folders.
TEST(Brimful, SeveralSources) {
  struct testcase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> disk1, disk2; // the copies on each diskette
    int listed;                            // the count "Searching for files" reaches
    std::string message = "";              // a line the run must show, "" for none
  };
  const std::string samename = ": File of this name already listed, press any key to continue...";
  const std::vector<testcase> cases = {
      {"names the shell expanded",
       {"C:\\SRC\\A300.DAT", "C:\\SRC\\B700.DAT", "A:"},
       {"A300.DAT", "B700.DAT"},
       {},
       2},
      {"one list over two folders",
       {"C:\\SRC\\*.DAT", "C:\\OTHER\\*.BIN", "A:"},
       {"B700.DAT", "D500.BIN"},
       {"A300.DAT", "C400.BIN"},
       4},
      {"overlapping patterns list a file once",
       {"C:\\SRC\\*.DAT", "C:\\SRC\\B700.DAT", "C:\\SRC\\*.*", "A:"},
       {"A300.DAT", "B700.DAT"},
       {},
       2},
      {"two spellings and a hard link are one file",
       {"C:\\SRC\\A300.DAT", "c:/src/a300.dat", "C:\\LINKS\\SAME.DAT", "A:"},
       {"A300.DAT"},
       {},
       1},
      {"a source without a match is named",
       {"C:\\SRC\\*.XYZ", "C:\\SRC\\A300.DAT", "A:"},
       {"A300.DAT"},
       {},
       1,
       "C:\\SRC\\*.XYZ: File not found"},
      {"another file of the same name is left out",
       {"C:\\SRC\\A300.DAT", "C:\\TWIN\\A300.DAT", "A:"},
       {"A300.DAT"},
       {},
       1,
       "A300.DAT" + samename},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b;
    b.put("A300.DAT", 300 * KB, 1);
    b.put("B700.DAT", 700 * KB, 2);
    fs::path other = b.sb.host('C') / "OTHER", links = b.sb.host('C') / "LINKS";
    fs::create_directories(other);
    fs::create_directories(links);
    fs::create_directories(b.sb.host('C') / "TWIN");
    sandbox::writefile(other / "C400.BIN", sandbox::pattern(400 * KB, 3));
    sandbox::writefile(other / "D500.BIN", sandbox::pattern(500 * KB, 4));
    // A DOS stamp holds even seconds only: the copies must match exactly.
    setmtime(other / "C400.BIN", stamp);
    setmtime(other / "D500.BIN", stamp);
    sandbox::writefile(b.sb.host('C') / "TWIN" / "A300.DAT", "another file");
    fs::create_hard_link(b.src() / "A300.DAT", links / "SAME.DAT");
    testkit::result r = answer(b.sb, "brimful", c.args, {{"d1"}, {"d2"}});
    // A source named as missing leaves the run incomplete.
    ASSERT_EQ(r.code, c.message.ends_with("File not found") ? 1 : 0) << r.err;
    EXPECT_EQ(names(b.sb.disk("d1")), c.disk1) << r.err;
    EXPECT_EQ(names(b.sb.disk("d2")), c.disk2) << r.err;
    for (const std::string d : {"d1", "d2"})
      for (const auto &n : names(b.sb.disk(d)))
        expectcopy((fs::exists(b.src() / n) ? b.src() : other) / n, b.sb.disk(d) / n);
    EXPECT_NE(r.err.find("Searching for files: " + std::to_string(c.listed)), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Searching for files: " + std::to_string(c.listed + 1)), std::string::npos)
        << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(sandbox::readfile(b.sb.host('C') / "TWIN" / "A300.DAT"), "another file");
  }
}

TEST(Brimful, SeveralSourcesMatchingNothing) {
  bench b;
  b.put("A.DAT", 10);
  testkit::result r = b.sb.run("brimful", {"C:\\SRC\\*.XYZ", "C:\\NOWHERE\\*.*", "A:"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("File not found"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Free on destination disk"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(b.sb.disk("d1")));
}

// Copying a folder onto itself would empty every source before it was read.
TEST(Brimful, SourceFolderAsDestinationIsRefused) {
  struct testcase {
    std::string pattern, destination, cwd;
  };
  const std::vector<testcase> cases = {{"C:\\SRC\\*.DAT", "C:\\SRC", ""},
                                       {"C:\\OTHER\\*.DAT C:\\SRC\\*.DAT", "C:\\SRC", ""},
                                       {"*.DAT", ".", "SRC"},
                                       {"src/*.dat", "c:/SRC/", ""},
                                       {"*.DAT", "C:", "SRC"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern + " -> " + c.destination);
    bench b;
    const std::string data = b.put("X.DAT", 5000);
    b.sb.cwd = c.cwd;
    // Several sources are separated by blanks here.
    std::vector<std::string> args;
    std::istringstream words(c.pattern);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back(c.destination);
    testkit::result r = b.sb.run("brimful", args, "yyyy");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("The copies would replace their sources; choose another destination"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Free on destination disk"), std::string::npos) << r.err;
    EXPECT_EQ(sandbox::readfile(b.src() / "X.DAT"), data);
    EXPECT_EQ(mtime(b.src() / "X.DAT"), stamp);
  }
}

// A missing destination folder: any key but Y or N is passed over; Y makes
// it with every folder missing on the way, N ends the run.
TEST(Brimful, MissingDestinationFolder) {
  struct testcase {
    std::string name, keys;
    bool made;
  };
  const std::vector<testcase> cases = {
      {"yes", "x<F1>y", true}, {"yes in capitals", "Y", true}, {"no", "q<Up>N", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b;
    b.put("X.DAT", 5000);
    testkit::result r = b.sb.run("brimful", {"C:\\SRC\\X.DAT", "A:\\BACKUP\\1995"}, c.keys);
    EXPECT_EQ(r.code, c.made ? 0 : 1) << r.err;
    const testkit::screen &wait = r.screens[0];
    EXPECT_EQ(wait.row(base) + " ", question);
    if (c.made) {
      expectcopy(b.src() / "X.DAT", b.sb.disk("d1") / "BACKUP" / "1995" / "X.DAT");
      EXPECT_EQ(r.last().row(base), "");
      EXPECT_EQ(r.last().row(base - 3), "Copying file no: 1 of 1");
    } else {
      EXPECT_EQ(r.last().row(base), question + "N");
      EXPECT_EQ(r.last().row(base + 1), "Cannot copy files");
      EXPECT_TRUE(fs::is_empty(b.sb.disk("d1")));
    }
  }
}

// What keeps a destination from being made or created ends the run with a
// line that says so; nothing on the diskette is changed.
TEST(Brimful, DestinationThatCannotBeCreated) {
  struct testcase {
    std::string name, destination, keys, line;
  };
  const std::vector<testcase> cases = {
      {"read-only file of that name", "A:", "", "5Unknown error"},
      {"folder of that name", "A:\\DIR", "", "5Unknown error"},
      {"file in the way of the folder", "A:\\LOCKED\\SUB", "y",
       "Cannot create directory A:\\LOCKED\\SUB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench b;
    b.put("X.DAT", 5000);
    fs::path disk = b.sb.disk("d1");
    sandbox::writefile(disk / "X.DAT", "old");
    fs::permissions(disk / "X.DAT", fs::perms(0444));
    fs::create_directories(disk / "DIR" / "X.DAT");
    sandbox::writefile(disk / "LOCKED", "in the way");
    testkit::result r = b.sb.run("brimful", {"C:\\SRC\\X.DAT", c.destination}, c.keys);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.last().row(base), c.line) << r.last().str();
    EXPECT_EQ(sandbox::readfile(disk / "X.DAT"), "old");
    EXPECT_EQ(sandbox::readfile(disk / "LOCKED"), "in the way");
    EXPECT_TRUE(fs::is_empty(disk / "DIR" / "X.DAT"));
  }
}

// A write-protected diskette: the prompt comes back after every key until
// the protection is off, then the copy goes ahead.  The same holds while a
// missing folder is being made.
TEST(Brimful, WriteProtectionPromptUntilLifted) {
  for (const std::string destination : {"A:", "A:\\BACKUP\\1995"}) {
    SCOPED_TRACE(destination);
    bench b;
    b.put("X.DAT", 70000);
    b.sb.protect("d1", true);
    testkit::process p = b.sb.start("brimful", {"C:\\SRC\\X.DAT", destination});
    int wait = 1;
    if (destination != "A:") {
      ASSERT_TRUE(p.waitfor(wait));
      EXPECT_EQ(p.current().row(base) + " ", question);
      p.keys("y");
      wait++;
    }
    for (int i = 0; i < 3; i++, wait++) {
      ASSERT_TRUE(p.waitfor(wait));
      EXPECT_EQ(p.current().row(base), protectedmsg) << p.current().str();
      if (i == 2) b.sb.protect("d1", false);
      p.keys("x");
    }
    testkit::result r = p.finish();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(int(r.screens.size()), wait);
    fs::path dir = destination == "A:" ? b.sb.disk("d1") : b.sb.disk("d1") / "BACKUP" / "1995";
    expectcopy(b.src() / "X.DAT", dir / "X.DAT");
    EXPECT_EQ(r.last().row(base), "");
  }
}

// On a terminal the block is drawn where the shell left the cursor, at the
// bottom of the screen: the screen scrolls while the rows are written and
// the status row is the last one.  The terminal shows the same block.
TEST(Brimful, BlockAtTheBottomOfTheScreen) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  bench b;
  b.put("A300.DAT", 300 * KB, 1);
  b.put("B700.DAT", 700 * KB, 2);
  b.put("C400.DAT", 400 * KB, 3);
  b.put("D500.DAT", 500 * KB, 4);
  fs::path log = b.sb.root() / "screen.log";
  testkit::tmuxsession t("cd " + shellquote(b.src().string()) + " && " +
                             shellquote((testkit::bindir() / "brimful").string()) + " '*.DAT' A:",
                         {{"DOSKIT_DRIVES", b.sb.drives()}, {"DOSKIT_SCREENLOG", log.string()}});
  ASSERT_TRUE(t.waitfor(nextdisk)) << t.capture();
  b.sb.insert('A', "d2");
  t.send("x");
  ASSERT_EQ(t.waitexit(), 0) << t.capture();

  std::vector<testkit::screen> screens = testkit::parselog(sandbox::readfile(log));
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].row(14).substr(0, 15), "Brimful v3.0 - ");
  EXPECT_EQ(block(screens[0], 25), expected({"228864", "1457664", 42, 84, "D500.DAT", 50, 100,
                                             "2 of 4", 25, 50, nextdisk}))
      << screens[0].str();
  const std::vector<std::string> last =
      expected({"740864", "1457664", 25, 49, "A300.DAT", 50, 100, "4 of 4", 50, 100, ""});
  EXPECT_EQ(block(screens[1], 25), last) << screens[1].str();

  const std::vector<std::string> lines = panelines(t.capture());
  auto at = std::search(lines.begin(), lines.end(), last.begin(), last.end() - 2);
  EXPECT_NE(at, lines.end()) << t.capture();
  EXPECT_EQ(names(b.sb.disk("d2")), (std::vector<std::string>{"A300.DAT", "C400.DAT"}));
}

} // namespace
