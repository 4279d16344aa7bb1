// Damaged images, of the kinds old diskettes and interrupted writers leave:
// the check of the chains names the damage, a change that would touch it is
// refused with nothing written, changes elsewhere go on, and fsck.fat finds
// nothing new afterwards.  Also the write layer's size arithmetic on chains
// that do not fit their sizes.
#include "fatimage.h"
#include "fatpatch.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace fatimage;

// What a command prints, errors included; mtools without its geometry check.
std::string shell(const std::string &cmd) {
  return testkit::sh("MTOOLS_SKIP_CHECK=1 " + cmd).out;
}

path split(const std::string &p) {
  path out;
  size_t at = 0;
  for (size_t slash; (slash = p.find('/', at)) != std::string::npos; at = slash + 1)
    out.push_back(p.substr(at, slash - at));
  out.push_back(p.substr(at));
  return out;
}

class Damage : public ::testing::Test {
protected:
  fs::path dir, img;
  void SetUp() override {
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    if (path.find("/usr/sbin") == std::string::npos)
      setenv("PATH", (path + ":/usr/sbin:/sbin").c_str(), 1);
    if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && "
                    "command -v fsck.fat >/dev/null") != 0)
      GTEST_SKIP() << "dosfstools or mtools missing";
    char tmpl[] = "/tmp/fatdamage-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    img = dir / "disk.img";
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::string q() const { return testkit::shellquote(img.string()); }
  // What fsck.fat -n finds, without its version line and summary.
  std::set<std::string> fsck() {
    std::set<std::string> lines;
    std::string out = shell("timeout 20 fsck.fat -n " + q());
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string l = out.substr(at, nl - at);
      if (l.find("fsck.fat ") == 0 || l.find(" files, ") != std::string::npos) continue;
      lines.insert(l);
    }
    return lines;
  }
  std::string mtype(const std::string &name) {
    return shell("timeout 20 mtype -i " + q() + " ::" + name);
  }
};

bool hurt(const testkit::damage &d, const std::string &name) {
  for (const auto &h : d.hurt)
    if (name == h || name.rfind(h + "/", 0) == 0) return true;
  return false;
}

