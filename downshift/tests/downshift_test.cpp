// DOWNSHIFT end to end: text files of every line-end convention converted
// in place, and the input kept whole whenever the conversion cannot finish.
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;
using namespace std::string_literals;

// The fatal report's start for a DOS error number.
std::string report(int code) {
  char text[32];
  snprintf(text, sizeof text, "Runtime error %03d at ", code);
  return text;
}

const std::string banner = "Downshift - ";

// Nothing but the input may be in the folder afterwards: no temporary file.
void expectalone(const fs::path &folder, const std::string &name) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST(DownShift, WrongArgumentCountShowsSyntax) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"A.TXT", "B.TXT"}}) {
    sandbox sb;
    sandbox::writefile(sb.host('C') / "A.TXT", "ABC\r\n");
    testkit::result r = sb.run("downshift", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with(banner)) << r.err;
    EXPECT_NE(r.err.find("\r\nSyntax: DOWNSHIFT [File]\r\n"), std::string::npos) << r.err;
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "A.TXT"), "ABC\r\n");
    expectalone(sb.host('C'), "A.TXT");
  }
}

// Only A-Z change; every line ends in CR LF, whatever ended it in the input
// (CR, LF, CR LF or the end of the text); 1Ah ends the text.
TEST(DownShift, ConvertsLinesOfEveryKind) {
  struct testcase {
    std::string name, input, output;
  };
  const std::vector<testcase> cases = {
      {"DOS text", "Hello World 123\r\nSECOND Line\r\n", "hello world 123\r\nsecond line\r\n"},
      {"Unix text", "Hello World 123\nSECOND Line\n", "hello world 123\r\nsecond line\r\n"},
      {"CR alone", "ONE\rTWO\r", "one\r\ntwo\r\n"},
      {"mixed, empty lines kept", "A\n\r\n\rB\n\nC", "a\r\n\r\n\r\nb\r\n\r\nc\r\n"},
      {"LF then CR is two ends", "A\n\rB", "a\r\n\r\nb\r\n"},
      {"no last line end", "LAST", "last\r\n"},
      {"empty", "", ""},
      {"1Ah inside a line",
       "KEEP THIS\r\nAND TH\x1A"
       "IS NOT\r\nNOR THIS\r\n",
       "keep this\r\nand th\r\n"},
      {"1Ah after a line end", "LINE\r\n\x1A\r\nMORE", "line\r\n"},
      {"1Ah first",
       "\x1A"
       "ABC",
       ""},
      {"only A-Z change",
       "\x8E"
       "BC @[`{ \x80\x9A\xC9\x00Z\t\x01\x7F"s,
       "\x8E"
       "bc @[`{ \x80\x9A\xC9\x00z\t\x01\x7F\r\n"s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    sandbox::writefile(sb.host('C') / "TEXT.TXT", c.input);
    testkit::result r = sb.run("downshift", {"TEXT.TXT"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "TEXT.TXT"), c.output);
    expectalone(sb.host('C'), "TEXT.TXT");
    // Converting the result again changes nothing.
    r = sb.run("downshift", {"text.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "TEXT.TXT"), c.output);
  }
}

// Each converted line is shown on the console as it is written.
TEST(DownShift, ShowsEachLine) {
  sandbox sb;
  sandbox::writefile(sb.host('C') / "TEXT.TXT", "FIRST Line\nSecond LINE\r\nlast");
  testkit::result r = sb.run("downshift", {"TEXT.TXT"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("\r\nfirst line\r\nsecond line\r\nlast\r\n"), std::string::npos) << r.err;
  const testkit::screen &s = r.last();
  int y = 1;
  while (y < 23 && s.row(y) != "first line") y++;
  EXPECT_EQ(s.row(y), "first line") << s.str();
  EXPECT_EQ(s.row(y + 1), "second line");
  EXPECT_EQ(s.row(y + 2), "last");
}

// Lines longer than 255 characters, line ends split across the 32,768-byte
// blocks the input is read in, and a text of many blocks come out whole.
TEST(DownShift, LongLinesAndBlockEdges) {
  struct testcase {
    std::string name, input;
  };
  std::string lower = sandbox::pattern(200000);
  for (char &c : lower) c = char('a' + (unsigned char)c % 26);
  std::string upper = lower;
  for (char &c : upper) c = char(c - 32);
  const std::vector<testcase> cases = {
      {"one long line", upper.substr(0, 100000) + "\r\n"},
      {"CR LF across a block edge", upper.substr(0, 32767) + "\r\n" + upper.substr(0, 10) + "\r\n"},
      {"CR at a block's end, no LF", upper.substr(0, 32767) + "\r" + upper.substr(0, 10) + "\r\n"},
      {"CR LF ending a block", upper.substr(0, 32766) + "\r\n" + upper.substr(0, 10) + "\r\n"},
      {"CR LF across a large block edge", upper.substr(0, 200000) + "\r\n" +
                                              std::string(848573, 'Q') + "\r\n" +
                                              upper.substr(0, 10) + "\r\n"},
      {"CR at a large block's end, no LF", upper.substr(0, 200000) + "\r\n" +
                                               std::string(848573, 'Q') + "\r" +
                                               upper.substr(0, 10) + "\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    sandbox::writefile(sb.host('C') / "TEXT.TXT", c.input);
    testkit::result r = sb.run("downshift", {"TEXT.TXT"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string expected = c.input;
    for (char &ch : expected) ch = ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch;
    if (c.name == "CR at a block's end, no LF") expected.insert(32768, "\n");
    if (c.name == "CR at a large block's end, no LF") expected.insert(1 << 20, "\n");
    EXPECT_TRUE(sandbox::readfile(sb.host('C') / "TEXT.TXT") == expected);
  }

  sandbox sb;
  std::string text, expected;
  for (size_t at = 0; at + 37 <= upper.size(); at += 37) {
    text += upper.substr(at, 36) + "\n";
    expected += lower.substr(at, 36) + "\r\n";
  }
  sandbox::writefile(sb.host('C') / "MANY.TXT", text);
  testkit::result r = sb.run("downshift", {"MANY.TXT"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "MANY.TXT") == expected);
  EXPECT_NE(r.err.find(expected.substr(expected.size() - 200)), std::string::npos);
}

// Every byte value but the line ends and the mark, in lines of every
// length from 0 to 19, so that each line end falls at every place in the
// groups of bytes the text is converted in: only A-Z change.
TEST(DownShift, EveryByteAtEveryPlace) {
  std::string bytes;
  for (int c = 0; c < 256; c++)
    if (c != '\r' && c != '\n' && c != 0x1A) bytes += char(c);
  std::string text;
  for (size_t at = 0, len = 0; text.size() < 300000; at += len, len = (len + 1) % 20)
    for (size_t k = 0; k <= len; k++)
      text += k == len ? std::string("\r\n") : std::string(1, bytes[(at + k) % bytes.size()]);
  std::string expected = text;
  for (char &ch : expected) ch = ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch;
  // A lone LF and a lone CR at the end get their CR LF; the mark ends the text.
  text += "ABC\nDEF\r\x1A"
          "after";
  expected += "abc\r\ndef\r\n";
  sandbox sb;
  sandbox::writefile(sb.host('C') / "ALL.TXT", text);
  testkit::result r = sb.run("downshift", {"ALL.TXT"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "ALL.TXT") == expected);
}

// What the conversion makes of a text, byte by byte: A-Z small, every line
// end (CR LF, a lone CR, a lone LF, the end of the text after a started
// line) CR LF, nothing after the end-of-file mark.
static std::string converted(const std::string &in) {
  std::string out;
  bool started = false;
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == 0x1A) break;
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      started = false;
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') i++;
      continue;
    }
    out += c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    started = true;
  }
  if (started) out += "\r\n";
  return out;
}

// Texts of several 1 MiB blocks of CR LF lines, each with one exception
// placed at every position among the sixteen bytes a block is tested in,
// near the start of a block, inside one and at its edges: the output is the
// byte-by-byte conversion, and the console shows the text's end.
TEST(DownShift, WholeLineBlocksAndTheirExceptions) {
  std::string lines;
  for (size_t n = 0; lines.size() < (3u << 20) + 5000; n++)
    lines += std::string("Line NUMBER ") + std::to_string(n) + " of The Text\r\n";
  struct testcase {
    std::string name;
    size_t at;
    std::string put; // bytes written over the text there
  };
  std::vector<testcase> cases = {
      {"clean", 0, ""},
      {"CR LF across a block edge", (1u << 20) - 1, "\r\n"},
      {"LF at a block's start", 1u << 20, "\n"},
      {"CR at a block's end", (2u << 20) - 1, "\r"},
      {"mark in a later block", (2u << 20) + 4097, "\x1A"},
  };
  for (size_t k = 0; k < 17; k++) {
    cases.push_back({"lone LF at +" + std::to_string(k), (1u << 20) + 4096 + k, "\n"});
    cases.push_back({"lone CR at +" + std::to_string(k), (2u << 20) + 8192 + k, "\r"});
    cases.push_back({"mark at +" + std::to_string(k), (1u << 20) + 64 + k, "\x1A"});
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = lines;
    input.replace(c.at, c.put.size(), c.put);
    sandbox sb;
    sandbox::writefile(sb.host('C') / "TEXT.TXT", input);
    testkit::result r = sb.run("downshift", {"TEXT.TXT"});
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 200);
    std::string expected = converted(input);
    EXPECT_TRUE(sandbox::readfile(sb.host('C') / "TEXT.TXT") == expected);
    EXPECT_NE(r.err.find(expected.substr(expected.size() - 300)), std::string::npos);
  }
}

// Paths, other drives and other host file systems: the input's name ends up
// holding the converted text and no temporary file is left anywhere.
TEST(DownShift, ReplacesInputWherever) {
  struct testcase {
    std::string name, argument;
    char drive;
    std::string folder;
  };
  const std::vector<testcase> cases = {
      {"current folder", "NOTE.TXT", 'C', ""},
      {"subfolder, other case", "sub\\note.txt", 'C', "SUB"},
      {"full name", "C:\\SUB\\NOTE.TXT", 'C', "SUB"},
      {"another drive", "D:\\NOTE.TXT", 'D', ""},
      {"another drive's current folder", "D:NOTE.TXT", 'D', ""},
      {"another drive, a temporary file's name", "D:\\TEMPFILE.TMP", 'D', ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    sb.drive('D');
    fs::path folder = sb.host(c.drive) / c.folder;
    fs::path file = folder / (c.argument.ends_with(".TMP") ? "TEMPFILE.TMP" : "NOTE.TXT");
    sandbox::writefile(file, "Some TEXT\n");
    testkit::result r = sb.run("downshift", {c.argument});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sandbox::readfile(file), "some text\r\n");
    expectalone(folder, file.filename());
    if (c.drive == 'D') {
      EXPECT_TRUE(fs::is_empty(sb.host('C')));
    }
  }
}

// A file called tempfile.tmp beside an input elsewhere is the user's: it
// stays as it was, on this drive and on another.
TEST(DownShift, KeepsTheUsersTempfileBesideTheInput) {
  for (char letter : {'C', 'D'}) {
    SCOPED_TRACE(letter);
    sandbox sb;
    sb.drive('D');
    fs::create_directory(sb.host(letter) / "SUB");
    sandbox::writefile(sb.host(letter) / "SUB" / "NOTE.TXT", "Some TEXT\n");
    sandbox::writefile(sb.host(letter) / "SUB" / "TEMPFILE.TMP", "MINE\n");
    testkit::result r = sb.run("downshift", {std::string(1, letter) + ":\\SUB\\NOTE.TXT"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sandbox::readfile(sb.host(letter) / "SUB" / "NOTE.TXT"), "some text\r\n");
    EXPECT_EQ(sandbox::readfile(sb.host(letter) / "SUB" / "TEMPFILE.TMP"), "MINE\n");
    EXPECT_FALSE(fs::exists(sb.host('C') / "tempfile.tmp"));
  }
}

// Under one drive letter the input can lie on another host file system,
// where no rename reaches: the text is copied into place instead.
TEST(DownShift, ReplacesInputOnAnotherFileSystem) {
  sandbox sb;
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(sb.root().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to write to";
  fs::path input = fs::path("/dev/shm") / ("downshift-" + sb.root().filename().string());
  sandbox::writefile(input, "ACROSS File Systems\n");
  sb.env["DOSKIT_DRIVES"] = "C=/";
  testkit::result r = sb.run("downshift", {input.string()});
  std::string got = sandbox::readfile(input);
  fs::remove(input);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(got, "across file systems\r\n");
  EXPECT_TRUE(fs::is_empty(sb.host('C')));
}

// Whenever the conversion cannot be finished, the input stays as it was and
// no temporary file is left; the failure ends the run with its DOS number.
// Line feeds become CR LF, so the converted text needs more room than the
// input: a diskette that holds the input need not hold the result.
TEST(DownShift, FailureLeavesInputIntact) {
  struct testcase {
    std::string name, argument;
    int code;
  };
  const std::vector<testcase> cases = {
      {"missing input", "NOSUCH.TXT", 2},
      {"input is a folder", "SUB", 5},
      {"read-only input", "LOCKED.TXT", 5},
      {"the input's diskette full", "A:\\TEXT.TXT", 101},
  };
  std::string text;
  for (int i = 0; i < 2000; i++) text += "LINE\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::create_directory(sb.host('C') / "SUB");
    sandbox::writefile(sb.host('C') / "LOCKED.TXT", text);
    fs::permissions(sb.host('C') / "LOCKED.TXT", fs::perms(0444));
    sb.diskettedrive('A', "size=16384");
    fs::path disk = sb.insert('A', "a");
    sandbox::writefile(disk / "TEXT.TXT", text);
    testkit::result r = sb.run("downshift", {c.argument});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(report(c.code)), std::string::npos) << r.err;
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "LOCKED.TXT"), text);
    EXPECT_EQ(sandbox::readfile(disk / "TEXT.TXT"), text);
    EXPECT_FALSE(fs::exists(sb.host('C') / "tempfile.tmp"));
    expectalone(disk, "TEXT.TXT");
  }
}

// The current directory's disk too full for the temporary file: the input
// beside it is kept as it was.
TEST(DownShift, FullDiskLeavesInputIntact) {
  sandbox sb;
  std::string text;
  for (int i = 0; i < 2000; i++) text += "LINE\n";
  sandbox::writefile(sb.host('C') / "TEXT.TXT", text);
  sb.env["DOSKIT_DRIVES"] = "C=" + sb.host('C').string() + ",size=16384";
  testkit::result r = sb.run("downshift", {"TEXT.TXT"});
  EXPECT_EQ(r.code, 101) << r.err;
  EXPECT_NE(r.err.find(report(101)), std::string::npos) << r.err;
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "TEXT.TXT"), text);
  expectalone(sb.host('C'), "TEXT.TXT");
}

