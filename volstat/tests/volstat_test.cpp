// VOLSTAT end to end: reports of diskette drives laid out to known figures,
// a host drive checked against statvfs, and every drive the report refuses.
#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

const std::string banner = "Volstat v4.0 - ";

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The report below the three banner lines.
std::vector<std::string> report(const testkit::result &r) {
  std::vector<std::string> all = lines(r.out);
  if (all.size() < 3) return {};
  return {all.begin() + 3, all.end()};
}

// A size line as the report writes it, F7h bytes included.
std::string sizeline(const std::string &what, const std::string &bytes, const std::string &kb,
                     const std::string &mb, const std::string &gb) {
  return what + ": " + bytes + " bytes ≈ " + kb + " kbytes ≈ " + mb + " Mbytes ≈ " + gb + " Gbytes";
}

// Diskette drive A holding one file that fills `used` bytes of it.
testkit::result diskette(const std::string &options, uint64_t used, const std::string &arg = "A:") {
  sandbox sb;
  sb.diskettedrive('A', options);
  fs::path disk = sb.insert('A', "d1");
  if (used) sandbox::writefile(disk / "FILL.DAT", std::string(used, 'x'));
  return sb.run("volstat", {arg});
}

TEST(VolStat, WrongCommandLineShowsSyntax) {
  const std::vector<std::vector<std::string>> cases = {{"A:", "B:"}, {"A"}, {"A:\\"},
                                                       {"AB"},       {":"}, {"A:", "A:"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0]);
    sandbox sb;
    testkit::result r = sb.run("volstat", args);
    EXPECT_EQ(r.code, 1);
    ASSERT_FALSE(lines(r.out).empty());
    EXPECT_EQ(lines(r.out)[0].rfind(banner, 0), 0u) << r.out;
    EXPECT_EQ(report(r), std::vector<std::string>{"Syntax: VOLSTAT [Drive:]"}) << r.out;
  }
}

// 2847 clusters of 512 bytes, 1847 of them taken by a file: the example
// report, label included; a lower-case letter names the same drive.
TEST(VolStat, DisketteReport) {
  for (const std::string arg : {"A:", "a:"}) {
    SCOPED_TRACE(arg);
    testkit::result r = diskette("size=1.44M,label=BACKUP", 1847 * 512, arg);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<std::string> expected = {
        "Volume label: BACKUP",
        "",
        "2847 total clusters; 1 sectors/cluster; 512 bytes/sector",
        "",
        sizeline("Size", "   1457664", "   1424", "   1", "0"),
        sizeline("Free", "    512000", "    500", "   0", "0"),
        sizeline("Used", "    945664", "    924", "   1", "0"),
        "",
        "35% of disk is free",
        "65% of disk is used",
    };
    EXPECT_EQ(report(r), expected) << r.out;
  }
}

