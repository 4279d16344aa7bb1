// What the user had survives a disk that fills up or is read-only under a
// program, and a tree walk survives folders taken away while it runs.  The
// disks are small tmpfs mounts over a folder of drive C, so the programs see
// the host's own errors, not the platform's diskette bookkeeping.
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::hostmount;
using testkit::sandbox;
using testkit::uuencode;

const std::string skipwhy = "needs root to mount a small tmpfs";

bool has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

std::string textlines(int n) {
  std::string t;
  for (int i = 0; i < n; i++) t += "A LINE OF TEXT NUMBER " + std::to_string(i) + "\r\n";
  return t;
}

// One program run against a fault: what is laid out first, the run, and what
// must hold afterwards.  C:\DISK is the mount.
struct scenario {
  std::string name;
  std::function<void(sandbox &)> lay;
  std::function<testkit::result(sandbox &)> run;
  std::function<void(sandbox &, const testkit::result &)> check;
  int code = 101;                             // how the run ends
  std::string says = "Runtime error 101 at "; // on standard error
};

const std::string big = sandbox::pattern(300000);

// Every file of the disk's folder is a leading part of want (what fitted).
void prefixonly(const fs::path &p, const std::string &want, size_t skip = 0) {
  if (!fs::exists(p)) return;
  std::string got = sandbox::readfile(p);
  ASSERT_GE(got.size(), skip);
  EXPECT_LT(got.size() - skip, want.size()) << p;
  EXPECT_EQ(got.substr(skip), want.substr(0, got.size() - skip)) << p;
}

