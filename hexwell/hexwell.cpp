// HEXWELL: a full-screen editor that shows a file one page at a time, each
// byte as two hexadecimal digits and as a character, lets the user overwrite
// bytes, turn pages, search, and save the page back.  It never changes a
// file's length: a page is written back over the same bytes it was read from.

#include "console.h"
#include "dos.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr int pagesize = 368;  // 23 rows of 16 bytes
constexpr int blocksize = 447; // a page and the overlap a search needs
constexpr int maxpattern = 33; // the longest search pattern

const char h[] = "0123456789abcdef"; // the digits of all hexadecimal output

uint8_t block[blocksize]; // the page; the search reads 79 bytes more
uint16_t rd = 0;          // valid bytes in block: the count of the last read
int64_t skpos = 0;        // file offset of block[0], a multiple of pagesize
uint8_t buffer[8000];     // the saved screen memory of savevideo
int16_t savedx = 1;       // the saved cursor, relative to the window
int16_t savedy = 1;       //
bool changed = false;     // the page in memory differs from the file
dosfile fi = -1;          // the open file
std::string filename;     // as typed; also the title
int8_t cpx = 0;           // cursor column in the page, 0 to 15
int8_t cpy = 0;           // cursor row in the page, 0 to 22
bool exitnow = false;     // leave the key loop; "exit" names the library call
bool file = false;        // a file is open
bool readonly = false;    // it could be opened for reading only: shown, never changed
uint8_t mode = 2;         // the field the cursor is in: 1 text, 2 hex
int8_t npos = 0;          // the nibble the next hex digit replaces: 0 high, 1 low
uint8_t asc = 0;          // the key just read: ASCII code
uint8_t scan = 0;         // and scan code
uint8_t text[80] = {};    // the search pattern: text[0] its length, then its bytes
char hx[3] = {};          // two digits from hex
uint16_t work = 0;        // the position in block being tested
bool found = false;       // the search found the pattern

// The program's name and credits: the help screen's first lines and the
// closing banner.
const char *const credits[] = {
    "Hexwell version 2.01",
    "Written for doskit, small DOS utilities at home on Linux",
    "Native edition for terminals",
    "Programming started on 12 December 2026",
};

void color(int8_t f, int8_t b) {
  textcolor(f);
  textbackground(b);
}

void hex(uint8_t i, char *o) {
  o[0] = h[i >> 4];
  o[1] = h[i & 15];
  o[2] = 0;
}

// The 1-based position of x among p[0] to p[pl - 1], 0 when absent.
int in(const char *p, char x, uint8_t pl) {
  for (int i = 0; i < pl; i++)
    if (p[i] == x) return i + 1;
  return 0;
}

bool cmp(const uint8_t *b, const uint8_t *s) {
  return memcmp(b, s + 1, s[0]) == 0;
}

uint8_t *cell(int row, int col) {
  return vidmem + ((row - 1) * SCREENCOLS + (col - 1)) * 2;
}

// Eight digits as long as the offset fits them; past 4 GiB the digits run on
// into the blank columns before the bytes, so no offset is ever shown wrong.
void putoffset(int row, int64_t offset) {
  int digits = 8;
  while (digits < 12 && (uint64_t(offset) >> (4 * digits)) != 0) digits++;
  for (int k = 0; k < digits; k++)
    cell(row, 1 + k)[0] = uint8_t(h[(offset >> (4 * (digits - 1 - k))) & 15]);
}

// Draws the page straight into screen memory: a page shows at once.
void buildscreen() {
  color(7, 0);
  clrscr();
  for (int i = 0; i < 23; i++)
    for (int j = 0; j < 16; j++) {
      int at = 16 * i + j;
      if (at >= rd) continue;
      putoffset(i + 2, skpos + 16 * i);
      hex(block[at], hx);
      cell(i + 2, 14 + 3 * j)[0] = uint8_t(hx[0]);
      cell(i + 2, 15 + 3 * j)[0] = uint8_t(hx[1]);
      cell(i + 2, 65 + j)[0] = block[at];
    }
}