// The converted text is written beside the input under a name of its own,
// so a file called tempfile.tmp is converted like any other, and one in the
// current folder is never touched by the conversion of another file.
TEST(DownShift, TempfileTmpIsAnOrdinaryName) {
  for (std::string name : {"tempfile.tmp", "TEMPFILE.TMP", ".\\TempFile.Tmp"}) {
    SCOPED_TRACE(name);
    sandbox sb;
    sandbox::writefile(sb.host('C') / "tempfile.tmp", "KEEP ME\n");
    testkit::result r = sb.run("downshift", {name});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "tempfile.tmp"), "keep me\r\n");
    expectalone(sb.host('C'), "tempfile.tmp");
  }
  sandbox sb;
  fs::create_directory(sb.host('C') / "SUB");
  sandbox::writefile(sb.host('C') / "tempfile.tmp", "MINE\n");
  sandbox::writefile(sb.host('C') / "SUB" / "NOTE.TXT", "NOTE\n");
  testkit::result r = sb.run("downshift", {"SUB\\NOTE.TXT"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "tempfile.tmp"), "MINE\n");
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "SUB" / "NOTE.TXT"), "note\r\n");
}

struct stat statof(const fs::path &p, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Only the file the name leads to changes: its case twin stays as it was, a
// symbolic link stays a link and its target is converted, and the converted
// file keeps the mode (and, run by root, the owner and group) it had.
TEST(DownShift, ChangesOnlyTheNamedFileAndKeepsItsMode) {
  struct testcase {
    std::string name, argument;
    std::string converted; // the file whose text changes, below C
    mode_t mode;
  };
  const std::vector<testcase> cases = {
      {"lower-case twin", "a.txt", "a.txt", 0640},
      {"upper-case twin", "A.TXT", "A.TXT", 0604},
      {"link to a file in another folder", "link.txt", "SUB/target.txt", 0600},
      {"link, other case", "LINK.TXT", "SUB/target.txt", 0660},
  };
  const bool root = geteuid() == 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::path here = sb.host('C');
    fs::create_directory(here / "SUB");
    for (const char *n : {"a.txt", "A.TXT", "SUB/target.txt"})
      sandbox::writefile(here / n, std::string("TEXT OF ") + n + "\n");
    fs::create_symlink("SUB/target.txt", here / "link.txt");
    ASSERT_EQ(chmod((here / c.converted).c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(chown((here / c.converted).c_str(), 1234, 5678), 0);
    }
    testkit::result r = sb.run("downshift", {c.argument});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char *n : {"a.txt", "A.TXT", "SUB/target.txt"}) {
      std::string text = std::string("TEXT OF ") + n + "\n";
      if (n == c.converted) {
        for (char &ch : text) ch = char(tolower((unsigned char)ch));
        text.insert(text.size() - 1, "\r");
      }
      EXPECT_EQ(sandbox::readfile(here / n), text) << n;
    }
    EXPECT_TRUE(fs::is_symlink(here / "link.txt"));
    EXPECT_EQ(fs::read_symlink(here / "link.txt"), "SUB/target.txt");
    struct stat st = statof(here / c.converted);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    std::vector<std::string> names, sub;
    for (const auto &e : fs::directory_iterator(here)) names.push_back(e.path().filename());
    for (const auto &e : fs::directory_iterator(here / "SUB")) sub.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "SUB", "a.txt", "link.txt"}));
    EXPECT_EQ(sub, std::vector<std::string>{"target.txt"});
  }
}

} // namespace
