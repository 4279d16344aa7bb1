// TREESWEEP end to end: the real program over generated trees, the files
// left behind compared entry by entry, questions answered by key scripts.
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

const std::vector<std::string> banner = {"Treesweep version 3.1",
                                         "Deletes files by name in every directory of a drive",
                                         "Terminal edition for Linux"};

// Every entry below folder that is not a directory (links included), as
// paths relative to it.  Links are listed, never followed.
std::set<std::string> entries(const fs::path &folder) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    if (it->is_symlink() || !it->is_directory())
      out.insert(fs::relative(it->path(), folder).generic_string());
  }
  return out;
}

// The entries of the sandbox a run may touch: its drives and the folder
// outside them, not the run's own logs.
std::set<std::string> tree(const sandbox &sb) {
  std::set<std::string> out;
  for (const auto &e : entries(sb.root()))
    if (!e.starts_with(".run/") && e != "cd") out.insert(e);
  return out;
}

std::set<std::string> without(std::set<std::string> all, const std::set<std::string> &gone) {
  for (const auto &g : gone) all.erase(g);
  return all;
}

using testkit::setdosattrib;

void readonly(const fs::path &p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

using testkit::count;

using testkit::shellquote;

// The screen's rows from the first, up to the last written one.
std::vector<std::string> rows(const testkit::screen &s) {
  std::vector<std::string> r;
  for (int y = 1; y <= 25; y++) r.push_back(s.row(y));
  while (!r.empty() && r.back().empty()) r.pop_back();
  return r;
}

std::vector<std::string> withbanner(std::vector<std::string> lines) {
  lines.insert(lines.begin(), banner.begin(), banner.end());
  return lines;
}

// The non-blank lines of a tmux pane, trailing blanks removed.
std::vector<std::string> lines(const std::string &pane) {
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = pane.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = pane.substr(at, nl - at);
    l = l.substr(0, l.find_last_not_of(' ') + 1);
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// The host path of the run's final current directory.
std::string finaldir(const sandbox &sb) {
  std::string d = sandbox::readfile(sb.root() / "cd");
  if (!d.empty() && d.back() == '\n') d.pop_back();
  return d;
}

TEST(TreeSweep, NoArgumentsShowsSyntax) {
  sandbox sb;
  sandbox::writefile(sb.host('C') / "A.BAK", "x");
  testkit::result r = sb.run("treesweep", {});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(rows(r.last()),
            withbanner({"", "Syntax: TREESWEEP [Filename 1] [Filename 2] [...] [Filename n]",
                        "With filename 1 .. n: files to delete in all subdirectories", "",
                        "Example: TREESWEEP *.BAK *.OLD *.TMP"}));
  EXPECT_TRUE(fs::exists(sb.host('C') / "A.BAK"));
}

// A pattern is searched in every directory but the file is deleted by its
// bare name there, so a pattern naming a drive or directory is refused
// before the walk, even when another pattern is fine.
TEST(TreeSweep, PatternsWithDriveOrDirectoryAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:*.BAK"}, {"SUB\\*.BAK"}, {"sub/x.bak"}, {"/?"}, {"*.BAK", "..\\*.BAK"}, {"*.BAK", "D:X"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(args.back());
    sandbox sb;
    sandbox::writefile(sb.host('C') / "A.BAK", "x");
    sandbox::writefile(sb.host('C') / "SUB" / "X.BAK", "x");
    const auto before = entries(sb.root() / "C");
    testkit::result r = sb.run("treesweep", args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(
        rows(r.last()),
        withbanner({"A pattern names files only, without drive or directory: " + args.back()}));
    EXPECT_EQ(entries(sb.root() / "C"), before);
  }
}

// The whole drive from its root, whatever directory the run starts in: plain
// and read-only files of every directory go; hidden and system files, hidden
// and system directories, links to directories (one to an ancestor, one out
// of the drive) and what they lead to stay.
TEST(TreeSweep, GeneratedTreeLosesExactlyTheMatchingFiles) {
  sandbox sb;
  sb.drive('C', "size=10M,cluster=2048");
  const fs::path c = sb.host('C');
  sandbox::writefile(c / "A.BAK", std::string(100, 'a'));
  sandbox::writefile(c / "KEEP.TXT", "k");
  sandbox::writefile(c / ".DOT.BAK", "hidden by its dot");
  sandbox::writefile(c / "SYS.BAK", "system");
  sandbox::writefile(c / "HID.BAK", "hidden");
  sandbox::writefile(c / "SUB1" / "X.BAK", std::string(3000, 'x'));
  sandbox::writefile(c / "SUB1" / "Y.OLD", "y");
  sandbox::writefile(c / "SUB1" / "DEEP" / "RO.BAK", "read-only");
  sandbox::writefile(c / "SUB1" / "DEEP" / "Z.TXT", "z");
  sandbox::writefile(c / "SUB2" / "EMPTY.BAK", "");
  sandbox::writefile(c / ".HIDDIR" / "H.BAK", "h");
  sandbox::writefile(c / "SYSDIR" / "S.BAK", "s");
  sandbox::writefile(sb.root() / "OUTSIDE" / "O.BAK", "outside");
  fs::create_directory_symlink("..", c / "SUB1" / "UP");
  fs::create_directory_symlink(sb.root() / "OUTSIDE", c / "OUT");
  readonly(c / "SUB1" / "DEEP" / "RO.BAK");
  if (!setdosattrib(c / "SYS.BAK", "0x24") || !setdosattrib(c / "HID.BAK", "0x22") ||
      !setdosattrib(c / "SYSDIR", "0x14"))
    GTEST_SKIP() << "no extended attributes here";
  const auto before = tree(sb);

  sb.cwd = "SUB1/DEEP";
  sb.env["DOSKIT_CDFILE"] = (sb.root() / "cd").string();
  testkit::result r = sb.run("treesweep", {"*.BAK", "*.OLD"}, "y");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(tree(sb), without(before, {"C/A.BAK", "C/SUB1/X.BAK", "C/SUB1/Y.OLD",
                                       "C/SUB1/DEEP/RO.BAK", "C/SUB2/EMPTY.BAK"}));
  // 100 + 3000 + 1 + 9 + 0 bytes take 1 + 2 + 1 + 1 clusters of 2048.
  EXPECT_EQ(rows(r.last()),
            withbanner({"C:\\A.BAK erased", "C:\\SUB1\\X.BAK erased", "C:\\SUB1\\Y.OLD erased",
                        "C:\\SUB1\\DEEP\\RO.BAK erased", "C:\\SUB2\\EMPTY.BAK erased",
                        "Done - Deleted: 3110 bytes; freed: 10240 bytes."}))
      << r.last().str();
  ASSERT_EQ(r.screens.size(), 2u); // one question, then the end
  EXPECT_EQ(r.screens[0].row(r.screens[0].cursory), "RO.BAK: is read only. Delete (Y/N/A)?");
  EXPECT_EQ(finaldir(sb), (c / "SUB1" / "DEEP").string());
}

// Key scripts against two read-only files, one in the root and one below.
TEST(TreeSweep, ReadOnlyQuestion) {
  struct testcase {
    std::string name;
    std::vector<std::string> patterns;
    std::string keys;
    int questions; // questions asked
    bool firstgone, secondgone;
    int code;
  };
  const std::vector<testcase> cases = {
      {"no to both", {"*.BAK"}, "nN", 2, false, false, 0},
      {"yes to both", {"*.BAK"}, "Yy", 2, true, true, 0},
      {"all asks once for the whole run", {"*.BAK"}, "a", 1, true, true, 0},
      {"other keys ignored", {"*.BAK"}, "x<F7><Enter>q1y<Esc>n", 2, true, false, 0},
      {"asked again for a later pattern", {"*.BAK", "R?.*"}, "nnnn", 4, false, false, 0},
      {"deleted by the first pattern only", {"*.BAK", "R?.*"}, "yy", 2, true, true, 0},
      {"no answer, nothing deleted unasked", {"*.BAK"}, "", 1, false, false, 255},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.name);
    sandbox sb;
    const fs::path c = sb.host('C');
    sandbox::writefile(c / "R1.BAK", "one");
    sandbox::writefile(c / "SUB" / "R2.BAK", "two");
    readonly(c / "R1.BAK");
    readonly(c / "SUB" / "R2.BAK");
    testkit::result r = sb.run("treesweep", t.patterns, t.keys);
    EXPECT_EQ(r.code, t.code) << r.err;
    for (const auto &s : r.screens) {
      if (s.kind != "key wait") continue;
      std::string name = s.row(s.cursory).substr(0, 6);
      EXPECT_TRUE(name == "R1.BAK" || name == "R2.BAK") << s.str();
      EXPECT_EQ(s.row(s.cursory).substr(6), ": is read only. Delete (Y/N/A)?");
    }
    EXPECT_EQ(count(r.err, ": is read only. Delete (Y/N/A)? "), t.questions) << r.err;
    EXPECT_NE(fs::exists(c / "R1.BAK"), t.firstgone);
    EXPECT_NE(fs::exists(c / "SUB" / "R2.BAK"), t.secondgone);
    if (t.code == 0) {
      EXPECT_EQ(count(r.last().str(), "R1.BAK erased"), t.firstgone ? 1 : 0);
    }
  }
}

// A question that a long name wraps over two rows is blanked whole once
// answered.
TEST(TreeSweep, LongQuestionIsBlankedWhole) {
  sandbox sb;
  const std::string name = std::string(60, 'N') + ".BAK";
  sandbox::writefile(sb.host('C') / name, "n");
  readonly(sb.host('C') / name);
  testkit::result r = sb.run("treesweep", {"*.BAK"}, "n");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string question = name + ": is read only. Delete (Y/N/A)?";
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_EQ(r.screens[0].row(r.screens[0].cursory - 1), question.substr(0, 79));
  EXPECT_EQ(rows(r.last()), withbanner({"Done - Deleted: 0 bytes; freed: 0 bytes."}))
      << r.last().str();
  EXPECT_TRUE(fs::exists(sb.host('C') / name));
}

// Totals in 64 bits: a file beyond 2 GiB and clusters of 64 KiB (whose
// 16-bit product would be 0) count in full.  Sparse files keep this cheap.
TEST(TreeSweep, TotalsRoundUpToClusters) {
  struct testcase {
    std::string drive;
    std::vector<uintmax_t> sizes;
    std::string done;
  };
  const std::vector<testcase> cases = {
      {"size=10M,cluster=2048", {1, 2048, 2049}, "Done - Deleted: 4098 bytes; freed: 8192 bytes."},
      {"size=10M,cluster=2048", {0}, "Done - Deleted: 0 bytes; freed: 0 bytes."},
      {"size=10M,cluster=512", {}, "Done - Deleted: 0 bytes; freed: 0 bytes."},
      {"size=8192M,cluster=65536",
       {1, 65536, 3221225473u},
       "Done - Deleted: 3221291010 bytes; freed: 3221422080 bytes."},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.done);
    sandbox sb;
    sb.drive('C', t.drive);
    for (size_t i = 0; i < t.sizes.size(); i++) {
      fs::path p = sb.host('C') / std::string(1, char('A' + i));
      p += ".TMP";
      sandbox::writefile(p, "");
      fs::resize_file(p, t.sizes[i]);
    }
    testkit::result r = sb.run("treesweep", {"*.TMP"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(rows(r.last()).back(), t.done) << r.last().str();
    EXPECT_TRUE(entries(sb.host('C')).empty());
  }
}

// Host names DOS cannot spell are reported and left alone: handed back,
// "ODD." would name ODD (or nothing) and "a:x.bak" a file on drive A.
TEST(TreeSweep, NamesDosCannotSpellAreLeftAlone) {
  sandbox sb;
  sb.drive('C', "size=10M");
  const fs::path c = sb.host('C');
  const fs::path a = sb.drive('A');
  sandbox::writefile(c / "ODD." / "IN.BAK", "in");
  sandbox::writefile(c / "SUB" / "a:x.bak", "colon");
  sandbox::writefile(a / "x.bak", "drive A");
  sandbox::writefile(c / "SUB" / "Y.BAK", "y");
  const auto before = tree(sb);
  testkit::result r = sb.run("treesweep", {"*.BAK"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(tree(sb), without(before, {"C/SUB/Y.BAK"}));
  EXPECT_EQ(rows(r.last()),
            withbanner({"C:\\ODD. left alone: DOS cannot name it",
                        "C:\\SUB\\a:x.bak left alone: DOS cannot name it", "C:\\SUB\\Y.BAK erased",
                        "Done - Deleted: 1 bytes; freed: 512 bytes."}))
      << r.last().str();
}

// The walk keeps its levels on the heap: two thousand nested directories
// (about as deep as host paths reach with one-letter names) are walked to
// the bottom and left again.
TEST(TreeSweep, DeepTreeIsWalkedToTheBottom) {
  sandbox sb;
  sb.drive('C', "size=10M");
  const fs::path c = sb.host('C');
  fs::path p = c;
  std::set<std::string> gone;
  const int depth = std::min<int>(2000, int(4000 - c.string().size()) / 2);
  for (int i = 1; i <= depth; i++) {
    p /= "D";
    if (i == 1 || i == depth / 2 || i == depth) {
      sandbox::writefile(p / "F.BAK", "f");
      gone.insert(fs::relative(p / "F.BAK", c).generic_string());
    }
  }
  sandbox::writefile(p / "KEEP.TXT", "k");
  const auto before = entries(c);
  sb.cwd = "D";
  sb.env["DOSKIT_CDFILE"] = (sb.root() / "cd").string();
  testkit::result r = sb.run("treesweep", {"*.BAK"});
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(entries(c), without(before, gone));
  EXPECT_EQ(finaldir(sb), (c / "D").string());
  EXPECT_EQ(rows(r.last()).back(), "Done - Deleted: 3 bytes; freed: 1536 bytes.");
}

// The folder levels steps down a chain of D folders below top, reached one
// relative step at a time: the whole path may be longer than the host takes.
int descend(const fs::path &top, int levels, bool make) {
  int fd = open(top.c_str(), O_DIRECTORY | O_RDONLY);
  for (int i = 0; i < levels && fd >= 0; i++) {
    if (make) mkdirat(fd, "D", 0755);
    int next = openat(fd, "D", O_DIRECTORY | O_RDONLY);
    close(fd);
    fd = next;
  }
  return fd;
}

bool chainhas(const fs::path &top, int levels, const char *name) {
  int fd = descend(top, levels, false);
  bool has = fd >= 0 && faccessat(fd, name, F_OK, 0) == 0;
  if (fd >= 0) close(fd);
  return has;
}

// Moves the chain below every 500th step up to top, so that the sandbox can
// be removed through ordinary paths.
void cutchain(const fs::path &top) {
  int topfd = open(top.c_str(), O_DIRECTORY | O_RDONLY);
  fs::path from = top;
  for (int n = 0;; n++) {
    int fd = descend(from, 500, false);
    if (fd < 0) break;
    std::string piece = "PIECE";
    piece += std::to_string(n);
    bool moved = renameat(fd, "D", topfd, piece.c_str()) == 0;
    close(fd);
    if (!moved) break;
    from = top / piece;
  }
  close(topfd);
}

// Below the depth host paths reach the walk cannot go on; it says which
// directory it could not search instead of passing for the whole drive.
TEST(TreeSweep, TreeDeeperThanHostPathsIsReported) {
  sandbox sb;
  sb.drive('C', "size=10M");
  const fs::path c = sb.host('C');
  const int depth = 2500;
  for (int level : {1, depth}) {
    int fd = descend(c, level, true);
    ASSERT_GE(fd, 0);
    int f = openat(fd, "F.BAK", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(f, 0);
    EXPECT_EQ(write(f, "f", 1), 1);
    close(f);
    close(fd);
  }
  testkit::result r = sb.run("treesweep", {"*.BAK"});
  const bool first = chainhas(c, 1, "F.BAK"), last = chainhas(c, depth, "F.BAK");
  cutchain(c);
  // The rest of the drive was swept, but not all of it: status 1.
  EXPECT_EQ(r.code, 1) << r.err.substr(0, 2000);
  EXPECT_FALSE(first);
  EXPECT_TRUE(last);
  EXPECT_EQ(count(r.err, " could not be searched (error 3)"), 1);
  EXPECT_EQ(rows(r.last()).back(), "Done - Deleted: 1 bytes; freed: 512 bytes.");
}

// The dry run names every file the real run then deletes, line for line
// and with the same totals, asks nothing (read-only files as if answered
// Y) and leaves every entry as find saw it.  A file matching two patterns
// is named once; names DOS cannot spell are left alone in both.
TEST(TreeSweep, DryRunListsWhatTheRunDeletes) {
  sandbox sb;
  sb.drive('C', "size=10M,cluster=2048");
  const fs::path c = sb.host('C');
  sandbox::writefile(c / "A.BAK", std::string(100, 'a'));
  sandbox::writefile(c / "KEEP.TXT", "k");
  sandbox::writefile(c / ".DOT.BAK", "hidden by its dot");
  sandbox::writefile(c / "RO1.BAK", "read-only");
  sandbox::writefile(c / "SUB1" / "X.BAK", std::string(3000, 'x'));
  sandbox::writefile(c / "SUB1" / "Y.OLD", "y");
  sandbox::writefile(c / "SUB1" / "DEEP" / "RO2.BAK", "read-only too");
  sandbox::writefile(c / "SUB2" / "EMPTY.BAK", "");
  sandbox::writefile(c / "ODD." / "IN.BAK", "in");
  sandbox::writefile(sb.root() / "OUTSIDE" / "O.BAK", "outside");
  fs::create_directory_symlink(sb.root() / "OUTSIDE", c / "OUT");
  readonly(c / "RO1.BAK");
  readonly(c / "SUB1" / "DEEP" / "RO2.BAK");
  const std::vector<std::string> patterns = {"*.BAK", "*.OLD", "RO?.*"};
  auto snapshot = [&] { return testkit::findlist(c) + testkit::findlist(sb.root() / "OUTSIDE"); };
  const std::string before = snapshot();

  std::vector<std::string> dryargs = patterns;
  dryargs.insert(dryargs.begin(), "--dry-run");
  testkit::result dry = sb.run("treesweep", dryargs);
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(count(dry.err, "is read only"), 0) << dry.err;
  EXPECT_EQ(snapshot(), before);
  const auto listed = rows(dry.last());

  const auto entriesbefore = tree(sb);
  testkit::result real = sb.run("treesweep", patterns, "yy");
  EXPECT_EQ(real.code, 0) << real.err;
  ASSERT_EQ(count(real.err, "is read only"), 2) << real.err;

  // The dry run's lines are the real run's, said in the conditional.
  std::vector<std::string> expected;
  std::set<std::string> named;
  for (std::string l : listed) {
    const std::string would = " would be erased";
    if (l.ends_with(would)) {
      l = l.substr(0, l.size() - would.size());
      std::string rel = l.substr(3);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      named.insert("C/" + rel);
      l += " erased";
    }
    if (l.starts_with("Dry run - Would delete: ")) {
      l = "Done - Deleted: " + l.substr(24);
      l.replace(l.find("; would free: "), 14, "; freed: ");
    }
    expected.push_back(l);
  }
  EXPECT_EQ(rows(real.last()), expected) << dry.last().str() << real.last().str();
  EXPECT_EQ(named, std::set<std::string>({"C/A.BAK", "C/RO1.BAK", "C/SUB1/X.BAK", "C/SUB1/Y.OLD",
                                          "C/SUB1/DEEP/RO2.BAK", "C/SUB2/EMPTY.BAK"}));
  EXPECT_EQ(tree(sb), without(entriesbefore, named));
  EXPECT_EQ(rows(dry.last()).back(),
            "Dry run - Would delete: 3123 bytes; would free: 12288 bytes.");
}

// Without a pattern after it the dry run shows the syntax; only in front is
// --dry-run the switch, elsewhere it is a pattern like any other.
TEST(TreeSweep, DryRunOnlyAsTheFirstArgument) {
  sandbox sb;
  sb.drive('C', "size=10M");
  sandbox::writefile(sb.host('C') / "A.BAK", "x");
  testkit::result r = sb.run("treesweep", {"--dry-run"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(rows(r.last())[4], "Syntax: TREESWEEP [Filename 1] [Filename 2] [...] [Filename n]");
  r = sb.run("treesweep", {"*.BAK", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rows(r.last()),
            withbanner({"C:\\A.BAK erased", "Done - Deleted: 1 bytes; freed: 512 bytes."}))
      << r.last().str();
}

// A dry run writes nothing, so it lists a write-protected drive, where the
// real run is refused.
TEST(TreeSweep, DryRunNeedsNoWriteAccess) {
  sandbox sb;
  sb.drive('C', "size=10M,ro");
  sandbox::writefile(sb.host('C') / "A.BAK", "a");
  const std::string before = testkit::findlist(sb.host('C'));
  testkit::result r = sb.run("treesweep", {"--dry-run", "*.BAK"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rows(r.last()), withbanner({"C:\\A.BAK would be erased",
                                        "Dry run - Would delete: 1 bytes; would free: 512 bytes."}))
      << r.last().str();
  EXPECT_EQ(testkit::findlist(sb.host('C')), before);
}

// A deletion the file system refuses ends the run with the runtime error
// report; no totals.
TEST(TreeSweep, RefusedDeletionEndsTheRun) {
  sandbox sb;
  sb.drive('C', "ro");
  sandbox::writefile(sb.host('C') / "A.BAK", "a");
  testkit::result r = sb.run("treesweep", {"*.BAK"});
  EXPECT_EQ(r.code, 150);
  EXPECT_NE(r.err.find("Runtime error 150 at "), std::string::npos) << r.err;
  EXPECT_FALSE(r.last().contains("Done - "));
  EXPECT_TRUE(fs::exists(sb.host('C') / "A.BAK"));
}

// On a real terminal the question stands alone on its row and the status
// line leaves nothing behind, even for a directory too long for the row:
// what remains is one line per deleted file.
TEST(TreeSweep, TerminalShowsQuestionAndCleanLines) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  sandbox sb;
  sb.drive('C', "size=10M,cluster=2048");
  const fs::path c = sb.host('C');
  const std::string longdir = "A_DIRECTORY_WHOSE_NAME_TAKES_MORE_ROOM_THAN_THE_STATUS_LINE_HAS";
  sandbox::writefile(c / "A.BAK", "aa");
  sandbox::writefile(c / longdir / "RO.BAK", "ro");
  sandbox::writefile(c / longdir / "DEEP" / "Z.BAK", "zzz");
  readonly(c / longdir / "RO.BAK");
  testkit::tmuxsession t("cd " + shellquote(c.string()) + " && " +
                             shellquote((testkit::bindir() / "treesweep").string()) + " '*.BAK'",
                         {{"DOSKIT_DRIVES", sb.drives()}});
  const std::string question = "RO.BAK: is read only. Delete (Y/N/A)?";
  ASSERT_TRUE(t.waitfor(question)) << t.capture();
  EXPECT_EQ(lines(t.capture()), withbanner({"C:\\A.BAK erased", question})) << t.capture();
  t.send("n");
  ASSERT_EQ(t.waitexit(), 0) << t.capture();
  const std::string pane = t.capture();
  const std::string erased = "C:\\" + longdir + "\\DEEP\\Z.BAK erased";
  ASSERT_GT(erased.size(), 80u);
  EXPECT_EQ(lines(pane), withbanner({"C:\\A.BAK erased", erased.substr(0, 80), erased.substr(80),
                                     "Done - Deleted: 5 bytes; freed: 4096 bytes."}))
      << pane;
  EXPECT_TRUE(fs::exists(c / longdir / "RO.BAK"));
}

} // namespace
