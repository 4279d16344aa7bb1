// Every message a program gives for a failure it tests itself ends the run
// with exit status 1, also when the run went on after it; a run that did
// all it was asked ends with 0; a runtime error keeps its number and names
// its cause in the host's words on a second line.
#include "../diskslice/tests/piecetest.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using piecetest::header;
using testkit::sandbox;

struct testcase {
  std::string prog;
  std::vector<std::string> args;
  std::string keys;                      // the key script, also standard input
  std::function<void(sandbox &)> before; // what the case needs besides the common layout
  // Expected exit status: 1 for every failure the program reports itself, 0 for a run that did all
  // it was asked, and a runtime error's own number otherwise, as with 2 for DOWNSHIFT on a missing
  // file or 106 for VGSETUP given "abc".
  int code;
  // The check looks for this text in standard output and standard error joined, so a message may
  // appear on either.
  std::string says; // on standard output or the console's record
};

// Three thousand bytes. The BULKSEEK success case expects "C:\BIG.DAT - 3000 bytes", and the
// DISKSLICE case that would overwrite its source copies this same content into BIG.SLC.
const std::string data = sandbox::pattern(3000, 5);

// Drive C holds BIG.DAT, NOTE.TXT, IN.UUE and a folder SUB with OLD.BAK;
// A is an empty diskette of 1.44M; D is a write-protected drive.
void common(sandbox &sb) {
  // c is the host folder behind drive C, so a file written under it is seen by the programs on C:.
  fs::path c = sb.host('C');
  sandbox::writefile(c / "BIG.DAT", data);
  sandbox::writefile(c / "NOTE.TXT", "Some TEXT\n");
  sandbox::writefile(c / "IN.UUE", testkit::uuencode("out.bin", "data"));
  // SUB\OLD.BAK is the file the TREESWEEP *.BAK case erases and the FINDHOP OLD.BAK case finds,
  // and SUB is the folder that the MOVEFOLD and DATEPURGE cases name.
  sandbox::writefile(c / "SUB" / "OLD.BAK", "old");
  // The diskette "d1" inserted in A is where piece() writes, so DISKMEND reads the pieces as
  // A:REPORT. The BRIMFUL case that ejects A relies on the drive being a diskette drive.
  sb.diskettedrive('A', "size=1.44M");
  sb.insert('A', "d1");
  // Read-only D gives "Cannot open destination" for DISKSLICE and DISKMEND, and runtime error 150
  // for DOWNSHIFT on D:\TEXT.TXT.
  sb.drive('D', "ro");
}

// Writes a file into the root of drive C, for cases that need an input besides the common layout.
void put(sandbox &sb, const std::string &name, const std::string &content) {
  sandbox::writefile(sb.host('C') / name, content);
}

void piece(sandbox &sb, const std::string &content) {
  sandbox::writefile(sb.disk("d1") / "REPORT.SLC", content);
}

