// Drives that are FAT disk images, end to end: the real programs write and
// read images that dosfstools and mtools judge, boxes of numbered images
// change between the programs' prompts, and damaged images give a DOS error
// with its reason, never a crash, a hang or a changed image.
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

constexpr int KB = 1024;

using testkit::sh;
using testkit::shellresult;

std::string q(const fs::path &p) {
  return testkit::shellquote(p.string());
}

// mtools on an image, without its geometry checks.
shellresult mtool(const std::string &tool, const fs::path &image, const std::string &args) {
  return sh("MTOOLS_SKIP_CHECK=1 " + tool + " -i " + q(image) + " " + args);
}

// fsck.fat -n: exit 0 and nothing to mend.
void expectclean(const fs::path &image) {
  shellresult r = sh("fsck.fat -n " + q(image));
  EXPECT_EQ(r.code, 0) << image << "\n" << r.out;
}

// A blank 1.44M image made by mkfs.fat, with label.
fs::path mkimage(const fs::path &where, const std::string &label = "") {
  std::string cmd =
      "mkfs.fat -C " + (label.empty() ? "" : "-n " + label + " ") + q(where) + " 1440";
  EXPECT_EQ(sh(cmd).code, 0) << cmd;
  return where;
}

// Drive A is the image (or box of images) at path, with options.
void imagedrive(sandbox &sb, const fs::path &path, const std::string &options = "") {
  sb.env["DOSKIT_DRIVES"] =
      sb.drives() + ";A=" + path.string() + (options.empty() ? "" : "," + options);
}

std::string piece(const fs::path &box, int n) {
  return (box / ("DISK" + std::to_string(n) + ".IMG")).string();
}

// A 3 MB file sliced onto a box of 1.44M images and mended back: three
// images appear, each fsck-clean with its piece listed by mdir at its size,
// and the mended file is the source byte for byte.
TEST(ImageDrives, SliceAndMendOverABoxOfImages) {
  sandbox sb;
  fs::path box = sb.root() / "box";
  fs::create_directory(box);
  imagedrive(sb, box / "DISK#.IMG", "size=1.44M");
  const std::string data = sandbox::pattern(3000000, 7);
  sandbox::writefile(sb.host('C') / "BIG.ZIP", data);
  testkit::result r = sb.run("diskslice", {"BIG.ZIP", "A:"}, "xyz");
  ASSERT_EQ(r.code, 0) << r.err;
  const uint64_t sizes[] = {1457664, 1457664, 3000000 + 3 * 9 - 2 * 1457664};
  for (int n = 1; n <= 3; n++) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(fs::exists(piece(box, n)));
    EXPECT_EQ(fs::file_size(piece(box, n)), 1474560u);
    expectclean(piece(box, n));
    shellresult dir = mtool("mdir", piece(box, n), "::");
    size_t at = dir.out.find("BIG      SLC ");
    ASSERT_NE(at, std::string::npos) << dir.out;
    EXPECT_EQ(std::stoull(dir.out.substr(at + 12)), sizes[n - 1]) << dir.out;
  }
  EXPECT_FALSE(fs::exists(piece(box, 4)));
  // Each piece holds the number of its disk: image n was in the drive for disk n.
  for (int n = 1; n <= 3; n++) {
    shellresult head = mtool("mtype", piece(box, n), "::BIG.SLC | head -c 1 | od -An -tu1");
    EXPECT_EQ(std::stoi(head.out), n);
  }
  fs::create_directory(sb.host('C') / "OUT");
  testkit::result m = sb.run("diskmend", {"A:BIG", "OUT"}, "xyz");
  ASSERT_EQ(m.code, 0) << m.err;
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT" / "BIG.ZIP"), data);
  for (int n = 1; n <= 3; n++) expectclean(piece(box, n));
}

