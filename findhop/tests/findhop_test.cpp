// FINDHOP end to end: the real program searching trees laid out in a
// sandbox, the directory it ends in read back from DOSKIT_CDFILE, and the
// shell function that takes bash (and zsh where there is one) there.
#include "../../bulkseek/tests/treetest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace treetest;
using testkit::sandbox;
using lines = std::vector<std::string>;

const fs::path script = fs::path(DOSKIT_SOURCE_DIR) / "shell" / "doskit.sh";

TEST(FindHop, WrongArgumentCountShowsHelp) {
  for (const lines &args : {lines{}, lines{"A.TXT", "B.TXT"}}) {
    SCOPED_TRACE(args.size());
    sandbox sb;
    testkit::result r = sb.run("findhop", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with("Findhop")) << r.out;
    const lines expected = {"Searches for a file and automaticly locates to the directory where",
                            "the file has been found", "", "Syntax: FINDHOP [filename]"};
    EXPECT_EQ(body(r.out), expected);
  }
}

// A tree with read-only, hidden and system files, a hidden directory, a
// link back to an ancestor and a link to a folder outside the drive; the
// search starts in C:\WORK, drive D holds a tree of its own.
struct FindHopTree : ::testing::Test {
  sandbox sb;
  fs::path C = sb.host('C');
  fs::path tree = C / "TREE";
  void SetUp() override {
    sandbox::writefile(C / "ROOTFILE.TXT", "r");
    fs::create_directories(C / "WORK");
    sandbox::writefile(tree / "SHARED.TXT", "s");
    sandbox::writefile(tree / "RO.DAT", "o");
    fs::permissions(tree / "RO.DAT", fs::perms(0444));
    sandbox::writefile(tree / ".DOTFILE", "d");
    sandbox::writefile(tree / "HIDFILE.DAT", "h");
    sandbox::writefile(tree / "SYSFILE.DAT", "y");
    // A folder hidden by its attribute alone, not by a dot.
    sandbox::writefile(tree / "ATTRHID" / "INATTRHID.TXT", "a");
    if (!setdosattr(tree / "HIDFILE.DAT", 0x22) || !setdosattr(tree / "SYSFILE.DAT", 0x24) ||
        !setdosattr(tree / "ATTRHID", 0x12))
      GTEST_SKIP() << "no extended attributes here";
    sandbox::writefile(tree / "AAA" / "ONE.BAK", "1");
    sandbox::writefile(tree / "AAA" / "SHARED.TXT", "s");
    sandbox::writefile(tree / "ZZZ" / "TWO.BAK", "2");
    sandbox::writefile(tree / ".SECRET" / "HIDDENDIR.TXT", "x");
    sandbox::writefile(tree / "SUB" / "DEEPFILE.TXT", "p");
    sandbox::writefile(tree / "SUB" / "SP ACE" / "SPACED.TXT", "b");
    fs::create_directory_symlink("..", tree / "SUB" / "UP");
    sandbox::writefile(sb.root() / "outside" / "ONLYLINK.TXT", "l");
    fs::create_directory_symlink(sb.root() / "outside", tree / "SUB" / "OUT");
    fs::path D = sb.drive('D');
    sandbox::writefile(D / "INNER" / "DFILE.TXT", "f");
    sb.cwd = "WORK";
  }
};