// Cases are grouped by program, and most groups end with a run that succeeds. That successful run
// shows the common layout is enough, so each earlier failure comes from its own arguments or
// setup.
const std::vector<testcase> cases = {
    // DISKSLICE
    {"diskslice", {}, "", nullptr, 1, "Syntax: DISKSLICE [Source filename] [Destination path]"},
    {"diskslice", {"NOSUCH.DAT", "A:"}, "", nullptr, 1, "Cannot open source"},
    {"diskslice",
     {"BIG.SLC", "C:\\"},
     "x",
     [](sandbox &sb) { put(sb, "BIG.SLC", data); },
     1,
     "The piece file would replace the source; choose another destination"},
    {"diskslice",
     {"HUGE.DAT", "A:"},
     "",
     [](sandbox &sb) {
       // An empty file grown by resize_file to 1 << 31 bytes is one byte over the 2147483647 limit
       // in the message, the smallest size that must be refused. Growing the file this way avoids
       // writing two gigabytes of data.
       sandbox::writefile(sb.host('C') / "HUGE.DAT", "");
       fs::resize_file(sb.host('C') / "HUGE.DAT", uintmax_t(1) << 31);
     },
     1,
     "Source larger than 2147483647 bytes, too large to slice"},
    {"diskslice", {"BIG.DAT", "D:"}, "x", nullptr, 1, "Cannot open destination"},
    {"diskslice", {"BIG.DAT", "A:"}, "x", nullptr, 0, "Insert disk no 1"},
    // DISKMEND
    {"diskmend", {}, "", nullptr, 1, "Syntax: DISKMEND [Source filename] [Destination path]"},
    {"diskmend", {"A:NOSUCH", "C:\\"}, "x", nullptr, 1, "Cannot open source"},
    {"diskmend",
     {"A:REPORT", "C:\\"},
     "x",
     [](sandbox &sb) { piece(sb, header(1, "TXT", -1) + "hello"); },
     1,
     "Wrong file"},
    {"diskmend",
     {"A:REPORT", "A:\\"},
     "x",
     [](sandbox &sb) { piece(sb, header(1, "SLC", 5) + "hello"); },
     1,
     "The rebuilt file would replace the piece; choose another destination"},
    {"diskmend",
     {"A:REPORT", "D:\\"},
     "x",
     [](sandbox &sb) { piece(sb, header(1, "TXT", 5) + "hello"); },
     1,
     "Cannot open destination"},
    {"diskmend",
     {"A:REPORT", "C:\\"},
     "x",
     [](sandbox &sb) { piece(sb, header(1, "TXT", 5) + "hello"); },
     0,
     "Glueing to C:\\REPORT.TXT"},
    // BRIMFUL
    {"brimful", {"BIG.DAT"}, "", nullptr, 1, "Syntax: BRIMFUL [Sources] [Destination path]"},
    {"brimful", {"NOSUCH.*", "A:"}, "", nullptr, 1, "File not found"},
    {"brimful", {"NOSUCH.*", "BIG.DAT", "A:"}, "xx", nullptr, 1, "NOSUCH.*: File not found"},
    {"brimful",
     {"C:\\SUB\\*.*", "C:\\SUB"},
     "",
     nullptr,
     1,
     "The copies would replace their sources; choose another destination"},
    {"brimful", {"BIG.DAT", "A:\\NEW"}, "N", nullptr, 1, "Cannot copy files"},
    {"brimful",
     {"BIG.DAT", "A:\\FILE\\NEW"},
     "Y",
     [](sandbox &sb) { sandbox::writefile(sb.disk("d1") / "FILE", "x"); },
     1,
     "Cannot create directory A:\\FILE\\NEW"},
    {"brimful",
     {"BIG.DAT", "A:"},
     "",
     [](sandbox &sb) { sb.eject('A'); },
     1,
     "No diskette in the drive: 1 of 1 files not copied"},
    {"brimful", {"BIG.DAT", "A:"}, "xx", nullptr, 0, "BIG.DAT"},
    // BULKSEEK
    {"bulkseek", {"/q"}, "", nullptr, 1, "Wrong argument; use /? parameter for help"},
    {"bulkseek", {"/ax"}, "", nullptr, 1, "[:] expected; use /? for help"},
    {"bulkseek", {"/a:"}, "", nullptr, 1, "Unexpected end of argument; use /? parameter for help"},
    {"bulkseek", {"/a:12x"}, "", nullptr, 1, "Unexpected character: x; use /? parameter for help"},
    {"bulkseek", {"/t:0"}, "", nullptr, 1, "The top list needs at least 1 item"},
    {"bulkseek", {"/t:99999999999999999999"}, "", nullptr, 1, "items is too large to hold"},
    {"bulkseek", {"NOSUCH", "/t:2"}, "", nullptr, 1, "Path not found"},
    {"bulkseek", {"\\", "/t:2"}, "", nullptr, 0, "C:\\BIG.DAT - 3000 bytes"},
    // VOLSTAT
    {"volstat", {"C:", "D:"}, "", nullptr, 1, "Syntax: VOLSTAT [Drive:]"},
    {"volstat", {"Q:"}, "", nullptr, 1, "Error: There is no drive Q:"},
    {"volstat",
     {"E:"},
     "",
     [](sandbox &sb) { fs::remove(sb.drive('E')); },
     1,
     "Error: Drive E: is not ready"},
    {"volstat", {"C:"}, "", nullptr, 0, "of disk is free"},
    // TREESWEEP
    {"treesweep", {}, "", nullptr, 1, "Syntax: TREESWEEP [Filename 1]"},
    {"treesweep", {"SUB\\*.BAK"}, "", nullptr, 1, "A pattern names files only"},
    {"treesweep", {"*.BAK"}, "", nullptr, 0, "C:\\SUB\\OLD.BAK erased"},
    // DATEPURGE
    {"datepurge", {"1/1/96"}, "", nullptr, 1, "Syntax: DATEPURGE [dd/mm/yy] [file name] [a/b/o]"},
    {"datepurge", {"32/1/96", "*.*", "a"}, "", nullptr, 1, "Bad character in day"},
    {"datepurge", {"1/13/96", "*.*", "a"}, "", nullptr, 1, "Bad character in month"},
    {"datepurge", {"1/1/x", "*.*", "a"}, "", nullptr, 1, "Bad character in year"},
    {"datepurge", {"1/1/1990", "NOSUCH\\*.*", "a"}, "", nullptr, 1, "Path not found"},
    {"datepurge", {"1/1/1990", "SUB\\*.*", "b"}, "", nullptr, 0, "0 file(s) deleted"},
    // REKNIT
    {"reknit", {}, "", nullptr, 1, "Syntax: REKNIT [Filename.Ext]"},
    {"reknit", {"NOSUCH.UUE"}, "", nullptr, 1, "File not found"},
    {"reknit", {"NOTE.TXT"}, "", nullptr, 1, "Unexpected EOF"},
    {"reknit",
     {"BAD.UUE"},
     "",
     [](sandbox &sb) { put(sb, "BAD.UUE", "begin 644\n#86)C\nend\n"); },
     1,
     "Bad file"},
    {"reknit",
     {"SHORT.UUE"},
     "",
     [](sandbox &sb) { put(sb, "SHORT.UUE", "begin 644 out.bin\nM86)C\nend\n"); },
     1,
     "Unexpected EOL"},
    {"reknit",
     {"IN.UUE"},
     "",
     [](sandbox &sb) { fs::create_symlink(sb.root() / "elsewhere", sb.host('C') / "out.bin"); },
     1,
     "A link is in the way of the output file; nothing written"},
    {"reknit",
     {"HALF.UUE"},
     "",
     [](sandbox &sb) {
       // out.bin already holds "earlier", the content the expected message says is left as it was.
       put(sb, "out.bin", "earlier");
       // Unlike BAD.UUE and SHORT.UUE, this text has no "end" line, so the encoded text stops
       // before it is complete.
       put(sb, "HALF.UUE", "begin 644 out.bin\n#86)C\n");
     },
     1,
     "out.bin is left as it was: the encoded text is not complete"},
    {"reknit", {"IN.UUE"}, "", nullptr, 0, "Terminal edition for Linux"},
    // FLICKVIEW
    {"flickview", {}, "", nullptr, 1, "Syntax: FLICKVIEW [KPX file] /I"},
    {"flickview", {"NOSUCH.KPX"}, "", nullptr, 1, "Cannot open file"},
    {"flickview", {"NOTE.TXT"}, "", nullptr, 1, "Not a KPX file"},
    {"flickview",
     {"NEW.KPX"},
     "",
     [](sandbox &sb) { put(sb, "NEW.KPX", "KPXV\x41\x20\0\0"); },
     1,
     "Wrong KPX version"},
    // TACKON
    {"tackon", {}, "", nullptr, 1, "Syntax: TACKON [Destination File]"},
    {"tackon", {"SUB"}, "", nullptr, 1, "Cannot open destination"},
    {"tackon", {"OUT.DAT"}, "NOSUCH.DAT\nBIG.DAT\n\n", nullptr, 1, "Cannot open this file"},
    {"tackon", {"OUT.DAT"}, "BIG.DAT\n\n", nullptr, 0, "File added to OUT.DAT"},
    // DOWNSHIFT
    {"downshift", {}, "", nullptr, 1, "Syntax: DOWNSHIFT [File]"},
    {"downshift", {"nosuch"}, "", nullptr, 2, "\ndownshift: nosuch: No such file or directory\n"},
    {"downshift", {"NOTE.TXT"}, "", nullptr, 0, "Downshift"},
    // MOVEFOLD
    {"movefold", {"SUB"}, "", nullptr, 1, "Syntax: MOVEFOLD [Old directory name]"},
    {"movefold",
     {"NOTE.TXT", "NEW"},
     "",
     nullptr,
     1,
     "Error: The name you specified is not a directory."},
    {"movefold",
     {"SUB", "FULL"},
     "",
     [](sandbox &sb) { put(sb, "FULL/F.TXT", "f"); },
     1,
     "Unknown error: Code 5"},
    {"movefold", {"SUB", "NEW"}, "", nullptr, 0, "Directory succesfully renamed"},
    // Hide
    {"hide", {}, "", nullptr, 1, "Syntax: Hide [File]"},
    {"hide", {"NOSUCH.*"}, "", nullptr, 1, "Error: File not found"},
    {"hide", {"NOTE.TXT"}, "", nullptr, 0, "NOTE.TXT is being hidden"},
    // FINDHOP
    {"findhop", {}, "", nullptr, 1, "Syntax: FINDHOP [filename]"},
    {"findhop", {"NOSUCH.TXT"}, "", nullptr, 1, "NOSUCH.TXT not found"},
    {"findhop", {"OLD.BAK"}, "", nullptr, 0, "Found at C:\\SUB"},
    // HEXWELL
    {"hexwell", {"NOSUCH.BIN"}, "", nullptr, 1, "Cannot open file"},
    // VGSETUP
    {"vgsetup", {}, "abc\n", nullptr, 106, "\nvgsetup: Invalid number\n"},
    {"vgsetup", {}, "0\n0\n0\n", nullptr, 0, "Enter mode for 800x600"},
    // RUNLIST
    {"runlist", {}, "", nullptr, 0, "Runlist"},
};