// Reading never makes an image: a box without disk 1 is a drive not ready.
TEST(ImageDrives, AbsentImageIsNotReadyAndNotMade) {
  sandbox sb;
  fs::path box = sb.root() / "box";
  fs::create_directory(box);
  imagedrive(sb, box / "DISK#.IMG", "size=1.44M");
  testkit::result m = sb.run("diskmend", {"A:BIG", "C:"}, "x");
  EXPECT_NE(m.err.find("Cannot open source"), std::string::npos) << m.err;
  testkit::result l = sb.run("runlist", {"A:"});
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_TRUE(fs::is_empty(box));
}

// 700, 500, 400 and 300 KB onto a box: the two largest fill image 1, the
// rest image 2, each fsck-clean and read back by mcopy byte for byte.
TEST(ImageDrives, BrimfulPacksTwoImagesLargestFirst) {
  sandbox sb;
  fs::path box = sb.root() / "box";
  fs::create_directory(box);
  imagedrive(sb, box / "DISK#.IMG", "size=1.44M");
  fs::path src = sb.host('C') / "SRC";
  fs::create_directory(src);
  const std::vector<std::pair<std::string, int>> files = {
      {"A300.DAT", 300}, {"B700.DAT", 700}, {"C400.DAT", 400}, {"D500.DAT", 500}};
  for (size_t i = 0; i < files.size(); i++)
    sandbox::writefile(src / files[i].first,
                       sandbox::pattern(size_t(files[i].second) * KB, unsigned(i + 1)));
  testkit::result r = sb.run("brimful", {"C:\\SRC\\*.DAT", "A:"}, "xxxxxxxx");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::vector<std::string>> want = {{"B700.DAT", "D500.DAT"},
                                                      {"C400.DAT", "A300.DAT"}};
  for (int n = 1; n <= 2; n++) {
    SCOPED_TRACE(n);
    expectclean(piece(box, n));
    shellresult dir = mtool("mdir", piece(box, n), "-b ::");
    EXPECT_EQ(testkit::count(dir.out, "::/"), 2) << dir.out;
    for (const auto &name : want[size_t(n - 1)]) {
      EXPECT_NE(dir.out.find("::/" + name), std::string::npos) << dir.out;
      fs::path back = sb.root() / "back";
      ASSERT_EQ(mtool("mcopy", piece(box, n), "-n ::" + name + " " + q(back)).code, 0);
      EXPECT_EQ(sandbox::readfile(back), sandbox::readfile(src / name)) << name;
      fs::remove(back);
    }
  }
  EXPECT_FALSE(fs::exists(piece(box, 3)));
}

// VOLSTAT on an image mkfs.fat labelled: the label, and the clusters (all,
// and in use after mcopy) as fsck.fat -v counts them.
TEST(ImageDrives, VolstatShowsTheImagesLabelAndClusters) {
  sandbox sb;
  fs::path image = mkimage(sb.root() / "floppy.img", "MYDISK");
  sandbox::writefile(sb.root() / "f", sandbox::pattern(100000));
  ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "f") + " ::F.BIN").code, 0);
  imagedrive(sb, image);
  testkit::result r = sb.run("volstat", {"A:"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Volume label: MYDISK"), std::string::npos) << r.out;
  shellresult fsck = sh("fsck.fat -v -n " + q(image));
  unsigned used = 0, total = 0, data = 0;
  size_t at = fsck.out.find("data clusters");
  ASSERT_NE(at, std::string::npos) << fsck.out;
  data = unsigned(std::stoul(fsck.out.substr(fsck.out.rfind('\n', at) + 1)));
  ASSERT_EQ(sscanf(fsck.out.substr(fsck.out.find("files, ") + 7).c_str(), "%u/%u", &used, &total),
            2)
      << fsck.out;
  EXPECT_EQ(data, total);
  EXPECT_NE(r.out.find(std::to_string(total) + " total clusters; 1 sectors/cluster; 512 bytes"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Used: " + std::string(10 - std::to_string(used * 512).size(), ' ') +
                       std::to_string(used * 512) + " bytes"),
            std::string::npos)
      << r.out;
}

// Hide sets the real hidden bit, as mattrib reads it, on a name written in
// lower case; the image stays clean.  A write-protected image (no write
// permission, or ro) is refused and left as it was.
TEST(ImageDrives, HideSetsTheHiddenBitMattribShows) {
  sandbox sb;
  fs::path image = mkimage(sb.root() / "floppy.img");
  sandbox::writefile(sb.root() / "f", "text");
  ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "f") + " ::NOTES.TXT").code, 0);
  imagedrive(sb, image);
  testkit::result r = sb.run("hide", {"A:\\notes.txt"}, "x");
  EXPECT_EQ(r.code, 0) << r.err;
  shellresult attr = mtool("mattrib", image, "::NOTES.TXT");
  EXPECT_NE(attr.out.find("  H  "), std::string::npos) << attr.out;
  expectclean(image);
}