// Shows a changed byte, marked until the page is next drawn.
void dochange(int8_t x, int8_t y) {
  uint8_t b = block[16 * y + x];
  hex(b, hx);
  uint8_t *cells[3] = {cell(y + 2, 65 + x), cell(y + 2, 14 + 3 * x), cell(y + 2, 15 + 3 * x)};
  cells[0][0] = b;
  cells[1][0] = uint8_t(hx[0]);
  cells[2][0] = uint8_t(hx[1]);
  for (uint8_t *c : cells) c[1] = 0x17;
}

void savevideo() {
  memcpy(buffer, vidmem, sizeof buffer);
  savedx = int16_t(wherex());
  savedy = int16_t(wherey());
}

void loadvideo() {
  memcpy(vidmem, buffer, sizeof buffer);
  gotoxy(savedx, savedy);
}

// Asks a one-key question; any key but the answers in c is ignored.
char dodialog(const char *q, const char *c) {
  savevideo();
  color(7, 0);
  clrscr();
  stdwritef("%s? ", q);
  char key;
  for (;;) {
    int k = readkey();
    if (k == 0) {
      readkey(); // an extended key's scan code is no answer
      continue;
    }
    key = char(k >= 'a' && k <= 'z' ? k - 32 : k);
    if (key != 0 && strchr(c, key)) break;
  }
  loadvideo();
  color(1, 7);
  return key;
}

void doinput(const char *q, std::string &outp) {
  savevideo();
  color(7, 0);
  clrscr();
  stdwritef("%s: ", q);
  readline(outp, 255);
  loadvideo();
  color(7, 1);
}

// A text of 82 characters or more gets no blanks at all.
void middle(const std::string &s) {
  int blanks = 40 - int(s.size()) / 2;
  for (int i = 0; i < blanks; i++) stdwrite(" ");
  stdwrite(s);
}

// The bottom row says text, centred, and the page window is set again.
void statusrow(const std::string &text) {
  window(1, 25, SCREENCOLS, 25);
  color(7, 1);
  clrscr();
  middle(text);
  window(1, 2, SCREENCOLS, 24);
  color(7, 0);
}

[[noreturn]] void error(const char *msg) {
  window(1, 1, SCREENCOLS, SCREENROWS);
  color(7, 0);
  clrscr();
  stdwrite(msg);
  halt(1);
}

// Reads up to count bytes at skpos; a read that fails leaves rd as it was.
// The bytes come from the file, never from what was read ahead before:
// another program may have changed them since, and a save writes the page
// back whole.
bool readblock(int count) {
  size_t got = 0;
  filedropcache(fi);
  fileseek(fi, skpos);
  if (fileread(fi, block, size_t(count), got) != 0) return false;
  rd = uint16_t(got);
  return true;
}

void checkchange() {
  if (!changed) return;
  if (dodialog("Save changes", "YN") == 'Y') {
    fileseek(fi, skpos);
    filewrite(fi, block, rd);
  }
  changed = false;
}

void titlebar(const std::string &title) {
  window(1, 1, SCREENCOLS, 1);
  color(7, 1);
  clrscr();
  middle(title);
  window(1, 2, SCREENCOLS, 24);
  color(7, 0);
}

// A file that may be read but not written (no write permission, a read-only
// drive, a write-protected diskette) is still shown; only one that cannot be
// read at all is refused.
void openfile() {
  readonly = false;
  if (fileopen(filename, filemode::readwrite, fi) == 0) return;
  if (fileopen(filename, filemode::read, fi) != 0) error("Cannot open file");
  readonly = true;
}

// The title row: the name as typed, and whether the file can be changed.
std::string title() {
  return readonly ? filename + " (read-only)" : filename;
}

// The page's last byte; on a page with no bytes the cursor stays on the
// first cell, the one place a key may still write to.
void tolastbyte() {
  int last = rd > 0 ? rd - 1 : 0;
  cpx = int8_t(last & 15);
  cpy = int8_t(last / 16);
}

