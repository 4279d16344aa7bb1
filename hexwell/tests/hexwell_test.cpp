// HEXWELL end to end: the real editor run headless with key scripts, its
// pages read back from the screen log and its files from the disk; and a
// person's session on a real terminal in tmux.
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::result;
using testkit::sandbox;
using testkit::screen;

constexpr int page = 368;
const std::string status = "Hexwell version 2.01 - F1: help";

// Printable bytes, so that the text field reads as the bytes themselves;
// only the letters A to T, so that a test's own pattern is found only where
// the test put it.
std::string letters(size_t size) {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; i++) s[i] = char('A' + (i * 7 + i / 20) % 20);
  return s;
}

// A data row as the editor draws it: offset, digits, characters.
std::string datarow(uint32_t offset, const std::string &bytes) {
  std::string r(80, ' ');
  char buf[16];
  snprintf(buf, sizeof buf, "%08x", offset);
  r.replace(0, 8, buf);
  for (size_t j = 0; j < bytes.size(); j++) {
    snprintf(buf, sizeof buf, "%02x", (unsigned char)bytes[j]);
    r.replace(13 + 3 * j, 2, buf);
    r[64 + j] = bytes[j];
  }
  return r.substr(0, r.find_last_not_of(' ') + 1);
}

// The screen cell of page byte i in the text field (mode 1) or at the nibble
// of the hex field, 1-based, as the cursor stands on it.
std::pair<int, int> textcell(int i) {
  return {65 + i % 16, 2 + i / 16};
}
std::pair<int, int> hexcell(int i, int nibble = 0) {
  return {14 + 3 * (i % 16) + nibble, 2 + i / 16};
}
std::pair<int, int> cursor(const screen &s) {
  return {s.cursorx, s.cursory};
}

// Centred as the title and the status line are: 40 - length / 2 blanks.
std::string centred(const std::string &s) {
  return std::string(40 - s.size() / 2, ' ') + s;
}

class Hexwell : public testing::Test {
protected:
  sandbox sb;
  fs::path put(const std::string &name, const std::string &data) {
    fs::path p = sb.host('C') / name;
    sandbox::writefile(p, data);
    return p;
  }
  // Runs the editor on F.BIN with the keys; the run must end with code.
  result edit(const std::string &keys, const std::vector<std::string> &args = {"F.BIN"},
              int code = 0) {
    result r = sb.run("hexwell", args, keys);
    EXPECT_EQ(r.code, code) << r.err;
    return r;
  }
};

// The third page of a 1000-byte file: offsets from 2e0, a partial last row
// at screen row 18, nothing below it; title and status in their colours.
TEST_F(Hexwell, PageLayoutAndOffsets) {
  const std::string data = letters(1000);
  put("F.BIN", data);
  result r = edit("<PgDn><PgDn><Alt-X>");
  ASSERT_GE(r.screens.size(), 3u);
  const screen &s = r.screens[2];
  for (int i = 0; i < 23; i++) {
    int at = 2 * page + 16 * i;
    std::string want = at < 1000 ? datarow(uint32_t(at), data.substr(size_t(at), 16)) : "";
    EXPECT_EQ(s.row(i + 2), want) << "screen row " << i + 2 << "\n" << s.str();
  }
  EXPECT_EQ(s.row(2).substr(0, 8), "000002e0");
  EXPECT_EQ(s.row(18), datarow(0x3e0, data.substr(992)));
  for (int x = 1; x <= 80; x++) {
    EXPECT_EQ(s.attr(x, 1), 0x17);
    EXPECT_EQ(s.attr(x, 25), 0x17);
    for (int y = 2; y <= 24; y++) ASSERT_EQ(s.attr(x, y), 0x07) << x << "," << y;
  }
  // The title and the status line are written through standard output.
  EXPECT_TRUE(r.out.starts_with(centred(status) + centred("F.BIN"))) << r.out;
  EXPECT_EQ(cursor(r.screens[0]), textcell(0));
}

// Every byte shows as its own glyph in the text field, control codes too.
TEST_F(Hexwell, TextFieldShowsEveryByteAsItsGlyph) {
  std::string data;
  for (int i = 0; i < 256; i++) data += char(i);
  put("F.BIN", data);
  result r = edit("<Alt-X>");
  const screen &s = r.screens[0];
  EXPECT_TRUE(s.text[1].ends_with(" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼")) << s.str();
  EXPECT_NE(s.text[12].find("░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"), std::string::npos) << s.str(); // b0 to bf
  EXPECT_NE(s.text[16].find("≡±≥≤⌠⌡÷≈°∙·√ⁿ²■"), std::string::npos) << s.str();  // f0 to fe
}

// The last page of a file: PgDn on it only moves the cursor to its last
// byte; from row 20, column 3 of a full page onto a page of 100 bytes the
// cursor goes to the last byte.
TEST_F(Hexwell, PagingClampsTheCursor) {
  put("F.BIN", letters(1000));
  result r = edit("<PgDn><PgDn><Home><PgDn><Alt-X>");
  EXPECT_EQ(cursor(r.screens[4]), textcell(16 * 16 + 7));

  put("F.BIN", letters(page + 100));
  std::string keys = "<Tab>";
  for (int i = 0; i < 20; i++) keys += "<Down>";
  keys += "<Right><Right><Right><PgDn><Alt-X>";
  r = edit(keys);
  const screen &before = r.screens[r.screens.size() - 3];
  const screen &after = r.screens[r.screens.size() - 2];
  EXPECT_EQ(cursor(before), hexcell(20 * 16 + 3));
  EXPECT_EQ(cursor(after), hexcell(99));
  EXPECT_EQ(after.row(2).substr(0, 8), "00000170");
  EXPECT_EQ(after.row(9), "");
}