TEST(ImageDrives, WriteProtectedImageIsLeftAlone) {
  for (const std::string how : {"mode", "ro"}) {
    SCOPED_TRACE(how);
    sandbox sb;
    fs::path image = mkimage(sb.root() / "floppy.img");
    sandbox::writefile(sb.root() / "f", "text");
    ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "f") + " ::NOTES.TXT").code, 0);
    const std::string before = sandbox::readfile(image);
    if (how == "mode") fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
    imagedrive(sb, image, how == "ro" ? "ro" : "");
    sandbox::writefile(sb.host('C') / "NEW.DAT", "data");
    sb.run("hide", {"A:NOTES.TXT"}, "xxxx");
    testkit::result s = sb.run("diskslice", {"NEW.DAT", "A:"}, "xxxx");
    EXPECT_NE(s.err.find("Cannot open destination"), std::string::npos) << s.err;
    EXPECT_EQ(sandbox::readfile(image), before);
    fs::permissions(image, fs::perms::owner_write, fs::perm_options::add);
  }
}

// Host names that are no 8.3 names go onto images under their long names:
// a BRIMFUL copy, and DISKSLICE's pieces that DISKMEND mends back.
TEST(ImageDrives, LongHostNamesGoOntoImages) {
  sandbox sb;
  fs::path box = sb.root() / "box";
  fs::create_directory(box);
  imagedrive(sb, box / "disk#.img", "size=1.44M");
  const std::string photo = sandbox::pattern(200 * KB, 3);
  sandbox::writefile(sb.host('C') / "photo.jpeg", photo);
  testkit::result r = sb.run("brimful", {"photo.jpeg", "A:"}, "xxxx");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("Unknown error"), std::string::npos) << r.err;
  fs::path disk1 = box / "disk1.img", disk2 = box / "disk2.img", back = sb.root() / "back";
  expectclean(disk1);
  shellresult dir = mtool("mdir", disk1, "::");
  EXPECT_NE(dir.out.find("PHOTO~1  JPE    204800 "), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find(" photo.jpeg"), std::string::npos) << dir.out;
  ASSERT_EQ(mtool("mcopy", disk1, "-n ::photo.jpeg " + q(back)).code, 0);
  EXPECT_EQ(sandbox::readfile(back), photo);

  const std::string report = sandbox::pattern(2000000, 5);
  sandbox::writefile(sb.host('C') / "my-report-2024.dat", report);
  testkit::result s = sb.run("diskslice", {"my-report-2024.dat", "A:"}, "xyz");
  ASSERT_EQ(s.code, 0) << s.err;
  for (const fs::path &disk : {disk1, disk2}) {
    expectclean(disk);
    shellresult d = mtool("mdir", disk, "::");
    EXPECT_NE(d.out.find(" my-report-2024.SLC"), std::string::npos) << d.out;
  }
  fs::create_directory(sb.host('C') / "OUT");
  testkit::result m = sb.run("diskmend", {"A:my-report-2024", "OUT"}, "xyz");
  ASSERT_EQ(m.code, 0) << m.err;
  std::vector<fs::path> out;
  for (const auto &e : fs::directory_iterator(sb.host('C') / "OUT")) out.push_back(e.path());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(sandbox::readfile(out[0]), report);
}

