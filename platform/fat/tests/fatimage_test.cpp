// The FAT image layer judged by the real tools: mkfs.fat makes the images it
// must read, fsck.fat finds nothing to mend after it wrote, and mtools reads
// back exactly what it wrote (and it reads what mtools wrote).
#include "fatimage.h"
#include "fatmedia.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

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

void spit(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string randombytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245 + 12345;
    s[i] = char(seed >> 16);
  }
  return s;
}

uint16_t packdate(int y, int m, int d) {
  return uint16_t((y - 1980) << 9 | m << 5 | d);
}
uint16_t packtime(int h, int m, int s) {
  return uint16_t(h << 11 | m << 5 | s / 2);
}

// The bytes of the image at off, patched or read.
void poke(const fs::path &img, uint64_t off, const std::string &bytes) {
  std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(off));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}
std::string le16(unsigned v) {
  return std::string{char(v & 0xFF), char(v >> 8)};
}

class FatImage : public ::testing::Test {
protected:
  fs::path dir;
  fs::path img;

  void SetUp() override {
    char tmpl[] = "/tmp/fatimage-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    img = dir / "disk.img";
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    std::string p = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    if (p.find("/usr/sbin") == std::string::npos)
      setenv("PATH", (p + ":/usr/sbin:/sbin").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }

  void mkfs(const std::string &args, int kib) {
    fs::remove(img);
    shellresult r = sh("mkfs.fat -C " + args + " " + shellquote(img) + " " + std::to_string(kib));
    ASSERT_EQ(r.code, 0) << r.out;
  }
  std::string q() const { return shellquote(img); }

  // fsck.fat -n has nothing to mend: its version line and its summary only.
  void expectclean() {
    shellresult r = sh("fsck.fat -n " + q());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(testkit::count(r.out, "\n"), 2) << r.out;
  }
  // fsck.fat -v: "used/total clusters" of its summary.
  void fsckclusters(uint32_t &used, uint32_t &total) {
    shellresult r = sh("fsck.fat -n -v " + q());
    size_t at = r.out.rfind(" files, ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(sscanf(r.out.c_str() + at, " files, %u/%u clusters", &used, &total), 2) << r.out;
  }
  // A file's bytes as mcopy reads them.
  std::string mread(const std::string &name) {
    return sh("mcopy -n -i " + q() + " ::" + shellquote(name) + " - 2>/dev/null").out;
  }
  // The attribute letters mattrib shows for a name ("A  HR"), blanks removed.
  std::string mattrs(const std::string &name) {
    std::string out = sh("mattrib -i " + q() + " " + shellquote("::" + name)).out;
    std::string letters;
    for (char c : out.substr(0, out.find("::")))
      if (c != ' ') letters += c;
    return letters;
  }
  // The modification time mcopy -m gives a copy of the file, as packed DOS values.
  void mdate(const std::string &name, uint16_t &date, uint16_t &time) {
    fs::path out = dir / "copied";
    fs::remove(out);
    sh("mcopy -n -m -i " + q() + " " + shellquote("::" + name) + " " + shellquote(out));
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0) << name;
    std::tm tm{};
    gmtime_r(&st.st_mtime, &tm);
    date = packdate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    time = packtime(tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  void mtool(const std::string &cmd) {
    shellresult r = sh(cmd);
    ASSERT_EQ(r.code, 0) << cmd << "\n" << r.out;
  }

  // Creates p with these bytes.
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
  std::vector<std::string> names(volume &v, const path &d) {
    std::vector<entry> list;
    EXPECT_EQ(v.list(d, list), 0) << v.why();
    std::vector<std::string> out;
    for (const entry &e : list) out.push_back(e.name);
    return out;
  }
  // Every FAT copy byte for byte.
  void expectfatsequal(volume &v) {
    std::string b = slurp(img);
    uint32_t bps = uint8_t(b[11]) | uint8_t(b[12]) << 8;
    uint32_t fatsz = uint8_t(b[22]) | uint8_t(b[23]) << 8;
    uint32_t reserved = uint8_t(b[14]) | uint8_t(b[15]) << 8;
    for (int k = 1; k < uint8_t(b[16]); k++)
      EXPECT_EQ(b.substr(reserved * bps, fatsz * bps),
                b.substr((reserved + k * fatsz) * bps, fatsz * bps))
          << "FAT copy " << k + 1;
    (void)v;
  }
};

// ---- reading what mkfs.fat and mtools wrote -----------------------------------

struct mkfscase {
  const char *args;
  int kib;
  int bits;
  uint32_t bps, spc;
  const char *label;
};

TEST_F(FatImage, Open_ReadsGeometryAndLabelOfMkfsImages) {
  const mkfscase cases[] = {
      {"-n MYLABEL", 1440, 12, 512, 1, "MYLABEL"},
      {"-F 16 -n BIGDISK", 20480, 16, 512, 4, "BIGDISK"},
      {"-S 1024 -s 2", 2880, 12, 1024, 2, ""},
      {"-F 12 -s 4 -f 1 -r 512", 8192, 12, 512, 4, ""},
      {"-F 16 -s 1 -n 'TWO WORDS'", 4200, 16, 512, 1, "TWO WORDS"},
  };
  for (const mkfscase &c : cases) {
    SCOPED_TRACE(c.args);
    mkfs(c.args, c.kib);
    mtool("mcopy -i " + q() + " /etc/hostname ::HOST.TXT");
    uint32_t used, total;
    fsckclusters(used, total);
    volume v;
    ASSERT_EQ(v.open(img, true), 0) << v.why();
    EXPECT_EQ(v.geom().fatbits, c.bits);
    EXPECT_EQ(v.geom().bytespersector, c.bps);
    EXPECT_EQ(v.geom().sectorspercluster, c.spc);
    EXPECT_EQ(v.geom().totalclusters, total);
    EXPECT_EQ(v.geom().freeclusters, total - used);
    std::string label;
    ASSERT_EQ(v.label(label), 0) << v.why();
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(get(v, {"host.txt"}), slurp("/etc/hostname"));
  }
}

TEST_F(FatImage, Label_FromTheLabelEntryElseTheBootSector) {
  mkfs("-n BOOTNAME", 1440);
  mtool("mlabel -i " + q() + " ::NEWER");
  volume v;
  ASSERT_EQ(v.open(img, true), 0) << v.why();
  std::string label;
  ASSERT_EQ(v.label(label), 0);
  EXPECT_EQ(label, "NEWER");
  // Without a label entry the boot sector's label stands.
  mkfs("-n BOOTNAME", 1440);
  poke(img, 19 * 512, "\xE5");
  ASSERT_EQ(v.open(img, true), 0) << v.why();
  ASSERT_EQ(v.label(label), 0);
  EXPECT_EQ(label, "BOOTNAME");
}

TEST_F(FatImage, List_ReadsWhatMtoolsWrote) {
  mkfs("", 1440);
  fs::path host = dir / "h.txt";
  std::string big = randombytes(70000, 7);
  spit(host, big);
  ASSERT_EQ(sh("touch -d '2021-06-07 08:09:10' " + shellquote(host)).code, 0);
  mtool("mcopy -m -i " + q() + " " + shellquote(host) + " '::Long File Name.txt'");
  mtool("mcopy -m -i " + q() + " " + shellquote(host) + " ::readme.txt");
  mtool("mattrib -i " + q() + " +h +r +s ::readme.txt");
  mtool("mmd -i " + q() + " ::Sub");
  mtool("mcopy -m -i " + q() + " " + shellquote(host) + " ::Sub/inner.dat");

  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  std::vector<entry> root;
  ASSERT_EQ(v.list({}, root), 0);
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].name, "Long File Name.txt");
  EXPECT_EQ(root[0].shortname, "LONGFI~1.TXT");
  EXPECT_EQ(root[1].name, "readme.txt"); // mcopy's case bits
  EXPECT_EQ(root[1].shortname, "README.TXT");
  EXPECT_EQ(root[1].attr, FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_ARCH);
  EXPECT_EQ(root[2].name, "Sub");
  EXPECT_EQ(root[2].attr & FA_DIREC, FA_DIREC);
  for (int i : {0, 1}) {
    EXPECT_EQ(root[i].size, big.size());
    EXPECT_EQ(root[i].date, packdate(2021, 6, 7));
    EXPECT_EQ(root[i].time, packtime(8, 9, 10));
  }
  EXPECT_EQ(get(v, {"longfi~1.txt"}), big);
  EXPECT_EQ(get(v, {"LONG FILE NAME.TXT"}), big);
  EXPECT_EQ(get(v, {"README.txt"}), big);
  EXPECT_EQ(get(v, {"sub", "INNER.DAT"}), big);
  EXPECT_EQ(names(v, {"SUB"}), (std::vector<std::string>{".", "..", "inner.dat"}));
  // Reads at every offset come out right across cluster edges.
  entry e;
  ASSERT_EQ(v.lookup({"SUB", "INNER.DAT"}, e), 0);
  char buf[1000];
  size_t got;
  ASSERT_EQ(v.read(e, 511, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), big.substr(511, 1000));
  ASSERT_EQ(v.read(e, big.size() - 10, buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 10u);
  ASSERT_EQ(v.read(e, big.size() + 10, buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);
}

// ---- writing what mtools and fsck.fat accept ------------------------------------

struct mkfsfmt {
  const char *args;
  int kib;
};

TEST_F(FatImage, Write_MtoolsReadsBackNamesAttributesDatesAndBytes) {
  mkfs("", 1440);
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  struct filecase {
    path p;
    size_t size;
    uint8_t attr;
    const char *letters;
  };
  const filecase files[] = {
      {{"EMPTY.TXT"}, 0, FA_ARCH, "A"},
      {{"one"}, 1, FA_HIDDEN, "H"},
      {{"SECTOR.BIN"}, 512, FA_RDONLY | FA_ARCH, "AR"},
      {{"over.bin"}, 513, FA_SYSTEM | FA_HIDDEN, "SH"},
      {{"BIG.DAT"}, 300000, 0, ""},
  };
  ASSERT_EQ(v.makedir({"DOCS"}), 0) << v.why();
  ASSERT_EQ(v.makedir({"docs", "Deeper"}), 0) << v.why();
  unsigned seed = 1;
  for (const filecase &f : files)
    for (const path &where : {f.p, path{"DOCS", "DEEPER", f.p[0]}}) {
      put(v, where, randombytes(f.size, seed++));
      entry e;
      ASSERT_EQ(v.lookup(where, e), 0);
      ASSERT_EQ(v.stamp(e, packdate(1999, 12, 31), packtime(23, 59, 58)), 0) << v.why();
      ASSERT_EQ(v.setattr(where, f.attr), 0) << v.why();
    }
  ASSERT_EQ(v.setattr({"DOCS"}, FA_DIREC | FA_HIDDEN), 0) << v.why();
  expectclean();
  expectfatsequal(v);
  seed = 1;
  for (const filecase &f : files)
    for (std::string where : {std::string(""), std::string("DOCS/DEEPER/")}) {
      std::string name = where + f.p[0];
      for (char &c : name) c = char(toupper(c));
      SCOPED_TRACE(name);
      EXPECT_EQ(mread(name), randombytes(f.size, seed++));
      EXPECT_EQ(mattrs(name), f.letters);
      uint16_t date, time;
      mdate(name, date, time);
      EXPECT_EQ(date, packdate(1999, 12, 31));
      EXPECT_EQ(time, packtime(23, 59, 58));
    }
  EXPECT_EQ(mattrs("DOCS"), "H");
  std::string listing = sh("mdir -a -i " + q() + " ::DOCS/DEEPER").out;
  EXPECT_NE(listing.find("over     bin       513 1999-12-31  23:59"), std::string::npos) << listing;
  uint32_t used, total;
  fsckclusters(used, total);
  EXPECT_EQ(v.geom().freeclusters, total - used);
}

TEST_F(FatImage, Write_GrowsShrinksAndFillsGapsAcrossFragmentedChains) {
  for (const mkfsfmt &fmt : {mkfsfmt{"", 1440}, mkfsfmt{"-F 16", 20480}}) {
    SCOPED_TRACE(fmt.args[0] ? "FAT16" : "FAT12");
    mkfs(fmt.args, fmt.kib);
    volume v;
    ASSERT_EQ(v.open(img, false), 0) << v.why();
    entry a, b;
    ASSERT_EQ(v.create({"A.BIN"}, 0, a), 0);
    ASSERT_EQ(v.create({"B.BIN"}, 0, b), 0);
    std::string da, db;
    // Appends in turn interleave the two chains.
    for (int i = 0; i < 20; i++) {
      std::string pa = randombytes(700, 100 + i), pb = randombytes(300, 200 + i);
      size_t done;
      ASSERT_EQ(v.write(a, da.size(), pa.data(), pa.size(), done), 0);
      ASSERT_EQ(v.write(b, db.size(), pb.data(), pb.size(), done), 0);
      da += pa, db += pb;
    }
    // Over the middle, and past the end with a gap of zeros.
    std::string mid = randombytes(2000, 9);
    size_t done;
    ASSERT_EQ(v.write(a, 3000, mid.data(), mid.size(), done), 0);
    da.replace(3000, mid.size(), mid);
    ASSERT_EQ(v.write(b, db.size() + 5000, "tail", 4, done), 0);
    db += std::string(5000, '\0') + "tail";
    ASSERT_EQ(v.remove({"A.BIN"}), 0);
    // B grows into the holes A left.
    std::string more = randombytes(20000, 11);
    ASSERT_EQ(v.write(b, db.size(), more.data(), more.size(), done), 0);
    db += more;
    expectclean();
    EXPECT_EQ(mread("B.BIN"), db);
    EXPECT_EQ(get(v, {"B.BIN"}), db);
    // Cut, then emptied, then grown by resize.
    ASSERT_EQ(v.resize(b, 1234), 0);
    expectclean();
    EXPECT_EQ(mread("B.BIN"), db.substr(0, 1234));
    ASSERT_EQ(v.resize(b, 0), 0);
    EXPECT_EQ(b.cluster, 0u);
    ASSERT_EQ(v.resize(b, 3000), 0);
    expectclean();
    EXPECT_EQ(mread("B.BIN"), std::string(3000, '\0'));
    // Create over an existing file empties it.
    entry again;
    ASSERT_EQ(v.create({"b.bin"}, 0, again), 0);
    EXPECT_EQ(again.size, 0u);
    expectclean();
    EXPECT_EQ(v.geom().freeclusters, v.geom().totalclusters);
  }
}

// The image file, with every write it is given counted by the sectors it
// touches.
class countedimage : public medium {
public:
  imagefile inner;
  std::vector<std::pair<uint64_t, size_t>> writes;
  int read(uint64_t off, void *buf, size_t n) override { return inner.read(off, buf, n); }
  int write(uint64_t off, const void *buf, size_t n) override {
    writes.emplace_back(off, n);
    return inner.write(off, buf, n);
  }
  int sync() override { return inner.sync(); }
  uint64_t size() const override { return inner.size(); }
  uint64_t limit() const override { return inner.limit(); }
  bool readonly() const override { return inner.readonly(); }
};

// A file written in many calls for later: the image shows it as it was
// until the commit, which writes each FAT sector once; on a fresh diskette
// each call's bytes are one write.
TEST_F(FatImage, Write_LaterWritesEachFatSectorOncePerFile) {
  mkfs("", 1440); // FAT12: two copies of 9 sectors from sector 1, a cluster a sector
  auto m = std::make_unique<countedimage>();
  ASSERT_EQ(m->inner.open(img.string(), false), 0);
  countedimage *seen = m.get();
  volume v;
  ASSERT_EQ(v.open(std::move(m)), 0) << v.why();
  entry e;
  ASSERT_EQ(v.create({"BIG.BIN"}, 0, e), 0);
  std::string bytes = randombytes(300000, 5);
  seen->writes.clear();
  size_t calls = 0;
  for (size_t at = 0; at < bytes.size(); at += 65536, calls++) {
    size_t done;
    size_t n = std::min<size_t>(65536, bytes.size() - at);
    ASSERT_EQ(v.write(e, at, bytes.data() + at, n, done, true), 0);
    ASSERT_EQ(done, n);
  }
  EXPECT_EQ(seen->writes.size(), calls);
  // Before the commit the image is whole, the file still empty.
  expectclean();
  EXPECT_EQ(mread("BIG.BIN"), "");
  ASSERT_EQ(v.commit(), 0);
  std::map<uint64_t, int> fatsectors;
  for (const auto &[off, n] : seen->writes)
    for (uint64_t s = off / 512; s <= (off + n - 1) / 512; s++)
      if (s >= 1 && s < 19) fatsectors[s]++;
  EXPECT_FALSE(fatsectors.empty());
  for (const auto &[sector, times] : fatsectors) EXPECT_EQ(times, 1) << "FAT sector " << sector;
  expectclean();
  EXPECT_EQ(mread("BIG.BIN"), bytes);

  // A change of another kind before the commit takes the waiting entry
  // along with the FAT, so that the two never disagree on the image.
  entry other;
  std::string more = randombytes(5000, 6);
  size_t done;
  ASSERT_EQ(v.write(e, e.size, more.data(), more.size(), done, true), 0);
  ASSERT_EQ(v.create({"OTHER.TXT"}, 0, other), 0);
  expectclean();
  EXPECT_EQ(mread("BIG.BIN"), bytes + more);
}

TEST_F(FatImage, Write_DiskFullStoresWhatFits) {
  mkfs("-r 16 -s 1", 64);
  // Bytes after the file system are not the disk's to give.
  std::string tail(4096, '\xAA');
  std::ofstream(img, std::ios::binary | std::ios::app) << tail;
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  uint64_t room = uint64_t(v.geom().freeclusters) * 512;
  std::string bytes = randombytes(size_t(room) + 5000, 3);
  entry e;
  ASSERT_EQ(v.create({"FULL.BIN"}, 0, e), 0);
  size_t done;
  EXPECT_EQ(v.write(e, 0, bytes.data(), bytes.size(), done), ERR_SHORTWRITE);
  EXPECT_EQ(done, room);
  EXPECT_EQ(v.geom().freeclusters, 0u);
  EXPECT_EQ(v.write(e, e.size, "x", 1, done), ERR_SHORTWRITE);
  EXPECT_EQ(done, 0u);
  // A new directory needs a cluster.
  EXPECT_EQ(v.makedir({"NOROOM"}), ERR_SHORTWRITE);
  expectclean();
  EXPECT_EQ(mread("FULL.BIN"), bytes.substr(0, room));
  std::string after = slurp(img);
  EXPECT_EQ(after.size(), 65536u + tail.size());
  EXPECT_TRUE(after.substr(65536) == tail);
}

TEST_F(FatImage, Remove_TakesLongNamesAlongAndFreesTheChain) {
  mkfs("", 1440);
  fs::path host = dir / "h.bin";
  spit(host, randombytes(5000, 5));
  mtool("mcopy -i " + q() + " " + shellquote(host) + " '::A rather long name.bin'");
  mtool("mmd -i " + q() + " '::Folder with long name'");
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  std::vector<std::string> n = names(v, {});
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(v.removedir({n[0]}), ERR_PATHNOTFOUND); // a file
  EXPECT_EQ(v.remove({n[1]}), ERR_ACCESS);          // a directory
  ASSERT_EQ(v.remove({n[0]}), 0) << v.why();
  ASSERT_EQ(v.removedir({n[1]}), 0) << v.why();
  EXPECT_EQ(v.remove({n[0]}), ERR_FILENOTFOUND);
  expectclean();
  EXPECT_EQ(sh("mdir -a -i " + q() + " ::").out.find("long name"), std::string::npos);
  EXPECT_EQ(v.geom().freeclusters, v.geom().totalclusters);
  // Read-only files stay.
  entry e;
  ASSERT_EQ(v.create({"KEEP.ME"}, FA_RDONLY, e), 0);
  EXPECT_EQ(v.remove({"KEEP.ME"}), ERR_ACCESS);
  EXPECT_EQ(v.create({"KEEP.ME"}, 0, e), ERR_ACCESS);
}

TEST_F(FatImage, Rename_InPlaceAndAcrossDirectories) {
  mkfs("", 1440);
  fs::path host = dir / "h.bin";
  spit(host, "contents");
  mtool("mcopy -i " + q() + " " + shellquote(host) + " '::Long Name.txt'");
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  ASSERT_EQ(v.makedir({"ONE"}), 0);
  ASSERT_EQ(v.makedir({"ONE", "TWO"}), 0);
  ASSERT_EQ(v.makedir({"OTHER"}), 0);
  put(v, {"ONE", "TWO", "X.TXT"}, "x");
  entry held;
  ASSERT_EQ(v.lookup({"ONE", "TWO", "X.TXT"}, held), 0);
  // In place: the long name goes, as it would no longer match.
  ASSERT_EQ(v.rename({"longna~1.txt"}, {"short.txt"}), 0) << v.why();
  EXPECT_EQ(mread("SHORT.TXT"), "contents");
  EXPECT_EQ(sh("mdir -a -i " + q() + " ::").out.find("Long Name"), std::string::npos);
  // Into a subdirectory, and a directory with its tree into another one.
  ASSERT_EQ(v.rename({"SHORT.TXT"}, {"ONE", "TWO", "MOVED.TXT"}), 0) << v.why();
  ASSERT_EQ(v.rename({"ONE", "TWO"}, {"OTHER", "THREE"}), 0) << v.why();
  expectclean(); // checks ".." of the moved directory
  EXPECT_EQ(mread("OTHER/THREE/MOVED.TXT"), "contents");
  EXPECT_EQ(get(v, {"OTHER", "THREE", "..", "THREE", "X.TXT"}), "x");
  EXPECT_EQ(names(v, {"ONE"}), (std::vector<std::string>{".", ".."}));
  // What mcopy stored in small letters takes the new name in its case.
  mtool("mcopy -i " + q() + " " + shellquote(host) + " ::lower.txt");
  ASSERT_EQ(v.rename({"LOWER.TXT"}, {"UPPER.TXT"}), 0) << v.why();
  EXPECT_NE(sh("mdir -i " + q() + " ::").out.find("UPPER    TXT"), std::string::npos);
  // An entry held over a rename changes nothing in its old place.
  ASSERT_EQ(v.rename({"OTHER", "THREE", "X.TXT"}, {"OTHER", "THREE", "Y.TXT"}), 0);
  size_t done;
  EXPECT_EQ(v.write(held, 0, "new", 3, done), ERR_GENERAL);
  EXPECT_EQ(get(v, {"OTHER", "THREE", "Y.TXT"}), "x");

  struct refusal {
    path from, to;
    int code;
  };
  const refusal refusals[] = {
      {{"OTHER"}, {"OTHER", "THREE", "INSIDE"}, ERR_ACCESS},
      {{"OTHER"}, {"OTHER", "INSIDE"}, ERR_ACCESS},
      {{"ONE"}, {"OTHER"}, ERR_ACCESS},
      {{"NOSUCH"}, {"NEW"}, ERR_FILENOTFOUND},
      {{"ONE"}, {"NODIR", "NEW"}, ERR_PATHNOTFOUND},
      {{"ONE"}, {"BAD|NAME"}, ERR_ACCESS},
  };
  for (const refusal &r : refusals) {
    SCOPED_TRACE(r.from.back() + " -> " + r.to.back());
    EXPECT_EQ(v.rename(r.from, r.to), r.code);
    EXPECT_FALSE(v.why().empty());
  }
  expectclean();
}

TEST_F(FatImage, Directories_GrowAndRemoveOnlyWhenEmpty) {
  for (const mkfsfmt &fmt : {mkfsfmt{"-s 1", 1440}, mkfsfmt{"-F 16 -s 1", 8400}}) {
    SCOPED_TRACE(fmt.args);
    mkfs(fmt.args, fmt.kib);
    volume v;
    ASSERT_EQ(v.open(img, false), 0) << v.why();
    uint32_t free0 = v.geom().freeclusters;
    ASSERT_EQ(v.makedir({"MANY"}), 0);
    EXPECT_EQ(v.makedir({"many"}), ERR_ACCESS);
    // 16 entries to a cluster: 40 files make the directory three clusters
    // (mdir counts "." and ".." as files).
    for (int i = 0; i < 40; i++) put(v, {"MANY", "F" + std::to_string(i)}, std::to_string(i));
    expectclean();
    std::string listing = sh("mdir -i " + q() + " ::MANY").out;
    EXPECT_NE(listing.find("42 files"), std::string::npos) << listing;
    EXPECT_EQ(names(v, {"MANY"}).size(), 42u);
    EXPECT_EQ(get(v, {"MANY", "F39"}), "39");
    EXPECT_EQ(v.removedir({"MANY"}), ERR_ACCESS);
    for (int i = 0; i < 40; i++) ASSERT_EQ(v.remove({"MANY", "F" + std::to_string(i)}), 0);
    ASSERT_EQ(v.removedir({"MANY"}), 0) << v.why();
    EXPECT_EQ(v.removedir({"MANY"}), ERR_PATHNOTFOUND);
    EXPECT_EQ(v.removedir({}), ERR_ACCESS);
    expectclean();
    EXPECT_EQ(v.geom().freeclusters, free0);
    // The root has a fixed number of entries.
    std::string verbose = sh("fsck.fat -n -v " + q()).out;
    size_t at = verbose.find(" root directory entries");
    ASSERT_NE(at, std::string::npos);
    int rootentries = std::stoi(verbose.substr(verbose.rfind('\n', at) + 1));
    entry e;
    for (int i = 0; i < rootentries; i++)
      ASSERT_EQ(v.create({"R" + std::to_string(i)}, 0, e), 0) << i;
    EXPECT_EQ(v.create({"ONEMORE"}, 0, e), ERR_SHORTWRITE);
    EXPECT_EQ(v.makedir({"ONEMORE"}), ERR_SHORTWRITE);
    expectclean();
    EXPECT_EQ(v.geom().freeclusters, free0);
  }
}

// Short names, case bits and long names as mcopy makes them for the same
// names, which mdir then shows alike.
TEST_F(FatImage, Names_ShortAndLongAsMtoolsMakesThem) {
  const char *const made[] = {
      "photo.jpeg",
      "readme.txt",
      "Mixed.Txt",
      "My Report 2024.dat",
      "a.b.c",
      ".bashrc",
      "PLUS+.TXT",
      "TWO WORD",
      "longfilename.txt",
      "longfilename2.txt",
      "x.tar.gz",
      "NAME.TEXT",
      "Abc",
      "abc.TXT",
      "[x].txt",
      "  lead.txt",
      "my-report-2024.dat",
      "a~1.txt",
      "UPPER.TXT",
  };
  fs::path host = dir / "h.txt";
  spit(host, "x");
  mkfs("", 1440);
  for (const char *name : made)
    mtool("mcopy -i " + q() + " " + shellquote(host) + " " + shellquote(std::string("::") + name));
  auto listing = [&] {
    std::string out = sh("mdir -a -i " + q() + " ::").out, lines;
    // Names and sizes; the dates are the moment of writing.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = out.substr(at, end - at);
      if (line.size() >= 40 && line[27] == '-')
        lines += line.substr(0, 22) + line.substr(std::min(line.size(), size_t(40))) + "\n";
    }
    return lines;
  };
  std::string theirs = listing();
  ASSERT_EQ(testkit::count(theirs, "\n"), int(std::size(made))) << theirs;
  mkfs("", 1440);
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  for (const char *name : made) put(v, {name}, "x");
  EXPECT_EQ(listing(), theirs);
  expectclean();
  // Found by either name, case ignored; shown by the long one.
  std::vector<std::string> shown = names(v, {});
  EXPECT_EQ(shown, std::vector<std::string>(std::begin(made), std::end(made)));
  EXPECT_EQ(get(v, {"MY REPORT 2024.DAT"}), "x");
  EXPECT_EQ(get(v, {"myrepo~1.dat"}), "x");
  EXPECT_EQ(get(v, {"README.TXT"}), "x");
  entry e;
  ASSERT_EQ(v.lookup({"AB~1.C"}, e), 0);
  EXPECT_EQ(e.name, "a.b.c");
  EXPECT_EQ(e.shortname, "AB~1.C");
  // Characters no short name holds, and a host name that is no UTF-8 (its
  // bytes taken as Latin-1), are kept in the long name.
  put(v, {"caf\xC3\xA9.txt"}, "utf");
  put(v, {"latin\xE9.txt"}, "latin");
  EXPECT_EQ(sh("mtype -i " + q() + " '::caf\xC3\xA9.txt'").out, "utf");
  EXPECT_EQ(sh("mtype -i " + q() + " '::latin\xC3\xA9.txt'").out, "latin");
  EXPECT_EQ(get(v, {"latin\xE9.TXT"}), "latin");
  expectclean();

  struct refusal {
    path p;
    int create, lookup;
  };
  const refusal refusals[] = {
      {{"STAR*.TXT"}, ERR_ACCESS, ERR_FILENOTFOUND},
      {{"a<b"}, ERR_ACCESS, ERR_FILENOTFOUND},
      {{"pipe|d"}, ERR_ACCESS, ERR_FILENOTFOUND},
      {{"tab\there"}, ERR_ACCESS, ERR_FILENOTFOUND},
      {{std::string(256, 'n')}, ERR_ACCESS, ERR_FILENOTFOUND},
      {{"NODIR", "X"}, ERR_PATHNOTFOUND, ERR_PATHNOTFOUND},
      {{"photo.jpeg", "X"}, ERR_PATHNOTFOUND, ERR_PATHNOTFOUND},
      {{}, ERR_ACCESS, 0},
  };
  for (const refusal &c : refusals) {
    SCOPED_TRACE(c.p.empty() ? std::string("root") : c.p[0]);
    EXPECT_EQ(v.create(c.p, 0, e), c.create);
    EXPECT_EQ(v.makedir(c.p), c.create);
    EXPECT_EQ(v.lookup(c.p, e), c.lookup);
  }
  // 255 characters is the longest name; twenty entries carry it.
  std::string longest(255, 'L');
  put(v, {longest}, "255");
  EXPECT_EQ(get(v, {longest}), "255");
  EXPECT_EQ(get(v, {".", "..", "photo.jpeg"}), "x");
  // A name beginning with E5h, the mark of a deleted entry, is stored as 05h.
  std::string raw = slurp(img);
  ASSERT_EQ(v.lookup({"UPPER.TXT"}, e), 0);
  poke(img, e.slot, "\x05X      TXT");
  ASSERT_EQ(v.open(img, false), 0) << v.why(); // another writer's change: seen after an open
  EXPECT_EQ(get(v, {"\xE5"
                    "x.txt"}),
            "x");
  ASSERT_EQ(v.remove({"\xE5X.TXT"}), 0);
  EXPECT_TRUE(fatimage::validname("NOEXT."));
  EXPECT_TRUE(fatimage::validname("a~1$#.{}"));
  EXPECT_FALSE(fatimage::validname(""));
  EXPECT_FALSE(fatimage::validname("photo.jpeg"));
  expectclean();
}

// Root directory slots count the long-name entries: a 360K diskette's 112
// are full with 37 names of three slots and one 8.3 name, and a full root
// is a full disk.
TEST_F(FatImage, RootSlots_CountLongNamesAndAFullRootIsAFullDisk) {
  mkfs("", 360);
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  entry e;
  auto longname = [](int i) {
    return "long name number " + std::to_string(100 + i);
  }; // 20 characters
  for (int i = 0; i < 37; i++) ASSERT_EQ(v.create({longname(i)}, 0, e), 0) << i << v.why();
  EXPECT_EQ(v.create({longname(37)}, 0, e), ERR_SHORTWRITE);
  EXPECT_EQ(v.why(), "the root directory is full");
  EXPECT_EQ(v.makedir({"another long folder"}), ERR_SHORTWRITE);
  ASSERT_EQ(v.create({"LAST.TXT"}, 0, e), 0);
  EXPECT_EQ(v.create({"NOROOM.TXT"}, 0, e), ERR_SHORTWRITE);
  // Renamed in place while the slots before it are its own; moved where not.
  ASSERT_EQ(v.rename({longname(5)}, {"short5"}), 0) << v.why();
  ASSERT_EQ(v.rename({"SHORT5"}, {"back to a long one"}), 0) << v.why();
  EXPECT_EQ(v.rename({"LAST.TXT"}, {"a long name for the last"}), ERR_SHORTWRITE);
  expectclean();
  EXPECT_EQ(testkit::count(sh("mdir -a -b -i " + q() + " ::").out, "\n"), 38);
  EXPECT_EQ(v.remove({longname(0)}), 0);
  ASSERT_EQ(v.create({"a name of 2 slots"}, 0, e), 0) << v.why();
  EXPECT_EQ(v.create({"X"}, 0, e), ERR_SHORTWRITE);
  expectclean();
  EXPECT_EQ(get(v, {"back to a long one"}), "");
}

// A new file or directory gets its creation date and time and its access
// date with its write stamp, as mcopy fills them; a later write moves the
// write stamp and the access date, never the creation.
// A folder kept between calls follows every long-name write of the same
// volume: names made, respelt in place (bytes past the first ten of a
// long-name entry), moved to a longer run and removed are found, or not,
// by long or short name in any case, as a volume reading afresh finds them.
TEST_F(FatImage, KeptFolders_FollowLongNameWrites) {
  mkfs("", 1440);
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  ASSERT_EQ(v.makedir({"DIR"}), 0) << v.why();
  put(v, {"DIR", "Name aaaaaaaaaaaaa1.txt"}, "1");
  entry e;
  EXPECT_EQ(get(v, {"DIR", "NAME aaaaaaaaaaaaa1.TXT"}), "1");
  EXPECT_EQ(get(v, {"DIR", "nameaa~1.txt"}), "1");
  // Only the 19th character differs: it lies in bytes 14 and 15 of a slot.
  ASSERT_EQ(v.rename({"DIR", "name aaaaaaaaaaaaa1.txt"}, {"DIR", "Name aaaaaaaaaaaaa2.txt"}), 0)
      << v.why();
  EXPECT_EQ(v.lookup({"DIR", "Name aaaaaaaaaaaaa1.txt"}, e), ERR_FILENOTFOUND);
  EXPECT_EQ(get(v, {"DIR", "name AAAAAAAAAAAAA2.txt"}), "1");
  // Into a longer run of slots elsewhere in the folder.
  ASSERT_EQ(v.rename({"DIR", "NAMEAA~1.TXT"}, {"DIR", "A much longer name than the first had.txt"}),
            0)
      << v.why();
  EXPECT_EQ(v.lookup({"DIR", "Name aaaaaaaaaaaaa2.txt"}, e), ERR_FILENOTFOUND);
  EXPECT_EQ(get(v, {"DIR", "a much longer NAME than the first had.txt"}), "1");
  put(v, {"DIR", "Second name.txt"}, "2");
  EXPECT_EQ(get(v, {"DIR", "SECOND~1.TXT"}), "2");
  ASSERT_EQ(v.remove({"DIR", "second NAME.txt"}), 0) << v.why();
  EXPECT_EQ(v.lookup({"DIR", "Second name.txt"}, e), ERR_FILENOTFOUND);
  EXPECT_EQ(v.lookup({"DIR", "SECOND~1.TXT"}, e), ERR_FILENOTFOUND);
  // A folder's long name as a step of a path, after the folder is renamed.
  ASSERT_EQ(v.rename({"DIR"}, {"Folder with a long name"}), 0) << v.why();
  EXPECT_EQ(v.lookup({"DIR"}, e), ERR_FILENOTFOUND);
  EXPECT_EQ(get(v, {"folder WITH a long name", "A much longer name than the first had.txt"}), "1");
  volume fresh;
  ASSERT_EQ(fresh.open(img, true), 0) << fresh.why();
  for (const path &d : {path{}, path{"Folder with a long name"}})
    EXPECT_EQ(names(v, d), names(fresh, d));
  expectclean();
}

TEST_F(FatImage, Stamps_CreationAndAccessWithTheWriteStamp) {
  mkfs("", 1440);
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  auto word = [&](const std::string &b, size_t at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
  };
  std::time_t t0 = std::time(nullptr);
  put(v, {"new file.txt"}, "x");
  ASSERT_EQ(v.makedir({"NEWDIR"}), 0);
  std::time_t t1 = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t0, &tm);
  uint16_t today = packdate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  entry f, d;
  ASSERT_EQ(v.lookup({"NEW FILE.TXT"}, f), 0);
  ASSERT_EQ(v.lookup({"NEWDIR"}, d), 0);
  std::string image = slurp(img);
  std::vector<std::pair<std::string, uint64_t>> slots = {{"file", f.slot}, {"directory", d.slot}};
  // The directory's own "." and "..".
  uint64_t dots = 33 * 512 + uint64_t(d.cluster - 2) * 512;
  slots.push_back({".", dots});
  slots.push_back({"..", dots + 32});
  for (const auto &[what, at] : slots) {
    SCOPED_TRACE(what);
    std::string e = image.substr(at, 32);
    EXPECT_LT(uint8_t(e[13]), 200);      // hundredths of the two seconds
    EXPECT_EQ(word(e, 14), word(e, 22)); // created at the time written
    EXPECT_EQ(word(e, 16), word(e, 24)); // on the day written
    EXPECT_EQ(word(e, 18), word(e, 24)); // last accessed then
    if (t1 == t0) {
      EXPECT_EQ(word(e, 24), today); // and that is today
    }
  }
  ASSERT_EQ(v.stamp(f, packdate(1999, 12, 31), packtime(23, 59, 58)), 0);
  size_t done;
  ASSERT_EQ(v.write(f, 1, "y", 1, done), 0);
  ASSERT_EQ(v.stamp(f, packdate(1999, 12, 31), packtime(23, 59, 58)), 0);
  std::string after = slurp(img).substr(f.slot, 32);
  EXPECT_EQ(after.substr(13, 5), image.substr(f.slot + 13, 5)); // the creation stays
  EXPECT_EQ(word(after, 18), word(image, f.slot + 24));         // accessed by the write
  EXPECT_EQ(word(after, 24), packdate(1999, 12, 31));
  expectclean();
}

TEST_F(FatImage, Attributes_SetExactlyAndRefusedForLabelAndDirectoryBit) {
  mkfs("-n LBL", 1440);
  mtool("mmd -i " + q() + " ::DIR");
  volume v;
  ASSERT_EQ(v.open(img, false), 0) << v.why();
  put(v, {"F.TXT"}, "f");
  ASSERT_EQ(v.setattr({"F.TXT"}, FA_HIDDEN | FA_SYSTEM), 0);
  EXPECT_EQ(mattrs("F.TXT"), "SH");
  ASSERT_EQ(v.setattr({"F.TXT"}, 0), 0);
  EXPECT_EQ(mattrs("F.TXT"), "");
  EXPECT_EQ(v.setattr({"F.TXT"}, FA_DIREC), ERR_ACCESS);
  EXPECT_EQ(v.setattr({"F.TXT"}, FA_LABEL), ERR_ACCESS);
  EXPECT_EQ(v.setattr({"LBL"}, 0), ERR_FILENOTFOUND); // the label is no file
  ASSERT_EQ(v.setattr({"DIR"}, FA_RDONLY), 0);
  entry e;
  ASSERT_EQ(v.lookup({"DIR"}, e), 0);
  EXPECT_EQ(e.attr, FA_DIREC | FA_RDONLY);
  // And what mattrib set reads back.
  mtool("mattrib -i " + q() + " +a +r ::F.TXT");
  ASSERT_EQ(v.open(img, false), 0) << v.why(); // another writer's change: seen after an open
  ASSERT_EQ(v.lookup({"F.TXT"}, e), 0);
  EXPECT_EQ(e.attr, FA_ARCH | FA_RDONLY);
  expectclean();
}

TEST_F(FatImage, WriteProtected_RefusesEveryChangeAndLeavesTheImage) {
  mkfs("", 1440);
  mtool("mcopy -i " + q() + " /etc/hostname ::HOST.TXT");
  std::string before = slurp(img);
  for (bool chmodded : {false, true}) {
    SCOPED_TRACE(chmodded ? "without write bit" : "opened read-only");
    if (chmodded) fs::permissions(img, fs::perms::owner_read | fs::perms::group_read);
    volume v;
    ASSERT_EQ(v.open(img, !chmodded), 0) << v.why();
    EXPECT_TRUE(v.writeprotected());
    entry e;
    ASSERT_EQ(v.lookup({"HOST.TXT"}, e), 0);
    size_t done;
    EXPECT_EQ(v.write(e, 0, "x", 1, done), ERR_WRITEPROTECT);
    EXPECT_EQ(v.resize(e, 0), ERR_WRITEPROTECT);
    EXPECT_EQ(v.stamp(e, 0, 0), ERR_WRITEPROTECT);
    EXPECT_EQ(v.create({"NEW"}, 0, e), ERR_WRITEPROTECT);
    EXPECT_EQ(v.remove({"HOST.TXT"}), ERR_WRITEPROTECT);
    EXPECT_EQ(v.rename({"HOST.TXT"}, {"B"}), ERR_WRITEPROTECT);
    EXPECT_EQ(v.makedir({"D"}), ERR_WRITEPROTECT);
    EXPECT_EQ(v.removedir({"D"}), ERR_WRITEPROTECT);
    EXPECT_EQ(v.setattr({"HOST.TXT"}, 0), ERR_WRITEPROTECT);
    EXPECT_EQ(get(v, {"HOST.TXT"}), slurp("/etc/hostname"));
    EXPECT_TRUE(slurp(img) == before);
  }
}

// ---- formatting ----------------------------------------------------------------

struct formatcase {
  const char *size;
  uint32_t sectors, clusters, spc, rootentries;
  const char *media;
};

TEST_F(FatImage, Format_StandardDisketteLayouts) {
  const formatcase cases[] = {
      {"1.44M", 2880, 2847, 1, 224, "0xf0"},
      {"1.2M", 2400, 2371, 1, 224, "0xf9"},
      {"720K", 1440, 713, 2, 112, "0xf9"},
      {"360k", 720, 354, 2, 112, "0xfd"},
  };
  for (const formatcase &c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove(img);
    std::string why;
    ASSERT_EQ(fatimage::format(img, c.size, "", why), 0) << why;
    EXPECT_EQ(fs::file_size(img), c.sectors * 512u);
    expectclean();
    std::string v = sh("fsck.fat -n -v " + q()).out;
    EXPECT_NE(v.find(std::to_string(c.clusters) + " data clusters"), std::string::npos) << v;
    EXPECT_NE(v.find(std::to_string(c.rootentries) + " root directory entries"), std::string::npos);
    EXPECT_NE(v.find(std::to_string(c.sectors) + " sectors total"), std::string::npos);
    EXPECT_NE(v.find("Media byte " + std::string(c.media)), std::string::npos);
    EXPECT_NE(v.find("2 FATs, 12 bit entries"), std::string::npos);
    volume vol;
    ASSERT_EQ(vol.open(img, false), 0) << vol.why();
    EXPECT_EQ(vol.geom().totalclusters, c.clusters);
    EXPECT_EQ(vol.geom().freeclusters, c.clusters);
    EXPECT_EQ(vol.geom().sectorspercluster, c.spc);
    std::string label;
    ASSERT_EQ(vol.label(label), 0);
    EXPECT_EQ(label, "");
    put(vol, {"FIRST.TXT"}, "on a new diskette");
    expectclean();
    EXPECT_EQ(mread("FIRST.TXT"), "on a new diskette");
  }
}

TEST_F(FatImage, Format_LabelAndNeverOverAFile) {
  std::string why;
  ASSERT_EQ(fatimage::format(img, "1.44M", "Backup 1", why), 0) << why;
  expectclean();
  EXPECT_NE(sh("mlabel -s -i " + q() + " ::").out.find("BACKUP 1"), std::string::npos);
  std::string before = slurp(img);
  EXPECT_EQ(fatimage::format(img, "1.44M", "", why), ERR_ACCESS);
  EXPECT_TRUE(slurp(img) == before);
  fs::path other = dir / "other.img";
  EXPECT_EQ(fatimage::format(other, "2.88M", "", why), ERR_ACCESS);
  EXPECT_EQ(fatimage::format(other, "1.44M", "BAD*LABEL", why), ERR_ACCESS);
  EXPECT_EQ(fatimage::format(dir / "no" / "such.img", "1.44M", "", why), ERR_PATHNOTFOUND);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fatimage::knownformat("720K"));
  EXPECT_FALSE(fatimage::knownformat("1.44"));
}