void advance() {
  if (cpx < 15 && 16 * cpy + cpx + 1 < rd)
    cpx++;
  else if (cpy < 22 && 16 * cpy + 16 < rd)
    cpy++, cpx = 0;
}

void loadfile() {
  if (file) {
    checkchange();
    fileclose(fi);
    file = false;
  }
  file = true;
  doinput("Enter filename", filename);
  openfile();
  titlebar(title());
  skpos = 0;
  rd = 0;
  readblock(pagesize);
  // Bytes typed into the page of no file went with it.
  changed = false;
  buildscreen();
  cpx = 0, cpy = 0, mode = 1, npos = 0;
}

void helpscreen() {
  static const char *const lines[] = {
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
  };
  savevideo();
  clrscr();
  for (const char *l : credits) stdwritef("%s\n", l);
  for (const char *l : lines) stdwritef("%s\n", l);
  stdwrite("Press any key to continue...");
  biosreadkey();
  loadvideo();
}

void prevpage() {
  checkchange();
  if (!file) return;
  if (skpos > 0) {
    skpos -= pagesize;
    readblock(pagesize);
    buildscreen();
  } else {
    cpx = 0, cpy = 0;
  }
}

void nextpage() {
  checkchange();
  if (!file) return;
  if (rd == pagesize) {
    skpos += pagesize;
    readblock(pagesize);
    buildscreen();
    if (16 * cpy + cpx >= rd) tolastbyte();
  } else {
    tolastbyte();
  }
}

// ---- search -------------------------------------------------------------------

// Shows the pattern's byte n in both rows of the dialog.
void showpatternbyte(int n, uint8_t b) {
  hex(b, hx);
  gotoxy(13 + 2 * n, 2);
  stdwritef("%s", hx);
  gotoxy(13 + n, 1);
  stdwritef("%c", b);
}

void patterndialog() {
  checkchange();
  savevideo();
  clrscr();
  stdwrite("Enter text:\n");
  stdwrite("Enter hex: ");
  npos = 0;
  int n = 0;
  do {
    if (mode == 1)
      gotoxy(13 + n, 1);
    else
      gotoxy(13 + 2 * n, 2);
    asc = uint8_t(biosreadkey() & 0xFF);
    if (mode == 1) {
      if (asc == 8) {
        if (n > 0) {
          n--;
          gotoxy(13 + n, 1);
          stdwrite(" ");
          gotoxy(13 + 2 * n, 2);
          stdwrite("  ");
        }
      } else if (asc == 9) {
        mode = 2;
      } else if (asc != 13 && n < maxpattern) {
        text[n + 1] = asc;
        showpatternbyte(n, asc);
        n++;
      }
    } else if (asc == 9) {
      mode = 1;
      npos = 0;
    } else if (asc != 13) {
      int d = in(h, char(asc >= 'A' && asc <= 'Z' ? asc + 32 : asc), 16) - 1;
      // A full pattern takes no further byte, not even its first digit.
      if (d >= 0 && n < maxpattern) {
        if (npos == 0) {
          text[n + 1] = uint8_t(d * 16);
          npos = 1;
        } else {
          text[n + 1] = uint8_t(text[n + 1] | d);
          npos = 0;
        }
        showpatternbyte(n, text[n + 1]);
        if (npos == 0) n++;
      }
    }
  } while (asc != 13);
  text[0] = uint8_t(n);
  loadvideo();
}

// Tests the positions from work on in the block just read.
void testblock() {
  while (!found && work < pagesize && work + text[0] <= rd) {
    found = cmp(block + work, text);
    work++;
  }
}

// A read that fails ends the search where it stands, as the end of the
// file would: it must not go on past the file for ever.
void searchread() {
  if (!readblock(blocksize)) rd = 0;
}