// A diskette whose root directory has no slot left for the next name is a
// full diskette: BRIMFUL asks for the next one.  A 360K root holds 112
// entries, 37 names of three.
TEST(ImageDrives, BrimfulTakesAFullRootForAFullDiskette) {
  sandbox sb;
  fs::path box = sb.root() / "box";
  fs::create_directory(box);
  imagedrive(sb, box / "disk#.img", "size=360K");
  fs::path src = sb.host('C') / "SRC";
  fs::create_directory(src);
  for (int i = 0; i < 80; i++)
    sandbox::writefile(src / ("holiday picture " + std::to_string(10 + i) + ".jpg"),
                       sandbox::pattern(100, unsigned(i)));
  testkit::result r = sb.run("brimful", {"C:\\SRC\\*.jpg", "A:"}, std::string(20, 'x'));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("Unknown error"), std::string::npos) << r.err;
  std::set<std::string> names;
  const int want[] = {37, 37, 6};
  for (int n = 1; n <= 3; n++) {
    SCOPED_TRACE(n);
    fs::path disk = box / ("disk" + std::to_string(n) + ".img");
    expectclean(disk);
    shellresult dir = mtool("mdir", disk, "-b ::");
    EXPECT_EQ(testkit::count(dir.out, "::/"), want[n - 1]) << dir.out;
    for (size_t at = 0; (at = dir.out.find("::/", at)) != std::string::npos; at += 3)
      names.insert(dir.out.substr(at + 3, dir.out.find('\n', at) - at - 3));
  }
  EXPECT_EQ(names.size(), 80u);
  EXPECT_FALSE(fs::exists(box / "disk4.img"));
  fs::path back = sb.root() / "back";
  ASSERT_EQ(mtool("mcopy", box / "disk3.img", "-n '::holiday picture 10.jpg' " + q(back)).code, 0);
  EXPECT_EQ(sandbox::readfile(back), sandbox::pattern(100, 0));
}

// DOWNSHIFT's replacement of a file on an image keeps its long name, and a
// name in small letters keeps its case bits; fsck.fat finds nothing amiss.
TEST(ImageDrives, DownshiftKeepsLongNamesAndCase) {
  sandbox sb;
  fs::path image = mkimage(sb.root() / "floppy.img");
  sandbox::writefile(sb.root() / "t", "Some TEXT\n");
  ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "t") + " '::Meeting Notes.txt'").code, 0);
  ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "t") + " ::readme.txt").code, 0);
  imagedrive(sb, image);
  for (const std::string name : {"A:\\MEETIN~1.TXT", "A:\\README.TXT"}) {
    testkit::result r = sb.run("downshift", {name});
    EXPECT_EQ(r.code, 0) << name << "\n" << r.err;
  }
  expectclean(image);
  shellresult dir = mtool("mdir", image, "-a ::");
  EXPECT_NE(dir.out.find("MEETIN~1 TXT        11 "), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find(" Meeting Notes.txt"), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find("readme   txt        11 "), std::string::npos) << dir.out;
  EXPECT_EQ(testkit::count(mtool("mdir", image, "-a -b ::").out, "::/"), 2);
  EXPECT_EQ(mtool("mtype", image, "'::Meeting Notes.txt'").out, "some text\r\n");
}

