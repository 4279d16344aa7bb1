// DATEPURGE: the number conversion on its own, then the real program over
// files whose dates are set on the host.
#include "../../platform/tests/sambaoracle.h"
#include "../valnum.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::sandbox;

const std::string banner = "Datepurge - files deleted by their date, written for doskit\n"
                           "Terminal edition for Linux\n"
                           "Programming began on 3 November 1996\n"
                           "\n";

const std::string syntax = "Syntax: DATEPURGE [dd/mm/yy] [file name] [a/b/o]\n"
                           "\n"
                           "The third parameter indicates which files should be deleted: \n"
                           "An 'A' means files that are created after dd/mm/yy\n"
                           "An 'B' means files that are created before dd/mm/yy\n"
                           "An 'O' means files that are created on dd/mm/yy\n";

// Gives a file a local date and time, as DOS reads it back.
void stamp(const fs::path &p, int year, int month, int day, int hour = 12, int minute = 0) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  struct timespec ts[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}

// A file with contents and a date.
void dated(const fs::path &p, int year, int month, int day, int hour = 12, int minute = 0) {
  sandbox::writefile(p, p.filename().string());
  stamp(p, year, month, day, hour, minute);
}

std::set<std::string> names(const fs::path &folder) {
  std::set<std::string> out;
  for (const auto &e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(DatePurge, NumberConversion) {
  struct testcase {
    std::string text;
    bool ok;
    int32_t value;
  };
  const std::vector<testcase> cases = {
      {"7", true, 7},
      {"007", true, 7},
      {"  7", true, 7},
      {"+7", true, 7},
      {" -7", true, -7},
      {"$1F", true, 31},
      {"$1f", true, 31},
      {" -$10", true, -16},
      {"+$7FFFFFFF", true, INT32_MAX},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"-$80000000", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$80000000", false, 0},
      {"$FFFFFFFF", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {" -", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"7 ", false, 0},
      {"7x", false, 0},
      {"1F", false, 0},
      {"$1G", false, 0},
      {"+-7", false, 0},
      {"- 7", false, 0},
      {"$-7", false, 0},
      {"$$7", false, 0},
      {"7.0", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    int32_t v = -99;
    EXPECT_EQ(valnum(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Date arguments end to end.  Accepted ones are checked by what "O" deletes
// among files of 6, 7 and 8 December 1996: the 8- and 16-bit storage turns
// 263 into day 7 and 67532 into the year 1996.
TEST(DatePurge, DateArgument) {
  struct testcase {
    std::string date;
    std::string outcome; // the message, "syntax", or the file "O" deletes
  };
  const std::vector<testcase> cases = {
      {"7/12/1996", "D07.TXT"},
      {"+7/+12/+1996", "D07.TXT"},
      {"007/012/01996", "D07.TXT"},
      {"$7/$C/$7CC", "D07.TXT"},
      {"$7/$c/$7cc", "D07.TXT"},
      {"8/12/1996", "D08.TXT"},
      {"263/12/1996", "D07.TXT"},
      {"-249/12/1996", "D07.TXT"},
      {"-$7FFFFFF9/12/1996", "D07.TXT"},
      {"7/268/1996", "D07.TXT"},
      {"7/12/67532", "D07.TXT"},
      {"7/12/-63540", "D07.TXT"},
      {"7/12/$107CC", "D07.TXT"},
      {"7/12/1995", ""},
      {"32/12/1996", "Bad character in day"},
      {"288/12/1996", "Bad character in day"},
      {"-1/12/1996", "Bad character in day"},
      {"x/12/1996", "Bad character in day"},
      {"/12/1996", "Bad character in day"},
      {"$/12/1996", "Bad character in day"},
      {"2147483648/12/1996", "Bad character in day"},
      {"x/13/y", "Bad character in day"},
      {"7/13/1996", "Bad character in month"},
      {"7/-1/1996", "Bad character in month"},
      {"7//1996", "Bad character in month"},
      {"7/1x/y", "Bad character in month"},
      {"7/12/", "Bad character in year"},
      {"7/12/19x6", "Bad character in year"},
      {"7/12/1996/1", "Bad character in year"},
      {"7/12/2147483648", "Bad character in year"},
      {"7/12/$FFFFFFFF", "Bad character in year"},
      {"7", "syntax"},
      {"7/12", "syntax"},
      {"7-12-1996", "syntax"},
      {"7/", "syntax"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.date);
    sandbox sb;
    const fs::path d = sb.host('C');
    dated(d / "D06.TXT", 1996, 12, 6);
    dated(d / "D07.TXT", 1996, 12, 7);
    dated(d / "D08.TXT", 1996, 12, 8);
    testkit::result r = sb.run("datepurge", {c.date, "*.TXT", "O"});
    EXPECT_EQ(r.code, c.outcome == "syntax" || c.outcome.starts_with("Bad") ? 1 : 0) << r.err;
    std::set<std::string> left = {"D06.TXT", "D07.TXT", "D08.TXT"};
    if (c.outcome == "syntax") {
      EXPECT_EQ(r.out, banner + syntax);
    } else if (c.outcome.starts_with("Bad")) {
      EXPECT_EQ(r.out, banner + c.outcome + "\n");
    } else if (c.outcome.empty()) {
      EXPECT_EQ(r.out, banner + "0 file(s) deleted\n");
    } else {
      left.erase(c.outcome);
      EXPECT_EQ(r.out, banner + c.outcome + " - " + (c.outcome == "D07.TXT" ? "7" : "8") +
                           "/12/1996\n1 file(s) deleted\n");
    }
    EXPECT_EQ(names(d), left);
  }
}

// The boundaries of A, B and O on the packed date, the time of day ignored,
// the selector in either case.
TEST(DatePurge, SelectorsCompareTheDate) {
  struct testcase {
    std::string date, selector;
    std::set<std::string> gone;
  };
  const std::set<std::string> all = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT", "F.TXT"};
  const std::vector<testcase> cases = {
      {"7/12/1996", "A", {"D.TXT", "E.TXT", "F.TXT"}},
      {"7/12/1996", "a", {"D.TXT", "E.TXT", "F.TXT"}},
      {"7/12/1996", "B", {"A.TXT"}},
      {"7/12/1996", "b", {"A.TXT"}},
      {"7/12/1996", "O", {"B.TXT", "C.TXT"}},
      {"7/12/1996", "o", {"B.TXT", "C.TXT"}},
      {"7/12/96", "A", all},
      {"7/12/96", "B", {}},
      {"7/12/96", "O", {}},
      {"0/1/1997", "A", {"E.TXT", "F.TXT"}},
      {"31/12/1996", "B", {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}},
      {"1/1/1997", "O", {"E.TXT"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.date + " " + c.selector);
    sandbox sb;
    const fs::path d = sb.host('C');
    dated(d / "A.TXT", 1996, 12, 6, 23, 59);
    dated(d / "B.TXT", 1996, 12, 7, 0, 0);
    dated(d / "C.TXT", 1996, 12, 7, 23, 59);
    dated(d / "D.TXT", 1996, 12, 8, 0, 0);
    dated(d / "E.TXT", 1997, 1, 1);
    dated(d / "F.TXT", 2024, 2, 29);
    testkit::result r = sb.run("datepurge", {c.date, "*.TXT", c.selector});
    EXPECT_EQ(r.code, 0) << r.err;
    std::set<std::string> left = all;
    for (const auto &g : c.gone) left.erase(g);
    EXPECT_EQ(names(d), left);
    EXPECT_TRUE(r.out.ends_with(std::to_string(c.gone.size()) + " file(s) deleted\n")) << r.out;
  }
}

// Wrong arguments give the syntax help and touch nothing.  Only in front is
// --dry-run the switch: with the wrong number of arguments after it, or
// anywhere else, the syntax help too.
TEST(DatePurge, WrongArgumentsShowSyntax) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"7/12/1996"},
      {"7/12/1996", "*.TXT"},
      {"7/12/1996", "*.TXT", "A", "B"},
      {"7/12/1996", "*.TXT", "X"},
      {"7/12/1996", "*.TXT", "AB"},
      {"7/12/1996", "*.TXT", "/A"},
      {"--dry-run"},
      {"--dry-run", "1/1/2000", "*.TXT"},
      {"--dry-run", "1/1/2000", "*.TXT", "B", "X"},
      {"1/1/2000", "*.TXT", "B", "--dry-run"},
      {"--dry-run", "--dry-run", "1/1/2000", "*.TXT"}};
  for (const auto &args : cases) {
    sandbox sb;
    dated(sb.host('C') / "OLD.TXT", 1990, 1, 1);
    testkit::result r = sb.run("datepurge", args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, banner + syntax);
    EXPECT_TRUE(fs::exists(sb.host('C') / "OLD.TXT"));
  }
}

// The lines carry the pattern's directory in upper case, or nothing for a
// bare pattern; read-only files go without a question; hidden and system
// files, the subdirectories and a link to the parent folder stay, and so
// does the current directory.
TEST(DatePurge, ReportLinesAndWhatIsLeft) {
  sandbox sb;
  const fs::path t = sb.host('C') / "temp";
  dated(t / "old.txt", 1995, 3, 4);
  dated(t / "RO.TXT", 1995, 3, 5);
  dated(t / "NEW.TXT", 1999, 1, 1);
  dated(t / "OLD.DOC", 1995, 3, 4);
  dated(t / ".DOT.TXT", 1995, 3, 4);
  dated(t / "SYS.TXT", 1995, 3, 4);
  dated(t / "HID.TXT", 1995, 3, 4);
  dated(t / "SUB" / "IN.TXT", 1995, 3, 4);
  fs::permissions(t / "RO.TXT", fs::perms(0444));
  fs::create_directory_symlink("..", t / "UP.TXT");
  if (!testkit::setdosattrib(t / "SYS.TXT", "0x24") ||
      !testkit::setdosattrib(t / "HID.TXT", "0x22"))
    GTEST_SKIP() << "no extended attributes here";

  struct testcase {
    std::string cwd, pattern, prefix;
  };
  const std::vector<testcase> cases = {{"", "c:\\temp\\*.txt", "C:\\TEMP\\"},
                                       {"", "temp/*.txt", "temp/"},
                                       {"", "C:/temp/*.txt", "C:/temp/"},
                                       {"", "c:\\temp/*.txt", "c:\\temp/"},
                                       {"", "c:/temp\\*.txt", "C:/TEMP\\"},
                                       {"temp", "*.txt", ""},
                                       {"temp", "c:*.TXT", "C:"},
                                       {"temp/SUB", "..\\*.txt", "..\\"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    for (const char *n : {"old.txt", "RO.TXT"}) {
      if (!fs::exists(t / n)) dated(t / n, 1995, 3, n[0] == 'o' ? 4 : 5);
    }
    fs::permissions(t / "RO.TXT", fs::perms(0444));
    sb.cwd = c.cwd;
    sb.env["DOSKIT_CDFILE"] = (sb.root() / "cd").string();
    testkit::result r = sb.run("datepurge", {"1/1/1996", c.pattern, "b"});
    EXPECT_EQ(r.code, 0) << r.err;
    const fs::path start = c.cwd.empty() ? sb.host('C') : sb.host('C') / c.cwd;
    EXPECT_EQ(sandbox::readfile(sb.root() / "cd"), start.string() + "\n");
    EXPECT_EQ(r.out, banner + c.prefix + "old.txt - 4/3/1995\n" + c.prefix +
                         "RO.TXT - 5/3/1995\n2 file(s) deleted\n");
    EXPECT_EQ(names(t), (std::set<std::string>{".DOT.TXT", "HID.TXT", "NEW.TXT", "OLD.DOC", "SUB",
                                               "SYS.TXT", "UP.TXT"}));
    EXPECT_TRUE(fs::exists(t / "SUB" / "IN.TXT"));
  }
}

// The file deleted is the file the search found: through the directory as
// typed (a second folder differing in case only keeps its file), never
// through a name DOS would read differently.
TEST(DatePurge, DeletesOnlyWhatTheSearchFound) {
  sandbox sb;
  const fs::path c = sb.host('C');
  dated(c / "temp" / "A.TXT", 1990, 1, 1);
  dated(c / "TEMP" / "A.TXT", 1990, 1, 1);
  dated(c / "A.TXT", 1990, 1, 1);
  dated(c / "NOTE", 1990, 1, 1);
  dated(c / "NOTE.", 1990, 1, 1);
  testkit::result r = sb.run("datepurge", {"1/1/2000", "temp\\*.TXT", "B"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, banner + "TEMP\\A.TXT - 1/1/1990\n1 file(s) deleted\n");
  EXPECT_FALSE(fs::exists(c / "temp" / "A.TXT"));
  EXPECT_TRUE(fs::exists(c / "TEMP" / "A.TXT"));
  EXPECT_TRUE(fs::exists(c / "A.TXT"));

  r = sb.run("datepurge", {"1/1/2000", "NOTE*", "B"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            banner + "NOTE - 1/1/1990\nNOTE. left alone: DOS cannot name it\n1 file(s) deleted\n");
  EXPECT_FALSE(fs::exists(c / "NOTE"));
  EXPECT_TRUE(fs::exists(c / "NOTE."));
}

// The dry run writes the lines the real run then writes, for the files the
// real run then deletes, and leaves the folder as find saw it: read-only
// files too, on a drive where the real run is refused as well.  Only the
// count's wording differs.
TEST(DatePurge, DryRunListsWhatTheRunDeletes) {
  struct testcase {
    std::string drive; // options of drive C
    std::vector<std::string> args;
    int code; // of the real run
  };
  const std::vector<testcase> cases = {
      {"", {"1/1/1996", "c:\\temp\\*.txt", "b"}, 0},
      {"", {"7/12/1996", "TEMP/*.*", "O"}, 0},
      {"", {"1/1/2030", "temp\\*.TXT", "A"}, 0},
      {"ro", {"1/1/1996", "temp\\*.txt", "B"}, 150},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.drive);
    sandbox sb;
    if (!c.drive.empty()) sb.drive('C', c.drive);
    const fs::path t = sb.host('C') / "temp";
    dated(t / "old.txt", 1995, 3, 4);
    dated(t / "RO.TXT", 1995, 3, 5);
    dated(t / "ON.TXT", 1996, 12, 7, 23, 59);
    dated(t / "ON.DOC", 1996, 12, 7);
    dated(t / "NEW.TXT", 1999, 1, 1);
    dated(t / ".DOT.TXT", 1995, 3, 4);
    dated(t / "SUB" / "IN.TXT", 1995, 3, 4);
    fs::permissions(t / "RO.TXT", fs::perms(0444));
    const std::string before = testkit::findlist(sb.host('C'));

    std::vector<std::string> dryargs = c.args;
    dryargs.insert(dryargs.begin(), "--dry-run");
    testkit::result dry = sb.run("datepurge", dryargs);
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(testkit::findlist(sb.host('C')), before);
    std::vector<std::string> listed = testkit::textlines(dry.out);
    ASSERT_FALSE(listed.empty());
    const std::string count = listed.back();
    listed.pop_back();

    const std::set<std::string> present = names(t);
    testkit::result real = sb.run("datepurge", c.args);
    EXPECT_EQ(real.code, c.code) << real.err;
    std::vector<std::string> reported = testkit::textlines(real.out);
    if (c.code == 0) {
      EXPECT_EQ(count,
                reported.back().substr(0, reported.back().find(' ')) + " file(s) would be deleted");
      reported.pop_back();
      EXPECT_EQ(reported, listed);
      // Each line names a file the run deleted, and nothing else went.
      std::set<std::string> gone = present;
      for (const auto &n : names(t)) gone.erase(n);
      std::set<std::string> named;
      for (size_t i = 4; i < listed.size(); i++) {
        const std::string path = listed[i].substr(0, listed[i].find(" - "));
        named.insert(path.substr(path.find_last_of("\\/") + 1));
      }
      EXPECT_EQ(named, gone);
    } else {
      // The real run stops at the first refusal, after that file's line.
      EXPECT_EQ(reported, std::vector<std::string>(listed.begin(), listed.begin() + 5));
      EXPECT_EQ(count, "2 file(s) would be deleted");
      EXPECT_EQ(testkit::findlist(sb.host('C')), before);
    }
  }
}

// No file of the date is no failure; a folder or drive that is not there is.
TEST(DatePurge, NothingToDelete) {
  struct testcase {
    std::string pattern, says;
    int code;
  };
  const std::vector<testcase> cases = {{"*.XYZ", "0 file(s) deleted", 0},
                                       {"NOSUCH\\*.TXT", "Path not found", 1},
                                       {"Q:\\*.TXT", "Path not found", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    sandbox sb;
    dated(sb.host('C') / "A.TXT", 1990, 1, 1);
    testkit::result r = sb.run("datepurge", {"1/1/2000", c.pattern, "B"});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, banner + c.says + "\n");
    EXPECT_TRUE(fs::exists(sb.host('C') / "A.TXT"));
  }
}

// A deletion the drive refuses ends the run with the runtime error report
// after that file's line; the count is not written.
TEST(DatePurge, RefusedDeletionEndsTheRun) {
  sandbox sb;
  sb.drive('C', "ro");
  dated(sb.host('C') / "A.TXT", 1990, 1, 1);
  dated(sb.host('C') / "B.TXT", 1990, 1, 1);
  testkit::result r = sb.run("datepurge", {"1/1/2000", "*.TXT", "B"});
  EXPECT_EQ(r.code, 150);
  EXPECT_EQ(r.out, banner + "A.TXT - 1/1/1990\n");
  EXPECT_NE(r.err.find("Runtime error 150 at "), std::string::npos) << r.err;
  EXPECT_EQ(names(sb.host('C')), (std::set<std::string>{"A.TXT", "B.TXT"}));
}

// A file that a Windows user hid or marked system on a Samba or ksmbd share
// (an NDR blob in user.DOSATTRIB) is not found, so not deleted; the others
// are, whichever form their attribute takes.
TEST(DatePurge, SambaHiddenFilesAreLeftAlone) {
  if (!sambaoracle::available()) GTEST_SKIP() << "python3-samba is not installed";
  sandbox sb;
  const fs::path d = sb.host('C');
  struct testcase {
    std::string name, blob; // "" for no attribute
    bool deleted;
  };
  const std::vector<testcase> cases = {
      {"HID3.TXT", "3, valid_flags=0x11, attrib=0x22", false},
      {"SYS4.TXT", "4, valid_flags=0x11, attrib=0x24", false},
      {"HID5.TXT", "5, valid_flags=0x11, attrib=0x2", false},
      {"ARC5.TXT", "5, valid_flags=0x11, attrib=0x20", true},
      {"NOATTR5.TXT", "5, valid_flags=0x10, attrib=0x2", true},
      {"PLAIN.TXT", "", true},
  };
  for (const auto &c : cases) {
    dated(d / c.name, 1995, 3, 4);
    if (!c.blob.empty() && !testkit::setdosattrib(d / c.name, sambaoracle::pack(c.blob)))
      GTEST_SKIP() << "no extended attributes here";
  }
  testkit::result r = sb.run("datepurge", {"1/1/1996", "*.TXT", "B"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("3 file(s) deleted"), std::string::npos) << r.out;
  for (const auto &c : cases) EXPECT_EQ(fs::exists(d / c.name), !c.deleted) << c.name;
}

} // namespace