// Where each search ends: the first directory in search order that holds a
// match, or the start when nothing matches.  Hidden and system files are
// found; hidden directories and linked folders are never searched.
TEST_F(FindHopTree, SearchResults) {
  struct testcase {
    std::string target;
    std::string line;  // what the run prints after its banner
    fs::path finaldir; // host directory it ends in
  };
  const std::vector<testcase> cases = {
      {"ROOTFILE.TXT", "Found at C:\\", C},
      {"*.BAK", "Found at C:\\TREE\\AAA", tree / "AAA"},
      {"deepfile.txt", "Found at C:\\TREE\\SUB", tree / "SUB"},
      {"SHARED.TXT", "Found at C:\\TREE", tree},
      {"HIDFILE.DAT", "Found at C:\\TREE", tree},
      {"SYSFILE.DAT", "Found at C:\\TREE", tree},
      {".DOTFILE", "Found at C:\\TREE", tree},
      {"RO.DAT", "Found at C:\\TREE", tree},
      {"SUB", "Found at C:\\TREE", tree},
      {"SPACED.TXT", "Found at C:\\TREE\\SUB\\SP ACE", tree / "SUB" / "SP ACE"},
      {"HIDDENDIR.TXT", "HIDDENDIR.TXT not found", C / "WORK"},
      {"INATTRHID.TXT", "INATTRHID.TXT not found", C / "WORK"},
      {"ONLYLINK.TXT", "ONLYLINK.TXT not found", C / "WORK"},
      {"c:NoThere.*", "c:NoThere.* not found", C / "WORK"},
      {"D:DFILE.TXT", "Found at D:\\INNER", sb.host('D') / "INNER"},
      {"d:nothere", "d:nothere not found", C / "WORK"},
      {"D:ROOTFILE.TXT", "D:ROOTFILE.TXT not found", C / "WORK"},
  };
  cdfile cd(sb);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    testkit::result r = sb.run("findhop", {c.target});
    EXPECT_EQ(r.code, c.line.ends_with(" not found") ? 1 : 0) << r.err;
    EXPECT_EQ(body(r.out), lines{c.line});
    EXPECT_EQ(cd.dir(), c.finaldir.string());
  }
  EXPECT_EQ(sandbox::readfile(tree / "RO.DAT"), "o");
}

// A drive letter that names no drive, or a drive without its folder (no
// diskette in it), ends the run with the runtime error report and its code,
// before any search.
TEST_F(FindHopTree, UnusableDrive) {
  fs::remove(sb.drive('E'));
  for (const auto &[target, code] : {std::pair{"Q:X.TXT", 15}, std::pair{"E:X.TXT", 152}}) {
    SCOPED_TRACE(target);
    testkit::result r = sb.run("findhop", {target});
    EXPECT_EQ(r.code, code);
    char report[32];
    snprintf(report, sizeof report, "Runtime error %03d at ", code);
    EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
    EXPECT_TRUE(body(r.out).empty()) << r.out;
  }
}

// A chain of 2000 folders, as deep as the host can name by one path, is
// searched to its bottom; below what the host can name the search names the
// folder it passes over and goes on with the rest of the tree.
TEST(FindHop, DeepTrees) {
  struct testcase {
    int depth;
    std::string target, line;
  };
  for (const testcase &c :
       {testcase{2000, "NEEDLE.TXT", ""}, testcase{2600, "NEEDLE.TXT", "NEEDLE.TXT not found"},
        testcase{2600, "AFTER.TXT", "Found at C:\\ZZZ"}}) {
    SCOPED_TRACE(c.depth);
    sandbox sb;
    cdfile cd(sb);
    fs::create_directory(sb.host('C') / "WORK");
    sandbox::writefile(sb.host('C') / "ZZZ" / "AFTER.TXT", "a");
    sb.cwd = "WORK";
    deeptree deep(sb.host('C'), c.depth, "NEEDLE.TXT", "n");
    testkit::result r = sb.run("findhop", {c.target});
    ASSERT_EQ(r.code, c.line.empty() ? 0 : 1) << r.err;
    if (c.line.empty()) {
      EXPECT_EQ(body(r.out), lines{"Found at " + deep.dosname("C:", c.depth)});
      std::string host = sb.host('C').string();
      for (int i = 0; i < c.depth; i++) host += "/d";
      EXPECT_EQ(cd.dir(), host);
    } else {
      lines said = body(r.out);
      ASSERT_EQ(said.size(), 2u) << r.out;
      EXPECT_TRUE(said[0].starts_with(deep.dosname("C:", 2000))) << said[0];
      EXPECT_TRUE(said[0].ends_with(" could not be searched (error 3)")) << said[0];
      EXPECT_EQ(said[1], c.line);
      EXPECT_EQ(cd.dir(), c.target == "AFTER.TXT" ? (sb.host('C') / "ZZZ").string()
                                                  : (sb.host('C') / "WORK").string());
    }
  }
}

// The environment a shell needs to run the built findhop on the sandbox.
std::string shellenv(const sandbox &sb) {
  return "env PATH='" + testkit::bindir().string() + ":" + getenv("PATH") + "' DOSKIT_DRIVES='" +
         sb.drives() + "' ";
}