// Damaged images: each gives a DOS error and its reason on standard error,
// and the image is not changed by a byte.
TEST(ImageDrives, DamagedImagesGiveTheirReason) {
  struct testcase {
    std::string name;
    std::string damage; // a shell command on $I, the image holding NOTES.TXT (cluster 2)
    std::string program, reason;
  };
  auto poke = [](long offset, const std::string &bytes) {
    return "printf '" + bytes + "' | dd of=\"$I\" bs=1 seek=" + std::to_string(offset) +
           " conv=notrunc status=none";
  };
  // FAT at 512, root directory at 512 * 19, NOTES.TXT's entry is the first.
  const long root = 512 * 19;
  const std::vector<testcase> cases = {
      {"truncated", "truncate -s 12000 \"$I\"", "volstat", "the image is truncated"},
      {"bytes per sector", poke(11, "\\054\\001"), "volstat", "300 bytes per sector"},
      {"no FAT", poke(16, "\\000"), "volstat", "no FAT"},
      {"exFAT", poke(3, "EXFAT   "), "volstat", "an exFAT file system"},
      {"chain loops", poke(512 + 3, "\\003\\040\\000"), "diskmend", "its cluster chain loops"},
      {"outside data area", poke(root + 26, "\\377\\017"), "diskmend", "its first cluster"},
      {"folder outside data area",
       "MTOOLS_SKIP_CHECK=1 mmd -i \"$I\" ::SUB && " + poke(root + 32 + 26, "\\377\\017"),
       "runlist", "its first cluster"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::path image = mkimage(sb.root() / "floppy.img");
    // A piece of a one-disk series, so that DISKMEND reads the file's chain.
    sandbox::writefile(sb.host('C') / "P.DAT", sandbox::pattern(3000));
    imagedrive(sb, image);
    ASSERT_EQ(sb.run("diskslice", {"P.DAT", "A:"}, "x").code, 0);
    ASSERT_EQ(sh("I=" + q(image) + "; " + c.damage).code, 0);
    const std::string before = sandbox::readfile(image);
    fs::create_directory(sb.host('C') / "OUT");
    testkit::result r = c.program == "volstat"   ? sb.run("volstat", {"A:"})
                        : c.program == "runlist" ? sb.run("runlist", {"A:\\SUB"})
                                                 : sb.run("diskmend", {"A:P", "C:\\OUT"}, "xxxx");
    // VOLSTAT says the drive cannot be read, RUNLIST lists nothing there;
    // DISKMEND's read ends in the runtime error report of the DOS error.
    if (c.program == "volstat")
      EXPECT_EQ(r.code, 1) << r.out << r.err;
    else if (c.program == "runlist")
      EXPECT_EQ(r.code, 0) << r.out << r.err;
    else
      EXPECT_NE(r.err.find("Runtime error " + std::to_string(r.code) + " at "), std::string::npos)
          << r.err;
    EXPECT_NE(r.err.find("A: " + image.string() + ": "), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.out << r.err;
    EXPECT_EQ(sandbox::readfile(image), before);
    EXPECT_FALSE(fs::exists(sb.host('C') / "OUT" / "P.DAT"));
  }
}

// An image is a drive no shell can enter: DOSKIT_CD makes a directory in it
// current for a program, FINDHOP hands its final directory back as a DOS
// path, and the shell function carries that over to the next program, until
// a run ends in a folder again.
TEST(ImageDrives, ImageDirectoryAsCurrentDrive) {
  sandbox sb;
  fs::path image = mkimage(sb.root() / "hd.img");
  sandbox::writefile(sb.root() / "n", "needle");
  ASSERT_EQ(mtool("mmd", image, "::/DOCS ::/DOCS/SUB").code, 0);
  ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "n") + " ::/DOCS/SUB/NEEDLE.TXT").code, 0);
  ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "n") + " ::/DOCS/TOOL.EXE").code, 0);
  ASSERT_EQ(mtool("mcopy", image, q(sb.root() / "n") + " ::/DOCS/SUB/RUN.BAT").code, 0);
  sandbox::writefile(sb.host('C') / "HOST" / "HAY.TXT", "hay");
  imagedrive(sb, image);
  fs::path cdfile = sb.root() / "cd";
  sb.env["DOSKIT_CDFILE"] = cdfile.string();

  sb.env["DOSKIT_CD"] = "A:\\DOCS";
  testkit::result l = sb.run("runlist", {});
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.err.find("TOOL"), std::string::npos) << l.err;
  EXPECT_EQ(sandbox::readfile(cdfile), "A:\\DOCS\n");

  sb.env["DOSKIT_CD"] = "a:";
  testkit::result f = sb.run("findhop", {"NEEDLE.TXT"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(sandbox::readfile(cdfile), "A:\\DOCS\\SUB\n");

  // A start that leads nowhere runs nothing.
  struct bad {
    const char *value, *line;
  };
  for (const bad &b :
       {bad{"Q:\\", "DOSKIT_CD: Q:\\: no such drive"},
        bad{"A:\\NOPE", "DOSKIT_CD: A:\\NOPE: no such directory"},
        bad{"A:\\DOCS\\TOOL.EXE", "DOSKIT_CD: A:\\DOCS\\TOOL.EXE: no such directory"}}) {
    SCOPED_TRACE(b.value);
    fs::remove(cdfile);
    sb.env["DOSKIT_CD"] = b.value;
    testkit::result r = sb.run("treesweep", {"*.TXT"}, "yyyy");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(b.line), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(cdfile));
  }
  EXPECT_EQ(mtool("mtype", image, "::/DOCS/SUB/NEEDLE.TXT").out, "needle");

  // The shell function: into the image, on to a program there, and out to a folder.
  sb.env.erase("DOSKIT_CD");
  sb.env.erase("DOSKIT_CDFILE");
  std::string script = ". " + q(fs::path(DOSKIT_SOURCE_DIR) / "shell" / "doskit.sh") + "\n" +
                       "cd " + q(sb.host('C')) + "\n" +
                       "findhop A:NEEDLE.TXT >/dev/null; echo \"cd=$DOSKIT_CD\"\n" +
                       "runlist 2>&1 | grep -c RUN\n" +
                       "findhop C:HAY.TXT >/dev/null; echo \"cd=${DOSKIT_CD-unset}\"; pwd -P\n";
  sandbox::writefile(sb.root() / "script", script);
  std::string env = "PATH=" + q(testkit::bindir()) +
                    ":\"$PATH\" DOSKIT_DRIVES=" + testkit::shellquote(sb.env["DOSKIT_DRIVES"]) +
                    " ";
  shellresult s = sh(env + "bash --norc --noprofile " + q(sb.root() / "script"));
  EXPECT_EQ(s.out, "cd=A:\\DOCS\\SUB\n1\ncd=unset\n" + (sb.host('C') / "HOST").string() + "\n");
}

