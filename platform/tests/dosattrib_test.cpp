// user.DOSATTRIB in both forms: the plain hex text, and Samba's and ksmbd's
// NDR blobs, judged by Samba's own encoder where it is installed.
#include <gtest/gtest.h>

#include "dos.h"
#include "dosattrib.h"
#include "hostfs.h"
#include "sambaoracle.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

#define NEED_ORACLE()                                                                              \
  if (!sambaoracle::available()) GTEST_SKIP() << "python3-samba is not installed"

// A blob of version v whose structure is length zero bytes but for the
// first two words (valid_flags and attrib in versions 3 to 5).
dosattrib::blob handmade(uint16_t v, const std::string &hex, size_t length, uint32_t w0,
                         uint32_t w1) {
  dosattrib::blob b;
  b.version = v;
  b.hex = hex;
  b.info.assign(length, '\0');
  for (int i = 0; i < 4; i++) {
    b.info[size_t(i)] = char(uint8_t(w0 >> (8 * i)));
    b.info[size_t(4 + i)] = char(uint8_t(w1 >> (8 * i)));
  }
  return b;
}

TEST(Dosattrib, PlainText) {
  struct testcase {
    std::string value;
    bool gives;
    uint8_t attr;
  };
  const std::vector<testcase> cases = {
      {"0x22", true, 0x22}, {std::string("0x22\0", 5), true, 0x22},
      {"0X2f", true, 0x2F}, {"0x0022", true, 0x22},
      {"0x1", true, 0x01},  {"0x", false, 0},
      {"0x100", false, 0},  {" 0x2", false, 0},
      {"22", false, 0},     {"0x-2", false, 0},
      {"0x2g", false, 0},   {std::string("0x2\0\0", 5), false, 0},
      {"", false, 0},       {"0x00022", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t attr = 0;
    EXPECT_EQ(dosattrib::decode(c.value, attr), c.gives);
    if (c.gives) {
      EXPECT_EQ(attr, c.attr);
    }
  }
}

// Files without a blob keep the plain text: anything that is not a blob is
// replaced by it.
TEST(Dosattrib, EncodeWritesPlainTextOverAnythingButABlob) {
  EXPECT_EQ(dosattrib::encode("", 0x22), "0x22");
  EXPECT_EQ(dosattrib::encode("0x20", 0x02), "0x2");
  EXPECT_EQ(dosattrib::encode(std::string("0x21\0", 5), 0x01), "0x1");
  EXPECT_EQ(dosattrib::encode("garbage", 0x10), "0x10");
  EXPECT_EQ(dosattrib::encode(std::string("0x22\0\3\0", 7), 0x20), "0x20");
}

// Every version as Samba packs it: the attribute comes from the structure
// when it is there (valid_flags in versions 3 to 5), only its DOS bits count.
TEST(Dosattrib, ReadsEveryVersionSambaWrites) {
  NEED_ORACLE();
  struct testcase {
    std::string call;
    bool gives;
    uint8_t attr;
  };
  const std::vector<testcase> cases = {
      {"3, valid_flags=0x11, attrib=0x22, create_time=130000000000000000", true, 0x22},
      {"3, valid_flags=0x1, attrib=0x2021", true, 0x21},
      {"3, valid_flags=0x1, attrib=0x80", true, 0x00},
      {"4, valid_flags=0x11, attrib=0x3, itime=5, create_time=7", true, 0x03},
      {"4, valid_flags=0x10, attrib=0x3, create_time=7", false, 0},
      {"5, valid_flags=0x11, attrib=0x26, create_time=130000000000000000", true, 0x26},
      {"5, valid_flags=0x0, attrib=0x2", false, 0},
      {"1, attrib=0x21, create_time=9", true, 0x21},
      {"2, attrib=0x4, name='x.txt'", true, 0x04},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    std::string value = sambaoracle::pack(c.call);
    ASSERT_FALSE(value.empty());
    dosattrib::blob b;
    ASSERT_TRUE(dosattrib::parse(value, b));
    EXPECT_EQ(dosattrib::pack(b), value);
    uint8_t attr = 0;
    EXPECT_EQ(dosattrib::decode(value, attr), c.gives);
    if (c.gives) {
      EXPECT_EQ(attr, c.attr);
    }
  }
}

// Samba's version 0xFFFF is the old hex text with its NUL: read as such.
TEST(Dosattrib, SambaCompatVersionIsThePlainText) {
  NEED_ORACLE();
  std::string value = sambaoracle::pack("0xFFFF, attrib=0x2");
  EXPECT_EQ(value, std::string("0x2\0", 4));
  uint8_t attr = 0;
  ASSERT_TRUE(dosattrib::decode(value, attr));
  EXPECT_EQ(attr, 0x02);
}

// The alignment after a hex text of every length, in every version, as
// Samba reads it; versions 3 to 5 without the attribute in valid_flags take
// the hex text.
TEST(Dosattrib, LayoutAsSambaReadsIt) {
  NEED_ORACLE();
  struct version {
    uint16_t v;
    size_t length;
  };
  for (const version &v : {version{1, 40}, version{3, 44}, version{4, 24}, version{5, 16}}) {
    for (const std::string hex : {"", "0x2", "0x22", "0x222", "0x2222", "0x12345678"}) {
      SCOPED_TRACE(std::to_string(v.v) + " '" + hex + "'");
      uint32_t flags = v.v >= 3 ? 0x10 : 0x23;
      dosattrib::blob b = handmade(v.v, hex, v.length, flags, 0x7);
      std::map<std::string, std::string> seen = sambaoracle::show(dosattrib::pack(b));
      ASSERT_FALSE(seen.empty()) << "Samba cannot read it";
      EXPECT_EQ(seen["attrib_hex"], hex);
      EXPECT_EQ(seen["version"], std::to_string(v.v));
      uint8_t attr = 0;
      bool gives = dosattrib::decode(dosattrib::pack(b), attr);
      if (v.v == 1) {
        EXPECT_TRUE(gives);
        EXPECT_EQ(attr, 0x23);
      } else if (hex.size() > 2) {
        EXPECT_TRUE(gives);
        EXPECT_EQ(attr, uint8_t(std::stoul(hex.substr(2), nullptr, 16) & 0x37));
      } else {
        EXPECT_FALSE(gives);
      }
    }
  }
}

// A changed attribute reaches the blob (and version 3's hex text); every
// other field, the create time above all, stays as the server wrote it.
TEST(Dosattrib, UpdateKeepsEverythingElse) {
  NEED_ORACLE();
  const std::vector<std::string> calls = {
      "3, valid_flags=0x1f, attrib=0x2020, ea_size=12, size=345, alloc_size=4096, "
      "create_time=131111111111111111, change_time=132222222222222222",
      "3, valid_flags=0x10, attrib=0x0, create_time=131111111111111111",
      "4, valid_flags=0x51, attrib=0x20, itime=133333333333333333, "
      "create_time=131111111111111111",
      "5, valid_flags=0x11, attrib=0x80, create_time=131111111111111111",
      "5, valid_flags=0x10, attrib=0x0, create_time=131111111111111111",
      "1, attrib=0x20, ea_size=3, size=77, create_time=131111111111111111, change_time=5",
      "2, flags=9, attrib=0x20, create_time=131111111111111111, write_time=6, name='a.doc'",
  };
  for (const auto &call : calls) {
    for (uint8_t attr : {uint8_t(0x02), uint8_t(0x21), uint8_t(0x00)}) {
      SCOPED_TRACE(call + " <- " + std::to_string(attr));
      std::string before = sambaoracle::pack(call);
      ASSERT_FALSE(before.empty());
      std::string after = dosattrib::encode(before, attr);
      std::map<std::string, std::string> was = sambaoracle::show(before),
                                         now = sambaoracle::show(after);
      ASSERT_FALSE(now.empty()) << "Samba cannot read it";
      uint32_t oldattrib = uint32_t(std::stoul(was["attrib"]));
      uint32_t attrib = uint32_t(std::stoul(now["attrib"]));
      EXPECT_EQ(attrib & 0x37, attr);
      EXPECT_EQ(attrib & ~0xB7u, oldattrib & ~0xB7u); // bits beyond DOS's kept
      if (now.count("valid_flags")) {
        EXPECT_EQ(std::stoul(now["valid_flags"]), std::stoul(was["valid_flags"]) | 1);
      }
      if (now["version"] == "3") {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%x", attrib);
        EXPECT_EQ(now["attrib_hex"], hex);
      } else if (now["version"] == "4" || now["version"] == "5") {
        EXPECT_EQ(now["attrib_hex"], "");
      }
      for (const auto &[k, v] : was) {
        if (k == "attrib" || k == "valid_flags" || k == "attrib_hex") continue;
        EXPECT_EQ(now[k], v) << k;
      }
      uint8_t read = 0xFF;
      ASSERT_TRUE(dosattrib::decode(after, read));
      EXPECT_EQ(read, attr);
    }
  }
}

// A blob cut short anywhere is no blob: nothing is read past its end and it
// gives no attribute of its own; bytes after the structure are kept.
TEST(Dosattrib, BrokenAndTrailingBytes) {
  dosattrib::blob b = handmade(5, "", 16, 0x11, 0x22);
  const std::string whole = dosattrib::pack(b);
  for (size_t n = 0; n < whole.size(); n++) {
    dosattrib::blob cut;
    EXPECT_FALSE(dosattrib::parse(whole.substr(0, n), cut)) << n;
    uint8_t attr = 0;
    EXPECT_FALSE(dosattrib::decode(whole.substr(0, n), attr)) << n;
  }
  std::string other = whole;
  other[4] = 4; // the two version words differ
  dosattrib::blob no;
  EXPECT_FALSE(dosattrib::parse(other, no));
  dosattrib::blob v9 = handmade(9, "", 16, 1, 2);
  EXPECT_FALSE(dosattrib::parse(dosattrib::pack(v9), no));
  dosattrib::blob name = handmade(2, "0x20", 52, 0, 0x20);
  EXPECT_FALSE(dosattrib::parse(dosattrib::pack(name), no)) << "version 2 without its name";

  const std::string tail = "\x01\x02\x03";
  std::string after = dosattrib::encode(whole + tail, 0x02);
  EXPECT_EQ(after.substr(after.size() - 3), tail);
  uint8_t attr = 0;
  ASSERT_TRUE(dosattrib::decode(after, attr));
  EXPECT_EQ(attr, 0x02);
}

// A value that is neither the plain text nor a blob of a known version (a
// later version, a cut blob, another program's text) is never replaced:
// set refuses it and the file keeps every byte of it.
TEST(Dosattrib, ValuesNotUnderstoodAreKept) {
  dosattrib::blob b = handmade(5, "", 16, 0x11, 0x22);
  const std::string whole = dosattrib::pack(b);
  const std::string v9 = dosattrib::pack(handmade(9, "", 16, 1, 2));
  struct row {
    std::string value;
    bool understood;
  };
  const row rows[] = {
      {"", true},
      {"0x20", true},
      {std::string("0x21\0", 5), true},
      {whole, true},
      {whole + "\x01\x02", true},
      {whole.substr(0, whole.size() - 3), false},
      {v9, false},
      {"garbage", false},
      {"0x1234567", false},
  };
  for (const row &r : rows) EXPECT_EQ(dosattrib::understood(r.value), r.understood) << r.value;

  fs::path dir = fs::temp_directory_path() / ("doskit-dosattrib-v9-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path f = dir / "f";
  fclose(fopen(f.c_str(), "w"));
  if (setxattr(f.c_str(), "user.DOSATTRIB", v9.data(), v9.size(), 0) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no extended attributes here";
  }
  EXPECT_TRUE(dosattrib::foreign(f));
  EXPECT_FALSE(dosattrib::set(f, 0x21));
  std::string now(256, '\0');
  ssize_t n = getxattr(f.c_str(), "user.DOSATTRIB", now.data(), now.size());
  ASSERT_GT(n, 0);
  EXPECT_EQ(now.substr(0, size_t(n)), v9);
  fs::remove_all(dir);
}

// Through the file system: a blob read and updated in place, a plain value
// and no value at all as before.
TEST(Dosattrib, GetAndSetOnAFile) {
  NEED_ORACLE();
  fs::path dir = fs::temp_directory_path() / ("doskit-dosattrib-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path f = dir / "f";
  {
    FILE *o = fopen(f.c_str(), "w");
    ASSERT_TRUE(o);
    fclose(o);
  }
  std::string blob =
      sambaoracle::pack("5, valid_flags=0x11, attrib=0x22, create_time=131111111111111111");
  if (setxattr(f.c_str(), "user.DOSATTRIB", blob.data(), blob.size(), 0) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no extended attributes here";
  }
  uint8_t attr = 0;
  EXPECT_TRUE(dosattrib::get(f, attr));
  EXPECT_EQ(attr, 0x22);
  ASSERT_TRUE(dosattrib::set(f, 0x21));
  char buf[256];
  ssize_t n = getxattr(f.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::map<std::string, std::string> now = sambaoracle::show(std::string(buf, size_t(n)));
  EXPECT_EQ(now["attrib"], "33");
  EXPECT_EQ(now["create_time"], "131111111111111111");

  // A blob longer than the first read takes (a version 2 name).
  std::string longer = sambaoracle::pack("2, attrib=0x24, name='" + std::string(400, 'n') + "'");
  ASSERT_GT(longer.size(), 400u);
  ASSERT_EQ(setxattr(f.c_str(), "user.DOSATTRIB", longer.data(), longer.size(), 0), 0);
  EXPECT_TRUE(dosattrib::get(f, attr));
  EXPECT_EQ(attr, 0x24);
  ASSERT_TRUE(dosattrib::set(f, 0x20));
  std::string big(1024, '\0');
  n = getxattr(f.c_str(), "user.DOSATTRIB", big.data(), big.size());
  ASSERT_GT(n, 0);
  now = sambaoracle::show(big.substr(0, size_t(n)));
  EXPECT_EQ(now["attrib"], "32");
  EXPECT_EQ(now["name"], std::string(400, 'n'));

  removexattr(f.c_str(), "user.DOSATTRIB");
  EXPECT_FALSE(dosattrib::get(f, attr));
  ASSERT_TRUE(dosattrib::set(f, 0x20));
  n = getxattr(f.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "0x20");
  fs::remove_all(dir);
}

} // namespace

// A mounted FAT file system, faked: extended attributes fail with
// EOPNOTSUPP and the directory entry's byte is behind the ioctls.  The
// choice is made by the file system's type, and read-only stays the write bit.
namespace fakefat {

std::map<std::string, uint32_t> bytes; // the entries' attribute bytes
long type = 0x4d44;                    // MSDOS_SUPER_MAGIC

int noxattr(const std::string &, std::string &) {
  errno = EOPNOTSUPP;
  return -1;
}
int noxattrwrite(const std::string &, const std::string &) {
  errno = EOPNOTSUPP;
  return -1;
}
int fstype(const std::string &, long &t) {
  t = type;
  return 0;
}
int getfat(const std::string &host, uint32_t &attr) {
  attr = bytes[host];
  return 0;
}
int setfat(const std::string &host, uint32_t attr) {
  bytes[host] = attr;
  return 0;
}
const dosattrib::hostcalls calls = {noxattr, noxattrwrite, fstype, getfat, setfat};

} // namespace fakefat

TEST(Dosattrib, MountedFatKeepsTheBitsInTheEntry) {
  fakefat::bytes.clear();
  fakefat::bytes["/f"] = 0x20;
  fakefat::bytes["/d"] = 0x10;
  dosattrib::usecalls(&fakefat::calls);
  uint8_t attr = 0;
  EXPECT_TRUE(dosattrib::get("/f", attr));
  EXPECT_EQ(attr, 0x20);
  EXPECT_TRUE(dosattrib::set("/f", 0x27));
  EXPECT_EQ(fakefat::bytes["/f"], 0x27u);
  // A folder keeps its directory bit whatever is asked.
  EXPECT_TRUE(dosattrib::set("/d", 0x02));
  EXPECT_EQ(fakefat::bytes["/d"], 0x12u);
  // Another file system without extended attributes keeps nothing.
  fakefat::type = 0x01021994; // tmpfs
  EXPECT_FALSE(dosattrib::get("/f", attr));
  EXPECT_FALSE(dosattrib::set("/f", 0x20));
  EXPECT_EQ(fakefat::bytes["/f"], 0x27u);
  fakefat::type = 0x4d44;
  dosattrib::usecalls(nullptr);
}

// Through the file services: a folder drive on the faked FAT mount shows
// and sets hidden and system in the entry, read-only through the write bit.
TEST(Dosattrib, FolderDriveOnMountedFat) {
  fs::path dir = fs::temp_directory_path() / ("doskit-fakefat-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path f = dir / "NOTES.TXT";
  FILE *o = fopen(f.c_str(), "w");
  ASSERT_TRUE(o);
  fclose(o);
  ASSERT_EQ(hostfs::parsetable("C=" + dir.string()), "");
  hostfs::curdrive = 2;
  fakefat::bytes.clear();
  fakefat::bytes[f.string()] = 0x20;
  dosattrib::usecalls(&fakefat::calls);
  ASSERT_EQ(setattr("C:\\NOTES.TXT", FA_HIDDEN | FA_SYSTEM | FA_RDONLY), 0);
  EXPECT_EQ(fakefat::bytes[f.string()], uint32_t(FA_HIDDEN | FA_SYSTEM | FA_RDONLY));
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::owner_write, fs::perms::none);
  uint8_t attr = 0;
  ASSERT_EQ(getattr("C:\\NOTES.TXT", attr), 0);
  EXPECT_EQ(attr, FA_HIDDEN | FA_SYSTEM | FA_RDONLY);
  ASSERT_EQ(setattr("C:\\NOTES.TXT", FA_ARCH), 0);
  EXPECT_EQ(fakefat::bytes[f.string()], uint32_t(FA_ARCH));
  ASSERT_EQ(getattr("C:\\NOTES.TXT", attr), 0);
  EXPECT_EQ(attr, FA_ARCH);
  dosattrib::usecalls(nullptr);
  fs::remove_all(dir);
}
