// The file, search and disk services driven in-process against temporary
// folders mapped as drives.
#include <gtest/gtest.h>

#include "childcheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "dos.h"
#include "hostdrive.h"
#include "hostfs.h"
#include "internal.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path &p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A host path written as DOS writes it: backslashes.
std::string dosname(const fs::path &p) {
  std::string s = p.string();
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

// The names a search returns, in order; empty when findfirst fails.
std::vector<std::string> found(std::string_view pattern, int attrib) {
  std::vector<std::string> names;
  ffblk f;
  for (int e = findfirst(pattern, f, attrib); e == 0; e = findnext(f)) names.push_back(f.ff_name);
  return names;
}

// Sets a host file's modification time to a local date and time.
void setmtime(const fs::path &p, int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s, tm.tm_isdst = -1;
  struct timespec ts[2];
  ts[0].tv_sec = 0, ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = mktime(&tm), ts[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

std::string getdosattrib(const fs::path &p) {
  char buf[64];
  ssize_t n = getxattr(p.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, size_t(n));
}

// A death-test child without a terminal: key script empty, standard input
// empty, standard output joined to the captured standard error.
void headless() {
  setenv("DOSKIT_KEYS", "/dev/null", 1);
  int fd = open("/dev/null", O_RDONLY);
  dup2(fd, 0);
  close(fd);
  dup2(2, 1);
}

// Runs body in a death-test child without a terminal.  A body that returns
// ends the child with 0 when every check in it held, else with 1 and the
// failed checks on standard error, where the death test shows them.
template <class F> [[noreturn]] void child(F body) {
  headless();
  checkedchild(body);
}

// A temporary folder of the test's own, mapped as drive C and made the
// working directory; gone again at the end.
class Sandbox : public ::testing::Test {
protected:
  fs::path box, home;

  void SetUp() override {
    home = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "files_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    box = fs::canonical(tmpl);
    fs::current_path(box);
    mount("C=" + box.string());
  }

  void TearDown() override {
    platform::closeall();
    fs::current_path(home);
    // Write-protected diskette folders are opened up again so that a
    // non-root run can remove them too.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(box, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_symlink() && it->is_directory())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(box, ec);
    EXPECT_FALSE(fs::exists(box)) << box;
  }

  void mount(const std::string &table) {
    ASSERT_EQ(setenv("DOSKIT_DRIVES", table.c_str(), 1), 0);
    ASSERT_EQ(hostfs::parsetable(table), "");
    hostfs::fromworkingdir();
  }

  // The folder names near the current directory are looked up from: the
  // platform's descriptor of it, or the process's own at the start.
  static fs::path workfolder() {
    int fd = hostfs::workdir();
    return fd < 0 ? fs::current_path() : fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
  }

  std::string host(std::string_view name) {
    hostfs::resolved r;
    int e = hostfs::resolve(name, r);
    return e ? "error " + std::to_string(e) : r.host;
  }

  // The host's own extended attributes; tests of them are skipped without.
  bool xattrs() {
    put(box / ".probe", "");
    bool ok = setxattr((box / ".probe").c_str(), "user.DOSATTRIB", "0x20", 4, 0) == 0;
    fs::remove(box / ".probe");
    return ok;
  }
};

// ---- drive table ---------------------------------------------------------------

TEST(DriveTable, parsetable_ReadsEntriesAndOptions) {
  ASSERT_EQ(hostfs::parsetable("A=/media/floppy/,size=1.44M,label=BACKUP;c=/;D=/data,ro;"
                               "F=/hd.img,part=5"),
            "");
  EXPECT_EQ(hostfs::drives[5].partition, 5);
  EXPECT_EQ(hostfs::drives[3].partition, 0);
  const auto &a = hostfs::drives[0];
  EXPECT_TRUE(a.mapped);
  EXPECT_EQ(a.root, "/media/floppy");
  EXPECT_TRUE(a.diskette);
  EXPECT_EQ(a.label, "BACKUP");
  EXPECT_FALSE(a.readonly);
  EXPECT_FALSE(hostfs::drives[1].mapped);
  EXPECT_TRUE(hostfs::drives[2].mapped);
  EXPECT_EQ(hostfs::drives[2].root, "/");
  EXPECT_FALSE(hostfs::drives[2].diskette);
  EXPECT_TRUE(hostfs::drives[3].readonly);
  EXPECT_EQ(hostfs::drives[3].label, "");
  // A second parse starts from an empty table.
  ASSERT_EQ(hostfs::parsetable("E=/e"), "");
  EXPECT_FALSE(hostfs::drives[0].mapped);
  EXPECT_TRUE(hostfs::drives[4].mapped);
}

TEST(DriveTable, parsetable_SizeGivesGeometry) {
  struct {
    const char *size;
    uint64_t clusters, spc, bps;
  } cases[] = {
      {"1.44M", 2847, 1, 512},
      {"1.44m", 2847, 1, 512},
      {"1440K", 2847, 1, 512},
      {"720K", 713, 2, 512},
      {"1.2M", 2371, 1, 512},
      {"360K", 354, 2, 512},
      {"100000", 195, 1, 512},
      {"64K", 128, 1, 512},
      {"1M", 2048, 1, 512},
      {"1.44M,cluster=1", 1457664, 1, 1},
      {"1.44M,cluster=1024", 1423, 2, 512},
      {"1000,cluster=10", 100, 1, 10},
      {"17592186044415M", (uint64_t(1) << 55) - 2048, 1, 512}, // the largest that fits 64 bits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(hostfs::parsetable(std::string("A=/a,size=") + c.size), "");
    EXPECT_TRUE(hostfs::drives[0].diskette);
    EXPECT_EQ(hostfs::drives[0].clusters, c.clusters);
    EXPECT_EQ(hostfs::drives[0].sectorspercluster, c.spc);
    EXPECT_EQ(hostfs::drives[0].bytespersector, c.bps);
  }
}

TEST(DriveTable, parsetable_RefusesMalformedTables) {
  struct {
    const char *table, *reason;
  } cases[] = {
      {"C", "is not L=/folder"},
      {"C:/x", "is not L=/folder"},
      {"1=/x", "is not L=/folder"},
      {"C=", "is not L=/folder"},
      {"C=relative", "not an absolute path"},
      {"C=/a;c=/b", "drive C is mapped twice"},
      {"A=/a,size=big", "bad size 'big'"},
      {"A=/a,cluster=1", "cluster= needs size="},
      {"A=/a,size=1K,cluster=0", "bad cluster size '0'"},
      {"A=/a,size=1K,cluster=4096", "cluster larger than the diskette"},
      {"A=/a,size=0", "bad size '0'"},
      {"A=/a,size=0M", "bad size '0M'"},
      {"A=/a,size=999999999999999M", "bad size '999999999999999M'"},
      {"A=/a,size=17592186044416M", "bad size '17592186044416M'"},
      {"A=/a,size=", "bad size ''"},
      {"C=/a,part=0", "bad partition number '0'"},
      {"C=/a,part=x", "bad partition number 'x'"},
      {"C=/a,part=", "bad partition number ''"},
      {"C=/a,part=9999", "bad partition number '9999'"},
      {"C=/a,fast", "unknown option 'fast'"},
      {"C=/a,label", "unknown option 'label'"},
      {";", "no drive is mapped"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    std::string why = hostfs::parsetable(c.table);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(DriveTableDeathTest, dosinit_EndsOnMalformedTable) {
  auto start = [] {
    setenv("DOSKIT_DRIVES", "C=/tmp;C=/", 1);
    char prog[] = "prog";
    char *argv[] = {prog, nullptr};
    dosinit(1, argv);
  };
  EXPECT_EXIT(child(start), ::testing::ExitedWithCode(1), "DOSKIT_DRIVES: drive C is mapped twice");
}

// Each argument is one parameter exactly as the shell passed it: blanks,
// tabs and control characters inside it and empty arguments included.
TEST(DriveTableDeathTest, dosinit_TakesEachArgumentWhole) {
  auto start = [] {
    setenv("DOSKIT_DRIVES", "C=/", 1);
    char a0[] = "prog", a1[] = "  one\ttwo ", a2[] = "",
         a3[] = "three\x01"
                "four";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    dosinit(4, argv);
    EXPECT_EQ(paramcount(), 3);
    EXPECT_EQ(paramstr(1), "  one\ttwo ");
    EXPECT_EQ(paramstr(2), "");
    EXPECT_EQ(paramstr(3), "three\x01"
                           "four");
    EXPECT_EQ(paramstr(4), "");
    EXPECT_EQ(paramstr(0), "");
  };
  EXPECT_EXIT(child(start), ::testing::ExitedWithCode(0), "");
}

using ProcessDeathTest = Sandbox;

// DOS keeps the current directory after a program; the shell learns it
// through DOSKIT_CDFILE, written at the end of the run however it ends: a
// file locator stopped half-way by the runtime error report included.
TEST_F(ProcessDeathTest, WritesFinalDirectoryToCdFileAtEveryEnd) {
  struct testcase {
    const char *how;
    void (*end)();
    int code;
    const char *report;
  };
  const testcase cases[] = {
      {"halt", [] { halt(3); }, 3, ""},
      {"runerror", [] { runerror(ERR_PATHNOTFOUND); }, ERR_PATHNOTFOUND, "Runtime error 003 at "},
  };
  fs::path cdfile = box / "cd.txt";
  fs::create_directories(box / "Sub" / "Deep");
  std::string table = "C=" + box.string();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove(cdfile);
    auto run = [&] {
      setenv("DOSKIT_DRIVES", table.c_str(), 1);
      setenv("DOSKIT_CDFILE", cdfile.c_str(), 1);
      char a0[] = "prog";
      char *argv[] = {a0, nullptr};
      dosinit(1, argv);
      EXPECT_EQ(changedir("\\SUB\\deep"), 0);
      c.end();
    };
    EXPECT_EXIT(child(run), ::testing::ExitedWithCode(c.code), c.report);
    EXPECT_EQ(slurp(cdfile), (box / "Sub" / "Deep").string() + "\n");
  }
}

// ---- current drive and directory ---------------------------------------------------

using WorkingDir = Sandbox;

TEST_F(WorkingDir, fromworkingdir_TakesLongestRootPrefix) {
  fs::create_directories(box / "one/two/three");
  fs::create_directories(box / "one/tw");
  fs::current_path(box / "one/two/three");
  // F's root is a prefix of the text but not of the components.
  mount("C=/;D=" + box.string() + ";E=" + (box / "one").string() +
        "/;F=" + (box / "one/tw").string());
  EXPECT_EQ(getdisk(), 4);
  std::string dir;
  ASSERT_EQ(getcurdir(0, dir), 0);
  EXPECT_EQ(dir, "E:\\two\\three");
  ASSERT_EQ(getcurdir(4, dir), 0);
  EXPECT_EQ(dir, "D:\\");
  ASSERT_EQ(getcurdir(3, dir), 0);
  EXPECT_EQ(dir, "C:\\");
  EXPECT_EQ(host("x"), (box / "one/two/three/x").string());
}

TEST_F(WorkingDir, fromworkingdir_OutsideEveryDriveStartsAtRootOfC) {
  fs::create_directories(box / "c");
  fs::create_directories(box / "d");
  mount("D=" + (box / "d").string() + ";C=" + (box / "c").string());
  EXPECT_EQ(getdisk(), 2);
  std::string dir;
  ASSERT_EQ(getcurdir(0, dir), 0);
  EXPECT_EQ(dir, "C:\\");
}

TEST_F(WorkingDir, changedir_KeepsLookupFolderInStep) {
  fs::create_directories(box / "sub/deep");
  fs::create_directories(box / "d/x");
  mount("C=" + box.string() + ";D=" + (box / "d").string());
  std::string dir;

  ASSERT_EQ(changedir("sub"), 0);
  EXPECT_EQ(workfolder(), box / "sub");
  ASSERT_EQ(changedir("DEEP"), 0);
  EXPECT_EQ(workfolder(), box / "sub/deep");
  ASSERT_EQ(getcurdir(0, dir), 0);
  EXPECT_EQ(dir, "C:\\sub\\deep");

  // Another drive's directory changes without moving the process.
  ASSERT_EQ(changedir("D:\\X"), 0);
  EXPECT_EQ(workfolder(), box / "sub/deep");
  ASSERT_EQ(getcurdir(4, dir), 0);
  EXPECT_EQ(dir, "D:\\x");

  ASSERT_EQ(setdisk(3), 0);
  EXPECT_EQ(getdisk(), 3);
  EXPECT_EQ(workfolder(), box / "d/x");
  ASSERT_EQ(getcurdir(0, dir), 0);
  EXPECT_EQ(dir, "D:\\x");

  // A bare drive prefix selects the drive, back in its own directory.
  ASSERT_EQ(changedir("c:"), 0);
  EXPECT_EQ(getdisk(), 2);
  EXPECT_EQ(workfolder(), box / "sub/deep");

  ASSERT_EQ(changedir("\\"), 0);
  EXPECT_EQ(workfolder(), box);
  ASSERT_EQ(getcurdir(3, dir), 0);
  EXPECT_EQ(dir, "C:\\");
  EXPECT_EQ(platform::currenthostdir(), box.string());
  // Nothing of it moved the process: a walk changes no process-wide state.
  ASSERT_EQ(changedir("sub"), 0);
  EXPECT_EQ(fs::current_path(), box);
}

// A walk steps down by name and back up; the way back up must lead where
// the names lead even when a step went through a link.
TEST_F(WorkingDir, changedir_StepsBackUpTheWayItCameDown) {
  fs::create_directories(box / "a/b/c");
  fs::create_directories(box / "real/inner/deeper");
  fs::create_directory_symlink(box / "real/inner", box / "lnk");
  mount("C=" + box.string());
  std::string dir;

  for (const char *step : {"a", "b", "c"}) ASSERT_EQ(changedir(step), 0) << step;
  EXPECT_EQ(workfolder(), box / "a/b/c");
  ASSERT_EQ(changedir("C:\\a"), 0);
  EXPECT_EQ(workfolder(), box / "a");
  ASSERT_EQ(changedir("b"), 0);
  ASSERT_EQ(changedir(".."), 0);
  ASSERT_EQ(changedir(".."), 0);
  EXPECT_EQ(workfolder(), box);

  // Down through the link, one more step, and up twice: the second ".."
  // is the drive's root, not the folder above the link's target.
  ASSERT_EQ(changedir("lnk"), 0);
  ASSERT_EQ(changedir("deeper"), 0);
  EXPECT_EQ(fs::canonical(workfolder()), box / "real/inner/deeper");
  ASSERT_EQ(changedir(".."), 0);
  ASSERT_EQ(getcurdir(0, dir), 0);
  EXPECT_EQ(dir, "C:\\lnk");
  ASSERT_EQ(changedir(".."), 0);
  EXPECT_EQ(workfolder(), box);
  EXPECT_EQ(found("*.*", FA_DIREC | FA_SYSTEM), (std::vector<std::string>{"a", "lnk", "real"}));
}

// A program started in a folder that was removed meanwhile names nothing
// relative to that dead folder.
TEST_F(WorkingDir, fromworkingdir_RemovedStartFolderIsNoShortcut) {
  put(box / "here.txt", "x");
  fs::create_directory(box / "gone");
  fs::current_path(box / "gone");
  fs::remove(box / "gone");
  mount("C=/;D=" + box.string());
  EXPECT_EQ(found("D:\\*.*", 0), (std::vector<std::string>{"here.txt"}));
  EXPECT_EQ(found((box / "*.*").string(), 0), (std::vector<std::string>{"here.txt"}));
}

// While the program waits for a key the user may rename or swap folders:
// after the wait names are looked up from the drive's root again, and no
// folder is held open.
TEST_F(WorkingDir, FoldersChangedDuringAWaitAreLookedUpAgain) {
  fs::create_directories(box / "a/b");
  put(box / "a/b/f.txt", "x");
  mount("C=" + box.string());
  ASSERT_EQ(changedir("a"), 0);
  ASSERT_EQ(changedir("b"), 0);
  EXPECT_EQ(found("*.*", 0), (std::vector<std::string>{"f.txt"}));

  auto heldopen = [&] {
    int n = 0;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      std::string to = fs::read_symlink(e.path(), ec).string();
      if (!ec && to.rfind(box.string(), 0) == 0) n++;
    }
    return n;
  };
  platform::flushfiles(); // as before every key or line wait
  EXPECT_EQ(heldopen(), 0);

  fs::rename(box / "a", box / "z");
  fs::create_directories(box / "a/b");
  put(box / "a/b/g.txt", "y");
  EXPECT_EQ(found("*.*", 0), (std::vector<std::string>{"g.txt"}));
  ASSERT_EQ(changedir(".."), 0);
  EXPECT_EQ(workfolder(), box / "a");
  EXPECT_EQ(found("*.*", FA_DIREC), (std::vector<std::string>{".", "..", "b"}));
}

// ---- names ------------------------------------------------------------------

using Names = Sandbox;

TEST_F(Names, resolve_FollowsDosRules) {
  fs::create_directories(box / "Docs/Sub");
  put(box / "Docs/Readme.TXT", "r");
  put(box / "NOTES", "n");
  ASSERT_EQ(changedir("\\Docs"), 0);
  struct {
    const char *name, *rel; // rel "" is the drive's root
  } cases[] = {
      {"C:\\Docs\\Readme.TXT", "Docs/Readme.TXT"},
      {"C:/docs/README.txt", "Docs/Readme.TXT"},
      {"readme.txt", "Docs/Readme.TXT"},
      {"sub\\..\\README.TXT", "Docs/Readme.TXT"},
      {"..\\notes", "NOTES"},
      {"\\NOTES.", "NOTES"},
      {"C:..\\..\\..\\NOTES", "NOTES"},
      {"C:\\..\\..\\etc", "etc"},
      {"..\\..\\", ""},
      {"\\", ""},
      {"C:", "Docs"},
      {".\\SUB\\.\\new.Txt", "Docs/Sub/new.Txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host(c.name), *c.rel ? (box / c.rel).string() : box.string());
  }
  EXPECT_EQ(host("nodir\\x"), "error 3");
  EXPECT_EQ(host("NOTES\\x"), "error 3");
}

// A name of dots alone, or no name at all, names nothing: it must never
// turn into the folder it stands in, or a program would act on that folder.
TEST_F(Names, resolve_EmptyAndDotOnlyNamesNameNothing) {
  fs::create_directories(box / "sub/x");
  ASSERT_EQ(changedir("sub"), 0);
  dosfile h;
  uint8_t a;
  bool same = true;
  struct {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"changedir ...", [] { return changedir("..."); }},
      {"changedir x\\....", [] { return changedir("x\\...."); }},
      {"changedir empty", [] { return changedir(""); }},
      {"getattr ...", [&] { return getattr("...", a); }},
      {"getattr empty", [&] { return getattr("", a); }},
      {"setattr ...", [] { return setattr("...", FA_HIDDEN); }},
      {"makedir ...", [] { return makedir("..."); }},
      {"removedir x\\...", [] { return removedir("x\\..."); }},
      {"renameentry ...", [] { return renameentry("...", "\\moved"); }},
      {"renameentry empty", [] { return renameentry("", "\\moved"); }},
      {"fileopen empty", [&] { return fileopen("", filemode::read, h); }},
      {"samefile ...\\x", [&] { return samefile("...\\x", "x", same); }},
      {"findfirst ...\\*.*",
       [] {
         ffblk f;
         return findfirst("...\\*.*", f, FA_DIREC);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), ERR_PATHNOTFOUND);
  }
  std::string dir;
  ASSERT_EQ(getcurdir(0, dir), 0);
  EXPECT_EQ(dir, "C:\\sub");
  EXPECT_TRUE(fs::is_directory(box / "sub/x"));
  EXPECT_FALSE(fs::exists(box / "moved"));
  uint8_t before = 0;
  ASSERT_EQ(getattr("\\sub", before), 0);
  EXPECT_EQ(before, FA_DIREC);
}

TEST_F(Names, resolve_DefaultTableNamesHostPaths) {
  mount("C=/");
  EXPECT_EQ(getdisk(), 2);
  put(box / "x.txt", "x");
  const std::string want = (box / "x.txt").string();
  EXPECT_EQ(host(want), want);
  EXPECT_EQ(host(dosname(box / "x.txt")), want);
  EXPECT_EQ(host("C:" + dosname(box / "X.TXT")), want);
  EXPECT_EQ(host("x.txt"), want);
  std::string dir;
  ASSERT_EQ(getcurdir(0, dir), 0);
  EXPECT_EQ(dir, "C:" + dosname(box));
}

TEST_F(Names, filecreate_KeepsGivenCaseAndFindsExistingEntry) {
  dosfile h;
  ASSERT_EQ(filecreate("MixedCase.Txt", h), 0);
  ASSERT_EQ(filewrite(h, "1", 1), 0);
  ASSERT_EQ(fileclose(h), 0);
  // Creating it again under another case truncates the same entry.
  ASSERT_EQ(filecreate("MIXEDCASE.TXT", h), 0);
  ASSERT_EQ(filewrite(h, "22", 2), 0);
  ASSERT_EQ(fileclose(h), 0);
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(box)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"MixedCase.Txt"});
  EXPECT_EQ(slurp(box / "MixedCase.Txt"), "22");
}

// On Linux a.txt and A.TXT can both exist: a name that is there with its
// exact case names that entry, and every call that reads, writes, creates,
// renames or deletes takes that one and never its twin; a name there only
// in another case names that entry, in folders on the way as well.
TEST_F(Names, CaseTwinsAreTakenExactlyWhenThere) {
  fs::create_directories(box / "dir");
  fs::create_directories(box / "DIR");
  for (const char *n : {"a.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}) put(box / n, n);
  auto contents = [&] {
    std::vector<std::string> all;
    for (const char *n : {"a.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"})
      all.push_back(fs::exists(box / n) ? slurp(box / n) : "-");
    return all;
  };
  const std::vector<std::string> before = contents();
  struct testcase {
    std::string name;
    std::function<int()> call;
    std::vector<std::string> after;
  };
  dosfile h = -1;
  auto create = [&](const char *name) {
    return [&h, name] {
      int e = filecreate(name, h);
      if (e == 0) e = filewrite(h, "new", 3);
      if (e == 0) e = fileclose(h);
      return e;
    };
  };
  auto write = [&](const char *name) {
    return [&h, name] {
      int e = fileopen(name, filemode::write, h);
      if (e == 0) e = filewrite(h, "w", 1);
      if (e == 0) e = fileclose(h);
      return e;
    };
  };
  const std::vector<testcase> cases = {
      {"create a.txt", create("a.txt"), {"new", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"create A.TXT", create("A.TXT"), {"a.txt", "new", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"create dir\\f.txt",
       create("dir\\f.txt"),
       {"a.txt", "A.TXT", "new", "DIR/F.TXT", "DIR/G.TXT"}},
      {"create DIR\\F.TXT",
       create("DIR\\F.TXT"),
       {"a.txt", "A.TXT", "dir/f.txt", "new", "DIR/G.TXT"}},
      // The folder dir is there exactly: g.txt is a new file in it, not
      // the G.TXT of DIR.
      {"create dir\\g.txt",
       create("dir\\g.txt"),
       {"a.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"write A.TXT", write("A.TXT"), {"a.txt", "w.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"write a.txt", write("a.txt"), {"w.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"erase a.txt",
       [] { return erasefile("a.txt"); },
       {"-", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"erase A.TXT",
       [] { return erasefile("A.TXT"); },
       {"a.txt", "-", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"erase DIR\\F.TXT",
       [] { return erasefile("DIR\\F.TXT"); },
       {"a.txt", "A.TXT", "dir/f.txt", "-", "DIR/G.TXT"}},
      // Renaming onto a twin is renaming onto another file: refused.
      {"rename a.txt to A.TXT",
       [] { return renameentry("a.txt", "A.TXT") == ERR_ACCESS ? 0 : 1; },
       {"a.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
      {"rename A.TXT to dir\\f.txt",
       [] { return renameentry("A.TXT", "dir\\f.txt") == ERR_ACCESS ? 0 : 1; },
       {"a.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *n : {"a.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}) put(box / n, n);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(contents(), c.after);
  }
  EXPECT_EQ(slurp(box / "dir" / "g.txt"), "new");
  for (const char *n : {"a.txt", "A.TXT", "dir/f.txt", "DIR/F.TXT", "DIR/G.TXT"}) put(box / n, n);
  EXPECT_EQ(contents(), before);
  // A search by a name without wildcards finds the exact entry alone; with
  // wildcards, both twins.
  EXPECT_EQ(found("a.txt", 0), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(found("A.TXT", 0), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(found("A.txt", 0), (std::vector<std::string>{"A.TXT", "a.txt"}));
  EXPECT_EQ(found("?.txt", 0), (std::vector<std::string>{"A.TXT", "a.txt"}));
  EXPECT_EQ(found("dir", FA_DIREC), std::vector<std::string>{"dir"});
  EXPECT_EQ(host("DIR\\f.txt"), (box / "DIR" / "F.TXT").string());
  EXPECT_EQ(host("dir\\F.TXT"), (box / "dir" / "f.txt").string());
  uint8_t a = 0;
  fs::permissions(box / "A.TXT", fs::perms(0444));
  ASSERT_EQ(getattr("a.txt", a), 0);
  EXPECT_EQ(a, FA_ARCH);
  ASSERT_EQ(getattr("A.TXT", a), 0);
  EXPECT_EQ(a, FA_ARCH | FA_RDONLY);
  ASSERT_EQ(setattr("a.txt", FA_RDONLY | FA_ARCH), 0);
  EXPECT_EQ(fs::status(box / "a.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_EQ(setattr("A.TXT", FA_ARCH), 0);
  EXPECT_NE(fs::status(box / "A.TXT").permissions() & fs::perms::owner_write, fs::perms::none);
}

// Two spellings, a hard link and a link to a file name one file; another
// file with the same contents does not.
TEST_F(Names, fileidentity_IsDeviceAndInode) {
  fs::create_directories(box / "SUB");
  put(box / "SUB" / "ONE.DAT", "same");
  put(box / "TWO.DAT", "same");
  fs::create_hard_link(box / "SUB" / "ONE.DAT", box / "HARD.DAT");
  fs::create_symlink(box / "SUB" / "ONE.DAT", box / "SOFT.DAT");
  uint64_t dev = 0, ino = 0;
  ASSERT_EQ(fileidentity("C:\\SUB\\ONE.DAT", dev, ino), 0);
  for (const char *same : {"sub/one.dat", "C:\\SUB\\..\\SUB\\ONE.DAT", "HARD.DAT", "SOFT.DAT"}) {
    uint64_t d = 0, i = 0;
    ASSERT_EQ(fileidentity(same, d, i), 0) << same;
    EXPECT_TRUE(d == dev && i == ino) << same;
  }
  uint64_t d = 0, i = 0;
  ASSERT_EQ(fileidentity("TWO.DAT", d, i), 0);
  EXPECT_FALSE(d == dev && i == ino);
  EXPECT_EQ(fileidentity("NONE.DAT", d, i), ERR_FILENOTFOUND);
  EXPECT_EQ(fileidentity("NODIR\\X.DAT", d, i), ERR_PATHNOTFOUND);
  // A search tells each entry it finds by the same pair, links followed,
  // without a second look at the name.
  ffblk f;
  int seen = 0;
  for (int e = findfirst("*.*", f, FA_DIREC); e == 0; e = findnext(f), seen++) {
    ASSERT_TRUE(f.ff_known) << f.ff_name;
    ASSERT_EQ(fileidentity(f.ff_name, d, i), 0) << f.ff_name;
    EXPECT_TRUE(f.ff_device == d && f.ff_inode == i) << f.ff_name;
    EXPECT_EQ(f.ff_device == dev && f.ff_inode == ino, std::string(f.ff_name) != "TWO.DAT" &&
                                                        std::string(f.ff_name) != "SUB")
        << f.ff_name;
  }
  EXPECT_EQ(seen, 4); // HARD.DAT, SOFT.DAT, SUB, TWO.DAT
}

// Names are matched ignoring case from a record of the folder that the
// platform keeps up to date with its own changes; a change made by anyone
// else in between is seen at the next lookup, however soon it comes.
TEST_F(Names, CaseLookupsSeeEveryChangeToTheFolder) {
  dosfile h;
  fs::create_directory(box / "dir");
  EXPECT_EQ(host("DIR\\NEW.TXT"), (box / "dir" / "NEW.TXT").string()); // read, not there
  // Others add, rename and remove entries.
  std::ofstream(box / "dir" / "new.txt") << "x";
  EXPECT_EQ(host("DIR\\NEW.TXT"), (box / "dir" / "new.txt").string());
  fs::rename(box / "dir" / "new.txt", box / "dir" / "Other.txt");
  EXPECT_EQ(host("DIR\\NEW.TXT"), (box / "dir" / "NEW.TXT").string());
  EXPECT_EQ(host("DIR\\OTHER.TXT"), (box / "dir" / "Other.txt").string());
  fs::remove(box / "dir" / "Other.txt");
  EXPECT_EQ(host("DIR\\OTHER.TXT"), (box / "dir" / "OTHER.TXT").string());

  // Our own changes, each followed by one of someone else's.
  for (int i = 0; i < 3; i++) {
    std::string n = "F" + std::to_string(i);
    ASSERT_EQ(filecreate("dir\\" + n, h), 0);
    ASSERT_EQ(fileclose(h), 0);
    std::ofstream(box / "dir" / ("g" + std::to_string(i))) << "y";
    EXPECT_EQ(host("DIR\\G" + std::to_string(i)),
              (box / "dir" / ("g" + std::to_string(i))).string());
    EXPECT_EQ(host("DIR\\f" + std::to_string(i)), (box / "dir" / n).string());
  }
  ASSERT_EQ(renameentry("dir\\f0", "dir\\Moved"), 0);
  EXPECT_EQ(host("DIR\\MOVED"), (box / "dir" / "Moved").string());
  EXPECT_EQ(host("DIR\\F0"), (box / "dir" / "F0").string());
  std::ofstream(box / "dir" / "f0") << "z";
  EXPECT_EQ(host("DIR\\F0"), (box / "dir" / "f0").string());
  ASSERT_EQ(erasefile("dir\\moved"), 0);
  ASSERT_EQ(makedir("dir\\Sub"), 0);
  EXPECT_EQ(host("DIR\\SUB"), (box / "dir" / "Sub").string());
  fs::remove(box / "dir" / "Sub");
  fs::create_directory(box / "dir" / "sub");
  EXPECT_EQ(host("DIR\\SUB"), (box / "dir" / "sub").string());
  EXPECT_EQ(host("DIR\\MOVED"), (box / "dir" / "MOVED").string());
  // Someone else's change just before one of ours that needs no lookup (a
  // name spelt as it is): seen at the next lookup all the same.
  std::ofstream(box / "dir" / "late") << "v";
  ASSERT_EQ(erasefile("dir\\F2"), 0);
  EXPECT_EQ(host("DIR\\LATE"), (box / "dir" / "late").string());
  fs::remove(box / "dir" / "late");
  ASSERT_EQ(erasefile("dir\\F1"), 0);
  EXPECT_EQ(host("DIR\\LATE"), (box / "dir" / "LATE").string());
  EXPECT_EQ(host("DIR\\G1"), (box / "dir" / "g1").string());
  // A folder replaced under the same name (a diskette changed) is read anew.
  fs::rename(box / "dir", box / "old");
  fs::create_directory(box / "dir");
  std::ofstream(box / "dir" / "fresh") << "w";
  EXPECT_EQ(host("DIR\\F1"), (box / "dir" / "F1").string());
  EXPECT_EQ(host("DIR\\FRESH"), (box / "dir" / "fresh").string());
}

TEST_F(Names, UnmappedDrive_15WhenSelected3ForPaths) {
  dosfile h;
  ffblk f;
  std::string dir;
  EXPECT_EQ(setdisk(15), ERR_BADDRIVE);
  EXPECT_EQ(setdisk(26), ERR_BADDRIVE);
  EXPECT_EQ(setdisk(-1), ERR_BADDRIVE);
  EXPECT_EQ(getdisk(), 2);
  EXPECT_EQ(changedir("P:"), ERR_BADDRIVE);
  EXPECT_EQ(getcurdir(16, dir), ERR_BADDRIVE);
  EXPECT_EQ(host("P:\\x"), "error 3");
  EXPECT_EQ(fileopen("P:\\x", filemode::read, h), ERR_PATHNOTFOUND);
  EXPECT_EQ(filecreate("p:x", h), ERR_PATHNOTFOUND);
  EXPECT_EQ(findfirst("P:\\*.*", f, 0), ERR_PATHNOTFOUND);
  EXPECT_EQ(changedir("P:\\"), ERR_PATHNOTFOUND);
  EXPECT_EQ(diskfree(16), -1);
  EXPECT_EQ(disksize(16), -1);
}

TEST_F(Names, AbsentFolder_DriveNotReady152) {
  mount("C=" + box.string() + ";D=" + (box / "absent").string());
  dosfile h;
  ffblk f;
  diskfree_t df;
  EXPECT_EQ(fileopen("D:\\x", filemode::read, h), ERR_NOTREADY);
  EXPECT_EQ(filecreate("D:x", h), ERR_NOTREADY);
  EXPECT_EQ(findfirst("D:*.*", f, 0), ERR_NOTREADY);
  EXPECT_EQ(makedir("D:\\sub"), ERR_NOTREADY);
  EXPECT_EQ(getdfree(4, df), ERR_NOTREADY);
  EXPECT_EQ(diskfree(4), -1);
  EXPECT_EQ(disksize(4), -1);
  // The medium arrives.
  fs::create_directory(box / "absent");
  put(box / "absent/x", "x");
  ASSERT_EQ(fileopen("D:\\x", filemode::read, h), 0);
  EXPECT_EQ(fileclose(h), 0);
  EXPECT_GT(diskfree(4), 0);
}

// ---- search ------------------------------------------------------------------

class Search : public Sandbox {
protected:
  void SetUp() override {
    Sandbox::SetUp();
    for (const char *n : {"b.txt", "A.TXT", "c.doc", "FILE.TXT", "FILE1234.TXT", "FILE12345.TXT",
                          "noext", "AB", ".hidden"})
      put(box / n, "12345");
    fs::create_directories(box / "sub");
    put(box / "sub/inner.txt", "");
  }
};

TEST_F(Search, findfirst_MatchesMasksInUpperCasedOrder) {
  using v = std::vector<std::string>;
  const v all{"A.TXT",    "AB",           "b.txt",         "c.doc",
              "FILE.TXT", "FILE1234.TXT", "FILE12345.TXT", "noext"};
  struct {
    const char *mask;
    v want;
  } cases[] = {
      {"*.*", all},
      {"*", all},
      {"*.TXT", {"A.TXT", "b.txt", "FILE.TXT", "FILE1234.TXT", "FILE12345.TXT"}},
      {"*.tXt", {"A.TXT", "b.txt", "FILE.TXT", "FILE1234.TXT", "FILE12345.TXT"}},
      {"?.TXT", {"A.TXT", "b.txt"}},
      {"FILE????.TXT", {"FILE.TXT", "FILE1234.TXT"}},
      {"*.", {"AB", "noext"}},
      {"NOEXT.*", {"noext"}},
      {"A?", {"AB"}},
      {"A?B", {}},
      {"????????", {"AB", "noext"}},
      {"????????.???", {"A.TXT", "AB", "b.txt", "c.doc", "FILE.TXT", "FILE1234.TXT", "noext"}},
      {"*.?", {"AB", "noext"}},
      {"C?DOC", {}},
      {"B.TXT", {"b.txt"}},
      {"*.zzz", {}},
      {"C:\\*.DOC", {"c.doc"}},
      {"C:*.DOC", {"c.doc"}},
      {"/*.DOC", {"c.doc"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(found(c.mask, 0), c.want);
  }
  ffblk f;
  EXPECT_EQ(findfirst("*.zzz", f, 0), ERR_NOMOREFILES);
  EXPECT_EQ(findfirst("nodir\\*.*", f, 0), ERR_PATHNOTFOUND);
}

TEST_F(Search, findfirst_FiltersByAttribute) {
  using v = std::vector<std::string>;
  const v files{"A.TXT",    "AB",           "b.txt",         "c.doc",
                "FILE.TXT", "FILE1234.TXT", "FILE12345.TXT", "noext"};
  v hidden{".hidden"}, dirs = files;
  hidden.insert(hidden.end(), files.begin(), files.end());
  dirs.push_back("sub");
  struct {
    const char *pattern;
    int attrib;
    v want;
  } cases[] = {
      {"*.*", FA_RDONLY | FA_ARCH, files},
      {"*.*", FA_HIDDEN, hidden},
      {"*.*", FA_DIREC, dirs},
      {"sub\\*.*", 0, {"inner.txt"}},
      {"sub\\*.*", FA_DIREC, {".", "..", "inner.txt"}},
      {"SUB\\*.TXT", FA_DIREC, {"inner.txt"}},
      {"sub\\..", FA_DIREC, {".."}},
      {"sub", 0, {}},
      {"sub", FA_DIREC, {"sub"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " attrib " + std::to_string(c.attrib));
    EXPECT_EQ(found(c.pattern, c.attrib), c.want);
  }
  ffblk f;
  ASSERT_EQ(findfirst("*.*", f, FA_HIDDEN), 0);
  EXPECT_STREQ(f.ff_name, ".hidden");
  EXPECT_EQ(f.ff_attrib, FA_HIDDEN | FA_ARCH);
  EXPECT_EQ(f.ff_fsize, 5u);
  ASSERT_EQ(findfirst("s*", f, FA_DIREC), 0);
  EXPECT_EQ(f.ff_attrib, FA_DIREC);
  EXPECT_EQ(f.ff_fsize, 0u);
  ASSERT_EQ(findfirst("sub\\*.*", f, FA_DIREC), 0);
  EXPECT_STREQ(f.ff_name, ".");
  EXPECT_EQ(f.ff_attrib, FA_DIREC);
}

// A search with a size floor leaves out the smaller files only: folders,
// links to large files and files of exactly the floor stay, and a hidden
// large file is still left out where the attribute says so.
TEST_F(Search, findfirst_LeavesOutFilesBelowTheFloor) {
  put(box / "big.dat", std::string(100, 'x'));
  put(box / "ten.dat", std::string(10, 'x'));
  put(box / "nine.dat", std::string(9, 'x'));
  put(box / "hidbig.dat", std::string(100, 'x'));
  fs::create_symlink("big.dat", box / "tobig.dat");
  bool withattr = xattrs();
  if (withattr) {
    ASSERT_EQ(setxattr((box / "hidbig.dat").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  }
  auto over = [](const char *pattern, int attrib, uint64_t atleast) {
    std::vector<std::string> names;
    ffblk f;
    for (int e = findfirst(pattern, f, attrib, atleast); e == 0; e = findnext(f))
      names.push_back(f.ff_name);
    return names;
  };
  using v = std::vector<std::string>;
  v plain{"big.dat", "ten.dat", "tobig.dat"};
  if (!withattr) plain.insert(plain.begin() + 1, "hidbig.dat");
  EXPECT_EQ(over("*.dat", 0, 10), plain);
  EXPECT_EQ(over("*.dat", FA_HIDDEN, 10), (v{"big.dat", "hidbig.dat", "ten.dat", "tobig.dat"}));
  v withdirs =
      withattr ? v{"big.dat", "sub", "tobig.dat"} : v{"big.dat", "hidbig.dat", "sub", "tobig.dat"};
  EXPECT_EQ(over("*.*", FA_DIREC, 11), withdirs);
  EXPECT_EQ(over("*.dat", FA_HIDDEN, 0), found("*.dat", FA_HIDDEN));
  EXPECT_EQ(over("sub\\*.*", 0, 1), v{}); // inner.txt is empty
  ffblk f;
  EXPECT_EQ(findfirst("*.dat", f, 0, 101), ERR_NOMOREFILES);
}

TEST_F(Search, findfirst_LinksAndSpecialFiles) {
  fs::create_symlink("A.TXT", box / "tofile");
  fs::create_directory_symlink("sub", box / "todir");
  fs::create_symlink("nowhere", box / "dangling");
  ASSERT_EQ(mkfifo((box / "pipe").c_str(), 0644), 0);

  ffblk f;
  ASSERT_EQ(findfirst("tofile", f, 0), 0);
  EXPECT_EQ(f.ff_attrib, FA_ARCH);
  EXPECT_EQ(f.ff_fsize, 5u);

  EXPECT_EQ(found("todir", FA_DIREC), std::vector<std::string>{});
  ASSERT_EQ(findfirst("todir", f, FA_DIREC | FA_SYSTEM), 0);
  EXPECT_EQ(f.ff_attrib, FA_DIREC | FA_SYSTEM);

  const int every = FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH;
  std::vector<std::string> names = found("*", every);
  EXPECT_EQ(std::count(names.begin(), names.end(), "pipe"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "dangling"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "todir"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tofile"), 1);
}

// A search for directories alone gives the same directories as a search
// with files, in the same order, and leaves out what the attribute hides:
// a hidden folder, a link to a folder (system), files of every kind.
TEST_F(Search, findfirst_DirectoriesAlone) {
  fs::create_directory(box / "zdir");
  fs::create_directory(box / "Adir");
  fs::create_directory(box / "hid");
  fs::create_directory(box / ".dot");
  fs::create_directory_symlink("zdir", box / "todir");
  fs::create_symlink("A.TXT", box / "tofile");
  ASSERT_EQ(mkfifo((box / "pipe").c_str(), 0644), 0);
  bool withattr = xattrs();
  if (withattr) {
    ASSERT_EQ(setxattr((box / "hid").c_str(), "user.DOSATTRIB", "0x12", 4, 0), 0);
  }

  std::vector<std::string> dirs;
  ffblk f;
  for (int e = findfirst("*.*", f, FA_DIREC); e == 0; e = findnext(f))
    if (f.ff_attrib & FA_DIREC) dirs.push_back(f.ff_name);
  std::vector<std::string> alone = found("*.*", FA_DIREC | FIND_DIRSONLY);
  EXPECT_EQ(alone, dirs);
  std::vector<std::string> want{"Adir", "sub", "zdir"};
  if (!withattr) want.insert(want.begin() + 1, "hid");
  EXPECT_EQ(alone, want);
  EXPECT_EQ(found("*.*", FA_DIREC | FA_HIDDEN | FA_SYSTEM | FIND_DIRSONLY),
            (std::vector<std::string>{".dot", "Adir", "hid", "sub", "todir", "zdir"}));
  // Created between two searches of the same folder: the second sees it.
  fs::create_directory(box / "new");
  EXPECT_EQ(found("n*", FA_DIREC | FIND_DIRSONLY), std::vector<std::string>{"new"});
}

// An entry whose full host path is longer than the host takes fails the
// search instead of being left out.  The file is made and removed relative
// to its folder, the only way to reach it.
TEST_F(Search, findfirst_UnreachableEntryFailsTheSearch) {
  fs::path deep = box;
  while (deep.string().size() + 201 < 4040) deep /= std::string(200, 'd');
  deep /= std::string(4040 - deep.string().size() - 1, 'e');
  fs::create_directories(deep);
  put(deep / "near.txt", "");
  int dir = open(deep.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(dir, 0);
  const std::string far(100, 'f');
  int fd = openat(dir, far.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string pattern = dosname(fs::relative(deep, box)) + "\\*.*";
  ffblk f;
  EXPECT_EQ(findfirst(pattern, f, 0), ERR_PATHNOTFOUND);
  EXPECT_EQ(unlinkat(dir, far.c_str(), 0), 0);
  close(dir);
  EXPECT_EQ(found(pattern, 0), std::vector<std::string>{"near.txt"});
}

TEST_F(Search, findfirst_VirtualFileSystemsAreSystem) {
  struct stat root, proc;
  if (stat("/", &root) != 0 || stat("/proc/self", &proc) != 0 || root.st_dev == proc.st_dev)
    GTEST_SKIP() << "no proc file system mounted at /proc";
  mount("C=/");
  EXPECT_EQ(found("\\PROC", FA_DIREC), std::vector<std::string>{});
  ffblk f;
  ASSERT_EQ(findfirst("\\proc", f, FA_DIREC | FA_SYSTEM), 0);
  EXPECT_EQ(f.ff_attrib, FA_DIREC | FA_SYSTEM);
  // A plain folder of the root stays a plain folder.
  ASSERT_EQ(findfirst(dosname(box), f, FA_DIREC), 0);
  EXPECT_EQ(f.ff_attrib, FA_DIREC);
}

// The label belongs to the drive: a label search finds it from any folder
// of the drive, as a disk report run from a subfolder needs.  Only a search
// for the label alone does; one that asks for files too meets it in the root.
TEST_F(Search, findfirst_VolumeLabelOfTheDrive) {
  struct {
    const char *label, *name;
  } cases[] = {{"BACKUPDISK1", "BACKUPDI.SK1"}, {"DATA", "DATA"}, {"EIGHTCHR", "EIGHTCHR"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    mount("C=" + box.string() + ",label=" + c.label);
    ffblk f;
    ASSERT_EQ(findfirst("C:\\*.*", f, FA_LABEL), 0);
    EXPECT_STREQ(f.ff_name, c.name);
    EXPECT_EQ(f.ff_attrib, FA_LABEL);
    EXPECT_EQ(findnext(f), ERR_NOMOREFILES);
    EXPECT_EQ(volumelabel(0), c.label);
    const std::vector<std::string> label{c.name}, none;
    EXPECT_EQ(found("sub\\*.*", FA_LABEL), label);
    EXPECT_EQ(found("*.*", FA_LABEL | FA_ARCH | FA_RDONLY), label);
    EXPECT_EQ(found("sub\\X*", FA_LABEL), none);
    EXPECT_EQ(found("sub\\*.*", FA_LABEL | FA_DIREC),
              (std::vector<std::string>{".", "..", "inner.txt"}));
    ASSERT_EQ(changedir("sub"), 0);
    EXPECT_EQ(found("*.*", FA_LABEL), label);
    EXPECT_EQ(found("C:*.*", FA_LABEL), label);
    ASSERT_EQ(changedir("\\"), 0);
  }
  mount("C=" + box.string());
  EXPECT_EQ(found("*.*", FA_LABEL), std::vector<std::string>{});
  EXPECT_EQ(volumelabel(3), "");
}

TEST_F(Search, findfirst_PacksLocalModificationTime) {
  setmtime(box / "A.TXT", 2001, 2, 3, 4, 5, 6);
  setmtime(box / "b.txt", 1975, 6, 1, 12, 0, 0);
  ffblk f;
  ASSERT_EQ(findfirst("A.TXT", f, 0), 0);
  EXPECT_EQ(f.ff_fdate, 21 * 512 + 2 * 32 + 3);
  EXPECT_EQ(f.ff_ftime, 4 * 2048 + 5 * 32 + 3);
  // Before the DOS epoch: 1 January 1980, midnight.
  ASSERT_EQ(findfirst("B.TXT", f, 0), 0);
  EXPECT_EQ(f.ff_fdate, 0 * 512 + 1 * 32 + 1);
  EXPECT_EQ(f.ff_ftime, 0);
}

// Past the last date DOS can pack (2107) a stamp is the last moment it can
// hold, time included, so later files never look older than earlier ones.
TEST(Stamp, stamp_OutsideDosRangeIsClamped) {
  struct tm tm {};
  tm.tm_year = 2200 - 1900, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 1, tm.tm_isdst = -1;
  const time_t in2200 = mktime(&tm);
  const uint16_t lastdate = packdate(2107, 12, 31), lasttime = packtime(23, 59, 58);
  struct {
    const char *what;
    time_t when;
    uint16_t date, time;
  } cases[] = {
      {"2200", in2200, lastdate, lasttime},
      {"beyond the calendar", std::numeric_limits<time_t>::max(), lastdate, lasttime},
      {"before the calendar", std::numeric_limits<time_t>::min(), packdate(1980, 1, 1), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    struct stat st {};
    st.st_mtime = c.when;
    uint16_t date = 1, time = 1;
    hostfs::stamp(st, date, time);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
}

// "." and ".." lead a subfolder's listing even where names sort before the dot.
TEST_F(Search, findfirst_DotsLeadNamesThatSortBeforeThem) {
  for (const char *n : {"!bang", "#hash", "-dash", "+plus"}) put(box / "sub" / n, "");
  EXPECT_EQ(found("sub\\*.*", FA_DIREC),
            (std::vector<std::string>{".", "..", "!bang", "#hash", "+plus", "-dash", "inner.txt"}));
}

// A name's attributes are the byte its search gives: a link to a folder and a
// virtual file system's mount point are directory + system either way.
TEST_F(Search, getattr_AgreesWithSearch) {
  fs::create_symlink("A.TXT", box / "tofile");
  fs::create_directory_symlink("sub", box / "todir");
  fs::create_directory(box / "plaindir");
  fs::permissions(box / "b.txt", fs::perms::owner_read);
  const int every = FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH;
  ffblk f;
  int seen = 0;
  for (int e = findfirst("*", f, every); e == 0; e = findnext(f), seen++) {
    SCOPED_TRACE(f.ff_name);
    uint8_t a = 0;
    ASSERT_EQ(getattr(f.ff_name, a), 0);
    EXPECT_EQ(a, f.ff_attrib);
  }
  EXPECT_EQ(seen, 13);
  uint8_t a = 0;
  ASSERT_EQ(getattr("TODIR", a), 0);
  EXPECT_EQ(a, FA_DIREC | FA_SYSTEM);
  struct stat root, proc;
  if (stat("/", &root) == 0 && stat("/proc/self", &proc) == 0 && root.st_dev != proc.st_dev) {
    mount("C=/");
    ASSERT_EQ(getattr("\\proc", a), 0);
    EXPECT_EQ(a, FA_DIREC | FA_SYSTEM);
  }
}

TEST_F(Search, findnext_NestedSearchesAreIndependent) {
  fs::create_directories(box / "d1");
  fs::create_directories(box / "d2");
  put(box / "d1/x1", "");
  put(box / "d1/y1", "");
  put(box / "d2/x2", "");
  std::vector<std::string> seen;
  ffblk outer;
  for (int e = findfirst("d*", outer, FA_DIREC); e == 0; e = findnext(outer)) {
    seen.push_back(outer.ff_name);
    ffblk inner;
    for (int i = findfirst(std::string(outer.ff_name) + "\\*.*", inner, FA_DIREC); i == 0;
         i = findnext(inner))
      seen.push_back(std::string("  ") + inner.ff_name);
  }
  std::vector<std::string> want{"d1", "  .", "  ..", "  x1", "  y1", "d2", "  .", "  ..", "  x2"};
  EXPECT_EQ(seen, want);
  // The end stays the end.
  EXPECT_EQ(findnext(outer), ERR_NOMOREFILES);
}

// A large folder read in one pass: the answers are the same as one by one,
// in the same order, whatever mix of stored attributes, links and folders
// it holds.
TEST_F(Search, findfirst_LargeFolderMatchesOneByOne) {
  if (!xattrs()) GTEST_SKIP() << "no user extended attributes here";
  fs::create_directory(box / "many");
  std::vector<std::string> plain, hidden, dirs;
  for (int i = 0; i < 300; i++) {
    char name[16];
    snprintf(name, sizeof name, "F%03d.TXT", i);
    put(box / "many" / name, std::string(size_t(i), 'x'));
    if (i % 7 == 3) {
      ASSERT_EQ(setxattr((box / "many" / name).c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
      hidden.push_back(name);
    } else {
      plain.push_back(name);
    }
  }
  for (int i = 0; i < 20; i++) {
    std::string name = "D" + std::to_string(i);
    fs::create_directory(box / "many" / name);
    dirs.push_back(name);
  }
  // A link to a hidden file is a plain entry of its own.
  fs::create_symlink(box / "many" / "F003.TXT", box / "many" / "L.TXT");
  plain.push_back("L.TXT");
  std::sort(plain.begin(), plain.end());
  std::vector<std::string> all = plain;
  all.insert(all.end(), hidden.begin(), hidden.end());
  std::sort(all.begin(), all.end());
  std::vector<std::string> withdirs = all;
  withdirs.insert(withdirs.end(), dirs.begin(), dirs.end());
  std::sort(withdirs.begin(), withdirs.end());
  withdirs.insert(withdirs.begin(), {".", ".."}); // a subfolder's own entries lead
  // Neither a dangling link nor a pipe is an entry DOS could show.
  fs::create_symlink(box / "many" / "nowhere", box / "many" / "GONE.TXT");
  ASSERT_EQ(mkfifo((box / "many" / "PIPE.TXT").c_str(), 0644), 0);

  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(found("many\\*.*", 0), plain);
    EXPECT_EQ(found("many\\*.*", FA_HIDDEN), all);
    EXPECT_EQ(found("many\\*.*", FA_HIDDEN | FA_DIREC), withdirs);
  }
  ffblk f;
  ASSERT_EQ(findfirst("many\\F011.TXT", f, 0), 0);
  EXPECT_EQ(f.ff_fsize, 11u);
}

// ---- attributes -------------------------------------------------------------

using Attributes = Sandbox;

TEST_F(Attributes, getattr_ReadsDosAttribAndIgnoresJunk) {
  if (!xattrs()) GTEST_SKIP() << "no user extended attributes here";
  put(box / "f", "x");
  struct {
    std::string value;
    int want;
  } cases[] = {
      {"0x22", 0x22},   {std::string("0x22\0", 5), 0x22},
      {"0X26", 0x26},   {"0x2", 0x02},
      {"0x0", 0x00},    {"0x30", 0x20}, // a file is never a directory
      {"0x28", 0x20},                   // nor a label
      {"hello", 0x20},  {"0x", 0x20},
      {"0xZZ", 0x20},   {"22", 0x20},
      {"0x122", 0x20},  {"0x22junk", 0x20},
      {"0x0x22", 0x20}, {"0x 22", 0x20},
      {"0x-1", 0x20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(setxattr((box / "f").c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0),
              0);
    uint8_t a = 0xFF;
    ASSERT_EQ(getattr("F", a), 0);
    EXPECT_EQ(a, c.want);
  }
}

TEST_F(Attributes, getattr_DefaultsAndWriteBit) {
  put(box / "plain", "x");
  put(box / "locked", "x");
  put(box / ".profile", "x");
  fs::create_directory(box / "dir");
  fs::permissions(box / "locked", fs::perms::owner_read | fs::perms::group_read);
  uint8_t a;
  ASSERT_EQ(getattr("plain", a), 0);
  EXPECT_EQ(a, FA_ARCH);
  ASSERT_EQ(getattr("locked", a), 0);
  EXPECT_EQ(a, FA_ARCH | FA_RDONLY);
  ASSERT_EQ(getattr(".profile", a), 0);
  EXPECT_EQ(a, FA_ARCH | FA_HIDDEN);
  ASSERT_EQ(getattr("DIR", a), 0);
  EXPECT_EQ(a, FA_DIREC);
  if (xattrs()) {
    // The owner's write bit has the last word on read-only.
    ASSERT_EQ(setxattr((box / "plain").c_str(), "user.DOSATTRIB", "0x21", 4, 0), 0);
    ASSERT_EQ(getattr("plain", a), 0);
    EXPECT_EQ(a, FA_ARCH);
  }
  EXPECT_EQ(getattr("missing", a), ERR_FILENOTFOUND);
  EXPECT_EQ(getattr("nodir\\x", a), ERR_PATHNOTFOUND);
}

// A symbolic link keeps no attributes and its target is not its own: it
// shows as a plain writable entry, setting attributes never reaches the
// target, and deleting it removes the link alone, whatever the target's mode.
TEST_F(Attributes, LinksAreEntriesOfTheirOwn) {
  if (!xattrs()) GTEST_SKIP() << "no user extended attributes here";
  fs::create_directories(box / "out");
  put(box / "out" / "t", "target");
  ASSERT_EQ(setxattr((box / "out" / "t").c_str(), "user.DOSATTRIB", "0x23", 4, 0), 0);
  fs::permissions(box / "out" / "t", fs::perms(0444));
  fs::create_directories(box / "drive");
  fs::create_symlink(box / "out" / "t", box / "drive" / "link");
  fs::create_symlink(box / "out" / "t", box / "drive" / ".dotlink");
  mount("C=" + (box / "drive").string());
  auto untouched = [&] {
    EXPECT_EQ(fs::status(box / "out" / "t").permissions(), fs::perms(0444));
    EXPECT_EQ(getdosattrib(box / "out" / "t"), "0x23");
    EXPECT_EQ(slurp(box / "out" / "t"), "target");
  };
  uint8_t a = 0;
  ASSERT_EQ(getattr("C:\\LINK", a), 0);
  EXPECT_EQ(a, FA_ARCH);
  ASSERT_EQ(getattr("C:\\.DOTLINK", a), 0);
  EXPECT_EQ(a, FA_ARCH | FA_HIDDEN);
  EXPECT_EQ(found("C:\\*.*", FA_HIDDEN), (std::vector<std::string>{".dotlink", "link"}));
  ffblk f;
  ASSERT_EQ(findfirst("C:\\LINK", f, 0), 0);
  EXPECT_EQ(f.ff_attrib, FA_ARCH);
  struct testcase {
    uint8_t attr;
    int result;
  };
  for (const testcase &c : std::vector<testcase>{{0, 0},
                                                 {FA_ARCH, 0},
                                                 {FA_RDONLY, ERR_ACCESS},
                                                 {FA_HIDDEN | FA_ARCH, ERR_ACCESS},
                                                 {FA_SYSTEM, ERR_ACCESS}}) {
    SCOPED_TRACE(int(c.attr));
    EXPECT_EQ(setattr("C:\\LINK", c.attr), c.result);
    untouched();
  }
  EXPECT_EQ(setattr("C:\\.DOTLINK", FA_HIDDEN | FA_ARCH), 0);
  untouched();
  dosfile h;
  EXPECT_EQ(fileopen("C:\\LINK", filemode::readwrite, h), ERR_ACCESS);
  EXPECT_EQ(erasefile("C:\\LINK"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(box / "drive" / "link")));
  untouched();
  fs::permissions(box / "out" / "t", fs::perms(0644));
}

TEST_F(Attributes, setattr_WritesDosAttribAndWriteBit) {
  if (!xattrs()) GTEST_SKIP() << "no user extended attributes here";
  put(box / "f", "x");
  fs::create_directory(box / "dir");
  uint8_t a;

  ASSERT_EQ(setattr("F", FA_RDONLY | FA_HIDDEN | FA_ARCH), 0);
  EXPECT_EQ(getdosattrib(box / "f"), "0x23");
  EXPECT_EQ(fs::status(box / "f").permissions() &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  ASSERT_EQ(getattr("f", a), 0);
  EXPECT_EQ(a, FA_RDONLY | FA_HIDDEN | FA_ARCH);

  ASSERT_EQ(setattr("f", FA_ARCH), 0);
  EXPECT_EQ(getdosattrib(box / "f"), "0x20");
  EXPECT_NE(fs::status(box / "f").permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_EQ(getattr("f", a), 0);
  EXPECT_EQ(a, FA_ARCH);

  ASSERT_EQ(setattr("dir", FA_HIDDEN), 0);
  EXPECT_EQ(getdosattrib(box / "dir"), "0x12");
  ASSERT_EQ(getattr("dir", a), 0);
  EXPECT_EQ(a, FA_DIREC | FA_HIDDEN);

  EXPECT_EQ(setattr("f", FA_DIREC), ERR_ACCESS);
  EXPECT_EQ(setattr("f", FA_LABEL), ERR_ACCESS);
  EXPECT_EQ(setattr("missing", FA_ARCH), ERR_FILENOTFOUND);

  // A folder's own entries are refused and change nothing.
  EXPECT_EQ(setattr("dir\\.", FA_ARCH), ERR_ACCESS);
  fs::create_directory(box / "dir" / "sub");
  EXPECT_EQ(setattr("dir\\sub\\..", FA_ARCH), ERR_ACCESS);
  EXPECT_EQ(getdosattrib(box / "dir"), "0x12");
}

// Where the file system keeps no extended attributes, the read-only bit still
// goes through the write bit, so a program that clears a file's attributes
// to delete it can delete it; what cannot be kept is refused with 5.
// Needs a file system without user attributes (ramfs), so root.
TEST_F(Attributes, setattr_WithoutExtendedAttributesKeepsTheWriteBit) {
  fs::path plain = box / "plain";
  fs::create_directories(plain);
  std::string cmd = "mount -t ramfs ramfs '" + plain.string() + "' 2>/dev/null";
  if (getuid() != 0 || system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot mount a ramfs here";
  struct unmount {
    std::string cmd;
    ~unmount() { EXPECT_EQ(system(cmd.c_str()), 0); }
  } atend{"umount '" + plain.string() + "'"};
  put(plain / "f", "x");
  put(plain / ".dot", "x");
  fs::create_directory(plain / "dir");
  mount("C=" + box.string() + ";P=" + plain.string());
  const auto writable = [&](const char *n) {
    return (fs::status(plain / n).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  struct {
    const char *name;
    uint8_t set;
    int want;     // what setattr answers
    bool write;   // the owner's write bit afterwards
    uint8_t read; // what getattr reads back
  } cases[] = {
      {"f", FA_RDONLY | FA_ARCH, 0, false, FA_RDONLY | FA_ARCH},
      {"f", 0, ERR_ACCESS, true, FA_ARCH},
      {"f", FA_RDONLY | FA_HIDDEN, ERR_ACCESS, false, FA_RDONLY | FA_ARCH},
      {"f", FA_ARCH, 0, true, FA_ARCH},
      {".dot", FA_HIDDEN | FA_ARCH, 0, true, FA_HIDDEN | FA_ARCH},
      {"dir", 0, 0, true, FA_DIREC},
      {"dir", FA_ARCH, ERR_ACCESS, true, FA_DIREC},
      {"dir", FA_RDONLY, ERR_ACCESS, true, FA_DIREC},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.set));
    EXPECT_EQ(setattr(std::string("P:\\") + c.name, c.set), c.want);
    EXPECT_EQ(writable(c.name), c.write);
    uint8_t a = 0xFF;
    ASSERT_EQ(getattr(std::string("P:\\") + c.name, a), 0);
    EXPECT_EQ(a, c.read);
  }
  // Cleared to delete it, as the tree eraser does: the deletion goes through.
  ASSERT_EQ(setattr("P:\\f", FA_RDONLY), ERR_ACCESS);
  setattr("P:\\f", 0);
  EXPECT_EQ(erasefile("P:\\f"), 0);
  EXPECT_FALSE(fs::exists(plain / "f"));
}

using AttributesDeathTest = Sandbox;

// An owner who is not root may not write the extended attribute of a file
// without its write bit; hiding a read-only file must work all the same.
// Needs root, to hand the file to another user.
TEST_F(AttributesDeathTest, setattr_ReadOnlyFileOfAnOrdinaryOwner) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (!xattrs()) GTEST_SKIP() << "no user extended attributes here";
  const uid_t nobody = 65534;
  fs::create_directory(box / "home");
  put(box / "home/f", "x");
  fs::permissions(box, fs::perms(0755));
  fs::permissions(box / "home/f", fs::perms(0444));
  ASSERT_EQ(chown((box / "home").c_str(), nobody, nobody), 0);
  ASSERT_EQ(chown((box / "home/f").c_str(), nobody, nobody), 0);
  auto asowner = [] {
    ASSERT_EQ(setresgid(nobody, nobody, nobody), 0);
    ASSERT_EQ(setresuid(nobody, nobody, nobody), 0);
    uint8_t a = 0;
    ASSERT_EQ(getattr("home\\f", a), 0);
    EXPECT_EQ(a, FA_RDONLY | FA_ARCH);
    EXPECT_EQ(setattr("home\\f", FA_HIDDEN | FA_RDONLY), 0);
    ASSERT_EQ(getattr("home\\f", a), 0);
    EXPECT_EQ(a, FA_HIDDEN | FA_RDONLY);
    EXPECT_EQ(setattr("home\\f", FA_HIDDEN), 0);
    ASSERT_EQ(getattr("home\\f", a), 0);
    EXPECT_EQ(a, FA_HIDDEN);
    EXPECT_EQ(erasefile("home\\f"), 0);
  };
  EXPECT_EXIT(child(asowner), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(box / "home/f"));
}

// ---- files -----------------------------------------------------------------------

using Files = Sandbox;

TEST_F(Files, fileio_CreateWriteSeekReadSizeEof) {
  dosfile h;
  ASSERT_EQ(filecreate("data.bin", h), 0);
  ASSERT_EQ(filewrite(h, "hello world", 11), 0);
  int64_t n = 0;
  bool eof = false;
  ASSERT_EQ(filesize(h, n), 0);
  EXPECT_EQ(n, 11);
  ASSERT_EQ(filepos(h, n), 0);
  EXPECT_EQ(n, 11);
  ASSERT_EQ(fileeof(h, eof), 0);
  EXPECT_TRUE(eof);

  char buf[32] = {};
  size_t got = 99;
  ASSERT_EQ(fileseek(h, 6), 0);
  ASSERT_EQ(fileeof(h, eof), 0);
  EXPECT_FALSE(eof);
  ASSERT_EQ(fileread(h, buf, 5, got), 0);
  EXPECT_EQ(std::string(buf, got), "world");
  ASSERT_EQ(fileread(h, buf, 5, got), 0);
  EXPECT_EQ(got, 0u);

  ASSERT_EQ(fileseek(h, 0), 0);
  ASSERT_EQ(filewrite(h, "J", 1), 0);
  ASSERT_EQ(fileseek(h, 0), 0);
  ASSERT_EQ(fileread(h, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "Jello world");

  // Writing past the end fills the gap with zeros.
  ASSERT_EQ(fileseek(h, 13), 0);
  ASSERT_EQ(filewrite(h, "!", 1), 0);
  EXPECT_EQ(xfilesize(h), 14);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_EQ(slurp(box / "data.bin"), std::string("Jello world\0\0!", 14));

  ASSERT_EQ(fileopen("DATA.BIN", filemode::read, h), 0);
  EXPECT_EQ(xfilesize(h), 14);
  xreadexact(h, buf, 5);
  EXPECT_EQ(std::string(buf, 5), "Jello");
  EXPECT_FALSE(xeof(h));
  xclose(h);
  EXPECT_EQ(fileclose(h), ERR_BADHANDLE);
}

// A create never empties a file this run has open, under any name it
// has: another hard link, a symbolic link, the name itself.
TEST_F(Files, filecreate_RefusesAFileThatIsOpen) {
  put(box / "src.dat", "precious");
  fs::create_hard_link(box / "src.dat", box / "hard.dat");
  fs::create_symlink(box / "src.dat", box / "soft.dat");
  put(box / "other.dat", "other");
  dosfile in, out;
  ASSERT_EQ(fileopen("src.dat", filemode::read, in), 0);
  for (const char *name : {"hard.dat", "soft.dat", "SRC.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(filecreate(name, out), ERR_SHARING);
    EXPECT_EQ(slurp(box / "src.dat"), "precious");
  }
  ASSERT_EQ(filecreate("other.dat", out), 0); // another file is emptied as asked
  ASSERT_EQ(fileclose(out), 0);
  EXPECT_EQ(slurp(box / "other.dat"), "");
  ASSERT_EQ(fileclose(in), 0);
  ASSERT_EQ(filecreate("hard.dat", out), 0); // closed, it may be replaced
  ASSERT_EQ(fileclose(out), 0);
  EXPECT_EQ(slurp(box / "src.dat"), "");
}

// Small writes are gathered and handed over at 64 KiB edges of the file;
// seeks, reads and odd sizes in between must leave exactly what a plain
// model of the file holds.
TEST_F(Files, fileio_GatheredWritesMatchAModel) {
  std::string model;
  dosfile h;
  ASSERT_EQ(filecreate("model", h), 0);
  uint32_t seed = 12345;
  auto next = [&](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  size_t pos = 0;
  for (int op = 0; op < 3000; op++) {
    uint32_t kind = next(10);
    if (kind < 7) { // write, mostly line-sized
      size_t n = kind < 5 ? 45 : 1 + next(kind == 5 ? 3000 : 70000);
      std::string bytes(n, '\0');
      for (char &c : bytes) c = char(next(256));
      ASSERT_EQ(filewrite(h, bytes.data(), n), 0);
      if (model.size() < pos + n) model.resize(pos + n, '\0');
      model.replace(pos, n, bytes);
      pos += n;
    } else if (kind < 9) { // seek somewhere in the file
      pos = model.empty() ? 0 : next(uint32_t(model.size()));
      ASSERT_EQ(fileseek(h, int64_t(pos)), 0);
    } else { // read a little
      char buf[100];
      size_t got = 0;
      ASSERT_EQ(fileread(h, buf, sizeof buf, got), 0);
      ASSERT_EQ(std::string(buf, got), model.substr(pos, std::min(sizeof buf, model.size() - pos)));
      pos += got;
    }
  }
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_TRUE(slurp(box / "model") == model) << model.size();
}

TEST_F(Files, fileio_BlocksAcrossBufferBoundaries) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 + i / 251);
  put(box / "big", data);

  dosfile h;
  ASSERT_EQ(fileopen("big", filemode::read, h), 0);
  std::string back;
  for (size_t chunk :
       {size_t(1), size_t(65535), size_t(2), size_t(65536), size_t(70000), size_t(100000)}) {
    std::string buf(chunk, '\0');
    size_t got = 0;
    ASSERT_EQ(fileread(h, buf.data(), chunk, got), 0);
    back.append(buf, 0, got);
  }
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  ASSERT_EQ(fileclose(h), 0);

  // Small and large writes in turn land in order.
  ASSERT_EQ(filecreate("copy", h), 0);
  size_t at = 0;
  for (size_t chunk :
       {size_t(1000), size_t(64535), size_t(1), size_t(70000), size_t(3), size_t(64461)}) {
    ASSERT_EQ(filewrite(h, data.data() + at, chunk), 0);
    at += chunk;
  }
  ASSERT_EQ(at, data.size());
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_TRUE(slurp(box / "copy") == data);

  // Reads and writes mixed on one handle.
  ASSERT_EQ(fileopen("copy", filemode::readwrite, h), 0);
  char buf[10];
  size_t got;
  ASSERT_EQ(fileread(h, buf, 10, got), 0);
  ASSERT_EQ(filewrite(h, "XXXXX", 5), 0);
  ASSERT_EQ(fileread(h, buf, 5, got), 0);
  EXPECT_EQ(std::string(buf, got), data.substr(15, 5));
  ASSERT_EQ(fileclose(h), 0);
  std::string want = data;
  want.replace(10, 5, "XXXXX");
  EXPECT_TRUE(slurp(box / "copy") == want);
}

TEST_F(Files, fileopen_ErrorsAndReadOnlyFiles) {
  fs::create_directory(box / "sub");
  put(box / "plain", "p");
  put(box / "locked", "l");
  fs::permissions(box / "locked", fs::perms::owner_read);
  struct {
    const char *name;
    filemode mode;
    int want;
  } cases[] = {
      {"missing", filemode::read, ERR_FILENOTFOUND},
      {"nodir\\x", filemode::read, ERR_PATHNOTFOUND},
      {"plain\\x", filemode::read, ERR_PATHNOTFOUND},
      {"sub", filemode::read, ERR_ACCESS},
      {"locked", filemode::readwrite, ERR_ACCESS}, // even for root
      {"locked", filemode::write, ERR_ACCESS},
      {"LOCKED", filemode::read, 0},
      {"plain", filemode::write, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dosfile h = 12345;
    EXPECT_EQ(fileopen(c.name, c.mode, h), c.want);
    if (c.want == 0)
      EXPECT_EQ(fileclose(h), 0);
    else
      EXPECT_EQ(h, -1);
  }
  dosfile h;
  EXPECT_EQ(filecreate("locked", h), ERR_ACCESS);
  EXPECT_EQ(filecreate("sub", h), ERR_ACCESS);
  EXPECT_EQ(filecreate("nodir\\x", h), ERR_PATHNOTFOUND);
  EXPECT_EQ(erasefile("locked"), ERR_ACCESS);
  EXPECT_EQ(slurp(box / "locked"), "l");

  // A handle does only what it was opened for.
  char c;
  size_t got;
  ASSERT_EQ(fileopen("plain", filemode::read, h), 0);
  EXPECT_EQ(filewrite(h, "x", 1), ERR_ACCESS);
  ASSERT_EQ(fileclose(h), 0);
  ASSERT_EQ(fileopen("plain", filemode::write, h), 0);
  EXPECT_EQ(fileread(h, &c, 1, got), ERR_ACCESS);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_EQ(fileread(99, &c, 1, got), ERR_BADHANDLE);
  EXPECT_EQ(filewrite(-1, &c, 1), ERR_BADHANDLE);
}

TEST_F(Files, setftime_AppliedAtClose) {
  const uint16_t date = 19 * 512 + 12 * 32 + 31,
                 time = 23 * 2048 + 59 * 32 + 29; // 1999-12-31 23:59:58
  dosfile h;
  ASSERT_EQ(filecreate("dated", h), 0);
  ASSERT_EQ(setftime(h, date, time), 0);
  // Writes after setting the date must not undo it.
  ASSERT_EQ(filewrite(h, "abc", 3), 0);
  uint16_t d = 0, t = 0;
  ASSERT_EQ(getftime(h, d, t), 0);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  ASSERT_EQ(fileclose(h), 0);

  struct stat st;
  ASSERT_EQ(stat((box / "dated").c_str(), &st), 0);
  struct tm tm;
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1999);
  EXPECT_EQ(tm.tm_mon + 1, 12);
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_hour, 23);
  EXPECT_EQ(tm.tm_min, 59);
  EXPECT_EQ(tm.tm_sec, 58);
  ffblk f;
  ASSERT_EQ(findfirst("dated", f, 0), 0);
  EXPECT_EQ(f.ff_fdate, date);
  EXPECT_EQ(f.ff_ftime, time);
  ASSERT_EQ(fileopen("dated", filemode::read, h), 0);
  ASSERT_EQ(getftime(h, d, t), 0);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  ASSERT_EQ(fileclose(h), 0);
}

// A fresh create makes a new file only: whatever holds the name, in any
// spelling, stays as it was.
TEST_F(Files, filecreate_FreshTakesNothingThatIsThere) {
  put(box / "here.txt", "kept");
  fs::create_directory(box / "folder");
  fs::create_symlink(box / "here.txt", box / "link");
  fs::create_symlink(box / "nowhere", box / "dangling");
  dosfile h = -1;
  for (const char *name : {"here.txt", "HERE.TXT", "folder", "LINK", "dangling"})
    EXPECT_EQ(filecreate(name, h, createhow::fresh), ERR_FILEEXISTS) << name;
  EXPECT_EQ(h, -1);
  EXPECT_EQ(slurp(box / "here.txt"), "kept");
  EXPECT_FALSE(fs::exists(box / "nowhere"));
  EXPECT_TRUE(fs::is_directory(box / "folder"));
  ASSERT_EQ(filecreate("New.Txt", h, createhow::fresh), 0);
  ASSERT_EQ(filewrite(h, "n", 1), 0);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_EQ(slurp(box / "New.Txt"), "n");
  EXPECT_EQ(filecreate("NEW.TXT", h, createhow::fresh), ERR_FILEEXISTS);
  EXPECT_EQ(filecreate("nodir\\x", h, createhow::fresh), ERR_PATHNOTFOUND);
}

// A date set on a file is a time of the local clock, as mktime takes it,
// also where the clock changes for summer: in the hour it skips, the time
// the clock shows after the change; in the hour it repeats, one of the two.
TEST(Dates, DateSetIsTheLocalClocksTime) {
  const char *was = getenv("TZ");
  std::string saved = was ? was : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  for (int year : {1980, 2021, 2038, 2107})
    for (int month = 1; month <= 12; month++)
      for (int day : {1, 25, 26, 27, 28, 29, 30, 31})
        for (int hour = 0; hour < 24; hour++) {
          SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month) + "-" +
                       std::to_string(day) + " " + std::to_string(hour));
          if (day > 28 && month == 2) continue;
          if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) continue;
          time_t got = hostdrive::moment(packdate(year, month, day), packtime(hour, 30, 58));
          struct tm want {};
          want.tm_year = year - 1900, want.tm_mon = month - 1, want.tm_mday = day;
          want.tm_hour = hour, want.tm_min = 30, want.tm_sec = 58, want.tm_isdst = -1;
          time_t asked = mktime(&want);
          struct tm shown;
          ASSERT_NE(localtime_r(&got, &shown), nullptr);
          EXPECT_EQ(shown.tm_mday, day);
          EXPECT_EQ(shown.tm_min, 30);
          EXPECT_EQ(shown.tm_sec, 58);
          if (shown.tm_hour != hour) {
            // Skipped: the last Sunday of March, 2:30 is 3:30 summer time.
            EXPECT_EQ(month, 3);
            EXPECT_EQ(hour, 2);
            EXPECT_EQ(shown.tm_hour, 3);
            EXPECT_EQ(got, asked);
          } else if (got != asked) {
            // Repeated: the last Sunday of October, 2:30 once in summer
            // time and once an hour later.
            EXPECT_EQ(month, 10);
            EXPECT_EQ(hour, 2);
            EXPECT_EQ(std::llabs(got - asked), 3600);
          }
        }
  if (was)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

using FilesDeathTest = Sandbox;

TEST_F(FilesDeathTest, xreadexact_ShortReadIsRuntimeError100) {
  put(box / "short", "eleven byte");
  auto readtwenty = [] {
    dosfile h;
    ASSERT_EQ(fileopen("short", filemode::read, h), 0);
    char buf[20];
    xreadexact(h, buf, sizeof buf);
  };
  EXPECT_EXIT(child(readtwenty), ::testing::ExitedWithCode(100),
              "^Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"
              "files_test: short: Unexpected end of file\n$");
}

TEST_F(FilesDeathTest, xclose_FailureEndsWithItsNumber) {
  EXPECT_EXIT(child([] { xclose(77); }), ::testing::ExitedWithCode(ERR_BADHANDLE),
              "^Runtime error 006 at [0-9A-F]{4}:[0-9A-F]{4}\\.");
}

TEST_F(FilesDeathTest, halt_FlushesBufferedWrites) {
  auto writethenhalt = [] {
    dosfile h;
    ASSERT_EQ(filecreate("kept", h), 0);
    ASSERT_EQ(filewrite(h, "at halt", 7), 0);
    halt(3);
  };
  EXPECT_EXIT(child(writethenhalt), ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(slurp(box / "kept"), "at halt");

  auto writethenfail = [] {
    dosfile h;
    ASSERT_EQ(filecreate("kept2", h), 0);
    ASSERT_EQ(filewrite(h, "before report", 13), 0);
    runerror(ERR_FILENOTFOUND);
  };
  EXPECT_EXIT(child(writethenfail), ::testing::ExitedWithCode(2), "Runtime error 002 at ");
  EXPECT_EQ(slurp(box / "kept2"), "before report");
}

// A hangup or terminate without a terminal ends the run by the signal, but
// what was written is on the disk first.
TEST_F(FilesDeathTest, dosinit_HangupAndTerminateKeepWrittenBytes) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto writethenkilled = [sig] {
      char prog[] = "files_test";
      char *argv[] = {prog, nullptr};
      dosinit(1, argv);
      dosfile h;
      ASSERT_EQ(filecreate("pending", h), 0);
      ASSERT_EQ(filewrite(h, "pending bytes", 13), 0);
      raise(sig);
    };
    EXPECT_EXIT(child(writethenkilled), ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(slurp(box / "pending"), "pending bytes");
  }
}

// ---- diskettes ---------------------------------------------------------------------

// Drive A is a 1.44M diskette drive whose folder is a link to the diskette in it.
// A copy between handles continues from both positions, after bytes read
// and written through the buffers, and stops at the source's end.
TEST_F(Files, filecopy_FromBothPositions) {
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 + i / 251);
  put(box / "big", data);
  dosfile src, dst;
  ASSERT_EQ(fileopen("big", filemode::read, src), 0);
  ASSERT_EQ(filecreate("copy", dst), 0);
  char head[10];
  size_t got = 0;
  ASSERT_EQ(fileread(src, head, 10, got), 0); // the rest of a block is read ahead
  ASSERT_EQ(filewrite(dst, "pre", 3), 0);     // and this waits in the buffer
  ASSERT_EQ(filecopy(src, dst, 100000, got), 0);
  EXPECT_EQ(got, 100000u);
  ASSERT_EQ(filewrite(dst, "mid", 3), 0);
  ASSERT_EQ(filecopy(src, dst, 1 << 20, got), 0);
  EXPECT_EQ(got, data.size() - 100010);
  ASSERT_EQ(filecopy(src, dst, 1 << 20, got), 0);
  EXPECT_EQ(got, 0u);
  int64_t pos = 0;
  ASSERT_EQ(filepos(src, pos), 0);
  EXPECT_EQ(pos, int64_t(data.size()));
  ASSERT_EQ(fileclose(src), 0);
  ASSERT_EQ(fileclose(dst), 0);
  EXPECT_TRUE(slurp(box / "copy") == "pre" + data.substr(10, 100000) + "mid" + data.substr(100010));
}

class Diskette : public Sandbox {
protected:
  void SetUp() override {
    Sandbox::SetUp();
    fs::create_directory(box / "disk1");
    fs::create_directory(box / "disk2");
    fs::create_directory_symlink(box / "disk1", box / "drive");
    mount("C=" + box.string() + ";A=" + (box / "drive").string() + ",size=1.44M");
  }
  uint64_t freeclusters() {
    diskfree_t df;
    EXPECT_EQ(getdfree(1, df), 0);
    return df.avail_clusters;
  }
};

TEST_F(Diskette, getdfree_EmptyDisketteIsFormattedHighDensity) {
  diskfree_t df;
  ASSERT_EQ(getdfree(1, df), 0);
  EXPECT_EQ(df.total_clusters, 2847u);
  EXPECT_EQ(df.avail_clusters, 2847u);
  EXPECT_EQ(df.sectors_per_cluster, 1u);
  EXPECT_EQ(df.bytes_per_sector, 512u);
  EXPECT_EQ(diskfree(1), 1457664);
  EXPECT_EQ(disksize(1), 1457664);
}

TEST_F(Diskette, getdfree_CountsWholeClustersAndDirectories) {
  struct {
    const char *name;
    size_t bytes;
    uint64_t clusters;
  } cases[] = {
      {"empty", 0, 0}, {"one", 1, 1}, {"full", 512, 1}, {"over", 513, 2}, {"big", 5000, 10}};
  uint64_t used = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    put(box / "disk1" / c.name, std::string(c.bytes, 'x'));
    used += c.clusters;
    EXPECT_EQ(freeclusters(), 2847 - used);
  }
  ASSERT_EQ(makedir("A:\\SUB"), 0);
  EXPECT_EQ(freeclusters(), 2847 - used - 1);
  put(box / "disk1/SUB/inner", std::string(1000, 'x'));
  EXPECT_EQ(freeclusters(), 2847 - used - 3);

  // 720K diskettes count in clusters of two sectors.
  mount("C=" + box.string() + ";A=" + (box / "drive").string() + ",size=720K");
  diskfree_t df;
  ASSERT_EQ(getdfree(1, df), 0);
  EXPECT_EQ(df.total_clusters, 713u);
  EXPECT_EQ(df.sectors_per_cluster, 2u);
  // one, full, over: 1 each; big: 5; SUB and its file: 1 each.
  EXPECT_EQ(df.avail_clusters, 713u - 10);
}

TEST_F(Diskette, filewrite_BeyondCapacityStoresWhatFits) {
  // 100K: 200 clusters; one is taken by another file.
  mount("C=" + box.string() + ";A=" + (box / "drive").string() + ",size=100K");
  put(box / "disk1/other", "o");
  const size_t fits = 199 * 512;
  std::string data(110000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i % 253);

  // One large block is refused at once.
  dosfile h;
  ASSERT_EQ(filecreate("A:\\one", h), 0);
  EXPECT_EQ(filewrite(h, data.data(), data.size()), ERR_SHORTWRITE);
  EXPECT_EQ(fileclose(h), ERR_SHORTWRITE);
  EXPECT_EQ(fs::file_size(box / "disk1/one"), fits);
  EXPECT_TRUE(slurp(box / "disk1/one") == data.substr(0, fits));
  EXPECT_EQ(diskfree(1), 0);
  fs::remove(box / "disk1/one");

  // Small blocks: the failure shows at the latest when the file is closed.
  ASSERT_EQ(filecreate("A:\\many", h), 0);
  int first = 0;
  for (size_t at = 0; at < data.size() && !first; at += 4096)
    first = filewrite(h, data.data() + at, std::min<size_t>(4096, data.size() - at));
  int closed = fileclose(h);
  EXPECT_EQ(first ? first : closed, ERR_SHORTWRITE);
  EXPECT_EQ(fs::file_size(box / "disk1/many"), fits);
  EXPECT_TRUE(slurp(box / "disk1/many") == data.substr(0, fits));
}

// A copy onto a diskette stores what fits and fails as a write does.
TEST_F(Diskette, filecopy_BeyondCapacityStoresWhatFits) {
  mount("C=" + box.string() + ";A=" + (box / "drive").string() + ",size=100K");
  std::string data(110000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i % 253);
  put(box / "src", data);
  dosfile src, dst;
  ASSERT_EQ(fileopen("C:\\src", filemode::read, src), 0);
  ASSERT_EQ(filecreate("A:\\one", dst), 0);
  size_t got = 0;
  EXPECT_EQ(filecopy(src, dst, data.size(), got), ERR_SHORTWRITE);
  fileclose(src);
  EXPECT_EQ(fileclose(dst), ERR_SHORTWRITE);
  EXPECT_EQ(fs::file_size(box / "disk1/one"), 200u * 512);
  EXPECT_TRUE(slurp(box / "disk1/one") == data.substr(0, 200 * 512));
}

TEST_F(Diskette, makedir_OnFullDisketteIsRefused) {
  mount("C=" + box.string() + ";A=" + (box / "drive").string() + ",size=2048");
  put(box / "disk1/fill", std::string(1536, 'x'));
  ASSERT_EQ(makedir("A:\\LAST"), 0);
  EXPECT_EQ(makedir("A:\\NOROOM"), ERR_ACCESS);
  EXPECT_FALSE(fs::exists(box / "disk1/NOROOM"));
}

// A diskette is written through: the write that overfills it fails at once
// and leaves what fitted.
TEST_F(Diskette, filewrite_OverfillFailsAtOnce) {
  mount("C=" + box.string() + ";A=" + (box / "drive").string() + ",size=1024");
  dosfile h;
  ASSERT_EQ(filecreate("A:\\x", h), 0);
  std::string bytes(1500, 'x');
  EXPECT_EQ(filewrite(h, bytes.data(), bytes.size()), ERR_SHORTWRITE);
  EXPECT_EQ(fs::file_size(box / "disk1/x"), 1024u);
  fileclose(h);
}

using HostDiskDeathTest = Sandbox;

// Bytes still buffered for a host disk that turns out full make a clean
// ending a failure.  Needs a small tmpfs, so root.
TEST_F(HostDiskDeathTest, halt_ReportsBytesThatNeverReachedTheDisk) {
  fs::path full = box / "full";
  fs::create_directories(full);
  std::string cmd = "mount -t tmpfs -o size=64k tmpfs '" + full.string() + "' 2>/dev/null";
  if (getuid() != 0 || system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  put(full / "filler", std::string(40 * 1024, 'f'));
  mount("C=" + box.string() + ";F=" + full.string());
  auto overfill = [] {
    dosfile h;
    ASSERT_EQ(filecreate("F:\\x", h), 0);
    std::string bytes(40 * 1024, 'x');
    ASSERT_EQ(filewrite(h, bytes.data(), bytes.size()), 0); // still in the buffer
    halt(0);
  };
  EXPECT_EXIT(child(overfill), ::testing::ExitedWithCode(ERR_SHORTWRITE),
              "Runtime error 101 at 0000:0000\\.");
  EXPECT_LT(fs::file_size(full / "x"), 40u * 1024);
  std::string un = "umount '" + full.string() + "'";
  EXPECT_EQ(system(un.c_str()), 0);
}

// Every change on drive letter L fails with 150; reading still works.
// openedbefore: a handle opened for writing before the protection, or -1.
void expectwriteprotected(char l, dosfile openedbefore) {
  const std::string d = std::string(1, l) + ":\\";
  dosfile h;
  // Opening for writing fails at once, as for a read-only file, so that
  // nothing is edited that could not be saved.
  EXPECT_EQ(fileopen(d + "keep.txt", filemode::readwrite, h), ERR_WRITEPROTECT);
  EXPECT_EQ(fileopen(d + "keep.txt", filemode::write, h), ERR_WRITEPROTECT);
  EXPECT_EQ(filecreate(d + "new", h), ERR_WRITEPROTECT);
  EXPECT_EQ(filecreate(d + "keep.txt", h), ERR_WRITEPROTECT);
  EXPECT_EQ(erasefile(d + "keep.txt"), ERR_WRITEPROTECT);
  EXPECT_EQ(makedir(d + "newdir"), ERR_WRITEPROTECT);
  EXPECT_EQ(removedir(d + "olddir"), ERR_WRITEPROTECT);
  EXPECT_EQ(renameentry(d + "keep.txt", d + "other.txt"), ERR_WRITEPROTECT);
  EXPECT_EQ(setattr(d + "keep.txt", FA_HIDDEN), ERR_WRITEPROTECT);
  if (openedbefore >= 0) {
    EXPECT_EQ(filewrite(openedbefore, "zz", 2), ERR_WRITEPROTECT);
  }

  char buf[16];
  size_t got;
  ASSERT_EQ(fileopen(d + "KEEP.TXT", filemode::read, h), 0);
  ASSERT_EQ(fileread(h, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "data");
  EXPECT_EQ(fileclose(h), 0);
  EXPECT_EQ(found(d + "*.*", FA_DIREC), (std::vector<std::string>{"keep.txt", "olddir"}));
  uint8_t a;
  EXPECT_EQ(getattr(d + "keep.txt", a), 0);
  EXPECT_GT(diskfree(l - 'A' + 1), 0);
}

TEST_F(Diskette, WriteProtectedDisketteRefusesChanges) {
  put(box / "disk1/keep.txt", "data");
  fs::create_directory(box / "disk1/olddir");
  dosfile h;
  ASSERT_EQ(fileopen("A:\\keep.txt", filemode::readwrite, h), 0);
  fs::permissions(box / "disk1", fs::perms(0555));
  expectwriteprotected('A', h);
  EXPECT_EQ(fileclose(h), 0);
  EXPECT_EQ(slurp(box / "disk1/keep.txt"), "data");
  // Write access back: the protection is lifted.
  fs::permissions(box / "disk1", fs::perms(0755));
  ASSERT_EQ(filecreate("A:\\new", h), 0);
  EXPECT_EQ(fileclose(h), 0);
}

TEST_F(Diskette, ReadOnlyDriveRefusesChanges) {
  fs::create_directories(box / "rodrive/olddir");
  put(box / "rodrive/keep.txt", "data");
  mount("C=" + box.string() + ";R=" + (box / "rodrive").string() + ",ro");
  expectwriteprotected('R', -1);
}

TEST_F(Diskette, RepointedLinkIsTheNextDiskette) {
  put(box / "disk1/big", std::string(10000, 'b'));
  put(box / "disk2/small", "s");
  EXPECT_EQ(freeclusters(), 2847u - 20);
  EXPECT_EQ(found("A:*.*", 0), std::vector<std::string>{"big"});

  fs::remove(box / "drive");
  fs::create_directory_symlink(box / "disk2", box / "drive");
  EXPECT_EQ(freeclusters(), 2846u);
  EXPECT_EQ(found("A:*.*", 0), std::vector<std::string>{"small"});

  // Taken out: not ready.
  fs::remove(box / "drive");
  dosfile h;
  EXPECT_EQ(diskfree(1), -1);
  EXPECT_EQ(fileopen("A:\\small", filemode::read, h), ERR_NOTREADY);

  // The first one back, emptied meanwhile.
  fs::create_directory_symlink(box / "disk1", box / "drive");
  fs::remove(box / "disk1/big");
  EXPECT_EQ(freeclusters(), 2847u);
}

// ---- host disks ---------------------------------------------------------------------

using Disks = Sandbox;

TEST_F(Disks, getdfree_HostDriveFromStatvfs) {
  struct statvfs sv;
  ASSERT_EQ(statvfs(box.c_str(), &sv), 0);
  ASSERT_GE(sv.f_frsize, 512u);
  diskfree_t df;
  ASSERT_EQ(getdfree(3, df), 0);
  EXPECT_EQ(df.bytes_per_sector, 512u);
  EXPECT_EQ(df.sectors_per_cluster, sv.f_frsize / 512);
  EXPECT_EQ(df.total_clusters, uint64_t(sv.f_blocks));
  const int64_t size = int64_t(uint64_t(sv.f_blocks) * sv.f_frsize);
  EXPECT_EQ(disksize(0), size);
  EXPECT_EQ(disksize(3), size);
  // Free space moves with whatever else runs on the host; it stays close.
  const int64_t avail = int64_t(uint64_t(sv.f_bavail) * sv.f_frsize);
  EXPECT_NEAR(double(diskfree(3)), double(avail), 256.0 * 1024 * 1024);
  EXPECT_LE(diskfree(3), size);
}

// A folder of the drive may hold another file system: it is measured itself,
// and a folder not made yet where it would be made.
TEST_F(Disks, getdfreeat_MeasuresTheFolderItself) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(box.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no /dev/shm of its own here";
  mount("C=/");
  struct statvfs sv;
  ASSERT_EQ(statvfs("/dev/shm", &sv), 0);
  const int64_t size = int64_t(uint64_t(sv.f_blocks) * sv.f_frsize);
  for (const char *name :
       {"\\dev\\shm", "C:\\DEV\\SHM\\", "/dev/shm/not/made/yet", "\\dev\\shm\\file.slc"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(disksizeat(name), size);
    EXPECT_LE(diskfreeat(name), size);
  }
  ASSERT_EQ(statvfs(box.c_str(), &sv), 0);
  EXPECT_EQ(disksizeat(dosname(box)), int64_t(uint64_t(sv.f_blocks) * sv.f_frsize));
  EXPECT_EQ(diskfreeat("Q:\\"), -1);
  mount("C=" + box.string() + ";A=" + (box / "floppy").string() + ",size=1.44M");
  fs::create_directory(box / "floppy");
  EXPECT_EQ(disksizeat("A:\\SUB\\NEW"), 2847 * 512);
  EXPECT_EQ(diskfreeat("A:"), 2847 * 512);
}

// ---- named entries -------------------------------------------------------------

using Entries = Sandbox;

TEST_F(Entries, ErrorsMapToDosNumbers) {
  fs::create_directories(box / "d/full");
  fs::create_directories(box / "d/empty");
  fs::create_directories(box / "other");
  put(box / "a.txt", "a");
  put(box / "b.txt", "b");
  put(box / "d/full/x", "x");
  mount("C=" + box.string() + ";D=" + (box / "other").string());
  ASSERT_EQ(changedir("d\\empty"), 0);
  struct {
    const char *what;
    std::function<int()> call;
    int want;
  } cases[] = {
      {"rename across drives", [] { return renameentry("C:\\a.txt", "D:\\a.txt"); },
       ERR_NOTSAMEDEVICE},
      {"rename a missing file", [] { return renameentry("\\nope", "\\nope2"); }, ERR_FILENOTFOUND},
      {"rename into a missing folder", [] { return renameentry("\\a.txt", "\\nodir\\a"); },
       ERR_PATHNOTFOUND},
      {"rename onto an entry", [] { return renameentry("\\a.txt", "\\B.TXT"); }, ERR_ACCESS},
      {"rename a folder into itself", [] { return renameentry("\\d", "\\d\\full\\d"); },
       ERR_ACCESS},
      {"erase a missing file", [] { return erasefile("\\nope"); }, ERR_FILENOTFOUND},
      {"erase in a missing folder", [] { return erasefile("\\nodir\\x"); }, ERR_PATHNOTFOUND},
      {"erase a folder", [] { return erasefile("\\d"); }, ERR_ACCESS},
      {"make an existing folder", [] { return makedir("\\D"); }, ERR_ACCESS},
      {"make in a missing folder", [] { return makedir("\\nodir\\x"); }, ERR_PATHNOTFOUND},
      {"remove a full folder", [] { return removedir("\\d\\full"); }, ERR_ACCESS},
      {"remove a missing folder", [] { return removedir("\\nope"); }, ERR_PATHNOTFOUND},
      {"remove a file as folder", [] { return removedir("\\a.txt"); }, ERR_PATHNOTFOUND},
      {"remove the current folder", [] { return removedir("\\d\\empty"); }, 16},
      {"change to a missing folder", [] { return changedir("\\nope"); }, ERR_PATHNOTFOUND},
      {"change to a file", [] { return changedir("\\a.txt"); }, ERR_PATHNOTFOUND},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.want);
  }
  EXPECT_EQ(slurp(box / "a.txt"), "a");
  EXPECT_EQ(slurp(box / "b.txt"), "b");
}

TEST_F(Entries, renameentry_MovesAndRenamesOnOneDrive) {
  fs::create_directories(box / "dir");
  put(box / "a.txt", "a");
  ASSERT_EQ(renameentry("A.TXT", "dir\\moved.txt"), 0);
  EXPECT_EQ(slurp(box / "dir/moved.txt"), "a");
  EXPECT_FALSE(fs::exists(box / "a.txt"));
  // A change of case only keeps the new spelling.
  ASSERT_EQ(renameentry("dir\\moved.txt", "dir\\MOVED.TXT"), 0);
  EXPECT_TRUE(fs::exists(box / "dir/MOVED.TXT"));
  EXPECT_FALSE(fs::exists(box / "dir/moved.txt"));
  ASSERT_EQ(renameentry("\\DIR", "\\folder"), 0);
  EXPECT_TRUE(fs::is_directory(box / "folder"));
  ASSERT_EQ(erasefile("folder\\moved.txt"), 0);
  EXPECT_FALSE(fs::exists(box / "folder/MOVED.TXT"));
  ASSERT_EQ(removedir("FOLDER"), 0);
  EXPECT_FALSE(fs::exists(box / "folder"));
}

// A change of case keeps the new spelling as DOS reads it: trailing dots and
// separators are no part of a name.
TEST_F(Entries, renameentry_CaseChangeTakesTheDosName) {
  put(box / "abc", "a");
  put(box / "x.txt", "x");
  fs::create_directory(box / "dir");
  struct {
    const char *from, *to, *host;
  } cases[] = {
      {"abc", "ABC.", "ABC"},
      {"x.txt", "X.TXT..", "X.TXT"},
      {"dir", "Dir\\", "Dir"},
      {"\\DIR", "C:\\dir\\.\\..\\DIR", "DIR"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.to);
    ASSERT_EQ(renameentry(c.from, c.to), 0);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(box)) names.push_back(e.path().filename());
    EXPECT_EQ(std::count(names.begin(), names.end(), c.host), 1);
    EXPECT_EQ(names.size(), 3u);
    uint8_t a;
    EXPECT_EQ(getattr(c.host, a), 0);
  }
}

// A folder that holds a drive's current directory takes that directory with
// it when it is renamed, as the host's working directory goes with it.
TEST_F(Entries, renameentry_CurrentDirectoryGoesWithItsFolder) {
  fs::create_directories(box / "sub/deep");
  fs::create_directories(box / "subway");
  fs::create_directories(box / "d/x");
  mount("C=" + box.string() + ";D=" + (box / "d").string());
  ASSERT_EQ(changedir("\\sub\\deep"), 0);
  ASSERT_EQ(changedir("D:\\x"), 0);
  struct {
    const char *from, *to, *cdir, *ddir;
  } cases[] = {
      {"\\SUBWAY", "\\tunnel", "C:\\sub\\deep", "D:\\x"},
      {"\\SUB", "\\moved", "C:\\moved\\deep", "D:\\x"},
      {"\\moved\\deep", "\\moved\\DEEP", "C:\\moved\\DEEP", "D:\\x"},
      {"..", "\\tunnel\\inner", "C:\\tunnel\\inner\\DEEP", "D:\\x"},
      {"D:\\X", "D:\\y", "C:\\tunnel\\inner\\DEEP", "D:\\y"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " => " + c.to);
    ASSERT_EQ(renameentry(c.from, c.to), 0);
    std::string dir;
    ASSERT_EQ(getcurdir(3, dir), 0);
    EXPECT_EQ(dir, c.cdir);
    ASSERT_EQ(getcurdir(4, dir), 0);
    EXPECT_EQ(dir, c.ddir);
  }
  EXPECT_EQ(platform::currenthostdir(), (box / "tunnel/inner/DEEP").string());
  // Lookups near the current directory start there again, or from the
  // root once the rename made the platform forget the way.
  if (hostfs::workdir() >= 0) {
    EXPECT_EQ(workfolder(), box / "tunnel/inner/DEEP");
  }
  dosfile h;
  ASSERT_EQ(filecreate("here", h), 0);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_TRUE(fs::exists(box / "tunnel/inner/DEEP/here"));
  ASSERT_EQ(filecreate("D:there", h), 0);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_TRUE(fs::exists(box / "d/y/there"));
}

// Pipes, devices and dangling links are never files of the suite: named
// directly they are not found, nothing opens them (a pipe would block) and
// nothing removes them.
TEST_F(Entries, SpecialEntriesAreNotFound) {
  ASSERT_EQ(mkfifo((box / "pipe").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", box / "device");
  fs::create_symlink("nowhere", box / "dangling");
  for (const char *name : {"pipe", "device", "dangling"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    dosfile h;
    uint8_t a;
    struct {
      const char *what;
      std::function<int()> call;
      int want;
    } cases[] = {
        {"getattr", [&] { return getattr(n, a); }, ERR_FILENOTFOUND},
        {"setattr", [&] { return setattr(n, FA_HIDDEN); }, ERR_FILENOTFOUND},
        {"erasefile", [&] { return erasefile(n); }, ERR_FILENOTFOUND},
        {"fileopen read", [&] { return fileopen(n, filemode::read, h); }, ERR_FILENOTFOUND},
        {"fileopen write", [&] { return fileopen(n, filemode::write, h); }, ERR_FILENOTFOUND},
        {"filecreate", [&] { return filecreate(n, h); }, ERR_ACCESS},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.call(), c.want);
    }
    EXPECT_TRUE(fs::is_symlink(box / n) || fs::is_fifo(box / n));
  }
}

} // namespace

// ---- same files and replacements ----------------------------------------------------

using SameFiles = Sandbox;

// One file under two names is one file however it is reached; a name that
// does not exist is never the same file as another.
TEST_F(SameFiles, samefile_ByDeviceAndInode) {
  fs::create_directory(box / "sub");
  put(box / "a.txt", "a");
  put(box / "other", "a");
  fs::create_hard_link(box / "a.txt", box / "sub" / "hard");
  fs::create_symlink(box / "a.txt", box / "soft");
  struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"a.txt", "A.TXT", true},      {"a.txt", "sub\\..\\a.txt", true},
      {"a.txt", "SUB\\HARD", true},  {"soft", "sub/hard", true},
      {"a.txt", "other", false},     {"a.txt", "missing", false},
      {"missing", "missing", false}, {"sub\\.", "SUB", true},
      {"sub\\.", ".", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    bool same = !c.same;
    EXPECT_EQ(samefile(c.a, c.b, same), 0);
    EXPECT_EQ(same, c.same);
  }
  bool same = true;
  EXPECT_EQ(samefile("nodir\\x", "a.txt", same), ERR_PATHNOTFOUND);
  EXPECT_FALSE(same);
}

// A create that may not follow a link refuses one with 80 and leaves its
// target alone; an exact create makes the spelling given beside a twin.
TEST_F(SameFiles, filecreate_NoLinkAndExactSpelling) {
  put(box / "target", "keep");
  fs::create_symlink(box / "target", box / "link");
  fs::create_symlink(box / "nowhere", box / "dangling");
  put(box / "x.dat", "lower");
  dosfile h;
  EXPECT_EQ(filecreate("link", h, createhow::nolink), ERR_FILEEXISTS);
  EXPECT_EQ(filecreate("LINK", h, createhow::nolink), ERR_FILEEXISTS);
  EXPECT_EQ(filecreate("dangling", h, createhow::nolink), ERR_FILEEXISTS);
  EXPECT_EQ(slurp(box / "target"), "keep");
  EXPECT_FALSE(fs::exists(box / "nowhere"));

  ASSERT_EQ(filecreate("X.DAT", h, createhow::exact), 0);
  ASSERT_EQ(filewrite(h, "upper", 5), 0);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_EQ(slurp(box / "x.dat"), "lower");
  EXPECT_EQ(slurp(box / "X.DAT"), "upper");
  // The exact spelling there is emptied as any create empties its file.
  ASSERT_EQ(filecreate("x.dat", h, createhow::exact), 0);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_EQ(slurp(box / "x.dat"), "");
  EXPECT_EQ(slurp(box / "X.DAT"), "upper");
}

// The replacement is made beside the file a name leads to and takes its
// place with its mode; until then the file is as it was, and a replacement
// given up leaves nothing behind.
TEST_F(SameFiles, filereplace_TakesThePlaceOfTheLinksTarget) {
  fs::create_directory(box / "sub");
  put(box / "sub" / "t.txt", "old");
  ASSERT_EQ(chmod((box / "sub" / "t.txt").c_str(), 0641), 0);
  fs::create_symlink("sub/t.txt", box / "link");
  dosfile h;
  ASSERT_EQ(filecreatebeside("LINK", h), 0);
  ASSERT_EQ(filewrite(h, "new", 3), 0);
  size_t entries = 0;
  for (const auto &e : fs::directory_iterator(box / "sub")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(slurp(box / "sub" / "t.txt"), "old");
  ASSERT_EQ(filereplace(h, "link"), 0);
  EXPECT_TRUE(fs::is_symlink(box / "link"));
  EXPECT_EQ(slurp(box / "sub" / "t.txt"), "new");
  struct stat st;
  ASSERT_EQ(stat((box / "sub" / "t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0641u);
  entries = 0;
  for (const auto &e : fs::directory_iterator(box / "sub")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);

  ASSERT_EQ(filecreatebeside("sub\\t.txt", h), 0);
  ASSERT_EQ(filewrite(h, "never", 5), 0);
  ASSERT_EQ(filediscard(h), 0);
  EXPECT_EQ(slurp(box / "sub" / "t.txt"), "new");
  entries = 0;
  for (const auto &e : fs::directory_iterator(box / "sub")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);

  put(box / "locked", "l");
  fs::permissions(box / "locked", fs::perms::owner_read);
  EXPECT_EQ(filecreatebeside("locked", h), ERR_ACCESS);
  EXPECT_EQ(filecreatebeside("missing", h), ERR_FILENOTFOUND);
}
