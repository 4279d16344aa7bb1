// Hide end to end: which entries a pattern hides, in which folder, and the
// attribute byte each is left with.
#include "../../platform/tests/sambaoracle.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

// The console lines after the banner line.
std::vector<std::string> body(const testkit::result &r) {
  std::vector<std::string> out = testkit::textlines(r.err);
  if (!out.empty()) out.erase(out.begin());
  return out;
}

// The stored attribute byte as text ("0x2"), "" when there is none.
using testkit::dosattrib;

void setdosattrib(const fs::path &p, const std::string &value) {
  ASSERT_TRUE(testkit::setdosattrib(p, value)) << p;
}

TEST(Hide, WithoutArgumentShowsSyntax) {
  sandbox sb;
  testkit::result r = sb.run("hide", {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Hide v2.0", 0), 0u) << r.err;
  EXPECT_EQ(body(r), std::vector<std::string>{"Syntax: Hide [File]"});
}

// Plain, read-only and archive files and a folder end with exactly the
// hidden bit; entries hidden or system already are not found again.
TEST(Hide, SetsExactlyHidden) {
  sandbox sb;
  fs::path c = sb.host('C');
  for (const char *n : {"PLAIN.TXT", "READONLY.TXT", "ARCHIVE.TXT", "HIDDEN.TXT", "SYSTEM.TXT"})
    sandbox::writefile(c / n, n);
  fs::create_directories(c / "FOLDER");
  fs::permissions(c / "READONLY.TXT",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  setdosattrib(c / "ARCHIVE.TXT", "0x20");
  setdosattrib(c / "HIDDEN.TXT", "0x22");
  setdosattrib(c / "SYSTEM.TXT", "0x24");

  testkit::result r = sb.run("hide", {"*.*"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> expected = {"ARCHIVE.TXT is being hidden",
                                             "FOLDER is being hidden", "PLAIN.TXT is being hidden",
                                             "READONLY.TXT is being hidden"};
  EXPECT_EQ(body(r), expected);
  for (const char *n : {"ARCHIVE.TXT", "PLAIN.TXT", "READONLY.TXT"}) {
    EXPECT_EQ(dosattrib(c / n), "0x2") << n;
    EXPECT_TRUE((fs::status(c / n).permissions() & fs::perms::owner_write) != fs::perms::none)
        << n << " kept its read-only bit";
  }
  EXPECT_EQ(dosattrib(c / "FOLDER"), "0x12");
  EXPECT_EQ(dosattrib(c / "HIDDEN.TXT"), "0x22");
  EXPECT_EQ(dosattrib(c / "SYSTEM.TXT"), "0x24");

  // Everything is hidden now, so a second run finds nothing.
  testkit::result again = sb.run("hide", {"*.*"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(body(again), std::vector<std::string>{"Error: File not found"});
}

// The entries are hidden in the folder the pattern names, never the
// same names in the current folder or anywhere else.
TEST(Hide, PatternWithFolderHidesThere) {
  struct testcase {
    std::string pattern;
    std::string folder;             // the host folder of the entries meant, below the sandbox
    std::vector<std::string> names; // the entries hidden there
  };
  const std::vector<std::string> both = {"A.TXT", "B.TXT"};
  const std::vector<testcase> cases = {
      {"SUB\\*.TXT", "C/WORK/SUB", both},
      {"sub/a.txt", "C/WORK/SUB", {"A.TXT"}},
      {"C:\\WORK\\SUB\\*.TXT", "C/WORK/SUB", both},
      {"\\WORK\\SUB\\B.*", "C/WORK/SUB", {"B.TXT"}},
      {"D:*.TXT", "D", both},
      {"d:\\in\\*.txt", "D/IN", both},
      {"*.TXT", "C/WORK", both},
  };
  const std::vector<std::string> folders = {"C/WORK", "C/WORK/SUB", "D", "D/IN"};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    sandbox sb;
    sb.drive('D');
    for (const std::string &f : folders) {
      fs::create_directories(sb.root() / f);
      sandbox::writefile(sb.root() / f / "A.TXT", "a");
      sandbox::writefile(sb.root() / f / "B.TXT", "b");
    }
    sb.cwd = "WORK";
    testkit::result r = sb.run("hide", {c.pattern});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> expected;
    for (const std::string &n : c.names) expected.push_back(n + " is being hidden");
    EXPECT_EQ(body(r), expected);
    for (const std::string &f : folders)
      for (const char *n : {"A.TXT", "B.TXT"}) {
        bool meant = f == c.folder && std::find(c.names.begin(), c.names.end(), n) != c.names.end();
        EXPECT_EQ(dosattrib(sb.root() / f / n), meant ? "0x2" : "") << f << "/" << n;
      }
  }
}

// "." and ".." are the folder itself and its parent, not entries the user
// named: a pattern that meets them in a subfolder passes them over, and one
// that meets nothing else finds nothing.
// A change the drive refuses is said, and the run does not end as a
// success: on a write-protected drive nothing can be hidden.
TEST(Hide, RefusedChangeIsReported) {
  sandbox sb;
  fs::path a = sb.drive('A', "ro");
  sandbox::writefile(a / "ONE.TXT", "1");
  testkit::result r = sb.run("hide", {"A:*.*"});
  EXPECT_EQ(r.code, 1) << r.err;
  const std::vector<std::string> expected = {"ONE.TXT is being hidden",
                                             "Error: ONE.TXT could not be hidden (DOS error 150)"};
  EXPECT_EQ(body(r), expected);
  EXPECT_EQ(dosattrib(a / "ONE.TXT"), "");
}

TEST(Hide, DotEntriesAreSkipped) {
  sandbox sb;
  fs::path sub = sb.host('C') / "SUB";
  fs::create_directories(sub / "EMPTY");
  sandbox::writefile(sub / "FILE.TXT", "f");
  struct testcase {
    std::string cwd, pattern;
    std::vector<std::string> lines;
  };
  const std::vector<testcase> cases = {
      {"SUB/EMPTY", "*.*", {"Error: File not found"}},
      {"SUB/EMPTY", "*", {"Error: File not found"}},
      {"SUB", "..", {"Error: File not found"}},
      {"", "SUB\\*.*", {"EMPTY is being hidden", "FILE.TXT is being hidden"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cwd + " " + c.pattern);
    sb.cwd = c.cwd;
    testkit::result r = sb.run("hide", {c.pattern});
    ASSERT_EQ(r.code, c.lines[0].starts_with("Error:") ? 1 : 0) << r.err;
    EXPECT_EQ(body(r), c.lines);
  }
  EXPECT_EQ(dosattrib(sb.host('C')), "");
  EXPECT_EQ(dosattrib(sub), "");
  EXPECT_EQ(dosattrib(sub / "EMPTY"), "0x12");
  EXPECT_EQ(dosattrib(sub / "FILE.TXT"), "0x2");
}

// Files on a share that a Samba or ksmbd server keeps carry its NDR blob
// in user.DOSATTRIB: a file hidden there is hidden here, and hiding a file
// changes the blob's attribute only, so the server keeps its create time and
// everything else.  Samba's own encoder makes and reads the blobs.
TEST(Hide, KeepsSambaBlobs) {
  if (!sambaoracle::available()) GTEST_SKIP() << "python3-samba is not installed";
  sandbox sb;
  fs::path c = sb.host('C');
  const std::string created = "131111111111111111";
  struct testcase {
    std::string name, blob;
    std::string hex; // attrib_hex after the run
  };
  const std::vector<testcase> cases = {
      {"SAMBA3.TXT", "3, valid_flags=0x11, attrib=0x20, ea_size=4, create_time=" + created, "0x2"},
      {"KSMBD4.TXT", "4, valid_flags=0x51, attrib=0x2020, itime=7, create_time=" + created, ""},
      {"SAMBA5.TXT", "5, valid_flags=0x10, attrib=0x0, create_time=" + created, ""},
      {"OLD1.TXT", "1, attrib=0x20, size=5, create_time=" + created, "0x2"},
  };
  for (const auto &t : cases) sandbox::writefile(c / t.name, t.name);
  sandbox::writefile(c / "HIDDEN5.TXT", "hidden by a Windows user");
  sandbox::writefile(c / "PLAIN.TXT", "plain");
  const std::string hidden = sambaoracle::pack("5, valid_flags=0x11, attrib=0x22, create_time=9");
  if (!testkit::setdosattrib(c / "HIDDEN5.TXT", hidden)) GTEST_SKIP() << "no extended attributes";
  for (const auto &t : cases) setdosattrib(c / t.name, sambaoracle::pack(t.blob));

  testkit::result r = sb.run("hide", {"*.TXT"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> expected = {
      "KSMBD4.TXT is being hidden", "OLD1.TXT is being hidden", "PLAIN.TXT is being hidden",
      "SAMBA3.TXT is being hidden", "SAMBA5.TXT is being hidden"};
  EXPECT_EQ(body(r), expected);
  EXPECT_EQ(dosattrib(c / "HIDDEN5.TXT"), hidden);
  EXPECT_EQ(dosattrib(c / "PLAIN.TXT"), "0x2");
  for (const auto &t : cases) {
    SCOPED_TRACE(t.name);
    std::map<std::string, std::string> was = sambaoracle::show(sambaoracle::pack(t.blob));
    std::map<std::string, std::string> now = sambaoracle::show(dosattrib(c / t.name));
    ASSERT_FALSE(now.empty()) << "Samba cannot read the blob";
    EXPECT_EQ(std::stoul(now["attrib"]) & 0xFF, 0x02u);
    EXPECT_EQ(std::stoul(now["attrib"]) & ~0xFFul, std::stoul(was["attrib"]) & ~0xFFul);
    EXPECT_EQ(now["attrib_hex"], t.hex);
    EXPECT_EQ(now["create_time"], created);
    for (const auto &[k, v] : was) {
      if (k != "attrib" && k != "attrib_hex" && k != "valid_flags") {
        EXPECT_EQ(now[k], v) << k;
      }
    }
  }
}

} // namespace
