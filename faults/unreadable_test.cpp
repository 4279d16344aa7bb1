// A folder that cannot be read, entered or even described hides nothing
// else: the walkers name it once, walk its siblings and end with status 1.
// Run as an ordinary user, since root reads every folder; the mount point
// that may not be described is another user's FUSE file system (fusefat).
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::count;
using testkit::sandbox;
using testkit::shellquote;

struct outcome {
  int code = -1;
  std::string text; // standard output and error together
};

// Runs prog from drive C's folder as user and group 65534.
outcome asnobody(sandbox &sb, const std::string &prog, const std::vector<std::string> &args) {
  std::string cmd = "cd " + shellquote(sb.host('C').string()) +
                    " && DOSKIT_DRIVES=" + shellquote(sb.drives()) +
                    " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                    shellquote((testkit::bindir() / prog).string());
  for (const std::string &a : args) cmd += " " + shellquote(a);
  cmd += " </dev/null 2>&1";
  outcome o;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
  int status = pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

bool mounted(const fs::path &where) {
  std::ifstream m("/proc/mounts");
  std::string dev, dir, rest;
  while (m >> dev >> dir && std::getline(m, rest))
    if (dir == where.string()) return true;
  return false;
}

// A FAT image mounted by root through fusefat without allow_other: to any
// other user the mount point cannot even be stat-ed.
class fusemount {
public:
  explicit fusemount(const fs::path &where) : where_(where) {
    if (getuid() != 0 || system("command -v fusefat >/dev/null && command -v mkfs.fat "
                                ">/dev/null") != 0)
      return;
    fs::path image = where.parent_path().parent_path() / "fuse.img";
    std::string q = shellquote(image.string());
    if (system(("truncate -s 1M " + q + " && mkfs.fat " + q + " >/dev/null 2>&1").c_str()) != 0)
      return;
    if (system(("fusefat -o rw+ " + q + " " + shellquote(where.string()) + " >/dev/null 2>&1")
                   .c_str()) != 0)
      return;
    ok_ = testkit::eventually([&] { return mounted(where_); }, 10000);
  }
  ~fusemount() {
    if (ok_) {
      std::string cmd = "fusermount -u " + shellquote(where_.string()) + " 2>/dev/null";
      testkit::eventually([&] { return system(cmd.c_str()) == 0 || !mounted(where_); }, 10000);
    }
  }
  bool ok() const { return ok_; }

private:
  fs::path where_;
  bool ok_ = false;
};

// Drive C: A and Z are ordinary folders; LOCKED has no permissions at all,
// NOLIST may be entered but not listed, NOREAD listed but not entered.
void lay(sandbox &sb) {
  fs::path c = sb.host('C');
  const std::string big = sandbox::pattern(2000, 3);
  for (const char *dir : {"A", "Z", "LOCKED", "NOLIST", "NOREAD/INNER"})
    fs::create_directories(c / dir);
  sandbox::writefile(c / "A" / "A.BIN", big);
  sandbox::writefile(c / "A" / "A.BAK", "a");
  sandbox::writefile(c / "Z" / "Z.BIN", big);
  sandbox::writefile(c / "Z" / "Z.BAK", "z");
  sandbox::writefile(c / "Z" / "TARGET.TXT", "t");
  sandbox::writefile(c / "LOCKED" / "L.BAK", "l");
  sandbox::writefile(c / "NOLIST" / "N.BAK", "n");
  fs::permissions(sb.root(), fs::perms(0755));
  for (const char *dir : {"", "A", "Z"}) fs::permissions(c / dir, fs::perms(0777));
  fs::permissions(c / "LOCKED", fs::perms(0));
  fs::permissions(c / "NOLIST", fs::perms(0711));
  fs::permissions(c / "NOREAD", fs::perms(0744));
}

// Back to what the sandbox can clear away.
void unlock(sandbox &sb) {
  for (const char *dir : {"LOCKED", "NOLIST", "NOREAD"})
    fs::permissions(sb.host('C') / dir, fs::perms(0755));
}

TEST(Unreadable, WalkersNameTheFolderAndWalkItsSiblings) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the programs as another user";
  if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
    std::vector<std::string> says; // each exactly once
    std::vector<std::string> gone; // files below C that the run deleted
  };
  const std::vector<testcase> cases = {
      {"bulkseek",
       {"\\", "/a:1K"},
       {"C:\\A\n", "A.BIN - 2000 bytes", "C:\\Z\n", "Z.BIN - 2000 bytes"},
       {}},
      {"bulkseek", {"/t:5"}, {"C:\\A\\A.BIN - 2000 bytes", "C:\\Z\\Z.BIN - 2000 bytes"}, {}},
      {"treesweep",
       {"*.BAK"},
       {"C:\\A\\A.BAK erased", "C:\\Z\\Z.BAK erased"},
       {"A/A.BAK", "Z/Z.BAK"}},
      {"findhop", {"TARGET.TXT"}, {"Found at C:\\Z"}, {}},
  };
  for (bool fuse : {false, true}) {
    for (const testcase &c : cases) {
      SCOPED_TRACE(c.prog + (fuse ? " with a FUSE mount" : ""));
      sandbox sb;
      lay(sb);
      std::optional<fusemount> m;
      if (fuse) {
        fs::create_directory(sb.host('C') / "M");
        m.emplace(sb.host('C') / "M");
        if (!m->ok()) GTEST_SKIP() << "fusefat could not mount an image here";
      }
      std::vector<std::string> says = c.says;
      for (const char *dir : {"LOCKED", "NOLIST", "NOREAD"})
        says.push_back(std::string("C:\\") + dir + " could not be searched (error 5)");
      if (fuse) says.push_back("C:\\M could not be searched (error 5)");
      outcome o = asnobody(sb, c.prog, c.args);
      EXPECT_EQ(o.code, 1) << o.text;
      for (const std::string &s : says) EXPECT_EQ(count(o.text, s), 1) << s << "\n" << o.text;
      EXPECT_EQ(count(o.text, "could not be searched"), fuse ? 4 : 3) << o.text;
      for (const std::string &g : c.gone) EXPECT_FALSE(fs::exists(sb.host('C') / g)) << g;
      unlock(sb);
      EXPECT_TRUE(fs::exists(sb.host('C') / "LOCKED" / "L.BAK"));
      EXPECT_TRUE(fs::exists(sb.host('C') / "NOLIST" / "N.BAK"));
    }
  }
}

