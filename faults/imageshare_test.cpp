// Images shared with other programs and runs cut short, judged by real
// processes: two programs of the suite writing one image at once, QEMU (or
// a stand-in taking its locks, or flock(1)) holding an image, and runs
// killed at every write to an image (strace's fault injection), after which
// fsck.fat finds at worst lost clusters and every name holds its old
// contents or its new.
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

using testkit::sh;
using testkit::shellresult;

std::string q(const fs::path &p) {
  return testkit::shellquote(p.string());
}

bool have(const std::string &tool) {
  return sh("command -v " + tool).code == 0;
}

fs::path mkimage(const fs::path &where) {
  EXPECT_EQ(sh("mkfs.fat -C " + q(where) + " 1440").code, 0);
  return where;
}

// Every file of the image's root, by name, as mtools reads it.
std::map<std::string, std::string> imagefiles(const fs::path &image, const fs::path &scratch) {
  std::map<std::string, std::string> out;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  sh("MTOOLS_SKIP_CHECK=1 mcopy -n -m -i " + q(image) + " '::*' " + q(scratch));
  for (const auto &e : fs::directory_iterator(scratch))
    out[e.path().filename().string()] = sandbox::readfile(e.path());
  fs::remove_all(scratch);
  return out;
}

// fsck.fat -n on an image a run was killed in: nothing worse than clusters
// no file holds (lost, or past a file's size), and FAT copies that differ
// where the kill fell between them (fsck.fat takes the first, which every
// change reaches first).
void expectatworstlost(const fs::path &image, const std::string &when) {
  shellresult r = sh("fsck.fat -n " + q(image));
  std::istringstream lines(r.out);
  std::string line;
  static const std::regex allowed(
      "fsck\\.fat .*|.*: \\d+ files, \\d+/\\d+ clusters|FATs differ but appear to be intact\\.|"
      " *Using first FAT\\.|Reclaimed \\d+ unused clusters? \\(\\d+ bytes\\)\\.|"
      "Leaving filesystem unchanged\\.|/[^ ]+|"
      " *File size is \\d+ bytes, cluster chain length is (> )?\\d+ bytes\\.|"
      " *Truncating file to \\d+ bytes\\.|");
  while (std::getline(lines, line))
    EXPECT_TRUE(std::regex_match(line, allowed)) << when << ": " << line << "\n" << r.out;
  EXPECT_NE(r.out.find(" files, "), std::string::npos) << when << "\n" << r.out;
}

// Runs prog in the sandbox's drive C under strace, killed at its n-th
// pwrite64 (0: not killed, the writes counted in count).
int runkilled(sandbox &sb, const std::string &prog, const std::string &args, int n,
              const std::string &keys, int *count = nullptr) {
  fs::path log = sb.root() / "strace.log";
  std::string inject = n > 0 ? " -e inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n) : "";
  std::string cmd = "cd " + q(sb.host('C')) + " && printf %s " + testkit::shellquote(keys) +
                    " | env DOSKIT_DRIVES=" + testkit::shellquote(sb.env["DOSKIT_DRIVES"]) +
                    " strace -f -o " + q(log) + " -e trace=pwrite64" + inject + " " +
                    q(testkit::bindir() / prog) + " " + args + " >/dev/null";
  int code = sh(cmd).code;
  if (count) *count = testkit::count(sandbox::readfile(log), "pwrite64(");
  return code;
}

// ---- taking turns ----------------------------------------------------------------

// Two BRIMFULs copy 12 files each into one image at the same time, ten
// times: both finish, fsck.fat finds nothing, and every file is its source
// byte for byte (no cluster was taken by both).
TEST(ImageShare, TwoBrimfulsIntoOneImageTakeTurns) {
  sandbox sb;
  fs::path image = sb.root() / "disk.img";
  sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + image.string();
  std::map<std::string, std::string> want;
  for (const char *set : {"P", "Q"}) {
    fs::create_directory(sb.host('C') / set);
    for (int i = 1; i <= 12; i++) {
      std::string name = std::string(set) + std::to_string(i) + ".DAT";
      want[name] =
          sandbox::pattern(size_t(1000 + i * 2900), unsigned(i + (set[0] == 'P' ? 0 : 50)));
      sandbox::writefile(sb.host('C') / set / name, want[name]);
    }
  }
  for (int trial = 1; trial <= 10; trial++) {
    SCOPED_TRACE(trial);
    fs::remove(image);
    mkimage(image);
    testkit::process p = sb.start("brimful", {"C:\\P\\*.DAT", "A:"});
    testkit::process r = sb.start("brimful", {"C:\\Q\\*.DAT", "A:"});
    p.keys("xxxxxxxx");
    r.keys("xxxxxxxx");
    testkit::result a = p.finish(), b = r.finish();
    EXPECT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(b.code, 0) << b.err;
    shellresult fsck = sh("fsck.fat -n " + q(image));
    EXPECT_EQ(fsck.code, 0) << fsck.out;
    std::map<std::string, std::string> got = imagefiles(image, sb.root() / "back");
    EXPECT_EQ(got.size(), want.size());
    for (const auto &[name, data] : want) EXPECT_TRUE(got.count(name) && got[name] == data) << name;
  }
}

