// The programs change only what the user named: names with blanks stay one
// name, case twins stay apart, links are acted on as links, read-only media
// are only read, free space is that of the destination, and output that
// cannot be written never passes for success.
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::hostmount;
using testkit::sandbox;
using testkit::uuencode;

const std::string skipwhy = "needs root to mount a small tmpfs";
const std::string gone = "<gone>"; // a file that must not be there

bool has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

// Files of drive C laid out for a case, relative paths to contents.
using layout = std::map<std::string, std::string>;

void lay(sandbox &sb, const layout &files) {
  for (const auto &[name, data] : files) sandbox::writefile(sb.host('C') / name, data);
}

// Every file named in want holds that content, or is absent for gone.
void expectfiles(sandbox &sb, const layout &want) {
  for (const auto &[name, data] : want) {
    fs::path p = sb.host('C') / name;
    if (data == gone) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << name;
    } else {
      ASSERT_TRUE(fs::is_regular_file(p)) << name;
      std::string got = sandbox::readfile(p);
      if (data.size() > 100) {
        EXPECT_TRUE(got == data) << name << ": " << got.size() << " bytes, not " << data.size();
      } else {
        EXPECT_EQ(got, data) << name;
      }
    }
  }
}

// Modification time of a file, for the date-driven programs.
void setyear(const fs::path &p, int year) {
  struct tm tm {};
  tm.tm_year = year - 1900, tm.tm_mon = 5, tm.tm_mday = 1, tm.tm_hour = 12, tm.tm_isdst = -1;
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = mktime(&tm);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// ---- arguments ---------------------------------------------------------------

// Each argument is one name, blanks and all: the pieces of a name with
// blanks name other files, which must stay as they are.
TEST(UserFiles, NamesWithBlanksAreOneName) {
  struct run {
    std::string prog;
    std::vector<std::string> args;
    std::string keys;
  };
  struct testcase {
    std::string name;
    layout before;
    std::vector<run> runs;
    layout after;
    std::string says; // in the last run's output, "" for nothing to look for
  };
  const std::string data = sandbox::pattern(3000);
  const std::vector<testcase> cases = {
      {"treesweep",
       {{"old report.bak", "x"}, {"old", "o"}, {"report.bak", "r"}, {"SUB/old report.bak", "y"}},
       {{"treesweep", {"old report.bak"}, "yyy"}},
       {{"old report.bak", gone}, {"SUB/old report.bak", gone}, {"old", "o"}, {"report.bak", "r"}},
       "erased"},
      {"datepurge",
       {{"old report.bak", "x"}, {"old", "o"}, {"report.bak", "r"}},
       {{"datepurge", {"01/01/2099", "old report.bak", "b"}, ""}},
       {{"old report.bak", gone}, {"old", "o"}, {"report.bak", "r"}},
       "1 file(s) deleted"},
      {"downshift",
       {{"my notes.txt", "ABC\r\n"}, {"my", "KEEP"}, {"notes.txt", "KEEP"}},
       {{"downshift", {"my notes.txt"}, ""}},
       {{"my notes.txt", "abc\r\n"}, {"my", "KEEP"}, {"notes.txt", "KEEP"}},
       ""},
      {"reknit",
       {{"in file.uue", uuencode("out.bin", "data")}, {"in", "KEEP"}, {"file.uue", "KEEP"}},
       {{"reknit", {"in file.uue"}, ""}},
       {{"out.bin", "data"}, {"in", "KEEP"}, {"file.uue", "KEEP"}},
       ""},
      {"tackon",
       {{"out file.dat", ""}, {"part one.dat", "P1"}},
       {{"tackon", {"out file.dat"}, "part one.dat\n\n"}},
       {{"out file.dat", "P1"}, {"out", gone}, {"file.dat", gone}},
       ""},
      {"diskslice and diskmend",
       {{"big file.dat", data}, {"out dir/.keep", ""}, {"back dir/.keep", ""}},
       {{"diskslice", {"big file.dat", "out dir"}, "xx"},
        {"diskmend", {"out dir\\big file.SLC", "back dir"}, "xx"}},
       {{"back dir/big file.dat", data}, {"big file.dat", data}},
       ""},
      {"brimful",
       {{"my file.dat", data}, {"my", "KEEP"}, {"out dir/.keep", ""}},
       {{"brimful", {"my file.dat", "out dir"}, "xx"}},
       {{"out dir/my file.dat", data}, {"out dir/my", gone}},
       ""},
      {"hexwell",
       {{"my file.bin", "abc"}, {"my", "KEEP"}},
       {{"hexwell", {"my file.bin"}, "z<Alt-X>y"}},
       {{"my file.bin", "zbc"}, {"my", "KEEP"}},
       ""},
      {"movefold",
       {{"old dir/f.txt", "f"}, {"old/g.txt", "g"}},
       {{"movefold", {"old dir", "new dir"}, ""}},
       {{"new dir/f.txt", "f"}, {"old dir/f.txt", gone}, {"old/g.txt", "g"}},
       ""},
      {"findhop",
       {{"SUB/my file.txt", "m"}},
       {{"findhop", {"my file.txt"}, ""}},
       {},
       "Found at C:\\SUB"},
      {"runlist", {{"my dir/GAME.EXE", ""}}, {{"runlist", {"my dir"}, ""}}, {}, "GAME.EXE"},
      {"flickview",
       {{"bad anim.kpx", "not a picture"}},
       {{"flickview", {"bad anim.kpx"}, ""}},
       {},
       "Not a KPX file"},
      {"bulkseek",
       {{"my dir/huge.bin", data}},
       {{"bulkseek", {"\\my dir", "/a:1K"}, ""}},
       {},
       "huge.bin"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    lay(sb, c.before);
    for (const auto &[name, content] : c.before) setyear(sb.host('C') / name, 1990);
    testkit::result r;
    for (const auto &one : c.runs) {
      r = sb.run(one.prog, one.args, one.keys);
      EXPECT_EQ(r.code, one.prog == "flickview" ? 1 : 0) << one.prog << "\n" << r.out << r.err;
    }
    expectfiles(sb, c.after);
    if (!c.says.empty()) {
      std::string seen = r.out + r.err;
      for (char &ch : seen) ch = char(toupper((unsigned char)ch));
      std::string want = c.says;
      for (char &ch : want) ch = char(toupper((unsigned char)ch));
      EXPECT_TRUE(has(seen, want)) << r.out << r.err;
    }
  }
}

// Hide names the file whose name has blanks, and no file named by a part.
TEST(UserFiles, HideTakesANameWithBlanksWhole) {
  sandbox sb;
  lay(sb, {{"my file.txt", "m"}, {"my", "x"}, {"file.txt", "f"}});
  testkit::result r = sb.run("hide", {"my file.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  if (testkit::dosattrib(sb.host('C') / "my file.txt").empty() &&
      !testkit::setdosattrib(sb.host('C') / "my", "0x20"))
    GTEST_SKIP() << "no extended attributes here";
  EXPECT_EQ(testkit::dosattrib(sb.host('C') / "my file.txt"), "0x2");
  EXPECT_EQ(testkit::dosattrib(sb.host('C') / "my"), "");
  EXPECT_EQ(testkit::dosattrib(sb.host('C') / "file.txt"), "");
}

// ---- case twins --------------------------------------------------------------

// A name that is there with its exact case names that entry, never its twin
// that differs in case only; a name there only in another case names that.
TEST(UserFiles, CaseTwinsStayApart) {
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
    std::string keys;
    layout after;
  };
  const std::vector<testcase> cases = {
      {"treesweep", {"a.txt"}, "y", {{"a.txt", gone}, {"A.TXT", "upper"}, {"SUB/b.txt", "b"}}},
      {"treesweep", {"A.TXT"}, "y", {{"a.txt", "lower"}, {"A.TXT", gone}, {"SUB/b.txt", "b"}}},
      {"treesweep", {"B.TXT"}, "y", {{"a.txt", "lower"}, {"A.TXT", "upper"}, {"SUB/b.txt", gone}}},
      {"datepurge",
       {"01/01/2099", "a.txt", "b"},
       "",
       {{"a.txt", gone}, {"A.TXT", "upper"}, {"SUB/b.txt", "b"}}},
      {"datepurge",
       {"01/01/2099", "A.TXT", "b"},
       "",
       {{"a.txt", "lower"}, {"A.TXT", gone}, {"SUB/b.txt", "b"}}},
      {"tackon",
       {"a.txt"},
       "SUB\\B.TXT\n\n",
       {{"a.txt", "b"}, {"A.TXT", "upper"}, {"SUB/b.txt", "b"}}},
      {"tackon",
       {"A.TXT"},
       "SUB\\B.TXT\n\n",
       {{"a.txt", "lower"}, {"A.TXT", "b"}, {"SUB/b.txt", "b"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prog + " " + c.args.front());
    sandbox sb;
    lay(sb, {{"a.txt", "lower"}, {"A.TXT", "upper"}, {"SUB/b.txt", "b"}});
    for (const char *n : {"a.txt", "A.TXT", "SUB/b.txt"}) setyear(sb.host('C') / n, 1990);
    testkit::result r = sb.run(c.prog, c.args, c.keys);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    expectfiles(sb, c.after);
  }
}

TEST(UserFiles, HideTouchesOnlyTheExactTwin) {
  sandbox sb;
  lay(sb, {{"a.txt", "lower"}, {"A.TXT", "upper"}});
  if (!testkit::setdosattrib(sb.host('C') / "A.TXT", "0x20"))
    GTEST_SKIP() << "no extended attributes here";
  testkit::result r = sb.run("hide", {"a.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testkit::count(r.err, "is being hidden"), 1) << r.err;
  EXPECT_EQ(testkit::dosattrib(sb.host('C') / "a.txt"), "0x2");
  EXPECT_EQ(testkit::dosattrib(sb.host('C') / "A.TXT"), "0x20");
}

// ---- links -------------------------------------------------------------------

// A link met by a walk that deletes is deleted as a link: its target (here
// read-only, outside every drive or on the drive itself) keeps its mode, its
// content and its attributes.
TEST(UserFiles, LinksAreDeletedAsLinks) {
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
    std::string keys;
  };
  const std::vector<testcase> cases = {
      {"treesweep", {"*.BAK"}, ""},
      {"treesweep", {"LINK*.BAK"}, ""},
      {"datepurge", {"01/01/2099", "*.BAK", "b"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prog + " " + c.args.front());
    sandbox sb;
    fs::path outside = sb.root() / "OUTSIDE" / "T.BAK";
    fs::path inside = sb.host('C') / "KEEP" / "T.DAT";
    sandbox::writefile(outside, "outside");
    sandbox::writefile(inside, "inside");
    setyear(outside, 1990);
    setyear(inside, 1990);
    fs::permissions(outside, fs::perms(0444));
    fs::permissions(inside, fs::perms(0444));
    fs::create_symlink(outside, sb.host('C') / "LINK1.BAK");
    fs::create_symlink("KEEP/T.DAT", sb.host('C') / "LINK2.BAK");
    testkit::result r = sb.run(c.prog, c.args, c.keys);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // No question about read-only files: a link shows no attributes.
    EXPECT_FALSE(has(r.out + r.err, "read only")) << r.err;
    for (const char *l : {"LINK1.BAK", "LINK2.BAK"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(sb.host('C') / l))) << l;
    for (const auto &[p, data] :
         std::vector<std::pair<fs::path, std::string>>{{outside, "outside"}, {inside, "inside"}}) {
      SCOPED_TRACE(p.string());
      ASSERT_TRUE(fs::is_regular_file(p));
      EXPECT_EQ(fs::status(p).permissions(), fs::perms(0444));
      EXPECT_EQ(sandbox::readfile(p), data);
      EXPECT_EQ(testkit::dosattrib(p), "");
    }
    fs::permissions(outside, fs::perms(0644));
  }
}

// Hide cannot give a link attributes, and never gives its target any.
TEST(UserFiles, HideLeavesTheTargetOfALink) {
  sandbox sb;
  fs::path outside = sb.root() / "OUTSIDE" / "T.TXT";
  sandbox::writefile(outside, "outside");
  fs::create_symlink(outside, sb.host('C') / "LINK.TXT");
  testkit::result r = sb.run("hide", {"LINK.TXT"});
  // Said, not passed over: the link was not hidden.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "Error: LINK.TXT could not be hidden (DOS error 5)")) << r.err;
  EXPECT_EQ(testkit::dosattrib(outside), "");
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
  EXPECT_TRUE(fs::is_symlink(sb.host('C') / "LINK.TXT"));
}

// ---- free space of the destination -------------------------------------------

// A small file system mounted inside drive C is the destination: each
// diskette (the mount, emptied between them) is filled to what it holds,
// never past it, and what was copied adds up to the source.
TEST(UserFiles, FreeSpaceIsTheDestinations) {
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
  };
  const std::vector<testcase> cases = {
      {"diskslice", {"BIG.DAT", "STICK"}},
      {"brimful", {"*.DAT", "STICK"}},
  };
  const std::string big = sandbox::pattern(150000, 3);
  const std::string a = sandbox::pattern(40000, 4), b = sandbox::pattern(40000, 5);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prog);
    sandbox sb;
    hostmount stick(sb.host('C') / "STICK", "64k");
    if (!stick.ok()) GTEST_SKIP() << skipwhy;
    if (c.prog == "diskslice") {
      sandbox::writefile(sb.host('C') / "BIG.DAT", big);
    } else {
      sandbox::writefile(sb.host('C') / "A.DAT", a);
      sandbox::writefile(sb.host('C') / "B.DAT", b);
    }
    testkit::process p = sb.start(c.prog, c.args);
    std::vector<std::map<std::string, std::string>> disks; // what each diskette held
    auto takeout = [&] {
      std::map<std::string, std::string> held;
      for (const auto &e : fs::directory_iterator(sb.host('C') / "STICK")) {
        held[e.path().filename().string()] = sandbox::readfile(e.path());
        fs::remove(e.path());
      }
      if (!held.empty()) disks.push_back(held);
    };
    for (int n = 1; n <= 40 && p.waitfor(n); n++) {
      takeout();
      p.keys("x");
    }
    testkit::result r = p.finish();
    takeout();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "Runtime error")) << r.err;
    for (const auto &held : disks) {
      size_t bytes = 0;
      for (const auto &[name, data] : held) bytes += data.size();
      EXPECT_LE(bytes, 65536u);
    }
    if (c.prog == "diskslice") {
      // Pieces of the same header length, their data in order make the source.
      ASSERT_GE(disks.size(), 3u) << r.err;
      size_t total = 0;
      for (const auto &held : disks) total += held.at("BIG.SLC").size();
      ASSERT_GT(total, big.size());
      ASSERT_EQ((total - big.size()) % disks.size(), 0u);
      size_t header = (total - big.size()) / disks.size();
      std::string joined;
      for (const auto &held : disks) joined += held.at("BIG.SLC").substr(header);
      EXPECT_EQ(joined, big);
    } else {
      ASSERT_EQ(disks.size(), 2u);
      std::map<std::string, std::string> all;
      for (const auto &held : disks) all.insert(held.begin(), held.end());
      EXPECT_EQ(all, (std::map<std::string, std::string>{{"A.DAT", a}, {"B.DAT", b}}));
    }
  }
}

// ---- read-only media ------------------------------------------------------------

// Sources on a read-only file system are read: nothing is refused for want
// of write access to what is only read.
TEST(UserFiles, ReadOnlySourcesAreRead) {
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
    std::string keys;
    layout after;           // below drive C
    std::string says;       // in the output, "" for nothing to look for
    std::string ondiskette; // a copy of the file of that name on the mount
  };
  const std::string big = sandbox::pattern(5000, 7);
  const std::vector<testcase> cases = {
      {"diskslice", {"DISK\\BIG.DAT", "A:"}, "xx", {}, "", "BIG.SLC"},
      {"diskmend", {"DISK\\BIG.SLC", "OUT"}, "xx", {{"OUT/BIG.DAT", big}}, "", ""},
      {"brimful", {"DISK\\BIG.DAT", "A:"}, "xx", {}, "", "BIG.DAT"},
      {"reknit", {"DISK\\IN.UUE"}, "", {{"out.bin", "data"}}, "", ""},
      {"tackon", {"OUT\\ALL.DAT"}, "DISK\\BIG.DAT\n\n", {{"OUT/ALL.DAT", big}}, "", ""},
      {"flickview", {"DISK\\BAD.KPX"}, "x", {}, "Not a KPX file", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prog);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M");
    fs::path a = sb.insert('A', "d1");
    hostmount disk(sb.host('C') / "DISK", "1m");
    if (!disk.ok()) GTEST_SKIP() << skipwhy;
    fs::path d = sb.host('C') / "DISK";
    sandbox::writefile(d / "BIG.DAT", big);
    sandbox::writefile(d / "IN.UUE", uuencode("out.bin", "data"));
    sandbox::writefile(d / "BAD.KPX", "not a picture");
    sandbox::writefile(sb.host('C') / "OUT" / "ALL.DAT", "");
    testkit::result made = sb.run("diskslice", {"DISK\\BIG.DAT", "DISK"}, "x");
    ASSERT_TRUE(fs::exists(d / "BIG.SLC")) << made.err;
    ASSERT_TRUE(disk.readonly());
    testkit::result r = sb.run(c.prog, c.args, c.keys);
    EXPECT_EQ(r.code, c.says.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_FALSE(has(r.out + r.err, "Cannot open")) << r.out << r.err;
    if (!c.says.empty()) {
      EXPECT_TRUE(has(r.out + r.err, c.says)) << r.out << r.err;
    }
    expectfiles(sb, c.after);
    if (!c.ondiskette.empty()) {
      ASSERT_TRUE(fs::exists(a / c.ondiskette)) << r.err;
      EXPECT_EQ(sandbox::readfile(a / c.ondiskette), sandbox::readfile(d / c.ondiskette));
    }
  }
}

// A file on a write-protected drive cannot be opened for editing, as a
// read-only file cannot: the editor shows it read-only, and typing changes
// nothing.
TEST(UserFiles, HexwellShowsAWriteProtectedDriveReadOnly) {
  const std::vector<std::string> kinds = {"ro drive", "protected diskette", "read-only mount"};
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind);
    sandbox sb;
    fs::path file;
    std::string name;
    std::optional<hostmount> disk;
    if (kind == "ro drive") {
      file = sb.drive('R', "ro") / "F.BIN";
      name = "R:\\F.BIN";
      sandbox::writefile(file, "abcdef");
    } else if (kind == "protected diskette") {
      sb.diskettedrive('A', "size=1.44M");
      file = sb.insert('A', "d1") / "F.BIN";
      name = "A:\\F.BIN";
      sandbox::writefile(file, "abcdef");
      sb.protect("d1", true);
    } else {
      disk.emplace(sb.host('C') / "DISK", "64k");
      if (!disk->ok()) GTEST_SKIP() << skipwhy;
      file = sb.host('C') / "DISK" / "F.BIN";
      name = "DISK\\F.BIN";
      sandbox::writefile(file, "abcdef");
      ASSERT_TRUE(disk->readonly());
    }
    testkit::result r = sb.run("hexwell", {name}, "zz<Alt-X>");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(name + " (read-only)"), std::string::npos) << r.out;
    EXPECT_EQ(testkit::count(r.out, "\a"), 2) << r.out;
    EXPECT_EQ(r.out.find("Save changes"), std::string::npos) << r.out;
    EXPECT_EQ(sandbox::readfile(file), "abcdef");
  }
}