// Hard-disk images as emulators keep them: BRIMFUL copies onto the FAT
// partition (the first, or the one part= names) of a raw disk or a fixed
// VHD, VOLSTAT reports it, and the partition, cut out, passes fsck.fat and
// gives mcopy back every byte; the rest of the disk is as it was.
TEST(ImageDrives, HardDiskImagesThroughThePrograms) {
  if (sh("command -v sfdisk && command -v qemu-img").code != 0)
    GTEST_SKIP() << "sfdisk or qemu-img missing";
  struct testcase {
    std::string name, make; // makes $I
    std::string options;
    uint64_t offset, sectors; // the FAT partition
  };
  const std::string fat16 =
      "truncate -s 24M \"$I\" && printf 'start=63,size=40000,type=6\\nstart=40063,type=83\\n' "
      "| sfdisk -q \"$I\" && mkfs.fat -F 16 -n EMUDISK --offset 63 \"$I\" 20000 >/dev/null 2>&1";
  const std::vector<testcase> cases = {
      {"FAT16 primary partition", fat16, "", 63, 40000},
      {"FAT32 logical partition",
       "truncate -s 80M \"$I\" && printf 'start=2048,size=4096,type=6\\nstart=6144,type=5\\n"
       "start=12288,type=c\\n' | sfdisk -q \"$I\" && mkfs.fat -F 32 -s 1 -n EMUDISK --offset "
       "12288 \"$I\" 75776 >/dev/null 2>&1",
       "part=5", 12288, 151552},
      {"fixed VHD",
       fat16 + " && qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on "
               "\"$I\" \"$I.vhd\" && mv \"$I.vhd\" \"$I\"",
       "", 63, 40000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::path image = sb.root() / "hd.img";
    ASSERT_EQ(sh("I=" + q(image) + "; " + c.make).code, 0) << c.make;
    const std::string before = sandbox::readfile(image);
    fs::path src = sb.host('C') / "SRC";
    fs::create_directory(src);
    for (int i = 0; i < 3; i++)
      sandbox::writefile(src / ("F" + std::to_string(i) + ".DAT"),
                         sandbox::pattern(size_t(200 + 100 * i) * KB, unsigned(i + 1)));
    imagedrive(sb, image, c.options);
    testkit::result r = sb.run("brimful", {"C:\\SRC\\*.DAT", "A:"}, "xxxx");
    ASSERT_EQ(r.code, 0) << r.err;
    testkit::result v = sb.run("volstat", {"A:"});
    ASSERT_EQ(v.code, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Volume label: EMUDISK"), std::string::npos) << v.out;
    const std::string after = sandbox::readfile(image);
    ASSERT_EQ(after.size(), before.size());
    const uint64_t start = c.offset * 512, end = start + c.sectors * 512;
    EXPECT_TRUE(after.compare(0, start, before, 0, start) == 0) << "bytes before it changed";
    EXPECT_TRUE(after.compare(end, std::string::npos, before, end, std::string::npos) == 0)
        << "bytes after it changed";
    fs::path part = sb.root() / "part.img";
    ASSERT_EQ(sh("dd if=" + q(image) + " of=" + q(part) + " bs=512 skip=" +
                 std::to_string(c.offset) + " count=" + std::to_string(c.sectors) + " status=none")
                  .code,
              0);
    expectclean(part);
    for (int i = 0; i < 3; i++) {
      const std::string name = "F" + std::to_string(i) + ".DAT";
      shellresult back = sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + q(image) + "@@" +
                            std::to_string(start) + " ::" + name + " -");
      EXPECT_TRUE(back.out == sandbox::readfile(src / name)) << name;
    }
  }
}

// An image that is there but holds nothing to read: the program says the
// drive cannot be read (never that it is empty), exits with failure, and
// the end of the run names the image and the reason in words.
TEST(ImageDrives, UnreadableImagesSayWhy) {
  if (sh("command -v sfdisk && command -v qemu-img").code != 0)
    GTEST_SKIP() << "sfdisk or qemu-img missing";
  struct testcase {
    std::string name, make, options, program, reason;
  };
  const std::vector<testcase> cases = {
      {"dynamic VHD", "qemu-img create -q -f vpc \"$I\" 10M", "", "brimful",
       "a dynamic VHD; convert it to a raw image with: qemu-img convert -O raw "},
      {"GPT disk",
       "truncate -s 8M \"$I\" && printf 'label: gpt\\nstart=2048\\n' | sfdisk -q \"$I\"", "",
       "volstat", "a GPT disk"},
      {"no FAT partition",
       "truncate -s 8M \"$I\" && printf 'start=2048,type=83\\n' | sfdisk -q \"$I\"", "", "brimful",
       "a partitioned hard-disk image with no FAT partition"},
      {"no such partition", "mkfs.fat -C \"$I\" 1440 >/dev/null", "part=2", "volstat",
       "part=2 names a partition, and the image has no partition table"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::path image = sb.root() / "disk.img";
    ASSERT_EQ(sh("I=" + q(image) + "; " + c.make).code, 0) << c.make;
    const std::string before = sandbox::readfile(image);
    sandbox::writefile(sb.host('C') / "ONE.DAT", "one");
    imagedrive(sb, image, c.options);
    testkit::result r = c.program == "volstat" ? sb.run("volstat", {"A:"})
                                               : sb.run("brimful", {"C:\\ONE.DAT", "A:"}, "xxxx");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    if (c.program == "volstat")
      EXPECT_NE(r.out.find("cannot be read (code 157)"), std::string::npos) << r.out;
    else
      EXPECT_NE(r.err.find("The drive cannot be read: 1 of 1 files not copied"), std::string::npos)
          << r.err;
    EXPECT_EQ(r.err.find("No diskette"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("A: " + image.string() + ": " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(sandbox::readfile(image), before);
  }
}

} // namespace