// A file of exactly one page: End reaches row 22, column 15; PgDn shows the
// empty page after it with the cursor on the first cell, where End, Right and
// typing stay; PgUp returns to the full page.
TEST_F(Hexwell, EmptyPageAfterAFullOne) {
  const std::string data = letters(page);
  put("F.BIN", data);
  result r = edit("<End><PgDn><End><Right><Down>x<PgUp>n<Alt-X>");
  EXPECT_EQ(cursor(r.screens[1]), textcell(page - 1));
  const screen &empty = r.screens[2];
  for (int y = 2; y <= 24; y++) EXPECT_EQ(empty.row(y), "") << empty.str();
  EXPECT_EQ(cursor(empty), textcell(0));
  EXPECT_EQ(cursor(r.screens[4]), textcell(0));
  EXPECT_EQ(cursor(r.screens[5]), textcell(0));
  // The x typed into the empty page marks byte 0; PgUp asks about it (N).
  EXPECT_EQ(r.screens[6].attr(65, 2), 0x17);
  EXPECT_NE(r.out.find("Save changes? "), std::string::npos);
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN"), data);
}

// Hex digits: the first changes the high nibble at once, marks the byte and
// moves to the low nibble; TAB between the digits keeps the nibble. Text
// field: every code but TAB is stored, Enter, Backspace and Esc included.
TEST_F(Hexwell, TypingInBothFields) {
  put("F.BIN", std::string(40, '\0'));
  result r = edit("<Tab>4<Tab><Tab>1g<Tab><Enter><Bksp><Esc>z<Ctrl-C><Alt-X>y");
  const screen &afterfour = r.screens[2];
  EXPECT_EQ(afterfour.row(2).substr(13, 2), "40");
  EXPECT_EQ(cursor(afterfour), hexcell(0, 1));
  for (int x : {14, 15, 65}) EXPECT_EQ(afterfour.attr(x, 2), 0x17) << x;
  EXPECT_EQ(afterfour.attr(17, 2), 0x07);
  EXPECT_EQ(cursor(r.screens[3]), textcell(0)); // TAB: the text field
  EXPECT_EQ(cursor(r.screens[4]), hexcell(0, 1));
  const screen &afterone = r.screens[5];
  EXPECT_EQ(afterone.row(2).substr(13, 2), "41");
  EXPECT_EQ(cursor(afterone), hexcell(1));
  EXPECT_EQ(cursor(r.screens[6]), hexcell(1)); // g is no digit
  std::string want(40, '\0');
  want.replace(0, 6, std::string("A\r\b\x1bz\x03", 6));
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN"), want);
}

// The save question: Y writes the page back over the same bytes, the length
// kept; N leaves the file alone but the page keeps its changes, and the
// question comes again only after a further change.
TEST_F(Hexwell, SaveQuestion) {
  const std::string data = letters(1000);
  put("F.BIN", data);
  auto questions = [](const result &r) {
    size_t n = 0;
    for (size_t at = r.out.find("Save changes? "); at != std::string::npos;
         at = r.out.find("Save changes? ", at + 1))
      n++;
    return n;
  };
  result r = edit("<PgDn>xy<PgUp>y<Alt-X>");
  std::string want = data;
  want[page] = 'x';
  want[page + 1] = 'y';
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN"), want);
  EXPECT_EQ(questions(r), 1u);

  put("F.BIN", data);
  r = edit("xy<PgUp>qn<Alt-X>");
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN"), data);
  EXPECT_EQ(questions(r), 1u) << "N settles the question";
  // After N the screen still shows the changed bytes, marked.
  EXPECT_EQ(r.screens[5].row(2).substr(64, 2), "xy");
  EXPECT_EQ(r.screens[5].attr(65, 2), 0x17);

  // They are written with the next change of the page that is saved.
  r = edit("xy<PgUp>N<End>z<PgDn>y<Alt-X>");
  want = data;
  want.replace(0, 2, "xy");
  want[page - 1] = 'z';
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN"), want);
  EXPECT_EQ(questions(r), 2u);
}

// A changed last page is written back only over the bytes it holds.
TEST_F(Hexwell, SavingTheLastPageKeepsTheLength) {
  const std::string data = letters(page + 10);
  put("F.BIN", data);
  edit("<PgDn><End>q<Right>r<Alt-X>y");
  std::string want = data;
  want[page + 9] = 'r';
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN"), want);
}

// A file that cannot be opened ends the run with the message and 1, at
// start-up and at ALT-L (after the open file's changes were asked about).
TEST_F(Hexwell, CannotOpenFile) {
  put("F.BIN", letters(100));
  fs::create_directory(sb.host('C') / "DIR");
  for (const char *name : {"NOSUCH.BIN", "DIR"}) {
    SCOPED_TRACE(name);
    result r = edit("", {name}, 1);
    EXPECT_TRUE(r.out.ends_with("Cannot open file")) << r.out;
    // The message goes to standard output, on a cleared screen.
    for (int y = 1; y <= 25; y++) EXPECT_EQ(r.last().row(y), "");
    EXPECT_EQ(r.last().attr(80, 25), 0x07);
  }
  result r = edit("z<Alt-L>yNOSUCH.BIN\n", {"F.BIN"}, 1);
  EXPECT_TRUE(r.out.ends_with("Enter filename: Cannot open file")) << r.out;
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN")[0], 'z');
  r = edit("<Alt-L>\n", {}, 1);
  EXPECT_TRUE(r.out.ends_with("Cannot open file")) << r.out;
}

