// Damaged images under the real programs: folder loops, cross-linked files,
// ghosts after a folder's end, names DOS cannot enter, sizes that do not fit
// their chains.  Every program ends (a hang is a failure), every file the
// damage does not touch reads as before with mtype, and fsck.fat finds no
// damage it did not find before the run.
#include "fatpatch.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

constexpr int LIMIT_MS = 20000; // a run still going after this is a hang

// What a command prints, errors included; mtools without its geometry check.
std::string sh(const std::string &command) {
  return testkit::sh("MTOOLS_SKIP_CHECK=1 " + command).out;
}

std::string q(const fs::path &p) {
  return testkit::shellquote(p.string());
}

std::set<std::string> fsck(const fs::path &img) {
  std::set<std::string> lines;
  std::string out = sh("timeout 20 fsck.fat -n " + q(img));
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = out.substr(at, nl - at);
    if (l.rfind("fsck.fat ", 0) == 0 || l.find(" files, ") != std::string::npos) continue;
    lines.insert(l);
  }
  return lines;
}

std::string mtype(const fs::path &img, const std::string &name) {
  return sh("timeout 20 mtype -i " + q(img) + " ::" + name);
}

bool hurt(const testkit::damage &d, const std::string &name) {
  for (const auto &h : d.hurt)
    if (name == h || name.rfind(h + "/", 0) == 0) return true;
  return false;
}

// The DOS name of a file of the table on drive A.
std::string dosname(const std::string &name) {
  std::string out = "A:\\" + name;
  for (char &c : out)
    if (c == '/') c = '\\';
  return out;
}

struct run {
  const char *prog;
  std::function<std::vector<std::string>(const testkit::damage &)> args;
  const char *keys;
  // The file of the table the run changes when the image lets it ("" none).
  std::function<std::string(const testkit::damage &)> changes;
};

// The file a run aims at: the damaged file where the damage is a file's,
// else a sound one.
std::string target(const testkit::damage &d) {
  const std::string &h = d.hurt.back();
  return h.find(".TXT") != std::string::npos && h.rfind("GH/", 0) != 0 && h.rfind("SPACE/", 0) != 0
             ? h
             : "OTHER/E.TXT";
}

TEST(DamagedImages, EveryProgramEndsAndSpreadsNoDamage) {
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  if (path.find("/usr/sbin") == std::string::npos)
    setenv("PATH", (path + ":/usr/sbin:/sbin").c_str(), 1);
  if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && "
                  "command -v fsck.fat >/dev/null") != 0)
    GTEST_SKIP() << "dosfstools or mtools missing";
  const run runs[] = {
      {"bulkseek",
       [](const testkit::damage &) {
         return std::vector<std::string>{"A:\\", "/t:50"};
       },
       "", [](const testkit::damage &) { return std::string(); }},
      {"findhop", [](const testkit::damage &) { return std::vector<std::string>{"A:NOSUCH.XYZ"}; },
       "", [](const testkit::damage &) { return std::string(); }},
      {"treesweep",
       [](const testkit::damage &d) {
         std::string t = target(d);
         return std::vector<std::string>{"*.BAK", t.substr(t.rfind('/') + 1)};
       },
       "yyyy", [](const testkit::damage &d) { return target(d); }},
      {"datepurge",
       [](const testkit::damage &d) {
         std::string h = dosname(d.hurt.back());
         return std::vector<std::string>{"01/01/99", h + "\\*.*", "b"};
       },
       "", [](const testkit::damage &) { return std::string(); }},
      {"tackon",
       [](const testkit::damage &d) { return std::vector<std::string>{dosname(target(d))}; },
       "C:\\SRC.TXT\n\n", [](const testkit::damage &d) { return target(d); }},
      {"downshift",
       [](const testkit::damage &d) { return std::vector<std::string>{dosname(target(d))}; }, "",
       [](const testkit::damage &d) { return target(d); }},
      {"brimful",
       [](const testkit::damage &d) {
         std::string t = dosname(target(d));
         return std::vector<std::string>{"C:\\IN\\*.*", t.substr(0, t.rfind('\\') + 1)};
       },
       "xxxxxxxx", [](const testkit::damage &d) { return target(d); }},
  };
  for (const testkit::damage &d : testkit::damages()) {
    for (const run &r : runs) {
      SCOPED_TRACE(std::string(d.kind) + " / " + r.prog);
      sandbox sb;
      fs::path img = sb.root() / "disk.img";
      ASSERT_TRUE(testkit::makedamaged(img, d.kind));
      sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + img.string();
      sandbox::writefile(sb.host('C') / "SRC.TXT", "SOURCE TEXT\r\n");
      fs::create_directory(sb.host('C') / "IN");
      std::string t = target(d);
      sandbox::writefile(sb.host('C') / "IN" / t.substr(t.rfind('/') + 1), "COPIED\r\n");

      std::set<std::string> found = fsck(img);
      std::map<std::string, std::string> before;
      // A damaged file the run aims at must be left as it was too.
      std::string changes = hurt(d, r.changes(d)) ? "" : r.changes(d);
      for (const auto &[name, size] : testkit::damagedfiles())
        if (name != changes) before[name] = mtype(img, name);

      // TREESWEEP sweeps the current drive.
      if (std::string(r.prog) == "treesweep") sb.env["DOSKIT_CD"] = "A:\\";
      testkit::process p = sb.start(r.prog, r.args(d));
      if (*r.keys) p.keys(r.keys);
      testkit::result res = p.finish(LIMIT_MS);
      EXPECT_EQ(res.err.find("testkit: killed"), std::string::npos) << res.out << res.err;
      EXPECT_LT(res.out.size(), 100000u) << "a walk that went round";
      // A loop is said once, as a loop.
      std::string kind = d.kind;
      std::string prog = r.prog;
      if (kind.rfind("loop", 0) == 0 && (prog == "bulkseek" || prog == "treesweep")) {
        EXPECT_EQ(testkit::count(res.err, "a folder loop"), 1) << res.out << res.err;
      }

      for (const auto &[name, bytes] : before) EXPECT_EQ(mtype(img, name), bytes) << name;
      for (const auto &l : fsck(img)) EXPECT_TRUE(found.count(l)) << "new damage: " << l;
    }
  }
}

} // namespace

namespace {

// A copy from a damaged image that fails halfway leaves the file of the same
// name at the destination as it was: the copy is made beside it and would
// only then have taken its place.
TEST(DamagedImages, BrimfulFailingSourceKeepsTheDestination) {
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  if (path.find("/usr/sbin") == std::string::npos)
    setenv("PATH", (path + ":/usr/sbin:/sbin").c_str(), 1);
  if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0)
    GTEST_SKIP() << "dosfstools or mtools missing";
  sandbox sb;
  fs::path img = sb.root() / "disk.img";
  ASSERT_TRUE(testkit::makedamaged(img, "size beyond chain"));
  sb.env["DOSKIT_DRIVES"] = sb.drives() + ";A=" + img.string();
  fs::create_directory(sb.host('C') / "OUT");
  sandbox::writefile(sb.host('C') / "OUT" / "A.TXT", "the user's own text\r\n");
  testkit::process p = sb.start("brimful", {"A:\\A.TXT", "C:\\OUT"});
  p.keys("xxxx");
  testkit::result r = p.finish(LIMIT_MS);
  EXPECT_NE(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("before its size"), std::string::npos) << r.err;
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT" / "A.TXT"), "the user's own text\r\n");
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(sb.host('C') / "OUT"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"A.TXT"});
}

} // namespace
