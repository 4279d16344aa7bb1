// An image file's locks against QEMU itself, and blank images made whole
// beside their name.
#include "fatimage.h"
#include "fatmedia.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace fatimage;
using testkit::sandbox;
using testkit::shellquote;

using testkit::sh;
using testkit::shellresult;

bool haveqemu() {
  return sh("command -v qemu-system-i386").code == 0;
}

// QEMU with the image as its diskette, its machine stopped; it ends when
// its monitor reads "quit".
std::string qemu(const fs::path &img) {
  return "qemu-system-i386 -display none -nodefaults -S -monitor stdio -drive file=" +
         shellquote(img) + ",if=floppy,format=raw";
}

// QEMU's lock on byte 201 of the image: it holds the image for writing.
bool qemuholds(const fs::path &img) {
  struct stat st;
  if (stat(img.c_str(), &st) != 0) return false;
  std::istringstream locks(sandbox::readfile("/proc/locks"));
  std::string line, inode = ":" + std::to_string(st.st_ino) + " ";
  while (std::getline(locks, line))
    if (line.find(inode) != std::string::npos && line.ends_with(" 201 201")) return true;
  return false;
}

class ImageLock : public ::testing::Test {
protected:
  fs::path dir, img;
  void SetUp() override {
    char tmpl[] = "/tmp/imagelock-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    img = dir / "disk.img";
    std::string why;
    ASSERT_EQ(format(img.string(), "1.44M", "", why), 0) << why;
  }
  void TearDown() override { fs::remove_all(dir); }
};

// What QEMU checks when it starts: a reader's locks leave it free to start,
// a writer's (held for one call) make it refuse the image.
TEST_F(ImageLock, QemuStartsBesideAReaderButNotBesideAWriter) {
  if (!haveqemu()) GTEST_SKIP() << "no qemu-system-i386";
  imagefile m;
  ASSERT_EQ(m.open(img.string(), false), 0);
  ASSERT_EQ(m.lock(false), 0);
  shellresult beside = sh("echo quit | " + qemu(img));
  EXPECT_EQ(beside.code, 0) << beside.out;
  m.unlock();
  ASSERT_EQ(m.lock(true), 0);
  shellresult refused = sh("echo quit | " + qemu(img));
  EXPECT_NE(refused.code, 0) << refused.out;
  EXPECT_NE(refused.out.find("Failed to get \"write\" lock"), std::string::npos) << refused.out;
  m.unlock();
  shellresult after = sh("echo quit | " + qemu(img));
  EXPECT_EQ(after.code, 0) << after.out;
}

// While QEMU runs with the image: reading goes on, every change fails with
// 150 and busy(), and not a byte of the image changes.
TEST_F(ImageLock, WhileQemuRunsReadsGoOnAndChangesAreRefused) {
  if (!haveqemu()) GTEST_SKIP() << "no qemu-system-i386";
  {
    volume v;
    ASSERT_EQ(v.open(img.string(), false), 0);
    entry e;
    size_t done;
    ASSERT_EQ(v.create({"KEEP.TXT"}, 0, e), 0);
    ASSERT_EQ(v.write(e, 0, "kept", 4, done), 0);
  }
  const std::string before = sandbox::readfile(img);
  FILE *held = popen((qemu(img) + " >/dev/null 2>&1").c_str(), "w");
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return qemuholds(img); }));
  volume v;
  ASSERT_EQ(v.open(img.string(), false), 0) << v.why();
  entry e;
  ASSERT_EQ(v.lookup({"KEEP.TXT"}, e), 0);
  char buf[8];
  size_t got;
  EXPECT_EQ(v.read(e, 0, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "kept");
  entry made;
  EXPECT_EQ(v.create({"NEW.TXT"}, 0, made), ERR_WRITEPROTECT);
  EXPECT_TRUE(v.busy());
  EXPECT_EQ(v.remove({"KEEP.TXT"}), ERR_WRITEPROTECT);
  EXPECT_EQ(v.setattr({"KEEP.TXT"}, FA_HIDDEN), ERR_WRITEPROTECT);
  EXPECT_TRUE(sandbox::readfile(img) == before);
  fputs("quit\n", held);
  pclose(held);
  EXPECT_EQ(v.remove({"KEEP.TXT"}), 0) << v.why();
  EXPECT_FALSE(v.busy());
}

// A blank image is made whole and then named: never over an image there
// (it stays as it was), over one of 0 bytes (what a killed run left), and
// nothing else is left in the folder.
TEST_F(ImageLock, BlankImagesAreNamedOnlyWhenWhole) {
  std::string why;
  const std::string before = sandbox::readfile(img);
  EXPECT_EQ(format(img.string(), "720K", "", why), ERR_ACCESS);
  EXPECT_TRUE(sandbox::readfile(img) == before);
  fs::path empty = dir / "disk2.img";
  std::ofstream(empty).close();
  ASSERT_EQ(format(empty.string(), "720K", "NEW", why), 0) << why;
  EXPECT_EQ(fs::file_size(empty), 737280u);
  shellresult fsck = sh("fsck.fat -n " + shellquote(empty));
  EXPECT_EQ(fsck.code, 0) << fsck.out;
  size_t entries = 0;
  for (const auto &e : fs::directory_iterator(dir)) entries++, (void)e;
  EXPECT_EQ(entries, 2u);
  imagefile m;
  fs::resize_file(empty, 0);
  EXPECT_EQ(m.open(empty.string(), false), ERR_NOTREADY);
}

} // namespace
