// TACKON end to end: names on standard input from a pipe and from a file,
// the destination read back byte for byte.
#include "redirect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using redirect::count;
using testkit::sandbox;

const std::string prompt = "Enter filename to add, an empty line to quit: ";
const std::string refused = "Cannot open this file\n";

TEST(TackOn, WrongArgumentCountShowsSyntax) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"OUT.DAT", "MORE.DAT"}}) {
    sandbox sb;
    testkit::result r = sb.run("tackon", args, "A.DAT\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with("Tackon - ")) << r.out;
    EXPECT_NE(r.out.find("Syntax: TACKON [Destination File]\n"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, prompt), 0);
    EXPECT_TRUE(fs::is_empty(sb.host('C')));
  }
}

// Sizes around the 32,768-byte block: the short last read, the empty read
// after a whole block, several blocks.  A name entered twice adds twice.
TEST(TackOn, AddsFilesInOrderWhole) {
  sandbox sb;
  const std::vector<size_t> sizes = {0, 1, 32767, 32768, 32769, 40000, 65536, 100000};
  std::string names, expected;
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string name = std::string("F").append(std::to_string(i)).append(".DAT");
    std::string data = sandbox::pattern(sizes[i], unsigned(i));
    sandbox::writefile(sb.host('C') / name, data);
    names += name + "\n";
    expected += data;
  }
  names += "f7.dat\n\n";
  expected += sandbox::pattern(sizes[7], 7);
  testkit::result r = sb.run("tackon", {"OUT.DAT"}, names);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count(r.out, "File added to OUT.DAT\n"), int(sizes.size()) + 1) << r.out;
  EXPECT_EQ(count(r.out, prompt), int(sizes.size()) + 2);
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "OUT.DAT") == expected);
}

// An empty line, or the end of standard input with or without a last line
// end, ends the list; from a pipe and from a file alike.  An existing
// destination is emptied even when nothing is added.
TEST(TackOn, ListEndsAtEmptyLineOrEndOfInput) {
  struct testcase {
    std::string name, input, content;
    int prompts;
  };
  const std::vector<testcase> cases = {
      {"empty line first", "\n", "", 1},
      {"empty input", "", "", 1},
      {"empty line after a name", "A.DAT\n\nB.DAT\n", "aaa", 2},
      {"end after a line end", "A.DAT\n", "aaa", 2},
      {"end without a line end", "A.DAT\nB.DAT", "aaabbbb", 3},
      {"DOS line ends", "A.DAT\r\nB.DAT\r\n\r\nA.DAT\r\n", "aaabbbb", 3},
      {"end-of-file mark",
       "A.DAT\n\x1A"
       "B.DAT\n",
       "aaa", 2},
  };
  for (bool fromfile : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name + (fromfile ? ", from a file" : ", from a pipe"));
      sandbox sb;
      sandbox::writefile(sb.host('C') / "A.DAT", "aaa");
      sandbox::writefile(sb.host('C') / "B.DAT", "bbbb");
      sandbox::writefile(sb.host('C') / "OUT.DAT", "old content");
      testkit::result r;
      if (fromfile) {
        sandbox::writefile(sb.root() / "names.txt", c.input);
        r = redirect::runfrom(sb, "tackon", {"OUT.DAT"}, sb.root() / "names.txt");
      } else {
        r = sb.run("tackon", {"OUT.DAT"}, c.input);
      }
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(count(r.out, prompt), c.prompts) << r.out;
      EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT.DAT"), c.content);
    }
  }
}