// ---- standard output -----------------------------------------------------------

// Runs prog in the sandbox with standard output on fd out and no input;
// the wait status, and standard error in err.
int runwithout(sandbox &sb, const std::string &prog, const std::vector<std::string> &args, int out,
               bool ignorepipe, std::string &err) {
  fs::path errfile = sb.root() / "stderr.txt";
  std::vector<std::string> argv{(testkit::bindir() / prog).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> ptrs;
  for (auto &a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  std::string drives = sb.drives();
  fs::path dir = sb.host('C');
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int in = open("/dev/null", O_RDONLY);
    int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(e, 2);
    signal(SIGPIPE, ignorepipe ? SIG_IGN : SIG_DFL);
    setenv("DOSKIT_DRIVES", drives.c_str(), 1);
    unsetenv("DOSKIT_KEYS");
    unsetenv("DOSKIT_SCREENLOG");
    execv(ptrs[0], ptrs.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  err = sandbox::readfile(errfile);
  return status;
}

// Output to a full disk ends the run with a report and a failing exit code;
// output into a pipe nobody reads any more ends it quietly, as in any pipe.
TEST(UserFiles, OutputThatCannotBeWritten) {
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
  };
  const std::vector<testcase> cases = {
      {"findhop", {"X"}},   {"findhop", {"F.TXT"}}, {"bulkseek", {}},
      {"bulkseek", {"/?"}}, {"volstat", {}},        {"datepurge", {"01/01/2099", "*.OLD", "b"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prog + (c.args.empty() ? "" : " " + c.args.front()));
    sandbox sb;
    lay(sb, {{"SUB/F.TXT", "f"}, {"BIG.BIN", sandbox::pattern(9000000)}, {"A.OLD", "keep"}});
    std::string err;
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int status = runwithout(sb, c.prog, c.args, full, false, err);
    close(full);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_TRUE(err.starts_with("Runtime error 101 at ") || has(err, "\nRuntime error 101 at "))
        << err;
    EXPECT_EQ(testkit::count(err, "Runtime error"), 1) << err;

    for (bool ignored : {false, true}) {
      SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      close(fds[0]); // the reader is gone before the first byte
      status = runwithout(sb, c.prog, c.args, fds[1], ignored, err);
      close(fds[1]);
      ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << err;
      EXPECT_EQ(WTERMSIG(status), SIGPIPE);
      // Quietly: the console's plain copy only, no report.
      EXPECT_FALSE(has(err, "rror")) << err;
    }
  }
}

// ---- the drive table -----------------------------------------------------------

TEST(UserFiles, DriveTableSizesThatDoNotFit) {
  for (const std::string size : {"999999999999999M", "17592186044416M", "0", "0K", "100"}) {
    SCOPED_TRACE(size);
    sandbox sb;
    sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + sb.root().string() + ",size=" + size;
    testkit::result r = sb.run("volstat", {"A:"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "DOSKIT_DRIVES: bad size '" + size + "'\n");
    EXPECT_EQ(r.out, "");
  }
}

} // namespace