// ---- another program holding the image ------------------------------------------

// A holder of an image that another program would keep open for writing.
struct holder {
  std::string name;
  std::function<std::string(const fs::path &)> command; // "" when it cannot run here
};

const char *const qemulocks = R"(
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
# QEMU's raw-file driver as a guest's writable disk: consistent read and
# write used (bytes 100, 101), write and resize not shared (201, 203).
for start, length in ((100, 2), (201, 1), (203, 1)):
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack('hhqqi4x', fcntl.F_RDLCK, 0, start, length, 0))
print('held', flush=True)
sys.stdin.read()
)";

// The holder's command, started with its standard input open: it holds the
// image until that closes.
std::vector<holder> holders(const fs::path &scratch) {
  fs::path script = scratch / "qemulocks.py";
  sandbox::writefile(script, qemulocks);
  return {
      {"qemu-system-i386",
       [](const fs::path &image) {
         return have("qemu-system-i386")
                    ? "exec qemu-system-i386 -display none -nodefaults -S -monitor stdio "
                      "-drive file=" +
                          q(image) + ",if=floppy,format=raw >/dev/null 2>&1"
                    : std::string();
       }},
      {"QEMU's locks taken by python3",
       [script](const fs::path &image) {
         return have("python3") ? "exec python3 " + q(script) + " " + q(image) : std::string();
       }},
      {"flock -x",
       [](const fs::path &image) {
         return have("flock") ? "exec flock -x " + q(image) + " cat >/dev/null" : std::string();
       }},
  };
}

// Whether /proc/locks shows the image held for writing: QEMU's lock on
// byte 201 (write not shared, taken once its disk is open for good), or an
// flock lock.  any: whatever lock on the image.
bool locked(const fs::path &image, bool any = false) {
  struct stat st;
  if (stat(image.c_str(), &st) != 0) return false;
  std::istringstream locks(sandbox::readfile("/proc/locks"));
  std::string line, inode = ":" + std::to_string(st.st_ino) + " ";
  while (std::getline(locks, line))
    if (line.find(inode) != std::string::npos &&
        (any || line.find("FLOCK") != std::string::npos || line.ends_with(" 201 201")))
      return true;
  return false;
}