TEST(VolStat, LabelLine) {
  struct testcase {
    std::string options;
    std::vector<std::string> head; // the lines before the cluster line
  };
  const std::vector<testcase> cases = {
      {"size=1.44M,label=ABCDEFGHIJK", {"Volume label: ABCDEFGHIJK", ""}},
      {"size=1.44M,label=DATA.1", {"Volume label: DATA1", ""}},
      {"size=1.44M", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    testkit::result r = diskette(c.options, 0);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> rep = report(r);
    ASSERT_GT(rep.size(), c.head.size());
    EXPECT_EQ(std::vector<std::string>(rep.begin(), rep.begin() + ptrdiff_t(c.head.size())),
              c.head);
    EXPECT_EQ(rep[c.head.size()], "2847 total clusters; 1 sectors/cluster; 512 bytes/sector");
  }
}

// Without an argument the current drive is reported, its label found from
// whatever folder the run starts in.
TEST(VolStat, CurrentDriveLabelFromASubfolder) {
  sandbox sb;
  sb.drive('C', "label=HOSTDISK");
  fs::create_directories(sb.host('C') / "WORK" / "DEEP");
  sb.cwd = "WORK/DEEP";
  testkit::result r = sb.run("volstat", {});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::vector<std::string> rep = report(r);
  ASSERT_EQ(rep.size(), 10u) << r.out;
  EXPECT_EQ(rep[0], "Volume label: HOSTDISK");
  EXPECT_NE(rep[2].find(" total clusters; "), std::string::npos);
}

// Rounding of the units by the bit below each one, the fields growing past
// their widths, sizes beyond 32 bits, and percentages with exact halves going
// to the even neighbour.
TEST(VolStat, FiguresAndRounding) {
  struct testcase {
    std::string options;
    uint64_t used;
    std::vector<std::string> figures; // size, free and used lines, then the two shares
  };
  const std::vector<testcase> cases = {
      {"size=1536",
       0,
       {sizeline("Size", "      1536", "      2", "   0", "0"),
        sizeline("Free", "      1536", "      2", "   0", "0"),
        sizeline("Used", "         0", "      0", "   0", "0"), "100% of disk is free",
        "0% of disk is used"}},
      {"size=512K",
       0,
       {sizeline("Size", "    524288", "    512", "   1", "0"),
        sizeline("Free", "    524288", "    512", "   1", "0"),
        sizeline("Used", "         0", "      0", "   0", "0"), "100% of disk is free",
        "0% of disk is used"}},
      {"size=4096",
       7 * 512,
       {sizeline("Size", "      4096", "      4", "   0", "0"),
        sizeline("Free", "       512", "      1", "   0", "0"),
        sizeline("Used", "      3584", "      4", "   0", "0"), "12% of disk is free",
        "88% of disk is used"}},
      {"size=20K",
       39 * 512,
       {sizeline("Size", "     20480", "     20", "   0", "0"),
        sizeline("Free", "       512", "      1", "   0", "0"),
        sizeline("Used", "     19968", "     20", "   0", "0"), "2% of disk is free",
        "98% of disk is used"}},
      {"size=512M",
       0,
       {sizeline("Size", " 536870912", " 524288", " 512", "1"),
        sizeline("Free", " 536870912", " 524288", " 512", "1"),
        sizeline("Used", "         0", "      0", "   0", "0"), "100% of disk is free",
        "0% of disk is used"}},
      {"size=6000M",
       1024 * 1024,
       {sizeline("Size", "6291456000", "6144000", "6000", "6"),
        sizeline("Free", "6290407424", "6142976", "5999", "6"),
        sizeline("Used", "   1048576", "   1024", "   1", "0"), "100% of disk is free",
        "0% of disk is used"}},
      {"size=20000M",
       0,
       {sizeline("Size", "20971520000", "20480000", "20000", "20"),
        sizeline("Free", "20971520000", "20480000", "20000", "20"),
        sizeline("Used", "         0", "      0", "   0", "0"), "100% of disk is free",
        "0% of disk is used"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    testkit::result r = diskette(c.options, c.used);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> rep = report(r);
    ASSERT_EQ(rep.size(), 8u) << r.out;
    const std::vector<std::string> figures = {rep[2], rep[3], rep[4], rep[6], rep[7]};
    EXPECT_EQ(figures, c.figures);
    EXPECT_EQ(rep[5], "");
  }
}

// The current drive, a host folder: the figures are the file system's.
TEST(VolStat, HostDriveAgreesWithStatvfs) {
  sandbox sb;
  testkit::result r = sb.run("volstat", {});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  struct statvfs sv;
  ASSERT_EQ(statvfs(sb.host('C').c_str(), &sv), 0);
  uint64_t frag = sv.f_frsize;
  ASSERT_GE(frag, 512u);
  std::vector<std::string> rep = report(r);
  ASSERT_EQ(rep.size(), 8u) << r.out;
  EXPECT_EQ(rep[0], std::to_string(sv.f_blocks) + " total clusters; " + std::to_string(frag / 512) +
                        " sectors/cluster; 512 bytes/sector");
  uint64_t size = uint64_t(sv.f_blocks) * frag;
  EXPECT_EQ(rep[2].rfind("Size: " + std::to_string(size) + " bytes ≈ ", 0), 0u) << rep[2];

  // Other programs write to the same file system meanwhile: free space is
  // compared within a margin.
  uint64_t shownfree = 0, shownused = 0;
  ASSERT_EQ(sscanf(rep[3].c_str(), "Free: %lu", &shownfree), 1) << rep[3];
  ASSERT_EQ(sscanf(rep[4].c_str(), "Used: %lu", &shownused), 1) << rep[4];
  EXPECT_EQ(shownfree + shownused, size);
  double freebytes = double(sv.f_bavail) * double(frag);
  EXPECT_LT(std::fabs(double(shownfree) - freebytes), 512.0 * 1024 * 1024 + double(size) / 100);
  int freepct = 0;
  ASSERT_EQ(sscanf(rep[6].c_str(), "%d%% of disk is free", &freepct), 1) << rep[6];
  EXPECT_LE(std::abs(freepct - int(std::lround(freebytes * 100 / double(size)))), 1);
}

// A drive the query rejects, or one without a single cluster, is named in
// one line with exit status 1; no figure is written.
TEST(VolStat, UnreportableDrivesAreRefused) {
  struct testcase {
    std::string arg, line;
  };
  const std::vector<testcase> cases = {
      {"B:", "Error: There is no drive B:"},
      {"1:", "Error: There is no drive 1:"},
      {"@:", "Error: There is no drive @:"},
      {"a:", "Error: Drive A: is not ready"},
      {"P:", "Error: Drive P: reports no space at all"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    sandbox sb;
    sb.diskettedrive('A', "size=1.44M,label=GONE");
    sb.eject('A');
    // The proc file system reports no blocks at all.
    sb.env["DOSKIT_DRIVES"] = sb.drives() + ";P=/proc";
    testkit::result r = sb.run("volstat", {c.arg});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(report(r), std::vector<std::string>{c.line}) << r.out;
  }
}

} // namespace