// A file that can be read but not written opens read-only: the title says
// so, typing over a byte beeps and changes nothing, paging and searching
// work, and no save question ever comes.
TEST_F(Hexwell, ReadOnlyFileIsShownNeverChanged) {
  std::string data = letters(1000);
  data.replace(500, 3, "XYZ");
  fs::path ro = put("RO.BIN", data);
  fs::permissions(ro, fs::perms(0444));
  sandbox::writefile(sb.drive('D', "ro") / "F.BIN", data);
  struct testcase {
    const char *what, *name;
    fs::path host;
  };
  const testcase cases[] = {
      {"no write permission", "RO.BIN", ro},
      {"read-only drive", "D:\\F.BIN", sb.host('D') / "F.BIN"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Two characters in the text field, two digits and a letter in the hex
    // field, a page on and back, a search; then the same again after ALT-L.
    const std::string keys = "zz<Tab>41x<PgDn><PgUp><Alt-S><Tab>" + data.substr(500, 5) + "<Enter>";
    result r = edit(keys + "<Alt-L>" + c.name + "\n" + keys + "<Alt-X>", {c.name});
    EXPECT_EQ(testkit::count(r.out, "\a"), 8) << r.out;
    EXPECT_EQ(r.out.find("Save changes"), std::string::npos) << r.out;
    EXPECT_EQ(sandbox::readfile(c.host), data);
    const screen &found = r.screens[r.screens.size() - 2];
    EXPECT_EQ(testkit::count(r.out, centred(std::string(c.name) + " (read-only)")), 2) << r.out;
    EXPECT_EQ(found.row(2 + (500 - page) / 16),
              datarow(uint32_t(page + (500 - page) / 16 * 16),
                      data.substr(size_t(page + (500 - page) / 16 * 16), 16)));
    EXPECT_EQ(cursor(found), textcell(500 - page));
  }
}

// Without a file: the hint in the title, the cursor in the hex field, a
// typed digit marks byte 0 of the empty page; ALT-L opens a file.
TEST_F(Hexwell, StartWithoutAFileThenLoad) {
  const std::string data = letters(50);
  put("F.BIN", data);
  result r = edit("a<PgDn>y<Alt-L>f.bin\n<End><Alt-X>", {});
  EXPECT_NE(r.out.find(centred("Press ALT-L to load a file")), std::string::npos) << r.out;
  EXPECT_EQ(cursor(r.screens[0]), std::make_pair(14, 2));
  EXPECT_EQ(r.screens[1].attr(14, 2), 0x17);
  EXPECT_EQ(r.screens[1].row(2), std::string(13, ' ') + "a0" + std::string(49, ' ') + "\xc3\xa1");
  EXPECT_NE(r.out.find("Enter filename: "), std::string::npos);
  EXPECT_NE(r.out.find(centred("f.bin")), std::string::npos) << r.out;
  const screen &loaded = r.screens[r.screens.size() - 3];
  EXPECT_EQ(loaded.row(2), datarow(0, data.substr(0, 16)));
  EXPECT_EQ(cursor(r.screens[r.screens.size() - 2]), textcell(49));
  EXPECT_EQ(sandbox::readfile(sb.host('C') / "F.BIN"), data);
}

// Help covers the data area with its lines (dashes in column 13) and puts
// the screen back with the cursor on the first byte; the exit clears the
// screen and leaves the banner.
TEST_F(Hexwell, HelpAndExitScreens) {
  put("F.BIN", letters(100));
  result r = edit("<Down><Right><F1><F2><Alt-X>");
  const std::vector<std::string> help = {
      "Hexwell version 2.01",
      "Written for doskit, small DOS utilities at home on Linux",
      "Native edition for terminals",
      "Programming started on 12 December 2026",
      "",
      "ALT-F       - Find next",
      "ALT-L       - Load",
      "ALT-S       - Search",
      "ALT-X       - Exit",
      "",
      "F1          - Help",
      "",
      "TAB         - Switch edit field",
      "PgUp, PgDn  - Change page",
      "Cursor keys - Walk through the file",
      "",
      "Press any key to continue...",
  };
  std::string text;
  for (size_t i = 0; i < help.size(); i++) text += help[i] + (i + 1 < help.size() ? "\n" : "");
  EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
  const screen &during = r.screens[3];
  for (int y = 2; y <= 24; y++) EXPECT_EQ(during.row(y), "") << "help clears the data area";
  EXPECT_EQ(r.screens[4].str(), r.screens[2].str().substr(0)) << "the page is back";
  EXPECT_EQ(cursor(r.screens[4]), textcell(0));
  EXPECT_TRUE(r.out.ends_with("Hexwell version 2.01\n"
                              "Written for doskit, small DOS utilities at home on Linux\n"
                              "Native edition for terminals\n"
                              "Programming started on 12 December 2026\n"))
      << r.out;
  for (int y = 1; y <= 25; y++) EXPECT_EQ(r.last().row(y), "");
  EXPECT_EQ(r.last().attr(1, 1), 0x07);
  EXPECT_EQ(r.last().attr(80, 25), 0x07);
}

// The question leaves blue on light grey behind: the help screen after it
// clears in those colours.  Loading a file sets light grey on black again.
TEST_F(Hexwell, DialogsLeaveTheirColoursToTheHelpScreen) {
  put("F.BIN", letters(100));
  result r = edit("x<PgUp>n<F1>z<Alt-L>F.BIN\n<F1>z<Alt-X>");
  ASSERT_EQ(r.screens.size(), 11u);
  EXPECT_EQ(r.screens[0].attr(80, 24), 0x07);
  EXPECT_EQ(r.screens[4].attr(80, 24), 0x71);
  EXPECT_EQ(r.screens[4].attr(1, 2), 0x71);
  EXPECT_EQ(r.screens[8].attr(80, 24), 0x07);
  EXPECT_EQ(r.screens[9].attr(80, 24), 0x07) << "the page is back";
}

// A title of 82 characters or more gets no blanks before it.
TEST_F(Hexwell, LongTitleIsNotCentred) {
  const std::string name = std::string(78, 'A') + ".BIN";
  const std::string shorter = std::string(75, 'B') + ".BIN"; // 79: one blank
  put(name, "x");
  put(shorter, "x");
  result r = edit("<Alt-X>", {name});
  EXPECT_TRUE(r.out.starts_with(centred(status) + name)) << r.out;
  r = edit("<Alt-X>", {shorter});
  EXPECT_TRUE(r.out.starts_with(centred(status) + " " + shorter)) << r.out;
}

// ---- search ---------------------------------------------------------------------

// A match from offset 367 into the next page is found on the first page;
// one from 368 on the second; ALT-F goes on to the next one.
TEST_F(Hexwell, SearchAcrossThePageBoundary) {
  std::string data = letters(3 * page);
  data.replace(page - 1, 3, "xyz");
  data.replace(2 * page, 3, "xyz");
  put("F.BIN", data);
  result r = edit("<PgDn><PgDn><Alt-S>xyz<Enter><Alt-F><Alt-F><Alt-X>");
  const screen &first = r.screens[r.screens.size() - 4];
  EXPECT_EQ(first.row(2).substr(0, 8), "00000000");
  EXPECT_EQ(cursor(first), textcell(page - 1));
  const screen &second = r.screens[r.screens.size() - 3];
  EXPECT_EQ(second.row(2).substr(0, 8), "000002e0");
  EXPECT_EQ(cursor(second), textcell(0));
  // No more: the file's last page, on its last byte.
  const screen &miss = r.screens[r.screens.size() - 2];
  EXPECT_EQ(miss.row(2).substr(0, 8), "000002e0");
  EXPECT_EQ(cursor(miss), textcell(page - 1));
  EXPECT_NE(r.out.find("Enter text:\nEnter hex: "), std::string::npos);
}

// A miss shows the last page on the file's last byte; ALT-F finds
// overlapping matches one byte on; the pattern survives a search.
TEST_F(Hexwell, MissAndOverlappingMatches) {
  std::string data = letters(1000);
  data.replace(500, 4, "aaaa");
  put("F.BIN", data);
  result r = edit("<Alt-S>ABC<Enter><Alt-S>aa<Enter><Alt-F><Alt-F><Alt-F><Alt-X>");
  const screen &miss = r.screens[5];
  EXPECT_EQ(miss.row(2).substr(0, 8), "000002e0");
  EXPECT_EQ(cursor(miss), textcell(1000 - 2 * page - 1));
  const int at = 500 - page;
  EXPECT_EQ(cursor(r.screens[9]), textcell(at));
  EXPECT_EQ(r.screens[9].row(2).substr(0, 8), "00000170");
  EXPECT_EQ(cursor(r.screens[10]), textcell(at + 1));
  EXPECT_EQ(cursor(r.screens[11]), textcell(at + 2));
  EXPECT_EQ(cursor(r.screens[12]), textcell(1000 - 2 * page - 1)); // no fourth
  EXPECT_EQ(r.screens[12].row(2).substr(0, 8), "000002e0");
}

// The dialog: A in the text row, TAB, 4 and 2 in the hex row make 41 42;
// both rows show the pattern.  A lone first digit is no byte, and the
// editor goes on in the field of the row last used.
TEST_F(Hexwell, PatternDialogRows) {
  std::string data = letters(100);
  data.replace(60, 2, "AB");
  put("F.BIN", data);
  // The letters never hold A then B, so the only match is at 60.
  ASSERT_EQ(data.find("AB"), 60u);
  result r = edit("<Alt-S>A<Tab>42<Enter><Alt-S>4<Enter><Alt-X>");
  // Screen log rows stay blank: the dialog text goes to standard output;
  // the pattern's bytes are written there at their places.
  EXPECT_NE(r.out.find("Enter hex: 41A40@42B"), std::string::npos) << r.out;
  const screen &hit = r.screens[6];
  EXPECT_EQ(cursor(hit), hexcell(60));
  // The empty pattern (a lone digit is dropped) matches at once.
  EXPECT_EQ(cursor(r.screens[r.screens.size() - 2]), hexcell(0, 1));
}

// The pattern stops at 33 bytes in either row; a 33-byte pattern that runs
// 32 bytes into the next page is found on the page it starts on.
TEST_F(Hexwell, PatternOfAtMost33Bytes) {
  std::string data = letters(2 * page);
  const std::string pat = "abcdefghijklmnopqrstuvwxyz0123456";
  ASSERT_EQ(pat.size(), 33u);
  data.replace(page - 1, 33, pat);
  put("F.BIN", data);
  result r = edit("<PgDn><Alt-S>" + pat + "789<Tab>ff<Enter><Alt-X>");
  EXPECT_EQ(r.screens[r.screens.size() - 2].row(2).substr(0, 8), "00000000");
  EXPECT_EQ(cursor(r.screens[r.screens.size() - 2]), hexcell(page - 1));
  // The hex row took no byte: its cursor stayed behind the 33rd.
  const screen &full = r.screens[r.screens.size() - 3];
  EXPECT_EQ(cursor(full), std::make_pair(13 + 66, 3));
}

// A pattern longer than the file is never found, whatever the page
// buffer held before.
TEST_F(Hexwell, PatternLongerThanTheFile) {
  put("F.BIN", "ABCDE");
  result r = edit("<Alt-S>ABCDEABCDE<Enter><Alt-X>");
  EXPECT_EQ(cursor(r.screens[r.screens.size() - 2]), textcell(4));
}

// Only the first page is read: a file of several gigabytes (sparse) opens
// at once and pages on.
TEST_F(Hexwell, HugeFileOpensWithOnePage) {
  fs::path p = put("F.BIN", "HEAD");
  fs::resize_file(p, uint64_t(6) << 30);
  result r = edit("<PgDn><Alt-X>");
  const std::string top = r.screens[0].row(2);
  EXPECT_EQ(top.substr(0, 8), "00000000");
  EXPECT_EQ(top.substr(13, 15), "48 45 41 44 00 ");
  EXPECT_EQ(top.substr(64), "HEAD");
  EXPECT_EQ(r.screens[1].row(2).substr(0, 8), "00000170");
  EXPECT_EQ(fs::file_size(p), uint64_t(6) << 30);
}

// The search reads the file in large blocks: a match across the edge of
// one (at 1 MiB), matches overlapping it, and one in the last bytes of the
// file are found where the page-by-page rules put them; past the last,
// the last page on its last byte.
TEST_F(Hexwell, SearchAcrossReadBlocks) {
  const size_t mib = 1 << 20;
  std::string data = letters(2 * mib + 1000);
  data.replace(mib - 2, 5, "xyxyx");
  data.replace(data.size() - 3, 3, "xyx");
  put("F.BIN", data);
  result r = edit("<Alt-S>xyx<Enter><Alt-F><Alt-F><Alt-F><Alt-F><Alt-X>");
  ASSERT_GE(r.screens.size(), 6u);
  auto expectat = [&](const screen &s, size_t at) {
    char top[24];
    snprintf(top, sizeof top, "%08zx", at / page * page);
    EXPECT_EQ(s.row(2).substr(0, 8), top) << at;
    EXPECT_EQ(cursor(s), textcell(int(at % page))) << at;
  };
  size_t n = r.screens.size();
  expectat(r.screens[n - 6], mib - 2);
  expectat(r.screens[n - 5], mib);
  expectat(r.screens[n - 4], data.size() - 3);
  // No more: the file's last page, on its last byte; and again from there.
  expectat(r.screens[n - 3], data.size() - 1);
  expectat(r.screens[n - 2], data.size() - 1);
}

// A search still going after half a second says so on the bottom row, and
// Esc or Ctrl-C stops it: the page and the cursor are those before the
// search, and the keys after it work on that page.
TEST_F(Hexwell, LongSearchShowsItselfAndEscOrCtrlCStopsIt) {
  fs::path p = put("F.BIN", letters(1000));
  fs::resize_file(p, uint64_t(64) << 30);
  for (const char *stop : {"<Esc>", "<Ctrl-C>"}) {
    SCOPED_TRACE(stop);
    result r = edit(std::string("<PgDn><Right><Right><Alt-S>xyz<Enter>") + stop + "<Right><Alt-X>");
    ASSERT_GE(r.screens.size(), 4u);
    size_t n = r.screens.size();
    size_t searching = r.out.find(centred("Searching... Esc: stop"));
    ASSERT_NE(searching, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(centred(status), searching), std::string::npos);
    const screen &after = r.screens[n - 3];
    EXPECT_EQ(after.row(2), datarow(page, letters(1000).substr(page, 16)));
    EXPECT_EQ(cursor(after), textcell(2));
    EXPECT_EQ(cursor(r.screens[n - 2]), textcell(3));
  }
  EXPECT_EQ(fs::file_size(p), uint64_t(64) << 30);
}

// Another program changes the file while the editor waits: the next page
// shown is read from the file, not from what was read ahead with the first,
// and saving that page keeps the other program's byte.
TEST_F(Hexwell, PagesAreReadFromTheFileAsItIsNow) {
  const std::string data = letters(1000);
  fs::path p = put("F.BIN", data);
  testkit::process h = sb.start("hexwell", {"F.BIN"});
  ASSERT_TRUE(h.waitfor(1));
  {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(page + 5);
    f.put('z');
  }
  h.keys("<PgDn>");
  ASSERT_TRUE(h.waitfor(2));
  std::string now = data;
  now[page + 5] = 'z';
  EXPECT_EQ(h.current().row(2), datarow(page, now.substr(page, 16))) << h.current().str();
  h.keys("q<PgUp>y<Alt-X>");
  result r = h.finish();
  EXPECT_EQ(r.code, 0) << r.err;
  now[page] = 'q';
  EXPECT_TRUE(sandbox::readfile(p) == now);
}

// ---- on a terminal ------------------------------------------------------------

using testkit::shellquote;

using testkit::panelines;

// A shell in tmux whose current folder is drive C.  The shell's line
// "before-2" and its terminal modes are kept to compare with afterwards.
struct shell {
  sandbox sb;
  testkit::tmuxsession t{"bash --norc --noprofile -i",
                         {{"DOSKIT_DRIVES", sb.drives()}, {"PS1", "sh> "}}};
  bool start() {
    if (!t.waitfor("sh>")) return false;
    t.send("-l cd " + shellquote(sb.host('C').string()) +
           " && stty -g > modes.txt && echo before-$((1+1))");
    t.send("Enter");
    return t.waitfor("before-2");
  }
  void run(const std::string &args, const std::string &envs = "") {
    t.send("-l " + envs + shellquote((testkit::bindir() / "hexwell").string()) + " " + args);
    t.send("Enter");
  }
  // The shell's own screen is back below what it showed before, and the
  // terminal's modes are as they were.
  std::vector<std::string> after() {
    // Typed before the shell's prompt is back, the line would be echoed twice.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::vector<std::string> lines = panelines(t.capture());
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      if (!lines.empty() && lines.back() == "sh>") break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t.send("-l stty -g | cmp -s - modes.txt && echo same-$((2+3))");
    t.send("Enter");
    EXPECT_TRUE(t.waitfor("same-5")) << t.capture();
    std::vector<std::string> lines = panelines(t.capture());
    auto before = std::find(lines.begin(), lines.end(), "before-2");
    EXPECT_NE(before, lines.end()) << t.capture();
    return before == lines.end() ? lines : std::vector<std::string>(before + 1, lines.end());
  }
};

// A person's session: open, move, type in both fields (Esc too), PgDn and
// save, search, leave; the banner lands in the shell's screen.
TEST(HexwellTerminal, PersonsSession) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  shell sh;
  std::string data = letters(1000);
  data.replace(900, 3, "xyz");
  sandbox::writefile(sh.sb.host('C') / "F.BIN", data);
  ASSERT_TRUE(sh.start()) << sh.t.capture();
  sh.run("F.BIN");
  testkit::tmuxsession &t = sh.t;
  ASSERT_TRUE(t.waitfor("00000160")) << t.capture();
  std::vector<std::string> screen = panelines(t.capture());
  ASSERT_EQ(screen.size(), 25u) << t.capture();
  EXPECT_EQ(screen[0], centred("F.BIN"));
  EXPECT_EQ(screen[1], datarow(0, data.substr(0, 16)));
  EXPECT_EQ(screen[24], centred(status));

  // A lone Esc is a byte of its own; the next key only once it has shown.
  t.send("Escape");
  ASSERT_TRUE(t.waitfor("00000000     1b")) << t.capture();
  t.send("Right");
  t.send("-l Q");
  t.send("Tab");
  t.send("-l 7E");
  ASSERT_TRUE(
      t.waitfor("00000000     1b " + datarow(0, data.substr(1, 1)).substr(13, 2) + " 51 7e"))
      << t.capture();
  t.send("NPage");
  ASSERT_TRUE(t.waitfor("Save changes?")) << t.capture();
  t.send("-l y");
  ASSERT_TRUE(t.waitfor("00000170")) << t.capture();
  t.send("M-s");
  ASSERT_TRUE(t.waitfor("Enter hex:")) << t.capture();
  t.send("Tab");
  t.send("-l xyz");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("000002e0")) << t.capture();
  t.send("F1");
  ASSERT_TRUE(t.waitfor("Press any key to continue...")) << t.capture();
  t.send("Escape");
  ASSERT_TRUE(t.waitfor("000002e0")) << t.capture();
  t.send("M-x");
  ASSERT_TRUE(t.waitfor("Programming started on 12 December 2026")) << t.capture();

  std::vector<std::string> lines = sh.after();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("sh> ") && lines[0].ends_with("hexwell' F.BIN")) << lines[0];
  EXPECT_EQ(lines[1], "Hexwell version 2.01");
  EXPECT_EQ(lines[4], "Programming started on 12 December 2026");
  EXPECT_TRUE(lines[5].starts_with("sh> stty")) << lines[5];
  for (const auto &l : lines) EXPECT_EQ(l.find("00000"), std::string::npos) << l;

  std::string want = data;
  want.replace(0, 4, std::string("\x1b") + data[1] + "Q\x7e");
  EXPECT_EQ(sandbox::readfile(sh.sb.host('C') / "F.BIN"), want);
}