TEST(Faults, FullDiskEndsWith101AndKeepsTheUsersFiles) {
  const std::vector<scenario> cases = {
      // The disk is measured itself, so the piece fills it to the last byte
      // and the next diskette is asked for.
      {"diskslice", [](sandbox &sb) { sandbox::writefile(sb.host('C') / "BIG.DAT", big); },
       [](sandbox &sb) {
         return sb.run("diskslice", {"BIG.DAT", "DISK"}, "x");
       },
       [](sandbox &sb, const testkit::result &) {
         fs::path piece = sb.host('C') / "DISK" / "BIG.SLC";
         EXPECT_EQ(fs::file_size(piece), 65536u);
         prefixonly(piece, big, 9);
       },
       255, "Insert disk no 2"},
      {"diskmend",
       [](sandbox &sb) {
         sandbox::writefile(sb.host('C') / "BIG.DAT", big);
         fs::create_directories(sb.host('C') / "PIECES");
         ASSERT_EQ(sb.run("diskslice", {"BIG.DAT", "PIECES"}, "x").code, 0);
         fs::remove(sb.host('C') / "BIG.DAT");
       },
       [](sandbox &sb) {
         return sb.run("diskmend", {"PIECES\\BIG", "DISK"}, "xx");
       },
       [](sandbox &sb, const testkit::result &) {
         std::string piece = sandbox::readfile(sb.host('C') / "PIECES" / "BIG.SLC");
         EXPECT_EQ(piece.substr(9), big);
         prefixonly(sb.host('C') / "DISK" / "BIG.DAT", big);
       }},
      // The disk is measured itself: the file is larger than all of it.
      {"brimful", [](sandbox &sb) { sandbox::writefile(sb.host('C') / "BIG.DAT", big); },
       [](sandbox &sb) {
         return sb.run("brimful", {"BIG.DAT", "DISK"}, "xxxx");
       },
       [](sandbox &sb, const testkit::result &) {
         EXPECT_TRUE(fs::is_empty(sb.host('C') / "DISK"));
       },
       0, "File too big to be fit on diskette"},
      {"tackon", [](sandbox &sb) { sandbox::writefile(sb.host('C') / "BIG.DAT", big); },
       [](sandbox &sb) { return sb.run("tackon", {"DISK\\OUT.DAT"}, "BIG.DAT\n\n"); },
       [](sandbox &sb, const testkit::result &r) {
         EXPECT_FALSE(has(r.out, "File added")) << r.out;
         prefixonly(sb.host('C') / "DISK" / "OUT.DAT", big);
       }},
      {"reknit",
       [](sandbox &sb) { sandbox::writefile(sb.host('C') / "IN.UUE", uuencode("out.bin", big)); },
       [](sandbox &sb) {
         sb.cwd = "DISK";
         return sb.run("reknit", {"C:\\IN.UUE"});
       },
       [](sandbox &sb, const testkit::result &) {
         EXPECT_EQ(sandbox::readfile(sb.host('C') / "IN.UUE"), uuencode("out.bin", big));
         prefixonly(sb.host('C') / "DISK" / "out.bin", big);
       }},
      {"downshift",
       // The text fills most of the disk, so its converted copy cannot fit.
       [](sandbox &sb) { sandbox::writefile(sb.host('C') / "DISK" / "TEXT.TXT", textlines(1500)); },
       [](sandbox &sb) {
         sb.cwd = "DISK";
         return sb.run("downshift", {"TEXT.TXT"});
       },
       [](sandbox &sb, const testkit::result &) {
         EXPECT_EQ(sandbox::readfile(sb.host('C') / "DISK" / "TEXT.TXT"), textlines(1500));
         EXPECT_FALSE(fs::exists(sb.host('C') / "DISK" / "tempfile.tmp"));
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    hostmount disk(sb.host('C') / "DISK", "64k");
    if (!disk.ok()) GTEST_SKIP() << skipwhy;
    c.lay(sb);
    if (HasFatalFailure()) return;
    testkit::result r = c.run(sb);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    c.check(sb, r);
    if (c.name != "diskmend" && c.name != "reknit" && c.name != "downshift") {
      EXPECT_EQ(sandbox::readfile(sb.host('C') / "BIG.DAT"), big);
    }
  }
}

// A read-only file system is a write-protected disk: each program takes its
// own way for it and nothing on it changes.
TEST(Faults, ReadOnlyDiskIsWriteProtected) {
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
    std::string keys, cwd;
    int code;
    std::string says; // on standard output or the console
  };
  const std::vector<testcase> cases = {
      {"diskslice", {"BIG.DAT", "DISK"}, "x", "", 1, "Cannot open destination"},
      {"brimful",
       {"BIG.DAT", "DISK"},
       "xx",
       "",
       255,
       "Please remove write protection, and press any key to continue..."},
      {"tackon", {"DISK\\OUT.DAT"}, "BIG.DAT\n\n", "", 1, "Cannot open destination"},
      {"downshift", {"DISK\\TEXT.TXT"}, "", "", 150, "Runtime error 150 at "},
      {"reknit", {"C:\\IN.UUE"}, "", "DISK", 150, "Runtime error 150 at "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prog);
    sandbox sb;
    hostmount disk(sb.host('C') / "DISK", "1m");
    if (!disk.ok()) GTEST_SKIP() << skipwhy;
    sandbox::writefile(sb.host('C') / "BIG.DAT", big);
    sandbox::writefile(sb.host('C') / "IN.UUE", uuencode("out.bin", "data"));
    sandbox::writefile(sb.host('C') / "DISK" / "TEXT.TXT", textlines(3));
    ASSERT_TRUE(disk.readonly());
    sb.cwd = c.cwd;
    testkit::result r = sb.run(c.prog, c.args, c.keys);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.says)) << r.out << r.err;
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(sb.host('C') / "DISK"))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"TEXT.TXT"});
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "DISK" / "TEXT.TXT"), textlines(3));
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "BIG.DAT"), big);
  }
}

// Folders removed while a walk is inside them: the walk goes on or ends with
// a report, never with a crash or a hang.
TEST(Faults, FoldersRemovedDuringAWalk) {
  struct testcase {
    std::string prog;
    std::vector<std::string> args;
  };
  const std::vector<testcase> cases = {
      {"bulkseek", {"/t:5"}},
      {"treesweep", {"*.ZZZ"}},
  };
  for (const auto &c : cases) {
    if (!fs::exists(testkit::bindir() / c.prog)) continue;
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(c.prog + " round " + std::to_string(round));
      sandbox sb;
      fs::path tree = sb.host('C') / "TREE";
      for (int a = 0; a < 20; a++)
        for (int b = 0; b < 20; b++) {
          fs::path d = tree / ("A" + std::to_string(a)) / ("B" + std::to_string(b));
          fs::create_directories(d);
          for (int f = 0; f < 4; f++) sandbox::writefile(d / ("F" + std::to_string(f)), "x");
        }
      testkit::process p = sb.start(c.prog, c.args);
      // Take the tree away from the far end while the walk runs.
      for (int a = 19; a >= 0; a--) {
        std::error_code ec;
        fs::remove_all(tree / ("A" + std::to_string(a)), ec);
      }
      testkit::result r = p.finish();
      EXPECT_TRUE(r.code < 128 || r.code == 255) << r.code << "\n" << r.err;
      EXPECT_FALSE(has(r.err, "no more keys")) << r.err;
    }
  }
}

