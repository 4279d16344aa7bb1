// MOVEFOLD end to end: renames and moves that work, names that are no
// directory, and renames the system refuses, each with its one line.
#include "testkit.h"

#include <gtest/gtest.h>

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

// C:\WORK to start in, holding directory OLD with a file in it, and a plain
// file NOTES.TXT.
struct bench {
  sandbox sb;
  fs::path work;
  bench(const std::string &coptions = "") {
    if (!coptions.empty()) sb.drive('C', coptions);
    work = sb.host('C') / "WORK";
    fs::create_directories(work / "OLD");
    sandbox::writefile(work / "OLD" / "KEEP.TXT", "kept");
    sandbox::writefile(work / "NOTES.TXT", "notes");
    sb.cwd = "WORK";
  }
};

TEST(MoveFold, WrongArgumentCountShowsSyntax) {
  const std::vector<std::vector<std::string>> cases = {{}, {"OLD"}, {"OLD", "NEW", "MORE"}};
  for (const auto &args : cases) {
    bench b;
    testkit::result r = b.sb.run("movefold", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Movefold", 0), 0u) << r.err;
    EXPECT_EQ(body(r), std::vector<std::string>{
                           "Syntax: MOVEFOLD [Old directory name] [Destenation directory name]"});
    EXPECT_TRUE(fs::is_directory(b.work / "OLD"));
  }
}

// The echo shows both names as typed; the folder arrives with its contents.
TEST(MoveFold, RenamesAndMoves) {
  struct testcase {
    std::string from, to;
    fs::path arrived; // below WORK
  };
  const std::vector<testcase> cases = {
      {"C:\\WORK\\OLD", "C:\\WORK\\NEW", "NEW"},
      {"old", "new", "new"},
      {"OLD", "PARENT\\INNER", "PARENT/INNER"},
      {"C:OLD", "C:/WORK/PARENT/OLD", "PARENT/OLD"},
      {"OLD", "old", "old"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    bench b;
    fs::create_directories(b.work / "PARENT");
    testkit::result r = b.sb.run("movefold", {c.from, c.to});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> expected = {c.from + " => " + c.to,
                                               "Directory succesfully renamed"};
    EXPECT_EQ(body(r), expected);
    EXPECT_EQ(sandbox::readfile(b.work / c.arrived / "KEEP.TXT"), "kept");
    EXPECT_FALSE(fs::exists(b.work / "OLD"));
  }
}

// A plain file or a missing name is not renamed, and nothing else is said.
TEST(MoveFold, NameThatIsNoDirectoryIsLeftAlone) {
  for (const std::string name : {"NOTES.TXT", "MISSING", "OLD\\KEEP.TXT"}) {
    SCOPED_TRACE(name);
    bench b;
    testkit::result r = b.sb.run("movefold", {name, "NEW"});
    ASSERT_EQ(r.code, 1) << r.err;
    const std::vector<std::string> expected = {name + " => NEW",
                                               "Error: The name you specified is not a directory."};
    EXPECT_EQ(body(r), expected);
    EXPECT_FALSE(fs::exists(b.work / "NEW"));
    EXPECT_EQ(sandbox::readfile(b.work / "NOTES.TXT"), "notes");
    EXPECT_EQ(sandbox::readfile(b.work / "OLD" / "KEEP.TXT"), "kept");
  }
}

// Every refusal is the one code line; the folder stays where it was.
TEST(MoveFold, RefusedRenameShowsTheCode) {
  struct testcase {
    std::string why, to;
    int code;
    std::string coptions = "";
  };
  const std::vector<testcase> cases = {
      {"another drive", "D:\\OLD", 17},     {"target exists", "NOTES.TXT", 5},
      {"target folder exists", "OTHER", 5}, {"path missing", "NOWHERE\\NEW", 3},
      {"into itself", "OLD\\INNER", 5},     {"write-protected drive", "NEW", 150, "ro"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    bench b(c.coptions);
    b.sb.drive('D');
    fs::create_directories(b.work / "OTHER");
    testkit::result r = b.sb.run("movefold", {"OLD", c.to});
    ASSERT_EQ(r.code, 1) << r.err;
    const std::vector<std::string> expected = {"OLD => " + c.to,
                                               "Unknown error: Code " + std::to_string(c.code)};
    EXPECT_EQ(body(r), expected);
    EXPECT_EQ(sandbox::readfile(b.work / "OLD" / "KEEP.TXT"), "kept");
    EXPECT_TRUE(fs::is_empty(b.work / "OTHER"));
  }
}

} // namespace