// A saved page reaches the disk before the editor waits for the next key:
// the terminal closed then (a hangup), or the editor told to end, loses
// nothing, and the user's terminal is put back as it was.
TEST(HexwellTerminal, HangupAfterASaveKeepsTheChange) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig == SIGHUP ? "hangup" : "terminate");
    shell sh;
    const std::string data = letters(1000);
    fs::path file = sh.sb.host('C') / "F.BIN";
    sandbox::writefile(file, data);
    ASSERT_TRUE(sh.start()) << sh.t.capture();
    testkit::tmuxsession &t = sh.t;
    t.send("-l sh -c " +
           shellquote("echo $$ >hexwell.pid; exec " +
                      shellquote((testkit::bindir() / "hexwell").string()) + " F.BIN"));
    t.send("Enter");
    ASSERT_TRUE(t.waitfor("00000160")) << t.capture();
    t.send("-l Q");
    ASSERT_TRUE(t.waitfor(datarow(0, "Q" + data.substr(1, 15)))) << t.capture();
    t.send("PPage");
    ASSERT_TRUE(t.waitfor("Save changes?")) << t.capture();
    t.send("-l y");
    // The dialog is gone once the answer is taken.
    testkit::eventually([&] { return t.capture().find("Save changes?") == std::string::npos; });
    ASSERT_EQ(t.capture().find("Save changes?"), std::string::npos) << t.capture();
    int pid = std::stoi(sandbox::readfile(sh.sb.host('C') / "hexwell.pid"));
    ASSERT_EQ(kill(pid, sig), 0);
    sh.after();
    std::string want = data;
    want[0] = 'Q';
    EXPECT_TRUE(sandbox::readfile(file) == want);
  }
}