// Each holder in turn holds the image ten times while BRIMFUL would copy to
// it: the copy fails at once with the line naming the image and changes not
// a byte; once the holder is gone the same copy goes through.
TEST(ImageShare, AWriterIsRefusedWhileAnotherProgramHoldsTheImage) {
  sandbox sb;
  fs::path image = sb.root() / "disk1.img";
  mkimage(image);
  sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + image.string();
  sandbox::writefile(sb.host('C') / "NOTE.TXT", "a note\r\n");
  const std::string before = sandbox::readfile(image);
  int ran = 0;
  for (const holder &h : holders(sb.root())) {
    SCOPED_TRACE(h.name);
    std::string command = h.command(image);
    if (command.empty()) continue;
    ran++;
    for (int trial = 1; trial <= 10; trial++) {
      SCOPED_TRACE(trial);
      FILE *held = popen(command.c_str(), "w");
      ASSERT_NE(held, nullptr);
      ASSERT_TRUE(testkit::eventually([&] { return locked(image); }));
      testkit::result r = sb.run("brimful", {"C:\\NOTE.TXT", "A:"}, "xxxx");
      EXPECT_NE(r.code, 0);
      EXPECT_NE(r.err.find("A: " + image.string() + " is in use by another program"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(sandbox::readfile(image) == before) << "the image changed";
      fputs("quit\n", held); // QEMU's monitor; the others end at the end of their input
      pclose(held);
    }
    ASSERT_TRUE(testkit::eventually([&] { return !locked(image, true); }));
  }
  if (ran == 0) GTEST_SKIP() << "neither qemu-system-i386, python3 nor flock here";
  testkit::result r = sb.run("brimful", {"C:\\NOTE.TXT", "A:"}, "xxxx");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(imagefiles(image, sb.root() / "back")["NOTE.TXT"], "a note\r\n");
}

// ---- synced before every wait -----------------------------------------------------

// Whether every write to a file below folder reached its disk before each
// key or line wait (the screen log's snapshot, written after the sync) and
// at the end: an fdatasync of the file, or a syncfs of a folder above it,
// between the write and the wait, in strace -y's record of the run.
void expectsyncedbeforewaits(const std::string &trace, const std::string &folder,
                             const std::string &screenlog) {
  static const std::regex call(R"(^\d+ +(\w+)\(\d+<([^>]*)>)");
  std::set<std::string> unsynced;
  int waits = 0;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    std::string name = m[1], path = m[2];
    if (path == screenlog && name == "write") {
      waits++;
      EXPECT_TRUE(unsynced.empty()) << "wait " << waits << ": " << *unsynced.begin();
      unsynced.clear();
    } else if (!(path + "/").starts_with(folder)) {
      continue;
    } else if (name == "write" || name == "pwrite64") {
      unsynced.insert(path);
    } else if (name == "fdatasync" || name == "fsync") {
      unsynced.erase(path);
    } else if (name == "syncfs") {
      std::erase_if(unsynced, [&](const std::string &p) { return p.starts_with(path + "/"); });
    }
  }
  EXPECT_GE(waits, 2);
  EXPECT_TRUE(unsynced.empty()) << "at the end: " << *unsynced.begin();
}

// DISKSLICE fills disk 1 and asks for disk 2, on a box of images and on a
// diskette folder: what it wrote is synced before it asks, and at the end.
TEST(ImageShare, WrittenDisksAreSyncedBeforeEveryPrompt) {
  if (!have("strace")) GTEST_SKIP() << "no strace";
  for (bool images : {true, false}) {
    SCOPED_TRACE(images ? "images" : "diskette folder");
    sandbox sb;
    fs::path box = sb.root() / "box";
    std::string folder;
    if (images) {
      fs::create_directory(box);
      sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + (box / "DISK#.IMG").string() + ",size=360K";
      folder = box.string() + "/";
    } else {
      sb.diskettedrive('A', "size=360K");
      folder = fs::canonical(sb.insert('A', "d1")).string() + "/";
      sb.env["DOSKIT_DRIVES"] = sb.drives();
    }
    sandbox::writefile(sb.host('C') / "BIG.ZIP", sandbox::pattern(400000, 5));
    fs::path trace = sb.root() / "trace", screenlog = sb.root() / "screen.log";
    std::string cmd =
        "cd " + q(sb.host('C')) +
        " && printf xxxx | env DOSKIT_DRIVES=" + testkit::shellquote(sb.env["DOSKIT_DRIVES"]) +
        " DOSKIT_SCREENLOG=" + q(screenlog) + " strace -f -y -o " + q(trace) +
        " -e trace=write,pwrite64,fdatasync,fsync,syncfs " + q(testkit::bindir() / "diskslice") +
        " BIG.ZIP A: >/dev/null";
    sh(cmd);
    expectsyncedbeforewaits(sandbox::readfile(trace), folder, fs::canonical(screenlog).string());
  }
}

// ---- killed at every write ------------------------------------------------------

// DOWNSHIFT killed at each of its writes to an image: the file keeps its
// long name and attributes, holds the old text or the new, and no
// temporary entry is left.
TEST(ImageShare, DownshiftKilledAtEveryWriteLeavesOldOrNew) {
  if (!have("strace")) GTEST_SKIP() << "no strace";
  sandbox sb;
  fs::path image = sb.root() / "disk.img";
  sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + image.string();
  const std::string old = "HELLO WORLD\r\n" + std::string(3000, 'X') + "\r\n",
                    fresh = "hello world\r\n" + std::string(3000, 'x') + "\r\n";
  fs::path text = sb.root() / "text";
  auto prepare = [&] {
    fs::remove(image);
    mkimage(image);
    sandbox::writefile(text, old);
    ASSERT_EQ(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + q(image) + " " + q(text) +
                 " '::Long Text Name.txt' && mattrib -i " + q(image) + " +h '::Long Text Name.txt'")
                  .code,
              0);
  };
  prepare();
  int writes = 0;
  ASSERT_EQ(runkilled(sb, "downshift", "'A:\\LONGTE~1.TXT'", 0, "", &writes), 0);
  ASSERT_GE(writes, 4);
  for (int n = 1; n <= writes; n++) {
    SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
    prepare();
    EXPECT_EQ(runkilled(sb, "downshift", "'A:\\LONGTE~1.TXT'", n, ""), 128 + SIGKILL);
    expectatworstlost(image, "write " + std::to_string(n));
    std::map<std::string, std::string> files = imagefiles(image, sb.root() / "back");
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files.begin()->first, "Long Text Name.txt");
    EXPECT_TRUE(files.begin()->second == old || files.begin()->second == fresh);
    shellresult attrs =
        sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + q(image) + " '::Long Text Name.txt'");
    EXPECT_NE(attrs.out.find("H"), std::string::npos) << attrs.out;
  }
}