// ---- bad images ----------------------------------------------------------------

// A 1.44M image holding HELLO.TXT (3000 bytes, clusters 2 to 7) and SUB
// (cluster 8); root entries at 9728, data from 16896.
constexpr uint64_t ROOT = 9728, FAT1 = 512;

// The FAT12 entry of cluster c set to v, in both copies.
std::string fat12(const std::string &img, unsigned c, unsigned v) {
  std::string b = slurp(img);
  for (uint64_t fat : {FAT1, FAT1 + 9 * 512}) {
    size_t off = fat + c + c / 2;
    unsigned old = uint8_t(b[off]) | uint8_t(b[off + 1]) << 8;
    unsigned now = c & 1 ? (old & 0x000F) | v << 4 : (old & 0xF000) | (v & 0xFFF);
    b[off] = char(now & 0xFF);
    b[off + 1] = char(now >> 8);
  }
  return b;
}

struct badcase {
  const char *what;
  std::function<void(const fs::path &)> damage;
  // "open"; "read" HELLO.TXT or "list" SUB, after which every change that
  // needs the damaged part is refused; "readonly": the read alone fails.
  const char *stage;
  int code;
  const char *message;
};

TEST_F(FatImage, BadImages_FailWithADosErrorAndAReason) {
  const badcase cases[] = {
      {"missing", [](const fs::path &p) { fs::remove(p); }, "open", ERR_NOTREADY, "no image"},
      {"a directory", [](const fs::path &p) { fs::remove(p), fs::create_directory(p); }, "open",
       ERR_NOTREADY, "not an image"},
      // What a run killed while it made an image left before images were made whole.
      {"empty", [](const fs::path &p) { fs::resize_file(p, 0); }, "open", ERR_NOTREADY, "0 bytes"},
      {"truncated in the root directory", [](const fs::path &p) { fs::resize_file(p, 12000); },
       "open", ERR_SECTORNOTFOUND, "truncated"},
      {"0 bytes per sector", [](const fs::path &p) { poke(p, 11, le16(0)); }, "open",
       ERR_UNKNOWNMEDIA, "bytes per sector"},
      {"513 bytes per sector", [](const fs::path &p) { poke(p, 11, le16(513)); }, "open",
       ERR_UNKNOWNMEDIA, "bytes per sector"},
      {"3 sectors per cluster", [](const fs::path &p) { poke(p, 13, "\x03"); }, "open",
       ERR_UNKNOWNMEDIA, "sectors per cluster"},
      {"no reserved sector", [](const fs::path &p) { poke(p, 14, le16(0)); }, "open",
       ERR_UNKNOWNMEDIA, "reserved"},
      {"no FAT", [](const fs::path &p) { poke(p, 16, std::string(1, '\0')); }, "open",
       ERR_UNKNOWNMEDIA, "no FAT"},
      {"no root entries", [](const fs::path &p) { poke(p, 17, le16(0)); }, "open", ERR_UNKNOWNMEDIA,
       "root directory"},
      {"media byte", [](const fs::path &p) { poke(p, 21, "\x12"); }, "open", ERR_UNKNOWNMEDIA,
       "media byte"},
      {"FAT too small", [](const fs::path &p) { poke(p, 22, le16(1)); }, "open", ERR_UNKNOWNMEDIA,
       "cannot hold"},
      {"no room for data", [](const fs::path &p) { poke(p, 19, le16(20)); }, "open",
       ERR_UNKNOWNMEDIA, "no room for data"},
      {"exFAT", [](const fs::path &p) { poke(p, 3, "EXFAT   "); }, "open", ERR_UNKNOWNMEDIA,
       "an exFAT file system"},
      {"NTFS", [](const fs::path &p) { poke(p, 3, "NTFS    "); }, "open", ERR_UNKNOWNMEDIA,
       "an NTFS file system"},
      {"chain loops", [](const fs::path &p) { spit(p, fat12(p, 5, 3)); }, "read", ERR_GENERAL,
       "loops"},
      {"chain runs off the FAT", [](const fs::path &p) { spit(p, fat12(p, 4, 0xF00)); }, "read",
       ERR_GENERAL, "runs off"},
      {"chain meets a free cluster", [](const fs::path &p) { spit(p, fat12(p, 4, 0)); }, "read",
       ERR_GENERAL, "runs off"},
      {"chain shorter than the size", [](const fs::path &p) { poke(p, ROOT + 28, le16(9000)); },
       "readonly", ERR_GENERAL, "before its size"},
      {"file outside the data area", [](const fs::path &p) { poke(p, ROOT + 26, le16(4000)); },
       "read", ERR_SECTORNOTFOUND, "outside the data area"},
      {"directory outside the data area",
       [](const fs::path &p) { poke(p, ROOT + 32 + 26, le16(3000)); }, "list", ERR_SECTORNOTFOUND,
       "outside the data area"},
      {"directory without a cluster", [](const fs::path &p) { poke(p, ROOT + 32 + 26, le16(0)); },
       "list", ERR_GENERAL, "folder loop"},
      {"directory chain loops", [](const fs::path &p) { spit(p, fat12(p, 8, 8)); }, "list",
       ERR_GENERAL, "loops"},
  };
  for (const badcase &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(img);
    mkfs("", 1440);
    spit(dir / "hello", randombytes(3000, 1));
    mtool("mcopy -i " + q() + " " + shellquote(dir / "hello") + " ::HELLO.TXT");
    mtool("mmd -i " + q() + " ::SUB");
    c.damage(img);
    std::string before = fs::is_regular_file(img) ? slurp(img) : "";
    volume v;
    int r = v.open(img, false);
    std::string stage = c.stage;
    if (stage == "open") {
      EXPECT_EQ(r, c.code);
      EXPECT_NE(v.why().find(c.message), std::string::npos) << v.why();
      continue;
    }
    ASSERT_EQ(r, 0) << v.why();
    entry e;
    if (stage == "list") {
      std::vector<entry> list;
      EXPECT_EQ(v.list({"SUB"}, list), c.code);
      EXPECT_NE(v.why().find(c.message), std::string::npos) << v.why();
      EXPECT_EQ(v.create({"SUB", "NEW"}, 0, e), c.code);
      EXPECT_EQ(v.removedir({"SUB"}), c.code);
    } else {
      ASSERT_EQ(v.lookup({"HELLO.TXT"}, e), 0);
      char buf[4000];
      size_t got;
      EXPECT_EQ(v.read(e, 0, buf, sizeof buf, got), c.code);
      EXPECT_NE(v.why().find(c.message), std::string::npos) << v.why();
      if (stage == "readonly") continue;
      // A change that needs the damaged chain is refused before it starts.
      EXPECT_EQ(v.remove({"HELLO.TXT"}), c.code);
      size_t done;
      EXPECT_EQ(v.write(e, e.size, "x", 1, done), c.code);
    }
    EXPECT_TRUE(slurp(img) == before) << "the image changed";
  }
}

TEST(FatImageFuzz, CorpusAndRegressionsReplay) {
  int files = 0;
  for (const char *d : {"corpus/fatimage", "regressions/fatimage"}) {
    fs::path p = fs::path(DOSKIT_FUZZ_DIR) / d;
    if (!fs::is_directory(p)) continue;
    for (const auto &e : fs::directory_iterator(p)) {
      SCOPED_TRACE(e.path().string());
      std::string bytes = slurp(e.path());
      EXPECT_EQ(
          LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
      files++;
    }
  }
  EXPECT_GT(files, 0);
}

} // namespace
