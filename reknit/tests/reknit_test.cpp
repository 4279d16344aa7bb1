// REKNIT end to end: encoded files made by the usual encoders (and small
// hand-made ones for each way a run can end) decoded by the real program in
// a sandbox, the output compared byte for byte and the screen read back from
// the screen log.
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

const std::string banner = "Reknit - a file rebuilt from its uuencoded text";

using testkit::shellquote;

bool shell(const std::string &command) {
  return std::system(command.c_str()) == 0;
}

bool hasuuencode() {
  return shell("command -v uuencode >/dev/null 2>&1");
}

// The encoders people use, each run on a file of the sandbox.
std::string sharutils(const sandbox &sb, const fs::path &file, const std::string &name) {
  fs::path out = sb.root() / "sharutils.uue";
  EXPECT_TRUE(shell("uuencode " + shellquote(file.string()) + " " + shellquote(name) + " >" +
                    shellquote(out.string())));
  return sandbox::readfile(out);
}

// uuencode -m: a base64 section.
std::string base64(const sandbox &sb, const fs::path &file, const std::string &name) {
  fs::path out = sb.root() / "base64.uue";
  EXPECT_TRUE(shell("uuencode -m " + shellquote(file.string()) + " " + shellquote(name) + " >" +
                    shellquote(out.string())));
  return sandbox::readfile(out);
}

std::string python(const sandbox &sb, const fs::path &file, const std::string &name) {
  fs::path out = sb.root() / "python.uue";
  const std::string script = "import binascii, sys\n"
                             "data = open(sys.argv[1], 'rb').read()\n"
                             "with open(sys.argv[3], 'wb') as out:\n"
                             "    out.write(b'begin 644 ' + sys.argv[2].encode() + b'\\n')\n"
                             "    for i in range(0, len(data), 45):\n"
                             "        out.write(binascii.b2a_uu(data[i:i + 45], backtick=True))\n"
                             "    out.write(b'`\\nend\\n')\n";
  EXPECT_TRUE(shell("python3 -c " + shellquote(script) + " " + shellquote(file.string()) + " " +
                    shellquote(name) + " " + shellquote(out.string())));
  return sandbox::readfile(out);
}

// The same text with DOS line ends.
std::string dos(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A uuencoded data line written out here, not by the program's own code: the
// length character, then four characters for every three bytes, zeros
// shown as grave accents.
std::string dataline(const std::string &bytes) {
  auto ch = [](unsigned v) { return char(v == 0 ? '`' : v + 32); };
  std::string l(1, ch(unsigned(bytes.size())));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned b[3] = {0, 0, 0};
    for (size_t k = 0; k < 3 && i + k < bytes.size(); k++) b[k] = (unsigned char)bytes[i + k];
    unsigned v = b[0] << 16 | b[1] << 8 | b[2];
    for (int s = 18; s >= 0; s -= 6) l += ch((v >> s) & 63);
  }
  return l;
}

const std::string mailheaders = "From: ann@example.org\n"
                                "Subject: the report, as promised\n"
                                "\n"
                                "Here it is.\n"
                                "\n";

// Runs REKNIT on text saved as C:\IN.UUE, from drive C's folder.
testkit::result reknit(sandbox &sb, const std::string &text, const std::string &arg = "IN.UUE") {
  sandbox::writefile(sb.host('C') / "IN.UUE", text);
  return sb.run("reknit", {arg});
}

// After every end the program makes itself the five rows under the box are
// back: the banner in its own colours, then nothing but what came after.
void expectrestored(const testkit::screen &s, const std::string &message) {
  EXPECT_EQ(s.kind, "exit");
  EXPECT_EQ(s.row(1), banner) << s.str();
  EXPECT_EQ(s.row(2), "Terminal edition for Linux") << s.str();
  EXPECT_EQ(s.row(3), message) << s.str();
  for (int y = 4; y <= 6; y++) EXPECT_EQ(s.row(y), "") << s.str();
  for (int y = 1; y <= 6; y++)
    for (int x = 1; x <= 80; x++) ASSERT_EQ(s.attr(x, y), 0x07) << x << "," << y;
}