// A file that cannot be opened: the message stays on the shell's screen.
TEST(HexwellTerminal, CannotOpenFileStaysOnTheShellsScreen) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  shell sh;
  ASSERT_TRUE(sh.start()) << sh.t.capture();
  sh.run("NOSUCH.BIN");
  ASSERT_TRUE(sh.t.waitfor("Cannot open file")) << sh.t.capture();
  std::vector<std::string> lines = sh.after();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Cannot open file");
  EXPECT_TRUE(lines[2].starts_with("sh> stty")) << lines[2];
}

// An ordinary user on a file of root's: one it may read is shown read-only
// (typing changes nothing, leaving asks nothing), one it may not read is
// still "Cannot open file".
TEST(HexwellTerminal, OrdinaryUserSeesWhatItMayNotChange) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  shell sh;
  std::string data = letters(1000);
  fs::path shown = sh.sb.host('C') / "F.BIN", secret = sh.sb.host('C') / "S.BIN";
  sandbox::writefile(shown, data);
  sandbox::writefile(secret, data);
  fs::permissions(shown, fs::perms(0644));
  fs::permissions(secret, fs::perms(0600));
  for (const fs::path &p : {sh.sb.root(), sh.sb.host('C')}) fs::permissions(p, fs::perms(0755));
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  ASSERT_TRUE(sh.start()) << sh.t.capture();
  sh.run("F.BIN", nobody);
  testkit::tmuxsession &t = sh.t;
  ASSERT_TRUE(t.waitfor("00000160")) << t.capture();
  std::vector<std::string> screen = panelines(t.capture());
  ASSERT_EQ(screen.size(), 25u) << t.capture();
  EXPECT_EQ(screen[0], centred("F.BIN (read-only)"));
  t.send("-l Q");
  t.send("NPage");
  ASSERT_TRUE(t.waitfor("000002d0")) << t.capture();
  t.send("PPage");
  ASSERT_TRUE(t.waitfor("00000000")) << t.capture();
  EXPECT_EQ(panelines(t.capture())[1], datarow(0, data.substr(0, 16))) << t.capture();
  t.send("M-x");
  ASSERT_TRUE(t.waitfor("Programming started on 12 December 2026")) << t.capture();
  sh.after();
  EXPECT_EQ(t.capture().find("Save changes"), std::string::npos) << t.capture();
  EXPECT_TRUE(sandbox::readfile(shown) == data);

  sh.run("S.BIN", nobody);
  ASSERT_TRUE(t.waitfor("Cannot open file")) << t.capture();
  sh.after();

  // A read-only drive: shown the same way, even to root.
  sandbox::writefile(sh.sb.drive('R', "ro") / "F.BIN", data);
  sh.run("R:F.BIN", "DOSKIT_DRIVES=" + shellquote(sh.sb.drives()) + " ");
  ASSERT_TRUE(t.waitfor("00000160")) << t.capture();
  EXPECT_EQ(panelines(t.capture())[0], centred("R:F.BIN (read-only)")) << t.capture();
  t.send("-l Q");
  t.send("M-x");
  ASSERT_TRUE(t.waitfor("Programming started on 12 December 2026")) << t.capture();
  EXPECT_EQ(t.capture().find("Save changes"), std::string::npos) << t.capture();
  EXPECT_TRUE(sandbox::readfile(sh.sb.host('R') / "F.BIN") == data);
}