// Names that cannot be added are refused and the prompt comes again; the
// destination under any of its names would grow as fast as it is read.
TEST(TackOn, UnopenableNameIsRefused) {
  struct testcase {
    std::string name, entered;
  };
  const std::string longname(300, 'x');
  const std::vector<testcase> cases = {
      {"missing", "NOSUCH.DAT"},
      {"directory", "SUB"},
      {"missing folder", "NOWHERE\\A.DAT"},
      {"destination", "OUT.DAT"},
      {"destination, other case", "out.dat"},
      {"destination, full name", "C:\\SUB\\..\\OUT.DAT"},
      {"destination through a link", "LINK.DAT"},
      {"destination under a hard link", "HARD.DAT"},
      {"destination under a hard link in another folder", "SUB\\HARD.DAT"},
      {"destination on another letter", "D:\\OUT.DAT"},
      {"name longer than a line holds", longname},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::create_directory(sb.host('C') / "SUB");
    sandbox::writefile(sb.host('C') / "A.DAT", "aaa");
    // The cut name must not be taken for the long one.
    sandbox::writefile(sb.host('C') / std::string(255, 'x'), "cut");
    fs::create_symlink(sb.host('C') / "OUT.DAT", sb.host('C') / "LINK.DAT");
    // An old destination, emptied by the run, that has a second name.
    sandbox::writefile(sb.host('C') / "OUT.DAT", "old");
    fs::create_hard_link(sb.host('C') / "OUT.DAT", sb.host('C') / "HARD.DAT");
    fs::create_hard_link(sb.host('C') / "OUT.DAT", sb.host('C') / "SUB" / "HARD.DAT");
    sb.env["DOSKIT_DRIVES"] = sb.drives() + ";D=" + sb.host('C').string();
    testkit::result r = sb.run("tackon", {"OUT.DAT"}, "A.DAT\n" + c.entered + "\nA.DAT\n\n");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("File added to OUT.DAT\n" + prompt + refused + prompt +
                         "File added to OUT.DAT\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT.DAT"), "aaaaaa");
  }
}

TEST(TackOn, UncreatableDestinationIsRefused) {
  struct testcase {
    std::string name, destination;
  };
  const std::vector<testcase> cases = {
      {"read-only file", "LOCKED.DAT"}, {"directory", "SUB"}, {"missing folder", "NOWHERE\\OUT"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::create_directory(sb.host('C') / "SUB");
    sandbox::writefile(sb.host('C') / "LOCKED.DAT", "keep");
    fs::permissions(sb.host('C') / "LOCKED.DAT", fs::perms(0444));
    testkit::result r = sb.run("tackon", {c.destination}, "A.DAT\n\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("Cannot open destination\n")) << r.out;
    EXPECT_EQ(count(r.out, prompt), 0);
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "LOCKED.DAT"), "keep");
  }
}

// A file that fails while it is read ends its own copy only; the user is
// told it was not added whole, and the list goes on.  The process's own
// memory image reads as a file whose first page cannot be read.
TEST(TackOn, ReadFailureEndsThatFilesCopy) {
  sandbox sb;
  sandbox::writefile(sb.host('C') / "A.DAT", "aaa");
  sb.env["DOSKIT_DRIVES"] = sb.drives() + ";P=/proc/self";
  testkit::result r = sb.run("tackon", {"OUT.DAT"}, "P:\\MEM\nA.DAT\n\n");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find(prompt +
                       "Cannot read all of this file; only what was read is added to OUT.DAT\n" +
                       prompt + "File added to OUT.DAT\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT.DAT"), "aaa");
}

// "File added" is said only of bytes on the disk: while the program waits
// for the next name the destination already holds the file, and a disk that
// fills up ends the run with the failure instead.
TEST(TackOn, AddedFileIsOnDiskBeforeTheNextPrompt) {
  sandbox sb;
  const std::string data = sandbox::pattern(50000);
  sandbox::writefile(sb.host('C') / "A.DAT", data);
  testkit::process p = sb.start("tackon", {"OUT.DAT"});
  ASSERT_TRUE(p.waitfor(1));
  p.keys("A.DAT\n");
  ASSERT_TRUE(p.waitfor(2));
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "OUT.DAT") == data);
  p.keys("A.DAT\n");
  ASSERT_TRUE(p.waitfor(3));
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "OUT.DAT") == data + data);
  testkit::result r = p.finish();
  EXPECT_EQ(r.code, 0) << r.err;
}