// Each case gets a fresh sandbox, the common layout, then its own setup. The trace names the
// program and its arguments, so a failure points at its case.
TEST(ExitStatus, EveryFailureMessage) {
  for (const testcase &c : cases) {
    std::string what = c.prog;
    for (const std::string &a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    sandbox sb;
    common(sb);
    if (c.before) c.before(sb);
    // The key script also goes in as standard input, which is how TACKON reads its file names and
    // VGSETUP its numbers.
    testkit::result r = sb.run(c.prog, c.args, c.keys);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
}

// The second line of a runtime error names the file and the reason as the
// host gives it, whichever program and call it came from.
TEST(ExitStatus, RuntimeErrorNamesItsCause) {
  // A runtime error case: its expected exit status, and the exact text that must follow the
  // "Runtime error" line on standard error.
  struct report {
    std::string prog;
    std::vector<std::string> args;
    std::function<void(sandbox &)> before;
    int code;
    std::function<std::string(sandbox &)> line; // the second line, without its line end
  };
  // The DOWNSHIFT case on D opens the file before the write fails, and its line still names the
  // file. VGSETUP finds a folder where VGCONFIG.DAT should be, so opening it is refused.
  const std::vector<report> reports = {
      {"downshift",
       {"nosuch"},
       nullptr,
       2,
       [](sandbox &) { return "downshift: nosuch: No such file or directory"; }},
      // The name the file was opened by, though the failure came after.
      {"downshift",
       {"D:\\TEXT.TXT"},
       [](sandbox &sb) { sandbox::writefile(sb.host('D') / "TEXT.TXT", "T"); },
       150,
       [](sandbox &) { return "downshift: D:\\TEXT.TXT: Read-only file system"; }},
      {"findhop", {"Q:X"}, nullptr, 15, [](sandbox &) { return "findhop: Q:: No such drive"; }},
      {"vgsetup",
       {},
       [](sandbox &sb) { fs::create_directory(sb.host('C') / "VGCONFIG.DAT"); },
       5,
       [](sandbox &) { return "vgsetup: VGCONFIG.DAT: Permission denied"; }},
  };
  for (const report &c : reports) {
    SCOPED_TRACE(c.prog);
    sandbox sb;
    common(sb);
    if (c.before) c.before(sb);
    // Every run gets the same three lines, the input that lets the successful VGSETUP case in the
    // first test get through its prompts.
    testkit::result r = sb.run(c.prog, c.args, "0\n0\n0\n");
    EXPECT_EQ(r.code, c.code) << r.err;
    // %03d pads the status to three digits: code 2 gives "Runtime error 002 at " and 150 gives
    // "Runtime error 150 at ". The longest such text is 21 characters plus the terminator, which
    // fits in 32.
    char first[32];
    snprintf(first, sizeof first, "Runtime error %03d at ", c.code);
    // The first line may sit after other text on standard error; only its start is matched, since
    // the address after "at" is not checked.
    size_t at = r.err.find(first);
    // ASSERT, not EXPECT, stops this case here, so the later find and substr never start from
    // npos.
    ASSERT_NE(at, std::string::npos) << r.err;
    size_t next = r.err.find('\n', at);
    ASSERT_NE(next, std::string::npos) << r.err;
    // Everything after the first line must equal the expected line and one line end, so no third
    // line may follow. For code 15, standard error ends "Runtime error 015 at …\nfindhop: Q:: No
    // such drive\n".
    EXPECT_EQ(r.err.substr(next + 1), c.line(sb) + "\n") << r.err;
  }
}

} // namespace
