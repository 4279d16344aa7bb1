// The images people carry, each judged by the real tools: diskettes from
// 160K to 2.88M and DMF, DOS 1.x ones without a parameter block,
// superfloppies, FAT16 and FAT32 partitions of hard-disk images, fixed VHDs
// and images cut short after their last used sector.  Each is read, written
// and read back by fsck.fat and mtools, on its file system cut out where it
// lies inside a disk; nothing outside that file system changes.
#include "fatimage.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace fatimage;
using testkit::shellquote;

using testkit::sh;
using testkit::shellresult;

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245 + 12345;
    s[i] = char(seed >> 16);
  }
  return s;
}

bool have(const char *tool) {
  return sh(std::string("command -v ") + tool).code == 0;
}

class ImageKinds : public ::testing::Test {
protected:
  fs::path dir, img;

  void SetUp() override {
    char tmpl[] = "/tmp/imagekinds-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    img = dir / "disk.img";
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::string p = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    if (p.find("/usr/sbin") == std::string::npos)
      setenv("PATH", (p + ":/usr/sbin:/sbin").c_str(), 1);
    std::ofstream(dir / "hello", std::ios::binary) << pattern(5000, 99);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A shell command with $I the image, $D the test's folder and $H a file
  // of 5000 bytes to put on images.
  shellresult run(const std::string &cmd) {
    return sh("I=" + shellquote(img) + " D=" + shellquote(dir) + " H=" + shellquote(dir / "hello") +
              "; " + cmd);
  }
  void must(const std::string &cmd) {
    shellresult r = run(cmd);
    ASSERT_EQ(r.code, 0) << cmd << "\n" << r.out;
  }

  void put(volume &v, const path &p, const std::string &bytes) {
    entry e;
    ASSERT_EQ(v.create(p, 0, e), 0) << v.why();
    size_t done = 0;
    ASSERT_EQ(v.write(e, 0, bytes.data(), bytes.size(), done), 0) << v.why();
    ASSERT_EQ(done, bytes.size());
  }
  std::string get(volume &v, const path &p) {
    entry e;
    EXPECT_EQ(v.lookup(p, e), 0) << v.why();
    std::string bytes(e.size, '\0');
    size_t got = 0;
    EXPECT_EQ(v.read(e, 0, bytes.data(), bytes.size(), got), 0) << v.why();
    bytes.resize(got);
    return bytes;
  }
};

// Makes a partitioned disk $I of mib MiB with an sfdisk script.
std::string disk(int mib, const std::string &script) {
  return "truncate -s " + std::to_string(mib) + "M \"$I\" && printf '" + script +
         "' | sfdisk -q \"$I\"";
}

struct kind {
  const char *name;
  const char *make; // makes $I holding $H as HELLO.TXT
  int part;         // the drive option part=, 0 for none
  uint64_t offset;  // where the file system lies in $I
  int bits;
  const char *after = ""; // undoes what the tools cannot read before they judge
  bool vhd = false;
};

// Every kind read, written through every kind of change and judged: fsck.fat
// finds nothing to mend (FAT32's free count and backup boot sector
// included), mtools reads back every byte, the free clusters agree, and not
// a byte outside the file system (other partitions, the partition table, the
// VHD footer) changed.
TEST_F(ImageKinds, EveryKindReadsWritesAndPassesTheTools) {
  const std::string mkhello = " && mcopy -i \"$I\" \"$H\" ::HELLO.TXT";
  const std::string fat16disk = disk(24, "start=63,size=40000,type=6\\nstart=40063,type=83\\n") +
                                " && mkfs.fat -F 16 --offset 63 \"$I\" 20000 >/dev/null 2>&1" +
                                " && mcopy -i \"$I\"@@32256 \"$H\" ::HELLO.TXT";
  const std::string logical =
      disk(80, "start=2048,size=4096,type=83\\nstart=6144,type=5\\nstart=8192,size=2048,type=6\\n"
               "start=12288,type=c\\n") +
      " && mkfs.fat -F 32 -s 1 --offset 12288 \"$I\" 74000 >/dev/null 2>&1" +
      " && mcopy -i \"$I\"@@6291456 \"$H\" ::HELLO.TXT";
  const std::string bpbless =
      " && dd if=\"$I\" of=\"$D/boot\" bs=512 count=1 status=none"
      " && dd if=/dev/zero of=\"$I\" bs=512 count=1 conv=notrunc status=none";
  const std::string restore = "dd if=\"$D/boot\" of=\"$I\" bs=512 count=1 conv=notrunc status=none";
  const std::string tovhd = " && mv \"$I\" \"$D/raw\" && qemu-img convert -f raw -O vpc -o "
                            "subformat=fixed,force_size=on \"$D/raw\" \"$I\"";
  const std::vector<std::string> makes = {
      "mkfs.fat -C -s 1 -r 64 -M 0xFE -g 1/8 \"$I\" 160 >/dev/null" + mkhello,
      "mkfs.fat -C -s 1 -r 64 -M 0xFC -g 1/9 \"$I\" 180 >/dev/null" + mkhello,
      "mkfs.fat -C -s 2 -r 112 -M 0xFF -g 2/8 \"$I\" 320 >/dev/null" + mkhello,
      "mkfs.fat -C \"$I\" 360 >/dev/null" + mkhello,
      "mkfs.fat -C \"$I\" 720 >/dev/null" + mkhello,
      "mkfs.fat -C \"$I\" 1200 >/dev/null" + mkhello,
      "mkfs.fat -C \"$I\" 1440 >/dev/null" + mkhello,
      "mkfs.fat -C \"$I\" 2880 >/dev/null" + mkhello,
      "mkfs.fat -C -f 2 -r 16 -s 4 -M 0xF0 \"$I\" 1680 >/dev/null" + mkhello,
      "mkfs.fat -C -F 16 \"$I\" 32768 >/dev/null" + mkhello,
      "mkfs.fat -C -F 32 -s 1 \"$I\" 70000 >/dev/null" + mkhello,
      fat16disk,
      logical,
      "mkfs.fat -C -F 16 \"$I\" 20480 >/dev/null" + mkhello + tovhd,
      fat16disk + tovhd,
      "mkfs.fat -C \"$I\" 1440 >/dev/null" + mkhello + " && truncate -s 40000 \"$I\"",
      "mkfs.fat -C -s 1 -r 64 -M 0xFE -g 1/8 \"$I\" 160 >/dev/null" + mkhello + bpbless,
      "mkfs.fat -C -s 1 -r 64 -M 0xFC -g 1/9 \"$I\" 180 >/dev/null" + mkhello + bpbless,
      "mkfs.fat -C -s 2 -r 112 -M 0xFF -g 2/8 \"$I\" 320 >/dev/null" + mkhello + bpbless,
      "mkfs.fat -C \"$I\" 360 >/dev/null" + mkhello + bpbless,
  };
  const kind kinds[] = {
      {"160K", makes[0].c_str(), 0, 0, 12},
      {"180K", makes[1].c_str(), 0, 0, 12},
      {"320K", makes[2].c_str(), 0, 0, 12},
      {"360K", makes[3].c_str(), 0, 0, 12},
      {"720K", makes[4].c_str(), 0, 0, 12},
      {"1.2M", makes[5].c_str(), 0, 0, 12},
      {"1.44M", makes[6].c_str(), 0, 0, 12},
      {"2.88M", makes[7].c_str(), 0, 0, 12},
      {"DMF", makes[8].c_str(), 0, 0, 12},
      {"FAT16 superfloppy", makes[9].c_str(), 0, 0, 16},
      {"FAT32 superfloppy", makes[10].c_str(), 0, 0, 32},
      {"FAT16 primary partition", makes[11].c_str(), 0, 63 * 512, 16},
      {"FAT32 logical partition", makes[12].c_str(), 6, 12288 * 512, 32},
      {"fixed VHD", makes[13].c_str(), 0, 0, 16, "", true},
      {"fixed VHD of a partitioned disk", makes[14].c_str(), 0, 63 * 512, 16, "", true},
      {"1.44M cut after its last used sector", makes[15].c_str(), 0, 0, 12},
      {"160K without a parameter block", makes[16].c_str(), 0, 0, 12, restore.c_str()},
      {"180K without a parameter block", makes[17].c_str(), 0, 0, 12, restore.c_str()},
      {"320K without a parameter block", makes[18].c_str(), 0, 0, 12, restore.c_str()},
      {"360K without a parameter block", makes[19].c_str(), 0, 0, 12, restore.c_str()},
  };
  if (!have("sfdisk") || !have("qemu-img")) GTEST_SKIP() << "sfdisk or qemu-img missing";
  for (const kind &k : kinds) {
    SCOPED_TRACE(k.name);
    fs::remove(img);
    must(k.make);
    const std::string before = slurp(img);

    volume v;
    ASSERT_EQ(v.open(img, false, k.part), 0) << v.why();
    const geometry g = v.geom();
    EXPECT_EQ(g.fatbits, k.bits);
    EXPECT_EQ(g.offset, k.offset);
    const uint64_t fsbytes = uint64_t(g.totalsectors) * g.bytespersector;
    EXPECT_EQ(get(v, {"hello.txt"}), slurp(dir / "hello"));
    // A folder, a file over many clusters in it, one moved there, one
    // removed, and enough entries to need another cluster of a folder.
    const size_t big = std::min<uint64_t>(100000, uint64_t(g.freeclusters) * g.bytespersector *
                                                      g.sectorspercluster / 3);
    ASSERT_EQ(v.makedir({"DIR"}), 0) << v.why();
    put(v, {"DIR", "BIG.BIN"}, pattern(big, 1));
    put(v, {"ROOT.TXT"}, pattern(700, 2));
    put(v, {"GONE.TXT"}, pattern(3000, 3));
    ASSERT_EQ(v.rename({"ROOT.TXT"}, {"DIR", "MOVED.TXT"}), 0) << v.why();
    ASSERT_EQ(v.remove({"GONE.TXT"}), 0) << v.why();
    for (int i = 0; i < 40; i++) put(v, {"DIR", "F" + std::to_string(i) + ".TXT"}, "x");
    put(v, {"DIR", "A long name of a file.text"}, pattern(100, 6));
    const uint32_t freeafter = v.geom().freeclusters;
    ASSERT_EQ(v.sync(), 0);
    v.close();

    const std::string after = slurp(img);
    EXPECT_GE(after.size(), before.size());
    EXPECT_LE(after.size(), std::max<uint64_t>(before.size(), k.offset + fsbytes));
    EXPECT_TRUE(after.compare(0, k.offset, before, 0, k.offset) == 0)
        << "bytes before the file system changed";
    if (before.size() > k.offset + fsbytes) {
      EXPECT_TRUE(after.compare(k.offset + fsbytes, std::string::npos, before, k.offset + fsbytes,
                                std::string::npos) == 0)
          << "bytes after the file system changed";
    }
    if (k.vhd) {
      // qemu-img still knows the VHD, and its disk holds the file system.
      shellresult check = run("qemu-img info -f vpc \"$I\" && qemu-img convert -f vpc -O raw "
                              "\"$I\" \"$D/back.raw\"");
      ASSERT_EQ(check.code, 0) << check.out;
      EXPECT_NE(check.out.find("virtual size: "), std::string::npos) << check.out;
      EXPECT_EQ(fs::file_size(dir / "back.raw"), before.size() - 512);
    }
    if (*k.after) must(k.after);
    // The file system alone, padded to its size when the image was short.
    must("dd if=" + shellquote(k.vhd ? dir / "back.raw" : img) + " of=\"$D/fs\" bs=512 skip=" +
         std::to_string(k.offset / 512) + " count=" + std::to_string(fsbytes / 512) +
         " status=none && truncate -s " + std::to_string(fsbytes) + " \"$D/fs\"");
    shellresult clean = run("fsck.fat -n \"$D/fs\"");
    EXPECT_EQ(clean.code, 0) << clean.out;
    EXPECT_EQ(testkit::count(clean.out, "\n"), 2u) << "fsck.fat would mend:\n" << clean.out;
    shellresult fsck = run("fsck.fat -n -v \"$D/fs\"");
    unsigned used = 0, total = 0;
    size_t at = fsck.out.rfind(" files, ");
    ASSERT_NE(at, std::string::npos) << fsck.out;
    ASSERT_EQ(sscanf(fsck.out.c_str() + at, " files, %u/%u clusters", &used, &total), 2);
    EXPECT_EQ(total, g.totalclusters);
    EXPECT_EQ(freeafter, total - used);
    EXPECT_EQ(run("mcopy -n -i \"$D/fs\" ::DIR/BIG.BIN -").out, pattern(big, 1));
    EXPECT_EQ(run("mcopy -n -i \"$D/fs\" ::DIR/MOVED.TXT -").out, pattern(700, 2));
    EXPECT_EQ(run("mcopy -n -i \"$D/fs\" ::HELLO.TXT -").out, slurp(dir / "hello"));
    EXPECT_NE(run("mdir -i \"$D/fs\" ::GONE.TXT").code, 0);
    EXPECT_EQ(run("mcopy -n -i \"$D/fs\" '::DIR/A long name of a file.text' -").out,
              pattern(100, 6));
    EXPECT_EQ(testkit::count(run("mdir -b -i \"$D/fs\" ::DIR").out, "\n"), 43u);
  }
}

// FAT32's root directory is a chain that grows like any folder's; its
// FSInfo sector keeps the free count and the last cluster taken as fsck.fat
// and the kernel read them, and an FSInfo that says "unknown" is filled in.
TEST_F(ImageKinds, Fat32RootGrowsAndFsinfoStaysRight) {
  must("mkfs.fat -C -F 32 -s 1 \"$I\" 70000 >/dev/null");
  const std::string boot = slurp(img).substr(0, 512);
  // Free count and hint unknown, as some systems leave them.
  must("printf '\\377\\377\\377\\377\\377\\377\\377\\377' | dd of=\"$I\" bs=1 seek=1000 "
       "conv=notrunc status=none");
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  // 512-byte clusters hold 16 entries: 100 files take the root over 7 clusters.
  for (int i = 0; i < 99; i++) put(v, {"FILE" + std::to_string(i) + ".DAT"}, pattern(600, i));
  put(v, {"The hundredth file, with a long name.dat"}, pattern(600, 99));
  ASSERT_EQ(v.remove({"FILE7.DAT"}), 0);
  const uint32_t freeclusters = v.geom().freeclusters;
  v.close();
  std::string b = slurp(img);
  auto get32 = [&](size_t off) {
    return uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 |
           uint32_t(uint8_t(b[off + 2])) << 16 | uint32_t(uint8_t(b[off + 3])) << 24;
  };
  EXPECT_EQ(get32(512 + 488), freeclusters);
  EXPECT_GE(get32(512 + 492), 2u + 100 * 2);
  EXPECT_EQ(b.substr(0, 512), boot) << "the boot sector changed";
  EXPECT_EQ(b.substr(6 * 512, 512), boot) << "the backup boot sector differs";
  shellresult fsck = run("fsck.fat -n \"$I\"");
  EXPECT_EQ(fsck.code, 0) << fsck.out;
  EXPECT_EQ(testkit::count(fsck.out, "\n"), 2u) << fsck.out;
  EXPECT_EQ(testkit::count(run("mdir -b -i \"$I\" ::").out, "\n"), 99u);
  EXPECT_EQ(run("mcopy -n -i \"$I\" '::The hundredth file, with a long name.dat' -").out,
            pattern(600, 99));
  // What mtools writes into the grown root is read back.
  must("mcopy -i \"$I\" \"$H\" ::LAST.TXT");
  ASSERT_EQ(v.open(img, true), 0) << v.why();
  EXPECT_EQ(get(v, {"LAST.TXT"}), slurp(dir / "hello"));
}

// FAT32 with mirroring off reads the FAT its boot sector names as active,
// and the first change brings every copy into step with it.
TEST_F(ImageKinds, Fat32WithoutMirroringReadsTheActiveFat) {
  must("mkfs.fat -C -F 32 -s 1 \"$I\" 70000 >/dev/null && mcopy -i \"$I\" \"$H\" ::HELLO.TXT");
  std::string b = slurp(img);
  const uint32_t reserved = uint8_t(b[14]) | uint8_t(b[15]) << 8;
  const uint32_t fatsize = uint32_t(uint8_t(b[36])) | uint32_t(uint8_t(b[37])) << 8 |
                           uint32_t(uint8_t(b[38])) << 16 | uint32_t(uint8_t(b[39])) << 24;
  const uint64_t fat0 = uint64_t(reserved) * 512, fat1 = fat0 + uint64_t(fatsize) * 512;
  // FAT 0 loses HELLO.TXT's chain (clusters 3 on); FAT 1 is the one in use.
  must("dd if=/dev/zero of=\"$I\" bs=1 seek=" + std::to_string(fat0 + 12) +
       " count=64 conv=notrunc status=none && printf '\\201' | dd of=\"$I\" bs=1 seek=40 "
       "conv=notrunc status=none && printf '\\201' | dd of=\"$I\" bs=1 seek=" +
       std::to_string(6 * 512 + 40) + " conv=notrunc status=none");
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  EXPECT_EQ(get(v, {"HELLO.TXT"}), slurp(dir / "hello"));
  put(v, {"NEW.BIN"}, pattern(9000, 4));
  v.close();
  b = slurp(img);
  EXPECT_TRUE(b.compare(fat0, uint64_t(fatsize) * 512, b, fat1, uint64_t(fatsize) * 512) == 0)
      << "the FAT copies differ";
  // Mirroring on again, the tools find a clean file system.
  must("printf '\\000' | dd of=\"$I\" bs=1 seek=40 conv=notrunc status=none && printf "
       "'\\000' | dd of=\"$I\" bs=1 seek=" +
       std::to_string(6 * 512 + 40) + " conv=notrunc status=none");
  shellresult fsck = run("fsck.fat -n \"$I\"");
  EXPECT_EQ(fsck.code, 0) << fsck.out;
  EXPECT_EQ(testkit::count(fsck.out, "\n"), 2u) << fsck.out;
  EXPECT_EQ(run("mcopy -n -i \"$I\" ::NEW.BIN -").out, pattern(9000, 4));
}

// A short image reads as zeros past its end, grows only as far as a write
// reaches, never past its file system.
TEST_F(ImageKinds, ShortImageGrowsOnlyWhereWritten) {
  must("mkfs.fat -C \"$I\" 1440 >/dev/null && mcopy -i \"$I\" \"$H\" ::HELLO.TXT && truncate -s "
       "30000 \"$I\"");
  volume v;
  ASSERT_EQ(v.open(img, true), 0) << v.why();
  EXPECT_EQ(get(v, {"HELLO.TXT"}), slurp(dir / "hello"));
  EXPECT_EQ(fs::file_size(img), 30000u);
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  put(v, {"NEXT.BIN"}, pattern(20000, 5));
  v.close();
  const uint64_t grown = fs::file_size(img);
  EXPECT_GT(grown, 30000u);
  EXPECT_LT(grown, 1474560u);
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  EXPECT_EQ(get(v, {"NEXT.BIN"}), pattern(20000, 5));
}

struct refusal {
  const char *what;
  const char *make; // makes $I
  int part;
  int code;
  const char *reason;
};

// Images that hold no FAT file system to read say which, in words, and stay
// as they were.
TEST_F(ImageKinds, RefusalsSayWhichInWords) {
  const std::string ext4 = disk(8, "start=2048,type=83\\n");
  const std::string two = disk(24, "start=63,size=20000,type=83\\nstart=20480,type=6\\n") +
                          " && mkfs.fat -F 16 --offset 20480 \"$I\" 14336 >/dev/null 2>&1";
  const std::string gpt = "truncate -s 8M \"$I\" && printf 'label: gpt\\nstart=2048,type="
                          "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q \"$I\"";
  const std::string protective =
      disk(8, "start=1,type=ee\\n"); // a protective entry, and no GPT header behind it
  const std::string exfat = disk(8, "start=2048,type=7\\n") +
                            " && printf '\\353\\166\\220EXFAT   ' | dd of=\"$I\" bs=512 seek=2048 "
                            "conv=notrunc status=none";
  const refusal cases[] = {
      {"no FAT partition", ext4.c_str(), 0, ERR_UNKNOWNMEDIA,
       "a partitioned hard-disk image with no FAT partition (1: type 83h)"},
      {"GPT disk", gpt.c_str(), 0, ERR_UNKNOWNMEDIA, "a GPT disk"},
      {"protective MBR", protective.c_str(), 0, ERR_UNKNOWNMEDIA, "a protective MBR (type EEh)"},
      {"partition not there", two.c_str(), 3, ERR_UNKNOWNMEDIA,
       "a partitioned hard-disk image with no partition 3"},
      {"partition not FAT", two.c_str(), 1, ERR_UNKNOWNMEDIA, "partition 1 is of type 83h"},
      {"exFAT partition", exfat.c_str(), 1, ERR_UNKNOWNMEDIA, "an exFAT file system"},
      {"part= on a diskette", "mkfs.fat -C \"$I\" 1440 >/dev/null", 2, ERR_UNKNOWNMEDIA,
       "the image has no partition table"},
      {"dynamic VHD", "qemu-img create -q -f vpc \"$I\" 10M", 0, ERR_UNKNOWNMEDIA,
       "a dynamic VHD; convert it to a raw image with: qemu-img convert -O raw "},
      {"qcow2", "qemu-img create -q -f qcow2 \"$I\" 10M", 0, ERR_UNKNOWNMEDIA, "a qcow image"},
  };
  if (!have("sfdisk") || !have("qemu-img")) GTEST_SKIP() << "sfdisk or qemu-img missing";
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(img);
    must(c.make);
    const std::string before = slurp(img);
    volume v;
    EXPECT_EQ(v.open(img, false, c.part), c.code);
    EXPECT_NE(v.why().find(c.reason), std::string::npos) << v.why();
    EXPECT_EQ(slurp(img), before);
  }
  // Without part= the first FAT partition is the drive: here the second.  A
  // boot loader's jump before the table (as GRUB's) leaves it a table.
  fs::remove(img);
  must(two + " && printf '\\353\\143\\220' | dd of=\"$I\" conv=notrunc status=none");
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  EXPECT_EQ(v.geom().offset, 20480u * 512);
  EXPECT_EQ(v.geom().fatbits, 16);
}

} // namespace