// The destination is emptied only when the first file is added: a run
// broken off before that leaves it as it was, one broken off later holds
// what was added.  Names that cannot be opened empty nothing.
TEST(TackOn, BrokenOffBeforeTheFirstFileLeavesTheDestination) {
  const std::string earlier = "what the destination held";
  const std::string data = sandbox::pattern(5000);
  struct testcase {
    std::vector<std::string> answers; // one line per prompt before the run is killed
    std::string after;
  };
  const std::vector<testcase> cases = {
      {{}, earlier},
      {{"NOSUCH.DAT"}, earlier},
      {{"NOSUCH.DAT", "A.DAT"}, data},
      {{"A.DAT", "A.DAT"}, data + data},
  };
  for (const testcase &c : cases) {
    SCOPED_TRACE(c.answers.size());
    sandbox sb;
    sandbox::writefile(sb.host('C') / "A.DAT", data);
    sandbox::writefile(sb.host('C') / "OUT.DAT", earlier);
    {
      testkit::process p = sb.start("tackon", {"OUT.DAT"});
      for (size_t i = 0; i < c.answers.size(); i++) {
        ASSERT_TRUE(p.waitfor(int(i) + 1));
        p.keys(c.answers[i] + "\n");
      }
      ASSERT_TRUE(p.waitfor(int(c.answers.size()) + 1));
    } // killed at the prompt
    EXPECT_TRUE(sandbox::readfile(sb.host('C') / "OUT.DAT") == c.after);
  }
}

TEST(TackOn, FullDiskIsReportedNotAdded) {
  sandbox sb;
  sb.diskettedrive('A', "size=360K");
  sb.insert('A', "d1");
  sandbox::writefile(sb.host('C') / "BIG.DAT", sandbox::pattern(300000));
  sandbox::writefile(sb.host('C') / "SMALL.DAT", "small");
  testkit::result r = sb.run("tackon", {"A:\\OUT.DAT"}, "SMALL.DAT\nBIG.DAT\nBIG.DAT\n\n");
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(count(r.out, "File added to A:\\OUT.DAT\n"), 2) << r.out;
  EXPECT_NE(r.err.find("Runtime error 101"), std::string::npos) << r.err;
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "OUT.DAT").substr(0, 5), "small");
}

// ---- typed at the prompt on a terminal ------------------------------------------

// The prompt's line takes the line editing keys a readline user has in the
// fingers.  Each case types keys (tmux send-keys words, literal text after
// "-l ") and the name they leave is the file that is added.
TEST(TackOnTerminal, PromptEditsTheLine) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string longname(120, 'n'); // wraps past the row's end
  struct testcase {
    const char *what;
    std::vector<std::string> keys;
    std::string name; // the file the keys name
  };
  const testcase cases[] = {
      {"Ctrl-U erases what was typed", {"-l zzz", "C-u", "-l a.txt"}, "a.txt"},
      {"Ctrl-W erases the word before the cursor",
       {"-l old b.tx", "C-w", "C-w", "-l b.txt"},
       "b.txt"},
      {"Home and End, Left and Right",
       {"-l .txt", "Home", "-l c", "End", "Left", "Right"},
       "c.txt"},
      {"Ctrl-A and Ctrl-E, Del and Ctrl-D",
       {"-l xyd.txt", "C-a", "Delete", "C-d", "C-e", "Left", "Left", "Left", "Left", "C-k",
        "-l .txt"},
       "d.txt"},
      {"Backspace in the middle", {"-l ex.txt", "Left", "Left", "Left", "Left", "BSpace"}, "e.txt"},
      {"editing across the row's end",
       {"-l " + longname.substr(1) + ".txt", "Home", "-l n", "End", "BSpace", "-l t"},
       longname + ".txt"},
  };
  sandbox sb;
  std::string names;
  for (const auto &c : cases) {
    sandbox::writefile(sb.host('C') / c.name, std::string(c.what) + "\n");
    names += std::string(c.what) + "\n";
  }
  testkit::tmuxsession t("cd " + testkit::shellquote(sb.host('C').string()) + " && " +
                             testkit::shellquote((testkit::bindir() / "tackon").string()) + " OUT",
                         {{"DOSKIT_DRIVES", sb.drives()}});
  int added = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &k : c.keys) t.send(k);
    t.send("Enter");
    added++;
    testkit::eventually([&] {
      return testkit::count(t.capture(), "File added to OUT") >= added ||
             t.capture().find("Cannot open") != std::string::npos;
    });
    ASSERT_EQ(testkit::count(t.capture(), "File added to OUT"), added) << t.capture();
  }
  t.send("Enter");
  ASSERT_EQ(t.waitexit(), 0) << t.capture();
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT"), names);
}

} // namespace