// Every damage of the table through the layer: the check's verdict, the
// change that needs the damaged part refused with nothing written, a change
// elsewhere made, the other files read as before, fsck.fat's findings the
// same as before.
TEST_F(Damage, RefusedWhereDamagedAndDoneElsewhere) {
  struct expect {
    const char *kind;
    const char *fault;  // in the check's faults; "" for a sound verdict
    const char *change; // the refused change
  };
  const expect cases[] = {
      {"loop to itself", "SUB\\SELF: shares cluster", "removedir SUB/SELF"},
      {"loop to the parent", "SUB\\MID\\UP: shares cluster", "removedir SUB/MID/UP"},
      {"loop to the root", "SUB\\ROOTY: a folder without a cluster", "removedir SUB/ROOTY"},
      {"cross-linked pair", "B.TXT: shares cluster", "append B.TXT"},
      {"ghost after the end mark", "", ""},
      {"leading blank", "", ""},
      {"size beyond chain", "A.TXT: its size of 9000 bytes is beyond", "append A.TXT"},
      {"chain beyond size", "A.TXT: its chain of 6 clusters is beyond", "remove A.TXT"},
  };
  for (const expect &c : cases) {
    SCOPED_TRACE(c.kind);
    const testkit::damage *d = nullptr;
    for (const auto &x : testkit::damages())
      if (std::string(x.kind) == c.kind) d = &x;
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(testkit::makedamaged(img, c.kind));
    std::set<std::string> found = fsck();
    std::map<std::string, std::string> before;
    for (const auto &[name, size] : testkit::damagedfiles())
      if (!hurt(*d, name)) before[name] = mtype(name);

    volume v;
    ASSERT_EQ(v.open(img.string(), false), 0) << v.why();
    chaincheck cc;
    ASSERT_EQ(checkchains(v, cc), 0) << v.why();
    std::string faults;
    for (const auto &f : cc.faults) faults += f + "\n";
    if (*c.fault)
      EXPECT_NE(faults.find(c.fault), std::string::npos) << faults;
    else
      EXPECT_TRUE(cc.sound()) << faults;

    std::string change = c.change;
    if (!change.empty()) {
      std::ifstream in(img, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string what = change.substr(change.find(' ') + 1);
      int r = -1;
      if (change.rfind("removedir", 0) == 0) {
        r = v.removedir(split(what));
      } else if (change.rfind("remove", 0) == 0) {
        r = v.remove(split(what));
      } else {
        entry e;
        ASSERT_EQ(v.lookup(split(what), e), 0) << v.why();
        size_t done;
        r = v.write(e, e.size, "more", 4, done);
      }
      EXPECT_NE(r, 0) << change;
      std::ifstream again(img, std::ios::binary);
      std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(after == bytes) << change << ": the image changed";
      if (r == ERR_GENERAL && change.rfind("removedir", 0) != 0) {
        EXPECT_NE(v.why().find("fsck.fat"), std::string::npos) << v.why();
      }
    }
    // Elsewhere the image takes changes: a new file, a grown file, a folder.
    entry e;
    ASSERT_EQ(v.create({"OTHER", "NEW.TXT"}, 0, e), 0) << v.why();
    std::string data(5000, 'n');
    size_t done;
    ASSERT_EQ(v.write(e, 0, data.data(), data.size(), done), 0) << v.why();
    ASSERT_EQ(v.lookup({"KEEP.TXT"}, e), 0);
    ASSERT_EQ(v.makedir({"OTHER", "DIR"}), 0) << v.why();
    ASSERT_EQ(v.create({"GH", "NEW.TXT"}, 0, e), 0) << v.why();
    ASSERT_EQ(v.write(e, 0, data.data(), 3000, done), 0) << v.why();
    v.close();

    for (const auto &[name, bytes] : before) EXPECT_EQ(mtype(name), bytes) << name;
    EXPECT_EQ(mtype("OTHER/NEW.TXT"), data);
    // The ghost never comes back: the new file is the folder's only entry.
    std::string gh = shell("timeout 20 mdir -b -i " + q() + " ::GH");
    EXPECT_EQ(gh.find("G.TXT"), std::string::npos) << gh;
    EXPECT_NE(gh.find("NEW.TXT"), std::string::npos) << gh;
    std::set<std::string> now = fsck();
    for (const auto &l : now) EXPECT_TRUE(found.count(l)) << "new damage: " << l;
  }
}

// A run of slots (long-name entries and the short one) taken where the
// folder ends is followed by a fresh end mark: the old entries another
// system left after the end never come back, however long the run.
TEST_F(Damage, RunsTakenAtTheEndKeepTheEnd) {
  fs::path part = dir / "part";
  std::ofstream(part, std::ios::binary) << "old";
  const char *names[] = {"N.TXT", "new name.txt", "a rather longer new name.txt"}; // 1, 2, 4 slots
  for (const char *name : names) {
    SCOPED_TRACE(name);
    fs::remove(img);
    ASSERT_EQ(shell("mkfs.fat -C " + q() + " 1440 >/dev/null; echo $?"), "0\n");
    std::string i = " -i " + q() + " ";
    shell("mmd" + i + "::GH");
    for (int k = 1; k <= 6; k++)
      shell("mcopy" + i + testkit::shellquote(part.string()) + " ::GH/G" + std::to_string(k) +
            ".TXT");
    {
      testkit::fatpatch p(img);
      for (int k = 1; k <= 6; k++)
        for (uint32_t c : p.chain(p.cluster("GH/G" + std::to_string(k) + ".TXT"))) p.setfat(c, 0);
      p.setbyte(p.slot("GH/G1.TXT"), 0); // G2 to G6 now lie after the end
      p.save();
    }
    std::set<std::string> found = fsck();
    volume v;
    ASSERT_EQ(v.open(img.string(), false), 0) << v.why();
    entry e;
    ASSERT_EQ(v.create({"GH", name}, 0, e), 0) << v.why();
    size_t done;
    ASSERT_EQ(v.write(e, 0, "new", 3, done), 0) << v.why();
    v.close();
    std::string gh = shell("timeout 20 mdir -b -i " + q() + " ::GH");
    EXPECT_EQ(gh, "::/GH/" + std::string(name) + "\n");
    volume fresh;
    ASSERT_EQ(fresh.open(img.string(), true), 0) << fresh.why();
    for (int k = 2; k <= 6; k++)
      EXPECT_EQ(fresh.lookup({"GH", "G" + std::to_string(k) + ".TXT"}, e), ERR_FILENOTFOUND) << k;
    for (const auto &l : fsck()) EXPECT_TRUE(found.count(l)) << "new damage: " << l;
  }
}

// FAT32's root is a chain like a folder's: the check walks it and reads
// first clusters whole, so two of its files sharing a chain are found and
// a change to either is refused with nothing written.
TEST_F(Damage, Fat32RootIsChecked) {
  ASSERT_EQ(shell("mkfs.fat -F 32 -C " + q() + " 40000 >/dev/null; echo $?"), "0\n");
  entry a, b;
  {
    volume v;
    ASSERT_EQ(v.open(img.string(), false), 0) << v.why();
    std::string data(3000, 'a');
    size_t done;
    for (const char *name : {"A long name.txt", "B.TXT"}) {
      entry e;
      ASSERT_EQ(v.create({name}, 0, e), 0) << v.why();
      ASSERT_EQ(v.write(e, 0, data.data(), data.size(), done), 0) << v.why();
    }
    ASSERT_EQ(v.lookup({"A long name.txt"}, a), 0);
    ASSERT_EQ(v.lookup({"B.TXT"}, b), 0);
    chaincheck cc;
    ASSERT_EQ(checkchains(v, cc), 0) << v.why();
    EXPECT_TRUE(cc.sound());
  }
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const char lo[2] = {char(a.cluster), char(a.cluster >> 8)};
    const char hi[2] = {char(a.cluster >> 16), char(a.cluster >> 24)};
    f.seekp(std::streamoff(b.slot + 26));
    f.write(lo, 2);
    f.seekp(std::streamoff(b.slot + 20));
    f.write(hi, 2);
  }
  std::ifstream in(img, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  volume v;
  ASSERT_EQ(v.open(img.string(), false), 0) << v.why();
  chaincheck cc;
  ASSERT_EQ(checkchains(v, cc), 0) << v.why();
  std::string faults;
  for (const auto &f : cc.faults) faults += f + "\n";
  EXPECT_NE(faults.find("B.TXT: shares cluster"), std::string::npos) << faults;
  EXPECT_EQ(v.remove({"B.TXT"}), ERR_GENERAL);
  EXPECT_EQ(v.remove({"a long NAME.txt"}), ERR_GENERAL);
  v.close();
  std::ifstream again(img, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(after == bytes) << "the image changed";
}

// Walks end: a folder leading back into its own path is refused as a loop
// wherever a path meets it, and listing its parent still works.
TEST_F(Damage, FolderLoopsAreRefusedOnEveryPath) {
  for (const char *kind : {"loop to itself", "loop to the parent", "loop to the root"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(testkit::makedamaged(img, kind));
    volume v;
    ASSERT_EQ(v.open(img.string(), true), 0) << v.why();
    std::string loop = std::string(kind) == "loop to itself"     ? "SUB/SELF"
                       : std::string(kind) == "loop to the root" ? "SUB/ROOTY"
                                                                 : "SUB/MID/UP";
    std::vector<entry> list;
    EXPECT_EQ(v.list(split(loop), list), ERR_GENERAL);
    EXPECT_NE(v.why().find("a folder loop"), std::string::npos) << v.why();
    entry e;
    EXPECT_EQ(v.lookup(split(loop + "/C.TXT"), e), ERR_GENERAL) << v.why();
    EXPECT_EQ(v.lookup(split(loop), e), ERR_GENERAL) << v.why();
    std::string parent = loop.substr(0, loop.rfind('/'));
    EXPECT_EQ(v.list(split(parent), list), 0) << v.why();
  }
}

// The write layer's sizes with the check off: an append grows the chain by
// what it stores, never by what a size beyond the chain claims; a gap reads
// as zeros; a chain beyond the size is reused before anything is taken.
TEST_F(Damage, WriteArithmeticOnChainsThatDoNotFit) {
  struct row {
    const char *what;
    uint32_t size;     // A.TXT's size patched in (its chain is 6 clusters)
    uint32_t pos;      // where 10 bytes are written
    size_t chainafter; // clusters of its chain afterwards
    uint32_t sizeafter;
  };
  const row rows[] = {
      {"exact", 3000, 3000, 6, 3010},
      {"exact, across a cluster", 3000, 3070, 7, 3080},
      {"size beyond chain", 9000, 9000, 18, 9010},
      {"size beyond chain, inside it", 9000, 100, 6, 9000},
      {"chain beyond size", 100, 100, 6, 110},
      {"chain beyond size, past the chain", 100, 4000, 8, 4010},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(testkit::makedamaged(img, ""));
    {
      testkit::fatpatch p(img);
      p.setsize("A.TXT", r.size);
      p.save();
    }
    volume v;
    ASSERT_EQ(v.open(img.string(), false), 0) << v.why();
    v.guard(false);
    uint32_t freebefore = v.geom().freeclusters;
    entry e;
    ASSERT_EQ(v.lookup({"A.TXT"}, e), 0);
    size_t done;
    ASSERT_EQ(v.write(e, r.pos, "0123456789", 10, done), 0) << v.why();
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(e.size, r.sizeafter);
    v.close();
    testkit::fatpatch p(img);
    EXPECT_EQ(p.chain(p.cluster("A.TXT")).size(), r.chainafter);
    EXPECT_EQ(freebefore - (r.chainafter > 6 ? r.chainafter - 6 : 0), [&] {
      volume w;
      w.open(img.string(), true);
      return w.geom().freeclusters;
    }());
    // What lies between the old chain's end and the write reads as zeros.
    if (r.pos > 3072) {
      std::string all = shell("mtype -i " + q() + " ::A.TXT");
      ASSERT_GE(all.size(), size_t(r.pos));
      EXPECT_EQ(all.substr(3072, r.pos - 3072), std::string(r.pos - 3072, '\0'));
    }
  }
}

} // namespace