// A terminal that cannot place the cursor (dumb) or that this system does
// not know: the editor ends at once with a line that says why, and 1.
TEST(HexwellTerminal, TerminalThatCannotShowItSaysSo) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  for (const std::string term : {"dumb", "no-such-terminal"}) {
    SCOPED_TRACE(term);
    shell sh;
    sandbox::writefile(sh.sb.host('C') / "F.BIN", letters(100));
    ASSERT_TRUE(sh.start()) << sh.t.capture();
    sh.t.send("-l TERM=" + term + " " + shellquote((testkit::bindir() / "hexwell").string()) +
              " F.BIN; echo rc=$?");
    sh.t.send("Enter");
    ASSERT_TRUE(sh.t.waitfor("rc=")) << sh.t.capture();
    std::vector<std::string> lines = sh.after();
    ASSERT_GE(lines.size(), 3u) << sh.t.capture();
    EXPECT_EQ(lines[1], "This terminal (TERM=" + term + ") cannot show this program's screen");
    EXPECT_EQ(lines[2], "rc=1");
  }
}

// A vt100 pads its sequences ($<5>): none of that reaches the screen, the
// page is laid out as on any terminal, and without an alternate screen the
// closing banner goes below the editor's last screen, not over it.
TEST(HexwellTerminal, Vt100ShowsNoPadding) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  shell sh;
  std::string data = letters(1000);
  sandbox::writefile(sh.sb.host('C') / "F.BIN", data);
  ASSERT_TRUE(sh.start()) << sh.t.capture();
  sh.run("F.BIN", "TERM=vt100 ");
  testkit::tmuxsession &t = sh.t;
  ASSERT_TRUE(t.waitfor("00000160")) << t.capture();
  std::vector<std::string> screen = panelines(t.capture());
  ASSERT_EQ(screen.size(), 25u) << t.capture();
  EXPECT_EQ(screen[0], centred("F.BIN"));
  EXPECT_EQ(screen[1], datarow(0, data.substr(0, 16)));
  EXPECT_EQ(screen[24], centred(status));
  t.send("NPage");
  ASSERT_TRUE(t.waitfor("000002d0")) << t.capture();
  t.send("-l Q");
  ASSERT_TRUE(t.waitfor("00000170     51")) << t.capture();
  EXPECT_EQ(t.capture().find("$<"), std::string::npos) << t.capture();
  t.send("M-x");
  ASSERT_TRUE(t.waitfor("Save changes?")) << t.capture();
  t.send("-l n");
  ASSERT_TRUE(t.waitfor("Programming started on 12 December 2026")) << t.capture();
  // The editor's screen took the shell's lines (there is no other screen
  // to keep them on), so only the modes are compared with before.
  ASSERT_TRUE(t.waitfor("2026\nsh>")) << t.capture();
  t.send("-l stty -g | cmp -s - modes.txt && echo same-$((2+3))");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor("same-5")) << t.capture();
  std::vector<std::string> lines = panelines(t.capture());
  EXPECT_EQ(t.capture().find("$<"), std::string::npos) << t.capture();
  auto banner = std::find(lines.begin(), lines.end(), "Hexwell version 2.01");
  ASSERT_NE(banner, lines.end()) << t.capture();
  ASSERT_GE(lines.end() - banner, 5) << t.capture();
  EXPECT_EQ(banner[3], "Programming started on 12 December 2026");
  EXPECT_TRUE(banner[4].starts_with("sh> stty")) << t.capture();
}