// BRIMFUL copying three files into an image, killed at each write: fsck.fat
// finds at worst lost clusters; each file is absent or its source, except
// the one being copied, which holds the part copied so far.
TEST(ImageShare, BrimfulKilledAtEveryWriteLeavesWholeFiles) {
  if (!have("strace")) GTEST_SKIP() << "no strace";
  sandbox sb;
  fs::path image = sb.root() / "disk.img";
  sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + image.string();
  fs::create_directory(sb.host('C') / "S");
  std::map<std::string, std::string> want;
  for (int i = 1; i <= 3; i++) {
    std::string name = "F" + std::to_string(i) + ".DAT";
    want[name] = sandbox::pattern(size_t(i * 1500 + 100), unsigned(i));
    sandbox::writefile(sb.host('C') / "S" / name, want[name]);
  }
  mkimage(image);
  const std::string blank = sandbox::readfile(image);
  int writes = 0;
  ASSERT_EQ(runkilled(sb, "brimful", "'C:\\S\\*.DAT' A:", 0, "xxxxxxxx", &writes), 0);
  ASSERT_GE(writes, 10);
  for (int n = 1; n <= writes; n++) {
    SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
    sandbox::writefile(image, blank);
    EXPECT_EQ(runkilled(sb, "brimful", "'C:\\S\\*.DAT' A:", n, "xxxxxxxx"), 128 + SIGKILL);
    expectatworstlost(image, "write " + std::to_string(n));
    int partial = 0;
    for (const auto &[name, data] : imagefiles(image, sb.root() / "back")) {
      ASSERT_TRUE(want.count(name)) << name;
      if (data != want[name]) {
        partial++;
        EXPECT_EQ(data, want[name].substr(0, data.size())) << name;
      }
    }
    EXPECT_LE(partial, 1);
  }
}

// DISKSLICE onto a box of 360K images, killed at a sample of its writes (the
// first ones, those around the change of image, every 25th, the last ones):
// never an image of 0 bytes or one cut short, never a stray file in the box,
// and each piece a beginning of the piece an uncut run writes.
TEST(ImageShare, DiskSliceKilledAtItsWritesLeavesNoBrokenImage) {
  if (!have("strace")) GTEST_SKIP() << "no strace";
  sandbox sb;
  fs::path box = sb.root() / "box";
  fs::create_directory(box);
  sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + (box / "DISK#.IMG").string() + ",size=360K";
  sandbox::writefile(sb.host('C') / "BIG.ZIP", sandbox::pattern(400000, 5));
  const std::string keys = "xxxxxxxx";
  int writes = 0;
  ASSERT_EQ(runkilled(sb, "diskslice", "BIG.ZIP A:", 0, keys, &writes), 0);
  std::vector<std::string> pieces;
  for (int d = 1; d <= 2; d++)
    pieces.push_back(
        imagefiles(box / ("DISK" + std::to_string(d) + ".IMG"), sb.root() / "back")["BIG.SLC"]);
  ASSERT_GT(pieces[0].size(), 300000u);
  // Adjacent clusters go in one write, so a run is a few dozen writes at most.
  ASSERT_GE(writes, 4);
  // Where the second image begins: the writes of a run that stops at it.
  std::set<int> sample;
  for (int n = 1; n <= 10; n++) sample.insert(n);
  for (int n = 25; n < writes; n += 25) sample.insert(n);
  for (int n = writes - 6; n <= writes; n++) sample.insert(n);
  int firstdisk = 0;
  {
    fs::remove_all(box);
    fs::create_directory(box);
    // The first image alone: the box's second disk is refused by a folder in its place.
    fs::create_directory(box / "DISK2.IMG");
    runkilled(sb, "diskslice", "BIG.ZIP A:", 0, keys, &firstdisk);
    fs::remove_all(box);
    fs::create_directory(box);
  }
  for (int n = firstdisk - 4; n <= firstdisk + 6; n++) sample.insert(n);
  for (int n : sample) {
    if (n < 1 || n > writes) continue;
    SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
    fs::remove_all(box);
    fs::create_directory(box);
    EXPECT_EQ(runkilled(sb, "diskslice", "BIG.ZIP A:", n, keys), 128 + SIGKILL);
    for (const auto &e : fs::directory_iterator(box)) {
      std::string name = e.path().filename().string();
      ASSERT_TRUE(name == "DISK1.IMG" || name == "DISK2.IMG") << name;
      ASSERT_EQ(fs::file_size(e.path()), 368640u) << name;
      expectatworstlost(e.path(), name);
      std::string piece = imagefiles(e.path(), sb.root() / "back")["BIG.SLC"];
      const std::string &whole = pieces[name == "DISK1.IMG" ? 0 : 1];
      EXPECT_EQ(piece.size() <= whole.size() && whole.compare(0, piece.size(), piece) == 0, true)
          << name;
    }
  }
}

} // namespace