// A copy inside the kernel that fails (an I/O error made by strace at every
// copy_file_range) is done again through the buffer, which reads and
// writes the same bytes: TACKON and BRIMFUL add every file whole and
// report nothing.
TEST(Faults, FailedKernelCopyIsDoneThroughTheBuffer) {
  if (testkit::sh("command -v strace").code != 0) GTEST_SKIP() << "strace is not installed";
  sandbox sb;
  const std::string a = sandbox::pattern(300000, 1), b = sandbox::pattern(70000, 2);
  sandbox::writefile(sb.host('C') / "A.DAT", a);
  sandbox::writefile(sb.host('C') / "B.DAT", b);
  fs::create_directory(sb.host('C') / "SRC");
  sandbox::writefile(sb.host('C') / "SRC" / "A.DAT", a);
  fs::create_directory(sb.host('C') / "DST");
  auto traced = [&](const std::string &prog, const std::string &args, const std::string &keys) {
    return testkit::sh(
        "cd " + testkit::shellquote(sb.host('C').string()) + " && printf %s " +
        testkit::shellquote(keys) + " | env DOSKIT_DRIVES=" + testkit::shellquote(sb.drives()) +
        " strace -f -o /dev/null -e trace=copy_file_range"
        " -e inject=copy_file_range:error=EIO " +
        testkit::shellquote((testkit::bindir() / prog).string()) + " " + args + " 2>&1");
  };
  testkit::shellresult t = traced("tackon", "OUT.DAT", "A.DAT\nB.DAT\n\n");
  EXPECT_EQ(t.code, 0) << t.out;
  EXPECT_EQ(testkit::count(t.out, "File added to OUT.DAT"), 2) << t.out;
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "OUT.DAT") == a + b);
  testkit::shellresult m = traced("brimful", "'SRC\\*.*' DST", "");
  EXPECT_EQ(m.code, 0) << m.out;
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "DST" / "A.DAT") == a);
}

// A run that watches a folder (BRIMFUL copying several files into one)
// leaves the freeing of its watch to a ring of io_uring, to be done after
// it has ended.  Where the kernel refuses the ring, or the file in it, the
// run is the same: every file copied, nothing reported.
TEST(Faults, WatchesFreedAfterTheRunOrAsBefore) {
  if (testkit::sh("command -v strace").code != 0) GTEST_SKIP() << "strace is not installed";
  struct testcase {
    std::string what, inject;
    bool handed; // the inotify descriptor ends up in a ring
  };
  const std::vector<testcase> cases = {
      {"io_uring at hand", "", true},
      {"io_uring refused", " -e inject=io_uring_setup:error=EPERM", false},
      {"the file refused to the ring", " -e inject=io_uring_register:error=EINVAL", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sandbox sb;
    fs::create_directory(sb.host('C') / "SRC");
    fs::create_directory(sb.host('C') / "DST");
    for (int i = 0; i < 6; i++)
      sandbox::writefile(sb.host('C') / "SRC" / ("F" + std::to_string(i) + ".DAT"),
                         sandbox::pattern(1000 + i, i));
    fs::path log = sb.host('C') / "strace.log";
    testkit::shellresult r = testkit::sh(
        "cd " + testkit::shellquote(sb.host('C').string()) +
        " && env DOSKIT_DRIVES=" + testkit::shellquote(sb.drives()) + " strace -f -o " +
        testkit::shellquote(log.string()) +
        " -e trace=inotify_init1,inotify_add_watch,io_uring_setup,io_uring_register" + c.inject +
        " " + testkit::shellquote((testkit::bindir() / "brimful").string()) +
        " 'SRC\\*.*' DST 2>&1");
    EXPECT_EQ(r.code, 0) << r.out;
    for (int i = 0; i < 6; i++)
      EXPECT_TRUE(sandbox::readfile(sb.host('C') / "DST" / ("F" + std::to_string(i) + ".DAT")) ==
                  sandbox::pattern(1000 + i, i))
          << i;
    std::string trace = sandbox::readfile(log);
    EXPECT_TRUE(has(trace, "inotify_add_watch(")) << trace;
    // The descriptor inotify_init1 gave is the one file of the ring.
    size_t at = trace.find("inotify_init1(");
    ASSERT_NE(at, std::string::npos) << trace;
    std::string fd = trace.substr(trace.find("= ", at) + 2);
    fd = fd.substr(0, fd.find('\n'));
    EXPECT_EQ(has(trace, "IORING_REGISTER_FILES, [" + fd + "], 1) = 0"), c.handed) << trace;
  }
}

} // namespace