// Resizing the window: while it is smaller than 80 x 25 a notice asks for
// room and the keys still act; at 80 x 25 again the whole screen is there,
// status line included, with what the keys did meanwhile.
TEST(HexwellTerminal, ResizedWindowIsDrawnAgain) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  shell sh;
  std::string data = letters(1000);
  sandbox::writefile(sh.sb.host('C') / "F.BIN", data);
  ASSERT_TRUE(sh.start()) << sh.t.capture();
  sh.run("F.BIN");
  testkit::tmuxsession &t = sh.t;
  ASSERT_TRUE(t.waitfor("00000160")) << t.capture();
  const std::string notice = "Make the window at least 80 x 25 to see this program";
  for (auto [cols, rows] : {std::pair{60, 25}, std::pair{80, 20}, std::pair{70, 12}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    t.resize(cols, rows);
    ASSERT_TRUE(t.waitfor(notice.substr(0, size_t(cols)))) << t.capture();
    EXPECT_EQ(t.capture().find("00000"), std::string::npos) << t.capture();
  }
  // Typed while the notice shows: the first byte becomes Z.
  t.send("-l Z");
  t.resize(80, 25);
  ASSERT_TRUE(t.waitfor(status)) << t.capture();
  std::vector<std::string> screen = panelines(t.capture());
  ASSERT_EQ(screen.size(), 25u) << t.capture();
  EXPECT_EQ(screen[0], centred("F.BIN"));
  EXPECT_EQ(screen[1], datarow(0, "Z" + data.substr(1, 15)));
  EXPECT_EQ(screen[23], datarow(352, data.substr(352, 16)));
  EXPECT_EQ(screen[24], centred(status));
  // Larger than the screen: drawn whole in its top-left corner.
  t.resize(100, 30);
  ASSERT_EQ(t.size(), "100x30");
  // Z moved the cursor to byte 1; Down takes it to byte 17.
  t.send("Down");
  t.send("-l Y");
  ASSERT_TRUE(t.waitfor(datarow(16, data.substr(16, 1) + "Y" + data.substr(18, 14))))
      << t.capture();
  screen = panelines(t.capture());
  ASSERT_GE(screen.size(), 25u) << t.capture();
  EXPECT_EQ(screen[1], datarow(0, "Z" + data.substr(1, 15)));
  EXPECT_EQ(screen[24], centred(status));
  t.send("M-x");
  ASSERT_TRUE(t.waitfor("Save changes?")) << t.capture();
  t.send("-l y");
  ASSERT_TRUE(t.waitfor("Programming started on 12 December 2026")) << t.capture();
  sh.after();
  EXPECT_EQ(sandbox::readfile(sh.sb.host('C') / "F.BIN"),
            "Z" + data.substr(1, 16) + "Y" + data.substr(18));
}