std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// The five rows of the box as the screen log shows them.
std::vector<std::string> box(const std::string &arg, const std::string &name,
                             const std::string &counts) {
  auto inside = [](const std::string &text) {
    return "║ " + text + std::string(77 - text.size(), ' ') + "║";
  };
  return {"╔" + repeat("═", 33) + "   Reknit  " + repeat("═", 34) + "╗",
          inside("Decoding file: " + arg), inside("To file: " + name), inside(counts),
          "╚" + repeat("═", 78) + "╝"};
}

void expectbox(const testkit::screen &s, const std::vector<std::string> &rows) {
  for (int y = 1; y <= 5; y++) {
    EXPECT_EQ(s.text[size_t(y - 1)], rows[size_t(y - 1)]) << s.str();
    for (int x = 1; x <= 80; x++) ASSERT_EQ(s.attr(x, y), 0x17) << x << "," << y;
  }
  EXPECT_EQ(s.row(6), "") << s.str();
  EXPECT_EQ(s.attr(1, 6), 0x07);
}

TEST(Reknit, WrongArgumentCountShowsSyntax) {
  const std::vector<std::vector<std::string>> cases = {{}, {"A.UUE", "B.UUE"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(args.size());
    sandbox sb;
    testkit::result r = sb.run("reknit", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              banner + "\r\nTerminal edition for Linux\r\nSyntax: REKNIT [Filename.Ext]\r\n");
    ASSERT_EQ(r.screens.size(), 1u);
    expectrestored(r.last(), "Syntax: REKNIT [Filename.Ext]");
  }
}

// Files from both encoders, with Unix line ends, and with DOS line ends and
// mail headers in front, at the sizes where lines and groups of three bytes begin
// and end.
TEST(Reknit, EncodedFilesComeBackByteForByte) {
  if (!hasuuencode()) GTEST_SKIP() << "uuencode (Debian package sharutils) is not installed";
  struct encoder {
    const char *name;
    std::string (*encode)(const sandbox &, const fs::path &, const std::string &);
  };
  const encoder encoders[] = {
      {"sharutils", sharutils}, {"sharutils base64", base64}, {"python", python}};
  const size_t sizes[] = {0, 1, 2, 3, 44, 45, 46, 90, 1000, 100001};
  for (const encoder &e : encoders)
    for (size_t size : sizes)
      for (bool crlf : {false, true}) {
        // Mail arrives with DOS line ends more often than not.
        bool headers = crlf;
        SCOPED_TRACE(std::string(e.name) + " " + std::to_string(size) + (crlf ? " CR LF" : "") +
                     (headers ? " headers" : ""));
        sandbox sb;
        const std::string data = sandbox::pattern(size, unsigned(size) + 7);
        fs::path original = sb.root() / "original.bin";
        sandbox::writefile(original, data);
        std::string text = (headers ? mailheaders : "") + e.encode(sb, original, "result.bin");
        testkit::result r = reknit(sb, crlf ? dos(text) : text);
        EXPECT_EQ(r.code, 0) << r.err;
        expectrestored(r.last(), "");
        ASSERT_TRUE(fs::exists(sb.host('C') / "result.bin"));
        EXPECT_TRUE(sandbox::readfile(sb.host('C') / "result.bin") == data);
      }
}

// The entries of drive C's folder, by name.
std::vector<std::string> entries(const sandbox &sb) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(sb.host('C')))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A section cut short never takes the place of a file there before: that
// file stays as it was, the run says so and ends with 1.  Where there was
// none, what could be decoded is kept.  uudecode, given the same text,
// decodes the whole section to the same bytes.
TEST(Reknit, OnlyAWholeSectionReplacesAFile) {
  if (!hasuuencode()) GTEST_SKIP() << "uuencode (Debian package sharutils) is not installed";
  struct encoder {
    const char *name;
    std::string (*encode)(const sandbox &, const fs::path &, const std::string &);
  };
  const std::string earlier = "the file as it was";
  for (const encoder &e : {encoder{"uuencode", sharutils}, encoder{"uuencode -m", base64}}) {
    for (bool there : {false, true}) {
      for (bool whole : {false, true}) {
        SCOPED_TRACE(std::string(e.name) + (there ? ", file there" : ", no file") +
                     (whole ? ", whole" : ", cut short"));
        sandbox sb;
        const std::string data = sandbox::pattern(4000, 11);
        fs::path original = sb.root() / "original.bin";
        sandbox::writefile(original, data);
        std::string text = e.encode(sb, original, "out.bin");
        fs::path out = sb.host('C') / "out.bin";
        if (there) {
          sandbox::writefile(out, earlier);
          fs::permissions(out, fs::perms(0640));
        }
        // Cut after a whole line, so the end line is what is missing.
        if (!whole) text.resize(text.rfind('\n', text.size() / 2) + 1);
        testkit::result r = reknit(sb, text);
        EXPECT_EQ(entries(sb), (std::vector<std::string>{"IN.UUE", "out.bin"})) << r.err;
        if (whole) {
          EXPECT_EQ(r.code, 0) << r.err;
          EXPECT_TRUE(sandbox::readfile(out) == data);
          // uudecode decodes the same section to the same bytes.
          fs::path judged = sb.root() / "judged.bin";
          ASSERT_TRUE(shell("uudecode -o " + shellquote(judged.string()) + " " +
                            shellquote((sb.host('C') / "IN.UUE").string())));
          EXPECT_TRUE(sandbox::readfile(judged) == sandbox::readfile(out));
          if (there) {
            EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
          }
          continue;
        }
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.last().row(3), "Unexpected EOF") << r.last().str();
        if (there) {
          EXPECT_EQ(r.last().row(4), "out.bin is left as it was: the encoded text is not complete");
          EXPECT_EQ(sandbox::readfile(out), earlier);
        } else {
          std::string kept = sandbox::readfile(out);
          EXPECT_GT(kept.size(), 1000u);
          EXPECT_TRUE(data.starts_with(kept)) << kept.size();
        }
      }
    }
  }
}

