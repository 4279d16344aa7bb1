// Every file service of dos.h on a drive that is a FAT image, in-process;
// dosfstools and mtools read back what the services wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dos.h"
#include "dosdrive.h"
#include "hostfs.h"
#include "imagedrive.h"
#include "internal.h"
#include "testkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

std::string shell(const std::string &command, int *code = nullptr) {
  testkit::shellresult r = testkit::sh(command);
  if (code) *code = r.code;
  return r.out;
}

std::string mtools(const std::string &tool, const fs::path &image, const std::string &args) {
  return shell("MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image.string() + "' " + args);
}

// fsck.fat -n has nothing to mend (an orphaned or mismatched long name
// included): its version line and its summary only.
void expectclean(const fs::path &image) {
  int code = -1;
  std::string out = shell("fsck.fat -n '" + image.string() + "' 2>&1", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

std::vector<std::string> found(std::string_view pattern, int attrib) {
  std::vector<std::string> names;
  ffblk f;
  for (int e = findfirst(pattern, f, attrib); e == 0; e = findnext(f)) names.push_back(f.ff_name);
  return names;
}

int writeall(std::string_view name, const std::string &text) {
  dosfile h;
  if (int e = filecreate(name, h)) return e;
  int e = filewrite(h, text.data(), text.size());
  int c = fileclose(h);
  return e ? e : c;
}

std::string readall(std::string_view name) {
  dosfile h;
  if (fileopen(name, filemode::read, h) != 0) return "<none>";
  std::string text(1 << 20, '\0');
  size_t got = 0;
  fileread(h, text.data(), text.size(), got);
  fileclose(h);
  text.resize(got);
  return text;
}

// Drive A is an image (or box) in a fresh folder; C is the folder itself.
class ImageDrive : public ::testing::Test {
protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/imagedriveXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    ASSERT_EQ(closeall(), 0);
    fs::remove_all(dir);
  }
  static int closeall() { return platform::closeall(); }
  void map(const std::string &a) {
    ASSERT_EQ(hostfs::parsetable("A=" + a + ";C=" + dir.string()), "");
    hostfs::curdrive = 2;
    ASSERT_EQ(insertdisk("A:", 1), 0);
  }
  fs::path mkfs(const std::string &name, const std::string &options = "-n MYDISK") {
    fs::path p = dir / name;
    int code = -1;
    std::string out = shell("mkfs.fat -C " + options + " '" + p.string() + "' 1440", &code);
    EXPECT_EQ(code, 0) << out;
    return p;
  }
};

TEST_F(ImageDrive, FoldersFilesAndSearches) {
  fs::path img = mkfs("f.img");
  map(img.string());
  EXPECT_TRUE(imagedrive::isimage(0));
  ASSERT_EQ(makedir("A:\\sub"), 0);
  EXPECT_EQ(makedir("A:\\SUB"), ERR_ACCESS);
  ASSERT_EQ(changedir("a:\\Sub"), 0);
  std::string cwd;
  ASSERT_EQ(getcurdir(1, cwd), 0);
  EXPECT_EQ(cwd, "A:\\sub"); // made in small letters, shown so
  // A relative name lands in the drive's current directory.
  dosfile h;
  ASSERT_EQ(filecreate("A:notes.txt", h), 0);
  ASSERT_EQ(filewrite(h, "hello", 5), 0);
  ASSERT_EQ(setftime(h, packdate(1999, 12, 31), packtime(23, 58, 40)), 0);
  ASSERT_EQ(fileclose(h), 0);
  EXPECT_EQ(mtools("mtype", img, "::SUB/NOTES.TXT"), "hello");
  EXPECT_NE(mtools("mdir", img, "::SUB").find("notes    txt         5 1999-12-31  23:58"),
            std::string::npos)
      << mtools("mdir", img, "::SUB");
  ASSERT_EQ(fileopen("A:\\SUB\\NOTES.TXT", filemode::read, h), 0);
  uint16_t date = 0, time = 0;
  ASSERT_EQ(getftime(h, date, time), 0);
  EXPECT_EQ(date, packdate(1999, 12, 31));
  EXPECT_EQ(time, packtime(23, 58, 40));
  int64_t size = 0;
  ASSERT_EQ(filesize(h, size), 0);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(fileseek(h, 5), 0);
  bool eof = false;
  ASSERT_EQ(fileeof(h, eof), 0);
  EXPECT_TRUE(eof);
  // A file opened for reading cannot be written, nor a read-only one opened.
  EXPECT_EQ(filewrite(h, "x", 1), ERR_ACCESS);
  ASSERT_EQ(fileclose(h), 0);

  EXPECT_EQ(found("A:\\SUB\\*.*", FA_DIREC), (std::vector<std::string>{".", "..", "notes.txt"}));
  EXPECT_EQ(found("A:\\*.*", FA_DIREC | FA_LABEL), (std::vector<std::string>{"MYDISK", "sub"}));
  EXPECT_EQ(found("A:\\SUB\\*.*", FA_LABEL), (std::vector<std::string>{"MYDISK"}));
  EXPECT_EQ(found("A:\\*.*", 0), (std::vector<std::string>{}));
  EXPECT_EQ(volumelabel(1), "MYDISK");

  ASSERT_EQ(setattr("a:\\sub\\notes.txt", FA_HIDDEN | FA_RDONLY), 0);
  uint8_t attr = 0;
  ASSERT_EQ(getattr("A:\\SUB\\NOTES.TXT", attr), 0);
  EXPECT_EQ(attr, FA_HIDDEN | FA_RDONLY);
  EXPECT_NE(mtools("mattrib", img, "::SUB/NOTES.TXT").find("  HR  "), std::string::npos);
  EXPECT_EQ(found("A:\\SUB\\*.*", 0), (std::vector<std::string>{}));
  EXPECT_EQ(fileopen("A:\\SUB\\NOTES.TXT", filemode::write, h), ERR_ACCESS);
  EXPECT_EQ(erasefile("A:\\SUB\\NOTES.TXT"), ERR_ACCESS);
  EXPECT_EQ(setattr("A:\\SUB\\NOTES.TXT", FA_LABEL), ERR_ACCESS);
  ASSERT_EQ(setattr("A:\\SUB\\NOTES.TXT", FA_ARCH), 0);

  // The folder renamed with the current directory in it: the directory goes along.
  ASSERT_EQ(renameentry("A:\\SUB", "A:\\DOCS"), 0);
  ASSERT_EQ(getcurdir(1, cwd), 0);
  EXPECT_EQ(cwd, "A:\\DOCS");
  EXPECT_EQ(renameentry("A:NOTES.TXT", "C:\\NOTES.TXT"), ERR_NOTSAMEDEVICE);
  std::ofstream(dir / "HOST.TXT") << "host";
  EXPECT_EQ(renameentry("C:\\HOST.TXT", "A:\\HOST.TXT"), ERR_NOTSAMEDEVICE);
  ASSERT_EQ(writeall("A:\\OTHER.TXT", "other"), 0);
  EXPECT_EQ(renameentry("A:\\OTHER.TXT", "A:\\DOCS\\NOTES.TXT"), ERR_ACCESS);
  EXPECT_EQ(renameentry("A:\\other.txt", "A:\\OTHER.TXT"), 0);

  bool same = false;
  ASSERT_EQ(samefile("A:\\DOCS\\NOTES.TXT", "a:notes.txt", same), 0);
  EXPECT_TRUE(same);
  ASSERT_EQ(samefile("A:\\DOCS\\NOTES.TXT", "A:\\OTHER.TXT", same), 0);
  EXPECT_FALSE(same);
  uint64_t dev = 0, ino = 0;
  ASSERT_EQ(fileidentity("A:\\DOCS", dev, ino), 0);

  // A replacement takes the file's place and keeps its attributes.
  ASSERT_EQ(setattr("A:\\OTHER.TXT", FA_ARCH | FA_SYSTEM), 0);
  ASSERT_EQ(filecreatebeside("A:\\OTHER.TXT", h), 0);
  ASSERT_EQ(filewrite(h, "replaced", 8), 0);
  ASSERT_EQ(filereplace(h, "A:\\OTHER.TXT"), 0);
  EXPECT_EQ(readall("A:\\OTHER.TXT"), "replaced");
  ASSERT_EQ(getattr("A:\\OTHER.TXT", attr), 0);
  EXPECT_EQ(attr, FA_ARCH | FA_SYSTEM);
  EXPECT_EQ(found("A:\\~DK*.*", FA_HIDDEN | FA_SYSTEM), (std::vector<std::string>{}));
  // The image folds case: another spelling of a name there is that entry.
  EXPECT_EQ(filecreate("A:\\other.txt", h, createhow::exact), ERR_FILEEXISTS);
  // A fresh create takes no entry that is there, in any spelling.
  EXPECT_EQ(filecreate("A:\\other.txt", h, createhow::fresh), ERR_FILEEXISTS);
  EXPECT_EQ(filecreate("A:\\docs", h, createhow::fresh), ERR_FILEEXISTS);
  EXPECT_EQ(readall("A:\\OTHER.TXT"), "replaced");
  ASSERT_EQ(filecreate("A:\\FRESH.TXT", h, createhow::fresh), 0);
  ASSERT_EQ(fileclose(h), 0);
  ASSERT_EQ(erasefile("A:\\FRESH.TXT"), 0);

  EXPECT_EQ(removedir("A:\\DOCS"), 16);
  ASSERT_EQ(changedir("A:\\"), 0);
  EXPECT_EQ(removedir("A:\\DOCS"), ERR_ACCESS);
  ASSERT_EQ(erasefile("A:\\DOCS\\NOTES.TXT"), 0);
  ASSERT_EQ(removedir("A:\\DOCS"), 0);
  EXPECT_EQ(found("A:\\*.*", FA_DIREC | FA_SYSTEM), (std::vector<std::string>{"OTHER.TXT"}));

  // A name no file can have is refused; a folder on the way that is none is not found.
  EXPECT_EQ(writeall("A:\\PIPE|NAME.TXT", "x"), ERR_ACCESS);
  EXPECT_EQ(writeall("A:\\NOWHERE\\X.TXT", "x"), ERR_PATHNOTFOUND);

  diskfree_t df;
  ASSERT_EQ(getdfree(1, df), 0);
  EXPECT_EQ(df.total_clusters, 2847u);
  EXPECT_EQ(df.avail_clusters, 2846u);
  ASSERT_EQ(getdfreeat("A:\\NEW\\FOLDER\\X", df), 0);
  EXPECT_EQ(df.avail_clusters, 2846u);
  ASSERT_EQ(closeall(), 0);
  expectclean(img);
}

// Free space in a subdirectory that must grow to take the next entry keeps
// back the cluster it will take, so a file planned by it still fits.
// The size floor of a search holds on images too: smaller files left out,
// folders kept.
TEST_F(ImageDrive, SearchWithASizeFloor) {
  map(mkfs("floor.img").string());
  ASSERT_EQ(makedir("A:\\sub"), 0);
  for (auto [name, size] :
       {std::pair{"A:\\small.dat", 9}, {"A:\\ten.dat", 10}, {"A:\\big.dat", 4000}})
    ASSERT_EQ(writeall(name, std::string(size_t(size), 'x')), 0);
  std::vector<std::string> names;
  ffblk f;
  for (int e = findfirst("A:\\*.*", f, FA_DIREC, 10); e == 0; e = findnext(f))
    names.push_back(f.ff_name);
  EXPECT_EQ(names, (std::vector<std::string>{"big.dat", "sub", "ten.dat"}));
  EXPECT_EQ(found("A:\\*.dat", 0), (std::vector<std::string>{"big.dat", "small.dat", "ten.dat"}));
  // Each entry found is told by the pair fileidentity gives its name.
  int seen = 0;
  for (int e = findfirst("A:\\*.*", f, FA_DIREC); e == 0; e = findnext(f), seen++) {
    uint64_t d = 0, i = 0;
    ASSERT_EQ(fileidentity(std::string("A:\\") + f.ff_name, d, i), 0) << f.ff_name;
    EXPECT_TRUE(f.ff_known && f.ff_device == d && f.ff_inode == i) << f.ff_name;
  }
  EXPECT_EQ(seen, 4);
}

TEST_F(ImageDrive, FreeSpaceInAFullSubdirectoryKeepsItsNextCluster) {
  fs::path img = mkfs("f.img");
  map(img.string());
  ASSERT_EQ(makedir("A:\\SUB"), 0); // 16 slots, two taken by "." and ".."
  diskfree_t df;
  ASSERT_EQ(getdfree(1, df), 0);
  const uint64_t free = df.avail_clusters;
  ASSERT_EQ(getdfreeat("A:\\", df), 0);
  EXPECT_EQ(df.avail_clusters, free);
  for (const char *at : {"A:\\SUB\\", "A:\\SUB\\NEW\\FOLDER\\X", "A:\\sub\\x.txt"}) {
    ASSERT_EQ(getdfreeat(at, df), 0);
    EXPECT_EQ(df.avail_clusters, free - 1) << at;
  }
  // A name of 17 slots grows the directory; the file still gets every byte.
  const std::string name = "A:\\SUB\\" + std::string(200, 'n') + ".dat";
  const std::string bytes((free - 1) * 512 - 1, 'b');
  ASSERT_EQ(writeall(name, bytes), 0);
  ASSERT_EQ(getdfree(1, df), 0);
  EXPECT_EQ(df.avail_clusters, 0u);
  expectclean(img);
}

// Two files written at once share the FAT: neither takes the other's clusters.
TEST_F(ImageDrive, FilesWrittenTogetherKeepTheirOwnClusters) {
  fs::path img = mkfs("f.img");
  map(img.string());
  dosfile a, b;
  ASSERT_EQ(filecreate("A:\\A.DAT", a), 0);
  ASSERT_EQ(filecreate("A:\\B.DAT", b), 0);
  std::string wa, wb;
  for (int i = 0; i < 200; i++) {
    std::string pa(700, char('a' + i % 26)), pb(900, char('A' + i % 26));
    ASSERT_EQ(filewrite(a, pa.data(), pa.size()), 0);
    ASSERT_EQ(filewrite(b, pb.data(), pb.size()), 0);
    wa += pa, wb += pb;
  }
  ASSERT_EQ(fileclose(a), 0);
  ASSERT_EQ(fileclose(b), 0);
  EXPECT_EQ(mtools("mtype", img, "::A.DAT"), wa);
  EXPECT_EQ(mtools("mtype", img, "::B.DAT"), wb);
  expectclean(img);
}

// A box: image n after insertdisk n; an absent image is made blank at the
// first write and never by a read.
TEST_F(ImageDrive, BoxOfImagesChangesWithTheDiskNumber) {
  map((dir / "disk#.img").string() + ",size=720K,label=BACKUP");
  EXPECT_TRUE(imagedrive::isimage(0));
  dosfile h;
  EXPECT_EQ(fileopen("A:\\X.TXT", filemode::read, h), ERR_NOTREADY);
  EXPECT_EQ(found("A:\\*.*", 0), (std::vector<std::string>{}));
  diskfree_t df;
  ASSERT_EQ(getdfree(1, df), 0);
  EXPECT_EQ(df.total_clusters, 713u);
  EXPECT_EQ(df.sectors_per_cluster, 2u);
  EXPECT_FALSE(fs::exists(dir / "disk1.img"));
  ASSERT_EQ(writeall("A:\\ONE.TXT", "one"), 0);
  ASSERT_EQ(insertdisk("A:", 2), 0);
  ASSERT_EQ(writeall("A:\\TWO.TXT", "two"), 0);
  EXPECT_EQ(fs::file_size(dir / "disk2.img"), 737280u);
  EXPECT_EQ(readall("A:\\ONE.TXT"), "<none>");
  ASSERT_EQ(insertdisk("a:\\anything", 1), 0);
  EXPECT_EQ(readall("A:\\ONE.TXT"), "one");
  EXPECT_NE(mtools("mlabel", dir / "disk2.img", "-s ::").find("BACKUP"), std::string::npos);
  EXPECT_NE(mtools("mdir", dir / "disk2.img", "-b ::").find("::/TWO.TXT"), std::string::npos);
  expectclean(dir / "disk1.img");
  expectclean(dir / "disk2.img");
  EXPECT_FALSE(fs::exists(dir / "disk3.img"));
  EXPECT_EQ(insertdisk("A:", 0), ERR_BADNUMBER);
}

// Names that are no 8.3 names get long names as Windows gives them; every
// later change keeps them with their entry.
TEST_F(ImageDrive, LongNamesWrittenAsWindowsWritesThem) {
  fs::path img = mkfs("f.img");
  map(img.string());
  ASSERT_EQ(writeall("A:\\MYDISK", "the label's name is no file's"), 0);
  ASSERT_EQ(writeall("A:\\photo.jpeg", "jpeg"), 0);
  ASSERT_EQ(writeall("A:\\readme.txt", "readme"), 0);
  ASSERT_EQ(writeall("A:\\My Report 2024.dat", "report"), 0);
  ASSERT_EQ(makedir("A:\\Holiday Pictures"), 0);
  ASSERT_EQ(writeall("A:\\holiday pictures\\\xC3\x9C"
                     "bung \xE2\x82\xAC.txt",
                     "euro"),
            0);
  expectclean(img);
  std::string listing = mtools("mdir", img, "::");
  for (const char *line : {"PHOTO~1  JPE         4 ", "readme   txt         6 ",
                           "MYREPO~1 DAT         6 ", "HOLIDA~1     <DIR>"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  for (const char *name : {" photo.jpeg", " My Report 2024.dat", " Holiday Pictures"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  EXPECT_EQ(mtools("mtype", img,
                   "'::Holiday Pictures/\xC3\x9C"
                   "bung \xE2\x82\xAC.txt'"),
            "euro");
  EXPECT_EQ(found("A:\\*.*", FA_DIREC),
            (std::vector<std::string>{"Holiday Pictures", "My Report 2024.dat", "MYDISK",
                                      "photo.jpeg", "readme.txt"}));
  EXPECT_EQ(found("A:\\HOLIDA~1\\*.TXT", 0), (std::vector<std::string>{"\xC3\x9C"
                                                                       "bung \xE2\x82\xAC.txt"}));
  std::string cwd;
  ASSERT_EQ(changedir("A:\\HOLIDA~1"), 0);
  ASSERT_EQ(getcurdir(1, cwd), 0);
  EXPECT_EQ(cwd, "A:\\Holiday Pictures");
  ASSERT_EQ(changedir("A:\\"), 0);

  // A replacement named by its short name keeps the long one.
  dosfile h;
  ASSERT_EQ(filecreatebeside("A:\\MYREPO~1.DAT", h), 0);
  ASSERT_EQ(filewrite(h, "second", 6), 0);
  ASSERT_EQ(filereplace(h, "A:\\myrepo~1.dat"), 0);
  EXPECT_EQ(mtools("mtype", img, "'::My Report 2024.dat'"), "second");
  // Attributes, dates, size and a case change by rename keep the long name right.
  ASSERT_EQ(setattr("A:\\MY REPORT 2024.DAT", FA_HIDDEN | FA_ARCH), 0);
  ASSERT_EQ(fileopen("A:\\photo.JPEG", filemode::readwrite, h), 0);
  ASSERT_EQ(fileseek(h, 4), 0);
  ASSERT_EQ(filewrite(h, " more", 5), 0);
  ASSERT_EQ(setftime(h, packdate(2001, 2, 3), packtime(4, 5, 6)), 0);
  ASSERT_EQ(fileclose(h), 0);
  ASSERT_EQ(renameentry("A:\\readme.txt", "A:\\ReadMe.txt"), 0);
  ASSERT_EQ(renameentry("A:\\photo.jpeg", "A:\\Holiday Pictures\\Beach at dawn.jpeg"), 0);
  expectclean(img);
  listing = mtools("mdir", img, "-a '::Holiday Pictures'");
  EXPECT_NE(listing.find("BEACHA~1 JPE         9 2001-02-03   4:05  Beach at dawn.jpeg"),
            std::string::npos)
      << listing;
  EXPECT_NE(mtools("mdir", img, "-a ::").find("ReadMe.txt"), std::string::npos);
  EXPECT_NE(mtools("mattrib", img, "'::My Report 2024.dat'").find("  H  "), std::string::npos);
  EXPECT_EQ(found("A:\\READ*", 0), (std::vector<std::string>{"ReadMe.txt"}));
  // A name taken by another entry in any case is refused.
  EXPECT_EQ(renameentry("A:\\ReadMe.txt", "A:\\MY REPORT 2024.DAT"), ERR_ACCESS);
  ASSERT_EQ(erasefile("A:\\holiday pictures\\beach at dawn.jpeg"), 0);
  ASSERT_EQ(erasefile("A:\\Holiday Pictures\\\xC3\x9C"
                      "bung \xE2\x82\xAC.txt"),
            0);
  ASSERT_EQ(removedir("A:\\Holiday Pictures"), 0);
  expectclean(img);
  EXPECT_EQ(mtools("mdir", img, "-a -b ::"), "::/MYDISK\n::/My Report 2024.dat\n::/ReadMe.txt\n");
}

// Long names other systems wrote are shown, found by either name and go
// with their file.
TEST_F(ImageDrive, LongNamesOfOtherSystemsGoWithTheirFile) {
  fs::path img = mkfs("f.img");
  std::ofstream(dir / "src") << "long";
  mtools("mcopy", img, "'" + (dir / "src").string() + "' '::Long File Name.text'");
  map(img.string());
  EXPECT_EQ(found("A:\\*.*", 0), (std::vector<std::string>{"Long File Name.text"}));
  // A pattern matches either name.
  EXPECT_EQ(found("A:\\*.TEX", 0), (std::vector<std::string>{"Long File Name.text"}));
  EXPECT_EQ(found("A:\\long file*", 0), (std::vector<std::string>{"Long File Name.text"}));
  EXPECT_EQ(found("A:\\*.TXT", 0), (std::vector<std::string>{}));
  EXPECT_EQ(readall("A:\\longfi~1.tex"), "long");
  EXPECT_EQ(readall("A:\\LONG FILE NAME.TEXT"), "long");
  ASSERT_EQ(erasefile("A:\\long file name.text"), 0);
  EXPECT_EQ(mtools("mdir", img, "-b ::"), "");
  expectclean(img);
}

// FAT32 is read like the others; a file system that is no FAT is refused
// with its kind named among the run's failures.
TEST_F(ImageDrive, Fat32IsReadAndExfatRefusedByName) {
  fs::path img = dir / "big.img";
  int code = -1;
  shell("mkfs.fat -F 32 -s 1 -C '" + img.string() + "' 70000 >/dev/null", &code);
  ASSERT_EQ(code, 0);
  map(img.string());
  diskfree_t df;
  ASSERT_EQ(getdfree(1, df), 0);
  EXPECT_GT(df.total_clusters, 65525u);
  EXPECT_EQ(df.bytes_per_sector * df.sectors_per_cluster, 512u);
  shell("printf 'EXFAT   ' | dd of='" + img.string() + "' bs=1 seek=3 conv=notrunc status=none",
        &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(getdfree(1, df), ERR_UNKNOWNMEDIA);
  bool named = false;
  for (const auto &why : dosdrive::failures())
    if (why.find(img.string() + ": an exFAT file system") != std::string::npos) named = true;
  EXPECT_TRUE(named);
}

// The seeds of the image harnesses, and what the drive harness ever found,
// through the file services.
TEST(ImageDriveFuzz, ReplaysTheSeeds) {
  int replayed = 0;
  for (const char *d : {"corpus/imagedrive", "regressions/imagedrive"}) {
    fs::path p = fs::path(DOSKIT_FUZZ_DIR) / d;
    if (!fs::is_directory(p)) continue;
    for (const auto &e : fs::directory_iterator(p)) {
      SCOPED_TRACE(e.path().string());
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(
          LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
      replayed++;
    }
  }
  EXPECT_GT(replayed, 0);
}

} // namespace