void showresult() {
  int position = found ? work - 1 : rd - 1;
  if (position < 0) position = 0;
  cpx = int8_t(position & 15);
  cpy = int8_t(position / 16);
  buildscreen();
  if (rd > pagesize) rd = pagesize;
}

// Where a search ends, as the page-by-page search decides it: the first
// match at or after from whose bytes all lie in the file, else the file's
// last page on its last byte.  Only how the bytes are read differs: in
// large blocks, with the pattern's length less one carried over from one
// block to the next.
constexpr size_t scanblock = 1 << 20;
uint8_t scanbuf[scanblock + maxpattern];
uint16_t heldkey = 0; // a key typed during a search, other than the one that stops it

enum class scanend { match, miss, failed, stopped };

// A search that runs on past half a second says so on the bottom row, and
// Esc or Ctrl-C stops it.  Any other key is kept for after the search.
bool stoprequested(std::chrono::steady_clock::time_point began, bool &shown) {
  if (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(500)) return false;
  if (!shown) {
    shown = true;
    statusrow("Searching... Esc: stop");
    refresh();
  }
  if (heldkey || !keypressed()) return false;
  uint16_t k = biosreadkey();
  if ((k & 0xFF) == 27 || (k & 0xFF) == 3) return true;
  heldkey = k;
  return false;
}

scanend scanfile(int64_t from, int64_t &at) {
  size_t len = text[0];
  auto began = std::chrono::steady_clock::now();
  bool shown = false;
  scanend how = scanend::miss;
  filedropcache(fi);
  int64_t base = from; // file offset of scanbuf[0]
  size_t carry = 0;
  at = from;
  for (;;) {
    if (stoprequested(began, shown)) {
      how = scanend::stopped;
      break;
    }
    size_t got = 0;
    if (fileseek(fi, base + int64_t(carry)) != 0 ||
        fileread(fi, scanbuf + carry, scanblock, got) != 0) {
      at = base + int64_t(carry);
      how = scanend::failed;
      break;
    }
    size_t have = carry + got;
    if (have >= len) {
      if (auto *q = static_cast<const uint8_t *>(memmem(scanbuf, have, text + 1, len))) {
        at = base + (q - scanbuf);
        how = scanend::match;
        break;
      }
    }
    if (got == 0) {
      at = base + int64_t(have); // the end of the file
      break;
    }
    carry = std::min(have, len - 1);
    memmove(scanbuf, scanbuf + have - carry, carry);
    base += int64_t(have - carry);
  }
  if (shown) {
    statusrow("Hexwell version 2.01 - F1: help");
  }
  return how;
}

// The search from offset from, shown: the page of the match with the
// cursor on it, or after a miss the last page on its last byte.  A read
// that fails ends it where the page-by-page search would have stopped; a
// search stopped by a key leaves everything as it was.
void search(int64_t from, int64_t startpage) {
  uint8_t keptblock[blocksize];
  memcpy(keptblock, block, sizeof block);
  uint16_t keptrd = rd;
  int64_t at = 0;
  found = false;
  scanend how = text[0] == 0 ? scanend::failed : scanfile(from, at);
  if (text[0] == 0) at = from; // an empty pattern: the page-by-page rules
  switch (how) {
  case scanend::stopped:
    // The page in memory is the one shown before the search.
    memcpy(block, keptblock, sizeof block);
    rd = keptrd;
    buildscreen();
    return;
  case scanend::match:
    skpos = at / pagesize * pagesize;
    searchread();
    work = uint16_t(at - skpos + 1);
    found = true;
    break;
  case scanend::miss: {
    // The first page from the start on whose block holds no more than a page.
    int64_t need = at - pagesize;
    skpos = std::max(need <= 0 ? 0 : (need + pagesize - 1) / pagesize * pagesize, startpage);
    searchread();
    break;
  }
  case scanend::failed:
    // Pages whose blocks reach the failed bytes are searched one by one.
    skpos = at < blocksize ? 0 : ((at - blocksize) / pagesize + 1) * pagesize;
    skpos = std::max(skpos, startpage);
    rd = blocksize;
    while (!found && rd > pagesize) {
      searchread();
      work = skpos == startpage ? uint16_t(from - startpage) : 0;
      testblock();
      if (!found && rd > pagesize) skpos += pagesize;
    }
    break;
  }
  showresult();
}