// A begin line that cannot be read whole names no file: nothing is made
// from it.  A line that only starts with the word is text before a section.
TEST(Reknit, BeginLinesThatCannotBeReadMakeNothing) {
  const std::string abc = "#86)C\n";
  struct testcase {
    std::string text, message;
    std::vector<std::string> after; // drive C's entries afterwards
  };
  const std::vector<testcase> cases = {
      {"begin 6x4 out.bin\n" + abc + "end\n", "Bad file", {"IN.UUE"}},
      {"begin  644 out.bin\n" + abc + "end\n", "Bad file", {"IN.UUE"}},
      {"begin 644\n" + abc + "end\n", "Bad file", {"IN.UUE"}},
      {"begin-base64 644\nYWJj\n====\n", "Bad file", {"IN.UUE"}},
      {"begin-base64 644 \nYWJj\n====\n", "Bad file", {"IN.UUE"}},
      {"begin-base64 rw out.bin\nYWJj\n====\n", "Bad file", {"IN.UUE"}},
      {"beginning of the text\nbegin 644 out.bin\n" + abc + "end\n", "", {"IN.UUE", "out.bin"}},
      {"begin-base64 644 out.bin\nYWJj\nZGVm\n====\n", "", {"IN.UUE", "out.bin"}},
  };
  for (const testcase &c : cases) {
    SCOPED_TRACE(c.text);
    sandbox sb;
    testkit::result r = reknit(sb, c.text);
    EXPECT_EQ(r.code, c.message.empty() ? 0 : 1) << r.err;
    expectrestored(r.last(), c.message);
    EXPECT_EQ(entries(sb), c.after);
    if (c.message.empty()) {
      EXPECT_EQ(sandbox::readfile(sb.host('C') / "out.bin"),
                c.text.starts_with("begin-base64") ? "abcdef" : "abc");
    }
  }
}

TEST(Reknit, LargeFileComesBackByteForByte) {
  if (!hasuuencode()) GTEST_SKIP() << "uuencode (Debian package sharutils) is not installed";
  sandbox sb;
  const std::string data = sandbox::pattern(24 * 1024 * 1024 + 17);
  fs::path original = sb.root() / "original.bin";
  sandbox::writefile(original, data);
  testkit::result r = reknit(sb, sharutils(sb, original, "big.bin"));
  EXPECT_EQ(r.code, 0) << r.err;
  expectrestored(r.last(), "");
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "big.bin") == data);
}