// The file name dialog takes the line editing keys: a name typed wrong is
// erased with Ctrl-U and with Ctrl-W, mended with Home, End and the arrows.
TEST(HexwellTerminal, FileNameDialogEditsTheLine) {
  if (!testkit::hastmux()) GTEST_SKIP() << "tmux is not installed";
  shell sh;
  sandbox::writefile(sh.sb.host('C') / "F.BIN", letters(100));
  sandbox::writefile(sh.sb.host('C') / "G.BIN", letters(50));
  ASSERT_TRUE(sh.start()) << sh.t.capture();
  sh.run("");
  testkit::tmuxsession &t = sh.t;
  ASSERT_TRUE(t.waitfor(status)) << t.capture();
  t.send("M-l");
  ASSERT_TRUE(t.waitfor("Enter filename:")) << t.capture();
  t.send("-l zzz");
  t.send("C-u");
  t.send("-l F.BIN");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor(centred("F.BIN"))) << t.capture();
  t.send("M-l");
  ASSERT_TRUE(t.waitfor("Enter filename:")) << t.capture();
  // Ctrl-W takes ".BIN" back; Home, Del and Ctrl-D take "xy"; Ctrl-K after
  // "old" the rest; Ctrl-U all of it; Left goes back into "G.BN".
  t.send("-l xyold .BIN");
  t.send("C-w");
  t.send("-l .BI");
  t.send("Home");
  t.send("Delete");
  t.send("C-d");
  t.send("End");
  t.send("-l N");
  t.send("C-a");
  t.send("Right");
  t.send("Right");
  t.send("Right");
  t.send("C-k");
  t.send("C-e");
  t.send("C-u");
  t.send("-l G.BN");
  t.send("Left");
  t.send("-l I");
  t.send("Enter");
  ASSERT_TRUE(t.waitfor(centred("G.BIN"))) << t.capture();
  t.send("M-x");
  ASSERT_TRUE(t.waitfor("Programming started on 12 December 2026")) << t.capture();
  sh.after();
}

} // namespace