void searchstart() {
  search(0, 0);
}

void searchnext() {
  checkchange();
  search(skpos + 16 * cpy + cpx + 1, skpos);
}

// ---- the editor ---------------------------------------------------------------

void typekey() {
  if (readonly && file) {
    // Nothing typed may change a file that can never be saved.
    if (mode == 1 || in(h, char(asc >= 'A' && asc <= 'Z' ? asc + 32 : asc), 16) > 0) stdwrite("\a");
    return;
  }
  uint8_t &b = block[16 * cpy + cpx];
  if (mode == 1) {
    b = asc;
    dochange(cpx, cpy);
    advance();
    changed = true;
    return;
  }
  int d = in(h, char(asc >= 'A' && asc <= 'Z' ? asc + 32 : asc), 16) - 1;
  if (d < 0) return;
  if (npos == 0) {
    b = uint8_t((b & 0x0F) | (d * 16));
    dochange(cpx, cpy);
    npos = 1;
  } else {
    b = uint8_t((b & 0xF0) | d);
    dochange(cpx, cpy);
    npos = 0;
    advance();
  }
  changed = true;
}

void extendedkey() {
  switch (scan) {
  case 0x1F: // ALT-S
    if (file) patterndialog(), searchstart();
    return;
  case 0x21: // ALT-F
    if (file) searchnext();
    return;
  case 0x26: // ALT-L
    loadfile();
    break;
  case 0x2D: // ALT-X
    checkchange();
    exitnow = true;
    return;
  case 0x3B: // F1
    helpscreen();
    cpx = 0, cpy = 0;
    break;
  case 0x47: // Home
    cpx = 0, cpy = 0;
    break;
  case 0x48: // Up
    if (cpy > 0) cpy--;
    break;
  case 0x49: // PgUp
    prevpage();
    break;
  case 0x4B: // Left
    if (16 * cpy + cpx > 0) {
      if (cpx > 0)
        cpx--;
      else
        cpx = 15, cpy--;
    }
    break;
  case 0x4D: // Right
    if (16 * cpy + cpx + 1 < rd) {
      if (cpx < 15)
        cpx++;
      else
        cpx = 0, cpy++;
    }
    break;
  case 0x4F: // End
    tolastbyte();
    return;
  case 0x50: // Down
    if (cpy < 22 && 16 * cpy + cpx + 16 < rd) cpy++;
    break;
  case 0x51: // PgDn
    nextpage();
    break;
  default:
    return;
  }
  npos = 0;
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  setbreak(false); // Ctrl-C is a byte like any other here
  clrscr();
  statusrow("Hexwell version 2.01 - F1: help");
  if (paramcount() >= 1) {
    filename = paramstr(1);
    openfile();
    file = true;
    titlebar(title());
    skpos = 0;
    readblock(pagesize);
    buildscreen();
    mode = 1;
  } else {
    titlebar("Press ALT-L to load a file");
  }

  while (!exitnow) {
    if (mode == 1)
      gotoxy(65 + cpx, cpy + 1);
    else
      gotoxy(14 + 3 * cpx + npos, cpy + 1);
    uint16_t k = heldkey ? heldkey : biosreadkey();
    heldkey = 0;
    asc = uint8_t(k & 0xFF);
    scan = uint8_t(k >> 8);
    if (asc == 9)
      mode = mode == 1 ? 2 : 1;
    else if (asc != 0)
      typekey();
    else
      extendedkey();
  }

  window(1, 1, SCREENCOLS, SCREENROWS);
  color(7, 0);
  clrscr();
  for (const char *l : credits) stdwritef("%s\n", l);
  halt(0);
}