// Every message the program gives, from the smallest input that earns it.
// The output file keeps what was decoded before the run ended.
TEST(Reknit, MessagesAndWhatTheyLeave) {
  const std::string hello = dataline("Hello, world");
  struct testcase {
    std::string name, text, message;
    std::optional<std::string> output; // OUT.BIN afterwards; none when it must not exist
  };
  const std::vector<testcase> cases = {
      {"empty file", "", "Unexpected EOF", std::nullopt},
      {"no begin line", "From: ann\n\n" + hello + "\nend\n", "Unexpected EOF", std::nullopt},
      {"begin in capitals", "BEGIN 644 OUT.BIN\n" + hello + "\nend\n", "Unexpected EOF",
       std::nullopt},
      {"begin line last", "Subject: x\nbegin 644 OUT.BIN\n", "Unexpected EOF", std::nullopt},
      {"begin line last, no line end", "begin 644 OUT.BIN", "Unexpected EOF", std::nullopt},
      // The CR is the last byte of the first block read, the LF the first
      // of the next: one line end, so the begin line is the last line.
      {"begin line last, CR LF across blocks",
       std::string(65516, 'x') + "\r\nbegin 644 OUT.BIN\r\n", "Unexpected EOF", std::nullopt},
      {"no end line", "begin 644 OUT.BIN\n" + hello + "\n`\n", "Unexpected EOF", "Hello, world"},
      {"Ctrl-Z before end", "begin 644 OUT.BIN\n" + hello + "\n\x1a`\nend\n", "Unexpected EOF",
       "Hello, world"},
      {"begin without name", "begin 644\n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"begin, mode, space", "begin 644 \n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"short begin", "begin\n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"name .", "begin 644 .\n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"name ..", "begin 644 ..\n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"name ...", "begin 644 ...\n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"name ending in a separator", "begin 644 sub/\n" + hello + "\nend\n", "Bad file",
       std::nullopt},
      {"parent folder", "begin 644 sub\\..\n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"drive alone", "begin 644 C:\n" + hello + "\nend\n", "Bad file", std::nullopt},
      {"the input itself", "begin 644 in.uue\n" + hello + "\nend\n", "Bad file", std::nullopt},
      // 'M' asks for 45 bytes; 40 characters hold 30 of them.
      {"line ends short",
       "begin 644 OUT.BIN\nM" + dataline(std::string(45, 'x')).substr(1, 40) + "\n`\nend\n",
       "Unexpected EOL", std::string(30, 'x')},
      {"short after whole lines",
       "begin 644 OUT.BIN\n" + hello + "\n" + dataline("abcdef").substr(0, 6) + "\nend\n",
       "Unexpected EOL", "Hello, worldabc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    testkit::result r = reknit(sb, c.text);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("\n" + c.message + "\r\n"), std::string::npos) << r.err;
    expectrestored(r.last(), c.message);
    fs::path out = sb.host('C') / "OUT.BIN";
    if (c.output)
      EXPECT_EQ(sandbox::readfile(out), *c.output);
    else
      EXPECT_FALSE(fs::exists(out));
    if (c.name == "the input itself") {
      EXPECT_EQ(sandbox::readfile(sb.host('C') / "IN.UUE"), c.text);
    }
  }
}

// A full line cut after k characters still gives every byte whose bits all
// arrived, whichever character of a group it stops in.
TEST(Reknit, ShortLinesKeepEveryWholeByte) {
  const std::string data = sandbox::pattern(45, 3);
  const std::string full = dataline(data);
  for (size_t k = 0; k < 60; k += k < 12 ? 1 : 7) {
    SCOPED_TRACE(k);
    sandbox sb;
    testkit::result r = reknit(sb, "begin 644 OUT.BIN\n" + full.substr(0, 1 + k) + "\n`\nend\n");
    EXPECT_EQ(r.code, 1) << r.err;
    expectrestored(r.last(), "Unexpected EOL");
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT.BIN"), data.substr(0, k * 6 / 8));
  }
}

TEST(Reknit, InputThatCannotBeOpened) {
  for (const std::string arg : {"NOSUCH.UUE", "FOLDER", "NOWHERE\\IN.UUE", "Q:\\IN.UUE"}) {
    SCOPED_TRACE(arg);
    sandbox sb;
    fs::create_directory(sb.host('C') / "FOLDER");
    testkit::result r = sb.run("reknit", {arg});
    EXPECT_EQ(r.code, 1) << r.err;
    expectrestored(r.last(), "File not found");
  }
}

// What counts as data: the length character and every other one from '!'
// to '`'.  Text around and between the lines is passed over, and a line
// carries only as many bytes as its length character says.
TEST(Reknit, DataLinesAndTheRest) {
  struct testcase {
    std::string name, body, output;
  };
  const std::string abc = dataline("abc");
  const std::vector<testcase> cases = {
      {"grave accent line", "`", ""},
      {"grave accents are zeros", dataline(std::string("\0\0\0a", 4)), std::string("\0\0\0a", 4)},
      {"space in the line", "#8 )C", ""},
      {"trailing space", abc + " ", ""},
      {"lower case", "#86)c", ""},
      {"empty lines between", "\n" + abc + "\n\n" + abc, "abcabc"},
      {"text between", abc + "\nMore text follows.\n" + abc, "abcabc"},
      {"fill characters ignored", abc + "!!!!!!!!", "abc"},
      {"full line", dataline(std::string(45, 'q')), std::string(45, 'q')},
      {"length character alone", "!", "!"}, // one byte wanted, none there
      {"line beyond 255 characters",
       dataline(std::string(45, 'q')) + std::string(194, 'Z') + "\x7f" + "Zzz",
       std::string(45, 'q')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    testkit::result r = reknit(sb, "begin 644 OUT.BIN\n" + c.body + "\nend\n");
    EXPECT_EQ(r.code, c.name == "length character alone" ? 1 : 0) << r.err;
    if (c.name == "length character alone") {
      expectrestored(r.last(), "Unexpected EOL");
      EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT.BIN"), "");
      continue;
    }
    expectrestored(r.last(), "");
    EXPECT_EQ(sandbox::readfile(sb.host('C') / "OUT.BIN"), c.output);
  }
}

// The begin line names the file; only its last component counts, and it is
// written in the current directory, nowhere else.
TEST(Reknit, OutputNames) {
  struct testcase {
    std::string begin, written;
  };
  const std::vector<testcase> cases = {
      {"begin 644 plain.txt", "plain.txt"},
      {"begin 6 one-digit.txt", "one-digit.txt"},
      {"begin 0644 four-digit.txt", "four-digit.txt"},
      {"begin 644 with space.txt", "with space.txt"},
      {"begin 644 trailing.txt  ", "trailing.txt  "},
      {"begin 644 ../../escape.txt", "escape.txt"},
      {"begin 644 /etc/passwd-copy", "passwd-copy"},
      {"begin 644 C:\\DOS\\EVIL.TXT", "EVIL.TXT"},
      {"begin 644 sub\\x.bin", "x.bin"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.begin);
    sandbox sb;
    sb.cwd = "WORK/HERE";
    fs::path here = sb.host('C') / "WORK" / "HERE";
    fs::create_directories(here / "sub");
    sandbox::writefile(sb.host('C') / "IN.UUE", c.begin + "\n" + dataline("data") + "\n`\nend\n");
    testkit::result r = sb.run("reknit", {"C:\\IN.UUE"});
    EXPECT_EQ(r.code, 0) << r.err;
    expectrestored(r.last(), "");
    EXPECT_EQ(sandbox::readfile(here / c.written), "data");
    // Nothing but the new file and the folder that was there.
    size_t entries = 0;
    for (const auto &e : fs::recursive_directory_iterator(sb.root() / "C")) {
      (void)e;
      entries++;
    }
    EXPECT_EQ(entries, 5u); // IN.UUE, WORK, HERE, sub and the output
  }
}

// Names that would lead out of the current folder, and entries in the way
// that would lead elsewhere: refused with one line before anything is
// created.  Drive A must stay empty, the input and whatever a link points at
// must stay as they were, and nothing new may appear on C.
TEST(Reknit, NamesThatLeadElsewhereAreRefused) {
  const std::string data = dataline("data") + "\n`\nend\n";
  const std::string linkmsg = "A link is in the way of the output file; nothing written";
  struct testcase {
    std::string name, begin, message;
    std::string way; // what lies in the folder under the name: "", "hard", "soft", "dangling"
  };
  const std::vector<testcase> cases = {
      {"drive after a folder", "begin 644 x/A:NAME", "Bad file", ""},
      {"drive after a backslash", "begin 644 sub\\A:NAME", "Bad file", ""},
      {"two drives", "begin 644 C:D:NAME", "Bad file", ""},
      {"drive and name", "begin 644 A:NAME", "Bad file", ""},
      {"hard link of the input", "begin 644 OUT.BIN", "Bad file", "hard"},
      {"link to a file outside every drive", "begin 644 OUT.BIN", linkmsg, "soft"},
      {"link to a file, other case", "begin 644 out.bin", linkmsg, "soft"},
      {"link to nowhere", "begin 644 OUT.BIN", linkmsg, "dangling"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sandbox sb;
    fs::path a = sb.drive('A');
    sb.drive('D');
    fs::path c_ = sb.host('C');
    const std::string text = c.begin + "\n" + data;
    sandbox::writefile(c_ / "IN.UUE", text);
    fs::path outside = sb.root() / "outside.txt";
    sandbox::writefile(outside, "precious");
    if (c.way == "hard") fs::create_hard_link(c_ / "IN.UUE", c_ / "OUT.BIN");
    if (c.way == "soft") fs::create_symlink(outside, c_ / "OUT.BIN");
    if (c.way == "dangling") fs::create_symlink(sb.root() / "nowhere", c_ / "OUT.BIN");
    testkit::result r = sb.run("reknit", {"IN.UUE"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("\n" + c.message + "\r\n"), std::string::npos) << r.err;
    expectrestored(r.last(), c.message);
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(fs::is_empty(sb.host('D')));
    EXPECT_EQ(sandbox::readfile(c_ / "IN.UUE"), text);
    EXPECT_EQ(sandbox::readfile(outside), "precious");
    EXPECT_FALSE(fs::exists(sb.root() / "nowhere"));
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(c_)) entries += e.path().filename() != "IN.UUE";
    EXPECT_EQ(entries, c.way.empty() ? 0u : 1u);
  }
}

// A disk that fills up ends the run with the short-write report and leaves
// the box on the screen, as it stood when the write failed: the counts of
// the lines before, data and other, the names in capitals.  The output holds
// the bytes that fitted.
TEST(Reknit, FullDisketteShowsTheBoxAndEndsWithShortWrite) {
  sandbox sb;
  sb.diskettedrive('A', "size=600,cluster=1");
  sb.insert('A', "d1");
  sb.cwd = "../disks/d1";
  const std::string data = sandbox::pattern(45 * 20);
  std::string text = "Subject: not counted\nbegin 644 part.bin\n";
  for (int i = 0; i < 20; i++) {
    text += dataline(data.substr(size_t(i) * 45, 45)) + "\n";
    if (i % 4 == 0) text += "-- cut here --\n";
  }
  text += "`\nend\n";
  sandbox::writefile(sb.host('C') / "in.uue", text);
  testkit::result r = sb.run("reknit", {"c:\\in.uue"});
  EXPECT_EQ(r.code, 101) << r.err;
  EXPECT_NE(r.err.find("Runtime error 101 at "), std::string::npos) << r.err;
  // 600 bytes: 13 whole lines and part of the 14th.
  EXPECT_EQ(sandbox::readfile(sb.disk("d1") / "part.bin"), data.substr(0, 600));
  ASSERT_EQ(r.screens.size(), 1u);
  expectbox(r.last(), box("C:\\IN.UUE", "PART.BIN", "13 lines decoded, 3 lines rejected"));
}

// Where the output cannot be created the run ends with the system's error
// and the box shows the name it tried.
TEST(Reknit, OutputThatCannotBeCreated) {
  sandbox sb;
  fs::create_directory(sb.host('C') / "Taken");
  testkit::result r = reknit(sb, "begin 644 ../Taken\n" + dataline("x") + "\nend\n", "in.uue");
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_NE(r.err.find("Runtime error 005 at "), std::string::npos) << r.err;
  expectbox(r.last(), box("IN.UUE", "TAKEN", ""));
}

// A name long enough to run past the box's rows leaves the rows below alone.
TEST(Reknit, LongNameStaysInsideTheSavedRows) {
  sandbox sb;
  const std::string name(240, 'n');
  testkit::result r = reknit(sb, "begin 644 " + name + "\n" + dataline("x") + "\n`\nend\n");
  EXPECT_EQ(r.code, 0) << r.err;
  expectrestored(r.last(), "");
  EXPECT_EQ(sandbox::readfile(sb.host('C') / name), "x");
}

// A disk that fills up behind the platform's write buffer: the error comes
// at a later write or at the close, still 101, and the file holds a prefix
// of the data.  Needs a small tmpfs, so root.
TEST(Reknit, FullDiskEndsWithShortWrite) {
  if (!hasuuencode()) GTEST_SKIP() << "uuencode (Debian package sharutils) is not installed";
  sandbox sb;
  fs::path small = sb.host('C') / "SMALL";
  testkit::hostmount disk(small, "64k");
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const std::string data = sandbox::pattern(300000);
  fs::path original = sb.root() / "original.bin";
  sandbox::writefile(original, data);
  sandbox::writefile(sb.host('C') / "IN.UUE", sharutils(sb, original, "big.bin"));
  sb.cwd = "SMALL";
  testkit::result r = sb.run("reknit", {"C:\\IN.UUE"});
  const std::string written = sandbox::readfile(small / "big.bin");
  EXPECT_TRUE(disk.unmount());

  EXPECT_EQ(r.code, 101) << r.err;
  EXPECT_NE(r.err.find("Runtime error 101 at "), std::string::npos) << r.err;
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), data.size());
  EXPECT_TRUE(written == data.substr(0, written.size()));
}

using testkit::panelines;

// On a real terminal the user's screen is as it was before the run, and
// what the program printed follows it, after a decoded file and after a
// message alike.
TEST(Reknit, TerminalKeepsTheUsersScreen) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  sandbox sb;
  const std::string data = sandbox::pattern(200000);
  std::string text = "begin 644 out.bin\n";
  for (size_t i = 0; i < data.size(); i += 45) text += dataline(data.substr(i, 45)) + "\n";
  sandbox::writefile(sb.host('C') / "IN.UUE", text + "`\nend\n");
  sandbox::writefile(sb.host('C') / "SHORT.UUE", text);
  const char *path = getenv("PATH");
  testkit::tmuxsession t(
      "bash --norc --noprofile -i",
      {{"DOSKIT_DRIVES", sb.drives()},
       {"PS1", "shell> "},
       {"PATH", testkit::bindir().string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(t.waitfor("shell>")) << t.capture();
  t.send("-l cd " + shellquote(sb.host('C').string()) + " && clear");
  t.send("Enter");
  // Keys typed before the screen is cleared would be echoed above the prompt.
  auto cleared = [&] {
    std::vector<std::string> l = panelines(t.capture());
    return !l.empty() && l[0] == "shell>" &&
           std::all_of(l.begin() + 1, l.end(), [](auto &x) { return x.empty(); });
  };
  testkit::eventually(cleared);
  ASSERT_TRUE(cleared()) << t.capture();
  t.send("-l for i in 1 2 3 4 5 6 7 8; do echo \"line $i of what was there\"; done");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("line 8 of what was there")) << t.capture();
  t.send("-l reknit IN.UUE; echo first $?");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("first 0")) << t.capture();
  t.send("-l reknit SHORT.UUE; echo second $?");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("second 1")) << t.capture();

  std::vector<std::string> expected = {
      "shell> for i in 1 2 3 4 5 6 7 8; do echo \"line $i of what was there\"; done"};
  for (int i = 1; i <= 8; i++)
    expected.push_back("line " + std::to_string(i) + " of what was there");
  for (const char *l :
       {"shell> reknit IN.UUE; echo first $?", "Reknit - a file rebuilt from its uuencoded text",
        "Terminal edition for Linux", "first 0", "shell> reknit SHORT.UUE; echo second $?",
        "Reknit - a file rebuilt from its uuencoded text", "Terminal edition for Linux",
        "Unexpected EOF", "out.bin is left as it was: the encoded text is not complete", "second 1",
        "shell>"})
    expected.push_back(l);
  std::vector<std::string> lines = panelines(t.capture());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  EXPECT_EQ(lines, expected) << t.capture();
  t.send("-l exit");
  t.send("Enter");
  EXPECT_EQ(t.waitexit(), 0) << t.capture();
  EXPECT_TRUE(sandbox::readfile(sb.host('C') / "out.bin") == data);
}

} // namespace