// A path that is not there is said to be so; one that cannot be listed is
// named; neither is a walk of another folder.
TEST(Unreadable, PathArguments) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the programs as another user";
  if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<testcase> cases = {
      {"bulkseek", {"NOSUCH", "/t:2"}, "Path not found"},
      {"bulkseek", {"\\NOSUCH\\DEEPER", "/a:1"}, "Path not found"},
      {"bulkseek", {"\\LOCKED", "/t:2"}, "\\LOCKED could not be searched (error 5)"},
      {"datepurge", {"1/1/1980", "NOSUCH\\*.*", "a"}, "Path not found"},
      {"datepurge", {"1/1/1980", "LOCKED\\*.*", "a"}, "LOCKED\\ could not be searched (error 5)"},
      {"datepurge", {"1/1/1980", "NOLIST\\*.*", "a"}, "NOLIST\\ could not be searched (error 5)"},
  };
  for (const testcase &c : cases) {
    SCOPED_TRACE(c.prog + " " + c.args[0] + " " + c.args[1]);
    sandbox sb;
    lay(sb);
    outcome o = asnobody(sb, c.prog, c.args);
    EXPECT_EQ(o.code, 1) << o.text;
    EXPECT_EQ(count(o.text, c.says), 1) << o.text;
    // Nothing of the current folder or its neighbours was listed or deleted.
    EXPECT_EQ(count(o.text, ".BIN"), 0) << o.text;
    EXPECT_EQ(count(o.text, "file(s) deleted"), 0) << o.text;
    unlock(sb);
    EXPECT_TRUE(fs::exists(sb.host('C') / "NOLIST" / "N.BAK"));
  }
}

} // namespace