// Runs a shell script and returns its standard output.
std::string runshell(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// The function leaves the shell in the found directory (blanks in its name
// included), stays put when nothing is found, passes the exit status on and
// leaves no temporary file behind.
void shellfunction(const std::string &shell) {
  sandbox sb;
  fs::path C = sb.host('C');
  sandbox::writefile(C / "TREE" / "SP ACE" / "NEEDLE.TXT", "n");
  fs::create_directories(C / "WORK");
  fs::remove(sb.drive('E'));
  fs::path tmp = sb.root() / "tmp";
  fs::create_directory(tmp);
  std::string body = ". '" + script.string() + "'\n" + "cd '" + (C / "WORK").string() + "'\n" +
                     "findhop NEEDLE.TXT >/dev/null; echo \"status $?\"; pwd -P\n" +
                     "findhop NOTHERE.TXT >/dev/null; echo \"status $?\"; pwd -P\n" +
                     "findhop Q:X >/dev/null 2>&1; echo \"status $?\"; pwd -P\n" +
                     "findhop E:X >/dev/null 2>&1; echo \"status $?\"; pwd -P\n";
  sandbox::writefile(sb.root() / "script", body);
  std::string out = runshell(shellenv(sb) + "TMPDIR='" + tmp.string() + "' " + shell + " '" +
                             (sb.root() / "script").string() + "'");
  std::string found = (C / "TREE" / "SP ACE").string();
  EXPECT_EQ(out, "status 0\n" + found + "\nstatus 1\n" + found + "\nstatus 15\n" + found +
                     "\nstatus 152\n" + found + "\n");
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(FindHop, ShellFunctionInBash) {
  shellfunction("bash --norc --noprofile");
}

TEST(FindHop, ShellFunctionInZsh) {
  if (runshell("command -v zsh").empty()) GTEST_SKIP() << "no zsh here";
  shellfunction("zsh -f");
}

// In an interactive bash on a terminal, findhop through the function shows
// its lines and leaves the prompt in the found directory.
TEST(FindHop, InteractiveBashFollows) {
  if (!testkit::hastmux()) GTEST_SKIP() << "no tmux here";
  sandbox sb;
  fs::path C = sb.host('C');
  sandbox::writefile(C / "TREE" / "SUB" / "NEEDLE.TXT", "n");
  fs::create_directories(C / "WORK");
  testkit::tmuxsession t("cd '" + (C / "WORK").string() + "' && " + shellenv(sb) +
                         "PS1='ready> ' bash --norc --noprofile -i");
  ASSERT_TRUE(t.waitfor("ready>")) << t.capture();
  t.send("-l . '" + script.string() + "'; findhop NEEDLE.TXT; echo \"now in $(pwd -P)\"");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("now in " + (C / "TREE" / "SUB").string())) << t.capture();
  EXPECT_NE(t.capture().find("Found at C:\\TREE\\SUB"), std::string::npos) << t.capture();
  t.send("-l exit");
  t.send("Enter");
  EXPECT_EQ(t.waitexit(), 0);
}

// A walk of a tree made a moment ago reads each folder once, through
// descriptors: strace sees one listing per folder and no change of the
// process's working directory, and the search still ends where it should.
TEST(FindHop, WalkReadsEachFolderOnceAndNeverMovesTheProcess) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  sandbox sb;
  fs::path C = sb.host('C');
  int folders = 1;
  for (const char *a : {"A1", "B2", "C3"}) {
    for (const char *b : {"X", "Y", "Z"}) {
      for (int f = 0; f < 5; f++)
        sandbox::writefile(C / a / b / ("F" + std::to_string(f) + ".TXT"), "x");
      folders++;
    }
    folders++;
  }
  sandbox::writefile(C / "C3" / "Z" / "NEEDLE.TXT", "n");
  fs::path trace = sb.root() / "trace";
  std::string out =
      runshell("cd '" + C.string() + "' && " + shellenv(sb) +
               "strace -f -qq -e trace=getdents64,chdir,fchdir -o '" + trace.string() + "' '" +
               (testkit::bindir() / "findhop").string() + "' NEEDLE.TXT 2>/dev/null");
  EXPECT_NE(out.find("Found at C:\\C3\\Z"), std::string::npos) << out;
  std::string calls = sandbox::readfile(trace);
  EXPECT_EQ(testkit::count(calls, "chdir("), 0) << calls;
  // Every folder but the last one searched gives one listing with entries
  // and one empty read at its end; the last is where the search stops.
  int listings = testkit::count(calls, "getdents64(") - testkit::count(calls, ") = 0\n");
  EXPECT_EQ(listings, folders) << calls;
}

} // namespace
