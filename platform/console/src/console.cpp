// The text console: the screen image, its presentation on the terminal (or
// as plain text on standard error when there is none), the keyboard and the
// screen log.
#include "console.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <wchar.h>

#include "bytes16.h"
#include "cp437.h"
#include "dos.h"
#include "internal.h"
#include "keys.h"
#include "keyscript.h"
#include "screenlog.h"
#include "terminal.h"

namespace {

uint8_t screen[16384];                                        // colour text memory
int curx = 1, cury = 1;                                       // cursor, absolute, 1-based
int winl = 1, wint = 1, winr = SCREENCOLS, winb = SCREENROWS; // text window
uint8_t attr = 0x07;                                          // current colours
bool breakon = true;                                          // Ctrl-C ends the run
int pendingscan = -1;                                         // second byte of an extended key
int waits = 0;                                                // key and line waits so far
bool onterm = false;                                          // presented on a terminal
bool stdoutterm = false;                                      // standard output is that terminal
bool started = false;
bool dosbytes = false; // DOSKIT_CHARSET=cp437: pipes and files get the DOS bytes as they are

// Mode 13h is up (the graphics library is linked and in use).
bool graphicsshown() {
  return platform::video && platform::video->mode() == 0x13;
}

// The graphics window is open and its keys count.
bool windowopen() {
  return platform::video && platform::video->windowactive();
}

// Where the terminal's cursor is, in screen coordinates, and the colours it
// writes with; -1 when not known.
int tx = 1, ty = 1, tattr = -1;

// The inline rows drawn in this run: the lowest, and the highest the cursor
// went back up to (a progress block redrawn in place), 0 while it never did.
// Both move up with the screen as it scrolls.
int drawnbottom = 0, blocktop = 0;

// The terminal's width.  Inline rows are cut there rather than left to wrap:
// a wrapped row would put every relative move after it out of step.
int tcols = SCREENCOLS;

char lastplain = 0; // the last byte copied to standard error, 0 before any

// Full-screen presentation.  A program that draws the whole screen (clears
// all of it, sets a window, writes screen memory itself) is shown on the
// terminal's alternate screen, cell for cell at fixed places, and only the
// cells that changed are sent again.  Inline output could not show it: the
// cells it writes are not a stream of text.
constexpr int CELLS = SCREENCOLS * SCREENROWS;
bool full = false;
uint8_t mirror[CELLS *
               2]; // the image as console calls left it (inline): a difference is a direct write
uint8_t shown[CELLS * 2]; // what the alternate screen shows
// Host names take cells as a terminal lays them out: a UTF-8 character one
// cell, a wide one two, a combining mark none (it joins the cell before).
// The cell's byte is the character's first byte; its bytes are kept here.
std::string hostch[CELLS];            // the UTF-8 character shown from the cell, "" for none
uint8_t hostw[CELLS];                 // its width, 1 or 2; SEQ_COVERED for a wide one's second cell
std::string shownch[CELLS];           // the host character the alternate screen shows there
uint8_t shownseq[CELLS];              // how the cells are shown: SEQ_* or a host character's width
constexpr uint8_t SEQ_COVERED = 0xFF; // the second cell of a wide host character
constexpr uint8_t SEQ_UNKNOWN = 0xFE; // not known to the terminal: drawn at the next chance
uint32_t freshrows = 0; // rows written to since the user last saw the screen (bit y - 1)
bool lineopen = false;  // inline output had left a row unfinished when full screen began
int fcols = SCREENCOLS, frows = SCREENROWS; // what of the image fits on the terminal
int fx = 0, fy = 0;    // where the terminal's cursor is on the alternate screen, 0 when not known
bool toosmall = false; // the terminal cannot show the whole screen; a notice says so
bool noticed = false;  // the notice is on the alternate screen

std::string errcopy; // console text for standard error in a headless run

// The glyphs with their lengths, for that copy: a progress bar is fifty of
// them, and thousands of bars are drawn in a run.
const std::array<std::string_view, 256> glyphviews = [] {
  std::array<std::string_view, 256> views;
  for (int c = 0; c < 256; c++) views[size_t(c)] = cp437::glyph[c];
  return views;
}();

using keyscript::keysource;
using keyscript::reader;
using keyscript::scriptkey;
using keyscript::scriptreader;
using keyscript::stdinreader;

// The screen log's snapshot of the image as it stands.
void snapshot(const char *kind, int number);

// ---- presentation --------------------------------------------------------------

void flusherr() {
  if (!errcopy.empty()) {
    lastplain = errcopy.back();
    fwrite(errcopy.data(), 1, errcopy.size(), stderr);
    errcopy.clear();
  }
}

// Ends the line of the plain copy that the program left open, so that what
// follows on standard error (a report, the end of the keys) starts a line.
void endplainline() {
  char last = errcopy.empty() ? lastplain : errcopy.back();
  if (last != 0 && last != '\n') errcopy += '\n';
}

// The terminal's own sequences, from its terminfo entry: a terminal that
// has no colours or cursor moves gets none.
std::string sgr(uint8_t a) {
  static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string s(terminal::cap("sgr0"));
  if (a == 0x07) return s;
  int fg = a & 15, bg = (a >> 4) & 7;
  int n = terminal::colours();
  if (fg >= 8 && n < 16) s += terminal::cap("bold");
  s += terminal::capparm("setaf", fg < 8 ? ansi[fg] : n >= 16 ? ansi[fg - 8] + 8 : ansi[fg - 8]);
  s += terminal::capparm("setab", ansi[bg]);
  return s;
}

// n steps of a cursor move: the parameterised capability, else its
// one-step form repeated.
std::string steps(const char *many, const char *one, int n) {
  std::string s = terminal::capparm(many, n);
  if (!s.empty()) return s;
  std::string_view step = terminal::cap(one);
  for (int i = 0; i < n; i++) s += step;
  return s;
}

// Moves the terminal's cursor with relative moves: where the screen sits on
// the terminal is not known, and the output stays in the scrollback.
void tmove(int x, int y) {
  std::string s;
  if (y < ty) {
    s += steps("cuu", "cuu1", ty - y);
    if (blocktop == 0 || y < blocktop) blocktop = y;
  } else if (y > ty) {
    // Line feeds scroll the terminal where a cursor move would stop.
    s += "\r";
    s.append(size_t(y - ty), '\n');
    tx = 1;
  }
  ty = y;
  if (y > drawnbottom) drawnbottom = y;
  if (x != tx) {
    // Past the last column the terminal's cursor waits on it to wrap.
    if (x == 1 || tx > (tcols < SCREENCOLS ? tcols : SCREENCOLS)) {
      s += "\r";
      tx = 1;
    }
    if (x > tx) s += steps("cuf", "cuf1", x - tx);
    if (x < tx) s += steps("cub", "cub1", tx - x);
    tx = x;
  }
  if (!s.empty()) terminal::write(s);
}

void checkdirect();
void showchanges();

// Brings the terminal's cursor to the screen's and sends what is pending:
// before every wait and at the end, so the user sees where input goes.
void syncterm() {
  if (!onterm) return;
  checkdirect();
  if (full) {
    showchanges();
    freshrows = 0;
  } else {
    tmove(curx, cury);
  }
  terminal::flush();
}

// The length of a well-formed UTF-8 sequence at p, 0 if there is none.
size_t utf8len(std::string_view s, size_t i) {
  unsigned char c = (unsigned char)s[i];
  size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (!n || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++)
    if (((unsigned char)s[i + k] & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8; the
  // C1 controls are, but a terminal may act on them, so they are no text.
  unsigned char d = (unsigned char)s[i + 1];
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
      (c == 0xF4 && d > 0x8F) || (c == 0xC2 && d < 0xA0))
    return 0;
  return n;
}

// Whether the run of bytes from 80h on at i, up to the next ASCII byte, is
// UTF-8 from end to end.  Box lines and bars hold pairs such as CD BB (═╗)
// that happen to be UTF-8 on their own, but never a whole run of it.
bool utf8run(std::string_view s, size_t i) {
  while (i < s.size() && (unsigned char)s[i] >= 0x80) {
    size_t n = utf8len(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

// The length of the host character at i of text, 0 when the byte there is a
// code page 437 character of its own.  utf8 carries, from one call to the
// next, whether the run of high bytes i lies in is UTF-8 throughout.
// Asked of every byte written, hence inline.
inline size_t hostchar(std::string_view text, size_t i, bool &utf8) {
  unsigned char c = (unsigned char)text[i];
  if (c < 0x80)
    utf8 = false;
  else if (i == 0 || (unsigned char)text[i - 1] < 0x80)
    utf8 = utf8run(text, i);
  return utf8 ? utf8len(text, i) : 0;
}

// The columns a terminal gives the character of a UTF-8 sequence: 2 for a
// wide one, 0 for a combining mark.
int termwidth(std::string_view seq) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  unsigned char c = (unsigned char)seq[0];
  char32_t cp = seq.size() == 2 ? c & 0x1F : seq.size() == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < seq.size(); k++) cp = cp << 6 | ((unsigned char)seq[k] & 0x3F);
  if (!utf8) return 1;
  locale_t old = uselocale(utf8);
  int w = wcwidth(wchar_t(cp));
  uselocale(old);
  return w < 0 ? 1 : w;
}

// Text for a pipe or a file as the screen shows it: host names as they are,
// every other byte from 80h on as its code page 437 glyph, so that "\xF7"
// reads as the "≈" the terminal shows.  Control codes stay: they are the
// line ends and tabs of the text.
std::string plaintext(std::string_view text) {
  std::string out;
  bool utf8 = false;
  for (size_t i = 0; i < text.size();) {
    size_t n = hostchar(text, i, utf8);
    if (n) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    unsigned char c = (unsigned char)text[i++];
    if (c < 0x80)
      out += char(c);
    else
      out += cp437::glyph[c];
  }
  return out;
}

void termattr(uint8_t a) {
  a &= 0x7F;
  if (a != tattr) {
    terminal::write(sgr(a));
    tattr = a;
  }
}

// The width of the host character shown from cell i, 0 when there is none
// there (any more: a program may have written over it).
int cellchar(int i) {
  int w = hostw[i];
  if ((w != 1 && w != 2) || hostch[i].empty() || screen[i * 2] != (uint8_t)hostch[i][0]) return 0;
  if (w == 2 && (i % SCREENCOLS == SCREENCOLS - 1 || hostw[i + 1] != SEQ_COVERED)) return 0;
  return w;
}

// The screen log's snapshot of the image as it stands: host characters as
// themselves, every other cell as its glyph.
void snapshot(const char *kind, int number) {
  const char *path = getenv("DOSKIT_SCREENLOG");
  if (!path || !*path) return;
  std::string rows[SCREENROWS];
  for (int y = 0; y < SCREENROWS; y++)
    for (int x = 0; x < SCREENCOLS;) {
      int i = y * SCREENCOLS + x, w = cellchar(i);
      rows[y] += w ? hostch[i] : std::string(cp437::glyph[screen[i * 2]]);
      x += w ? w : 1;
    }
  screenlog::snapshot(kind, number, rows, screen, curx, cury);
}

// How each cell of row y (0-based) is to be shown, as shownseq keeps it.
void rowseqs(int y, uint8_t *how) {
  for (int x = 0; x < SCREENCOLS;) {
    int w = cellchar(y * SCREENCOLS + x);
    how[x] = uint8_t(w);
    if (w == 2) how[x + 1] = SEQ_COVERED;
    x += w ? w : 1;
  }
}

// Sends cells from to to of row y (0-based) as they stand at the terminal's
// cursor: code page 437 glyphs and host characters, each in its cells.
void sendcells(int y, int from, int to, const uint8_t *how) {
  for (int x = from; x <= to && x < fcols;) {
    int i = y * SCREENCOLS + x;
    const uint8_t *c = &screen[i * 2];
    termattr(c[1]);
    int w = how[x] == 1 || how[x] == 2 ? how[x] : 0;
    if (w == 0 || x + w > fcols) {
      terminal::write(w || how[x] == SEQ_COVERED ? " " : cp437::glyph[c[0]]);
      w = 1;
    } else {
      terminal::write(hostch[i]);
      shownch[i] = hostch[i];
    }
    for (int k = 0; k < w; k++) {
      shown[(i + k) * 2] = screen[(i + k) * 2];
      shown[(i + k) * 2 + 1] = screen[(i + k) * 2 + 1];
      shownseq[i + k] = how[x + k];
    }
    x += w;
  }
}

// Puts the alternate screen up blank, nothing of the image on it yet.
void showblank() {
  terminal::size(fcols, frows);
  toosmall = fcols < SCREENCOLS || frows < SCREENROWS;
  noticed = false;
  if (fcols > SCREENCOLS) fcols = SCREENCOLS;
  if (frows > SCREENROWS) frows = SCREENROWS;
  terminal::write(terminal::cap("sgr0"));
  terminal::write(terminal::cap("smcup"));
  std::string_view clear = terminal::cap("clear");
  terminal::write(clear);
  tattr = 0x07;
  fx = fy = 0;
  for (int i = 0; i < CELLS; i++) {
    shown[i * 2] = ' ', shown[i * 2 + 1] = 0x07;
    shownseq[i] = clear.empty() ? SEQ_UNKNOWN : 0;
  }
}

// Sends the cells that differ from what the alternate screen shows, one
// span a row, and puts the terminal's cursor on the image's.
void showchanges() {
  if (toosmall) {
    // Part of a screen would mislead: the user is asked for room instead,
    // and the program goes on taking keys until the window is large enough.
    if (!noticed) {
      std::string notice = "Make the window at least 80 x 25 to see this program";
      if (notice.size() > size_t(fcols)) notice.resize(size_t(fcols));
      terminal::write(terminal::capparm("cup", 0, 0) + notice);
      noticed = true;
      fx = fy = 0;
    }
    return;
  }
  uint8_t how[SCREENCOLS];
  for (int y = 0; y < frows; y++) {
    rowseqs(y, how);
    int first = -1, last = -1;
    for (int x = 0; x < SCREENCOLS; x++) {
      int i = y * SCREENCOLS + x;
      if (screen[i * 2] != shown[i * 2] || screen[i * 2 + 1] != shown[i * 2 + 1] ||
          how[x] != shownseq[i] || ((how[x] == 1 || how[x] == 2) && hostch[i] != shownch[i])) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    while (first > 0 && how[first] == SEQ_COVERED) first--; // a host character goes whole
    terminal::write(terminal::capparm("cup", y, first));
    sendcells(y, first, last, how);
    fx = fy = 0;
  }
  int x = curx > fcols ? fcols : curx, y = cury > frows ? frows : cury;
  if (x != fx || y != fy) terminal::write(terminal::capparm("cup", y - 1, x - 1));
  fx = x, fy = y;
}

bool gaveup = false; // the terminal could not show the program; nothing more is drawn

// A terminal that cannot place the cursor (TERM=dumb, or one this system
// knows nothing of) cannot show a screen laid out cell by cell: the run ends
// at once with a line that says so, rather than with a title row and no word
// why.
[[noreturn]] void cannotshow() {
  const char *term = getenv("TERM");
  std::string line = tx != 1 ? "\r\n" : "";
  line += "This terminal (TERM=" + std::string(term && *term ? term : "") +
          ") cannot show this program's screen\r\n";
  terminal::write(line);
  gaveup = true;
  halt(1);
}

// Goes over to the alternate screen (once a program draws the whole screen).
void enterfull() {
  if (full || !onterm || gaveup) return;
  if (terminal::cap("cup").empty()) cannotshow();
  full = true;
  lineopen = tx != 1;
  std::string back(terminal::cap("sgr0"));
  back += terminal::cap("rmcup");
  terminal::setrestore(back);
  showblank();
  freshrows = 0;
}

// Gives the user's screen back at the end of the run.  What the program
// wrote since the user last saw its screen (a closing banner, a message) is
// written there, so that it stays in the scrollback.
void leavefull() {
  full = false;
  terminal::write(terminal::cap("sgr0"));
  terminal::write(terminal::cap("rmcup"));
  tattr = 0x07;
  terminal::setrestore(terminal::cap("sgr0"));
  if (terminal::cap("rmcup").empty()) {
    // A terminal without an alternate screen (vt100) keeps ours; what
    // follows goes below it rather than over it.
    terminal::write(terminal::capparm("cup", frows - 1, 0) + "\r\n");
  } else if (lineopen) {
    terminal::write("\r\n");
  }
  if (freshrows == 0) return;
  int first = __builtin_ctz(freshrows), last = 31 - __builtin_clz(freshrows);
  uint8_t how[SCREENCOLS];
  for (int y = first; y <= last; y++) {
    rowseqs(y, how);
    int end = SCREENCOLS - 1;
    for (; end >= 0; end--) {
      const uint8_t *c = &screen[(y * SCREENCOLS + end) * 2];
      if ((c[0] != ' ' && c[0] != 0) || (c[1] & 0x70) != 0 || how[end] != 0) break;
    }
    fcols = SCREENCOLS;
    sendcells(y, 0, end, how);
    if (tattr != 0x07) terminal::write(terminal::cap("sgr0")), tattr = 0x07;
    terminal::write("\r\n");
  }
}

// Inline presentation takes a change of screen memory that no console call
// made for a program drawing the screen itself.
void checkdirect() {
  if (onterm && !full && memcmp(mirror, screen, sizeof mirror) != 0) enterfull();
}

void owned() {
  if (onterm && !full) memcpy(mirror, screen, sizeof mirror);
}

// Shows cell (x, y) of the image on the terminal.
void drawcell(int x, int y) {
  if (!onterm || full) return;
  tmove(x, y);
  const uint8_t *c = &screen[((y - 1) * SCREENCOLS + (x - 1)) * 2];
  if (tx <= tcols) {
    termattr(c[1]);
    terminal::write(c[0] ? cp437::glyph[c[0]] : " ");
  }
  tx++;
}

// Shows the host character of cell (x, y) in its columns.
void drawhost(int x, int y) {
  if (!onterm || full) return;
  tmove(x, y);
  int i = (y - 1) * SCREENCOLS + (x - 1);
  int w = hostw[i];
  if (tx + w - 1 <= tcols) {
    termattr(screen[i * 2 + 1]);
    terminal::write(hostch[i]);
  }
  tx += w;
}

// Shows cells from to to of row y, host names in them as their characters.
void drawrow(int y, int from, int to) {
  if (!onterm || full) return;
  if (from > 1 && hostw[(y - 1) * SCREENCOLS + from - 1] == SEQ_COVERED) from--;
  for (int x = from; x <= to;) {
    int w = cellchar((y - 1) * SCREENCOLS + x - 1);
    if (w)
      drawhost(x, y);
    else
      drawcell(x, y);
    x += w ? w : 1;
  }
}

void scrollwindow() {
  for (int y = wint; y < winb; y++) {
    memmove(&screen[((y - 1) * SCREENCOLS + winl - 1) * 2],
            &screen[(y * SCREENCOLS + winl - 1) * 2], size_t(winr - winl + 1) * 2);
    for (int x = winl; x <= winr; x++) {
      int to = (y - 1) * SCREENCOLS + x - 1;
      hostch[to].swap(hostch[to + SCREENCOLS]);
      hostw[to] = hostw[to + SCREENCOLS];
    }
    freshrows = (freshrows & ~(1u << (y - 1))) | (((freshrows >> y) & 1u) << (y - 1));
  }
  for (int x = winl; x <= winr; x++) {
    screen[((winb - 1) * SCREENCOLS + x - 1) * 2] = ' ';
    screen[((winb - 1) * SCREENCOLS + x - 1) * 2 + 1] = attr;
    hostw[(winb - 1) * SCREENCOLS + x - 1] = 0;
    hostch[(winb - 1) * SCREENCOLS + x - 1].clear();
  }
  freshrows &= ~(1u << (winb - 1));
  if (!onterm || full) return;
  if (winl == 1 && winr == SCREENCOLS && wint == 1 && winb == SCREENROWS) {
    // The terminal scrolls by itself when the next line is reached.
    ty--;
    if (drawnbottom > 1) drawnbottom--;
    if (blocktop > 1) blocktop--;
  } else {
    for (int y = wint; y <= winb; y++) drawrow(y, winl, winr);
  }
}

void newline() {
  if (cury >= winb)
    scrollwindow();
  else
    cury++;
}

// The last column of row y that holds a character, 0 for a blank row.
int lastused(int y) {
  for (int x = SCREENCOLS; x >= 1; x--) {
    uint8_t c = screen[((y - 1) * SCREENCOLS + x - 1) * 2];
    if (c != ' ' && c != 0) return x;
  }
  return 0;
}

// A terminal that changed its size may have rewrapped the lines above the
// cursor, so moves back up into a progress block would land elsewhere.
// A run that went back up draws its block again on fresh lines below what
// the terminal now shows, and moves from there on; what is above stays.
void resizedinline() {
  if (blocktop == 0) return;
  int top = blocktop < cury ? blocktop : cury;
  int last = drawnbottom > cury ? drawnbottom : cury;
  std::string down = "\r";
  down.append(size_t(last >= ty ? last - ty + 1 : 1), '\n');
  terminal::write(down);
  tattr = -1;
  for (int y = top; y <= last; y++) {
    if (y > top) terminal::write("\r\n");
    tx = 1, ty = y;
    drawrow(y, 1, lastused(y));
  }
  tmove(curx, cury);
}

// After a stop the shell has written its own lines and left the terminal's
// cursor at the start of a fresh line in its own colours.  The program's row
// is shown again there, or, while that row is still blank, the row above it
// (a prompt), so the user sees what the program was doing and relative moves
// start from a known place.
void reanchor() {
  bool resized = terminal::resized();
  bool stopped = terminal::resumed();
  if (!stopped && !resized) return;
  int rows; // the size may also have changed while the shell had the terminal
  terminal::size(tcols, rows);
  if (graphicsshown() && platform::video->termactive()) {
    // The picture is what the terminal shows; the text waits for mode 03h.
    if (stopped)
      platform::video->termredraw();
    else
      platform::video->termshow();
    return;
  }
  if (full) {
    // The shell had its own screen meanwhile, or the size changed; ours is
    // drawn again whole.
    showblank();
    return;
  }
  if (!stopped) {
    resizedinline();
    return;
  }
  tx = 1, ty = cury, tattr = -1;
  terminal::write("\r");
  int last = lastused(cury);
  if (last == 0 && curx == 1 && cury > 1) {
    ty = cury - 1;
    drawrow(cury - 1, 1, lastused(cury - 1));
  }
  drawrow(cury, 1, last > curx - 1 ? last : curx - 1);
  tmove(curx, cury);
}

// The lowest row below the cursor that the run drew something on; 0 when
// there is none.
int drawnbelow() {
  for (int y = drawnbottom; y > cury; y--)
    if (lastused(y) != 0) return y;
  return 0;
}

// Ends the run for a break: the "^C" and the shell's prompt go below
// whatever the run drew, never into a progress block.
[[noreturn]] void breakout() {
  if (graphicsshown()) platform::video->leave();
  if (onterm && !full)
    if (int y = drawnbelow()) curx = 1, cury = y, conwrite("\r\n");
  conwrite("^C\r\n");
  halt(255);
}

void checkbreak() {
  if (breakon && onterm && terminal::breakpending()) {
    terminal::clearbreak();
    breakout();
  }
}

// Cell i no longer shows a host character.  The other half of a wide one
// is left a blank, as a terminal leaves it.
void breakhost(int i) {
  // Most cells show no host character: their text is empty already, and
  // its storage (one string per cell) is best left untouched.
  if (hostw[i] == 0) return;
  if (hostw[i] == SEQ_COVERED && i % SCREENCOLS > 0 && hostw[i - 1] == 2) {
    hostw[i - 1] = 0, hostch[i - 1].clear();
    screen[(i - 1) * 2] = ' ';
  } else if (hostw[i] == 2 && i % SCREENCOLS < SCREENCOLS - 1 && hostw[i + 1] == SEQ_COVERED) {
    hostw[i + 1] = 0;
    screen[(i + 1) * 2] = ' ';
  }
  hostw[i] = 0;
  hostch[i].clear();
}

// Byte c in cell at, in the current colours.
void putcell(int at, unsigned char c) {
  if (hostw[at]) breakhost(at);
  screen[at * 2] = c;
  screen[at * 2 + 1] = attr;
}

// What the copy for standard error gives of byte c in a cell: the byte for
// a character that is its own glyph, or when the DOS bytes are asked for;
// its glyph's UTF-8 otherwise.  A view of c itself or of the glyph.
std::string_view plainof(const unsigned char &c) {
  if ((c >= 0x20 && c < 0x7F) || dosbytes) return {reinterpret_cast<const char *>(&c), 1};
  return glyphviews[c];
}

// One character at the cursor with the TTY rules.
void ttyout(unsigned char c, std::string *plain) {
  switch (c) {
  case '\r':
    curx = winl;
    if (plain) *plain += '\r';
    return;
  case '\n':
    newline();
    if (plain) *plain += '\n';
    return;
  case '\b':
    if (curx > winl) curx--;
    return;
  case 7:
    if (onterm) terminal::write("\a");
    return;
  }
  putcell((cury - 1) * SCREENCOLS + curx - 1, c);
  freshrows |= 1u << (cury - 1);
  drawcell(curx, cury);
  if (plain) plain->append(plainof(c));
  if (++curx > winr) {
    curx = winl;
    newline();
  }
}

// Headless, the code page 437 characters from text[i] on that stay in the
// cursor's row short of its last cell, put in their cells and their copy
// for standard error at once, as ttyout puts each (a progress bar is fifty
// of them, and a run draws thousands of bars).  Stops at a control code
// ttyout acts on and at a host character.  Returns how many it took.
size_t cellrun(std::string_view text, size_t i, bool &utf8, std::string &plain) {
  const size_t room = curx < winr ? size_t(winr - curx) : 0;
  int at = (cury - 1) * SCREENCOLS + curx - 1;
  char copy[SCREENCOLS * 4]; // a glyph is at most 3 bytes of UTF-8
  size_t len = 0, k = i;
  for (; k < text.size() && k - i < room; k++, at++) {
    unsigned char c = (unsigned char)text[k];
    if (c == '\r' || c == '\n' || c == '\b' || c == 7 || hostchar(text, k, utf8)) break;
    putcell(at, c);
    for (char g : plainof(c)) copy[len++] = g;
  }
  plain.append(copy, len);
  if (k > i) freshrows |= 1u << (cury - 1);
  curx += int(k - i);
  return k - i;
}

// A host character at the cursor, in the cells a terminal gives it.  A
// combining mark joins the character before it; a wide character that does
// not fit at the row's end goes on the next row, as on a terminal.
void hostout(std::string_view seq) {
  int w = termwidth(seq);
  if (w == 0) {
    if (curx == winl) return;
    int p = (cury - 1) * SCREENCOLS + curx - 2;
    if (hostw[p] == SEQ_COVERED) p--;
    unsigned char base = screen[p * 2];
    if (!cellchar(p)) {
      // A letter of its own takes the mark too; a glyph has no host text.
      if (base < 0x20 || base > 0x7E) return;
      breakhost(p);
      hostch[p] = std::string(1, char(base)), hostw[p] = 1;
    }
    hostch[p] += seq;
    freshrows |= 1u << (cury - 1);
    drawhost(p % SCREENCOLS + 1, cury);
    return;
  }
  if (w > winr - winl + 1) w = 1;
  while (curx + w - 1 > winr) ttyout(' ', nullptr);
  int i = (cury - 1) * SCREENCOLS + curx - 1;
  for (int k = 0; k < w; k++) breakhost(i + k);
  screen[i * 2] = (unsigned char)seq[0], screen[i * 2 + 1] = attr;
  hostch[i] = seq, hostw[i] = uint8_t(w);
  if (w == 2) {
    screen[(i + 1) * 2] = ' ', screen[(i + 1) * 2 + 1] = attr;
    hostw[i + 1] = SEQ_COVERED;
  }
  freshrows |= 1u << (cury - 1);
  drawhost(curx, cury);
  curx += w;
  if (curx > winr) curx = winl, newline();
}

// Where a long text can start to be drawn without a terminal: the length of
// a front part made of printable ASCII and line ends alone, ending in CR LF,
// with at least a window's height of line ends both in it and after it.
// Whatever the front part draws is scrolled out of the window again by the
// rest, and it leaves the cursor at the window's left on its bottom row, so
// it only needs copying to the plain record.  0 when there is no such part.
size_t scrolledout(std::string_view text) {
  const size_t height = size_t(winb - wint + 1);
  size_t after = 0, i = text.size();
  while (i > 0 && after < height)
    if (text[--i] == '\n') after++;
  if (after < height) return 0;
  // The front part ends at the last CR LF before the rest's line ends.
  if (i == 0) return 0;
  i--;
  while (i > 0 && !(text[i] == '\n' && text[i - 1] == '\r')) i--;
  if (i == 0) return 0;
  // The front part needs a window's height of line ends in it...
  size_t lines = 0;
  for (size_t at = 0; lines < height;) {
    const void *nl = memchr(text.data() + at, '\n', i + 1 - at);
    if (!nl) return 0;
    at = size_t((const char *)nl - text.data()) + 1;
    lines++;
  }
  // ...and nothing but printable ASCII and line ends, sixteen bytes at a
  // time.
  bytes16 odd = {};
  size_t k = 0;
  for (; k + 16 <= i + 1; k += 16) {
    bytes16 v = load16(text.data() + k);
    odd |= (bytes16)((v < 0x20) & (v != '\r') & (v != '\n')) | (bytes16)(v > 0x7E);
  }
  if (anyset(odd)) return 0;
  for (; k <= i; k++) {
    unsigned char c = (unsigned char)text[k];
    if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n') return 0;
  }
  return i + 1;
}

// Text on the screen: host file names in UTF-8 show as their characters,
// other bytes as their code page 437 glyphs.
void screenout(std::string_view text) {
  checkdirect();
  std::string *plain = onterm ? nullptr : &errcopy;
  // Without a terminal a text of many lines (a whole file shown as it is
  // converted) needs only its last window of lines drawn.
  if (plain && text.size() > 4096) {
    if (size_t front = scrolledout(text)) {
      // Straight out after what waits: it is plain ASCII already.
      flusherr();
      lastplain = text[front - 1];
      fwrite(text.data(), 1, front, stderr);
      curx = winl;
      cury = winb;
      text.remove_prefix(front);
    }
  }
  bool utf8 = false;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = (unsigned char)text[i];
    size_t n = hostchar(text, i, utf8);
    if (!n) {
      size_t run = plain ? cellrun(text, i, utf8, *plain) : 0;
      if (run)
        i += run - 1;
      else
        ttyout(c, plain);
      continue;
    }
    hostout(text.substr(i, n));
    if (plain) plain->append(text.substr(i, n));
    i += n - 1;
  }
  // Whole lines go out at once: a run killed from outside keeps its record.
  if (plain && (errcopy.size() > 4096 || text.find('\n') != std::string_view::npos)) flusherr();
  owned();
}

} // namespace

uint8_t *vidmem = screen;
const platform::videoside *platform::video = nullptr;

namespace {
// The console takes its part in the run's start and end whenever it is
// linked; see internal.h.
[[maybe_unused]] const bool hooked = (platform::consolestart = platform::consoleinit,
                                      platform::consolestop = platform::consoleexit, true);
} // namespace

void platform::consoleinit() {
  if (started) return;
  started = true;
  if (const char *cs = getenv("DOSKIT_CHARSET"); cs && *cs) {
    if (strcasecmp(cs, "cp437") == 0) {
      dosbytes = true;
    } else if (strcasecmp(cs, "utf-8") != 0 && strcasecmp(cs, "utf8") != 0) {
      fprintf(stderr, "DOSKIT_CHARSET: %s is no character set here (cp437 or utf-8)\n", cs);
      exit(1);
    }
  }
  for (int i = 0; i < SCREENCOLS * SCREENROWS; i++) screen[i * 2] = ' ', screen[i * 2 + 1] = 0x07;
  memcpy(mirror, screen, sizeof mirror);
  onterm = terminal::open();
  stdoutterm = onterm && isatty(1);
  if (onterm) {
    // Inline output continues where the shell left the cursor.
    curx = 1, cury = SCREENROWS;
    tx = 1, ty = SCREENROWS;
    int rows;
    terminal::size(tcols, rows);
    // A line the shell left unfinished (printf without a line end) stays,
    // and the output starts below it; the terminal is asked where its cursor
    // is, and one that does not answer is taken to be at a line's start.
    int row, col;
    if (!terminal::cap("cup").empty() && terminal::cursorpos(row, col) && col != 1)
      terminal::write("\r\n");
    // Whatever way the run stops or ends, the shell gets its own colours back.
    terminal::setrestore(terminal::cap("sgr0"));
  }
  if (!onterm) {
    const char *script = getenv("DOSKIT_KEYS");
    if (script && *script) {
      scriptreader.fd = open(script, O_RDONLY | O_CLOEXEC);
      if (scriptreader.fd < 0) {
        fprintf(stderr, "DOSKIT_KEYS: cannot open %s\n", script);
        exit(1);
      }
      keysource = &scriptreader;
    } else {
      keysource = &stdinreader;
    }
  }
}

// Mode 03h: the BIOS clears the text screen.  On the terminal the text goes
// on from a fresh line; what was there stays for the user to read.
void platform::textmode() {
  if (onterm) {
    syncterm();
    if (tx != 1) terminal::write("\r\n");
  }
  for (int i = 0; i < SCREENCOLS * SCREENROWS; i++) {
    screen[i * 2] = ' ', screen[i * 2 + 1] = 0x07;
    hostw[i] = 0, hostch[i].clear();
  }
  winl = 1, wint = 1, winr = SCREENCOLS, winb = SCREENROWS;
  attr = 0x07, curx = 1, cury = 1;
  endplainline();
  if (onterm) cury = ty = SCREENROWS, tx = 1, tattr = -1;
}

void platform::consoleexit() {
  if (!started) return;
  snapshot("exit", 0);
  if (onterm) {
    if (gaveup) {
      // The line that says why is all there is.
    } else if (reanchor(), full) {
      leavefull();
    } else {
      // Whatever way the run ends, the shell's prompt comes below all it
      // drew: a cursor left inside a progress block is taken past it.
      int below = drawnbelow();
      if (below)
        tmove(1, below);
      else
        tmove(curx, cury);
      if (tattr != 0x07) terminal::write(terminal::cap("sgr0"));
      // The shell's prompt and a closing report start a line of their own, and
      // a row the cursor went back to stays to be read.
      if (below || tx != 1 || lastused(cury) != 0) terminal::write("\r\n");
    }
    terminal::flush();
    terminal::restore();
  }
  endplainline();
  flusherr();
  fflush(stderr);
}

// ---- output -----------------------------------------------------------------

void conwrite(std::string_view text) {
  checkbreak();
  if (onterm) reanchor();
  screenout(text);
}

void conwrite(char c) {
  conwrite(std::string_view(&c, 1));
}

// As printf's "%*lld" lays it out, without its cost: a progress block
// writes numbers for each of thousands of files.
void conwritenum(int64_t n, int width) {
  char digits[24];
  std::string_view d(digits, size_t(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
  size_t w = width < 0 ? size_t(-int64_t(width)) : size_t(width);
  if (d.size() >= w) return conwrite(d);
  std::string pad(w - d.size(), ' ');
  conwrite(width < 0 ? std::string(d) + pad : pad + std::string(d));
}

int textwidth(std::string_view text) {
  int cells = 0;
  bool utf8 = false;
  for (size_t i = 0; i < text.size();) {
    size_t n = hostchar(text, i, utf8);
    cells += n ? termwidth(text.substr(i, n)) : 1;
    i += n ? n : 1;
  }
  return cells;
}

void conwriteln(std::string_view text) {
  conwrite(text);
  conwrite("\r\n");
}

void gotoxy(int x, int y) {
  int ax = winl + x - 1, ay = wint + y - 1;
  if (x < 1 || y < 1 || ax > winr || ay > winb) return;
  if (!onterm && ax == winl && ay == cury && curx != ax) errcopy += '\r';
  curx = ax, cury = ay;
}

int wherex() {
  return curx - winl + 1;
}
int wherey() {
  return cury - wint + 1;
}

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > SCREENCOLS || bottom > SCREENROWS || left > right ||
      top > bottom)
    return;
  winl = left, wint = top, winr = right, winb = bottom;
  curx = winl, cury = wint;
  // A program that works in part of the screen lays the screen out itself.
  if (left != 1 || top != 1 || right != SCREENCOLS || bottom != SCREENROWS) enterfull();
}

void clrscr() {
  checkdirect();
  // Clearing all of it is drawing a screen, not writing lines.
  if (winl == 1 && wint == 1 && winr == SCREENCOLS && winb == SCREENROWS) enterfull();
  for (int y = wint; y <= winb; y++) {
    for (int x = winl; x <= winr; x++) {
      screen[((y - 1) * SCREENCOLS + x - 1) * 2] = ' ';
      screen[((y - 1) * SCREENCOLS + x - 1) * 2 + 1] = attr;
      breakhost((y - 1) * SCREENCOLS + x - 1);
    }
    freshrows &= ~(1u << (y - 1));
    drawrow(y, winl, winr);
  }
  curx = winl, cury = wint;
  owned();
}

void clreol() {
  checkdirect();
  for (int x = curx; x <= winr; x++) {
    screen[((cury - 1) * SCREENCOLS + x - 1) * 2] = ' ';
    screen[((cury - 1) * SCREENCOLS + x - 1) * 2 + 1] = attr;
    breakhost((cury - 1) * SCREENCOLS + x - 1);
  }
  drawrow(cury, curx, winr);
  owned();
}

void textcolor(int fg) {
  attr = uint8_t((attr & 0x70) | (fg & 0x0F));
}
void textbackground(int bg) {
  attr = uint8_t((attr & 0x0F) | ((bg & 7) << 4));
}
void textattr(int a) {
  attr = uint8_t(a & 0x7F);
}
int gettextattr() {
  return attr;
}

// ---- standard output ------------------------------------------------------

void stdwrite(std::string_view text) {
  if (!stdoutterm) {
    std::string glyphs;
    if (!dosbytes) {
      glyphs = plaintext(text);
      text = glyphs;
    }
    // Lost output ends the run rather than pass for success.
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || ferror(stdout))
      platform::stdoutfailed(errno);
    return;
  }
  checkbreak();
  reanchor();
  std::string t;
  for (char c : text) {
    if (c == '\n') t += '\r';
    t += c;
  }
  screenout(t);
}

void stdwritef(const char *fmt, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    stdwrite(std::string_view(small, size_t(n)));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.pop_back();
  stdwrite(big);
}

// ---- keyboard ---------------------------------------------------------------

namespace {

// A key from the terminal; -2 when it is gone.  A stop with Ctrl-Z and a
// continue interrupt the wait, which goes on where the user now looks.
int terminalkey() {
  int k;
  while ((k = terminal::readkey(-1)) == -1) {
    reanchor();
    syncterm();
  }
  return k;
}

// Whether the terminal or the key script has a key, or its end, to give.
bool otherkeys() {
  // Ctrl-C in the terminal is a key there too, while a window waits.
  if (onterm) return terminal::keywaiting() || terminal::breakpending();
  for (int c; (c = keysource->peek(0, false)) == '\n' || c == '\r';) keysource->skip(1);
  return keysource->peek(0, false) >= 0 || keysource->eof;
}

// Waits for the next key: the snapshot first, so that whoever drives a
// headless run sees the screen the user would answer.
uint16_t nextkey() {
  checkbreak();
  platform::flushfiles();
  snapshot("key wait", ++waits);
  if (windowopen()) {
    // Keys pressed in the graphics window count as well.
    int k = platform::video->windowwaitkey(otherkeys);
    if (k >= 0 && breakon && (k & 0xFF) == 3) breakout();
    if (k >= 0) return uint16_t(k);
  }
  if (onterm) {
    syncterm();
    int k = terminalkey();
    if (k == -2) halt(255);
    if (breakon && ((k & 0xFF) == 3 || k == 0)) {
      breakout();
    }
    return uint16_t(k);
  }
  flusherr();
  platform::flushstdout();
  int k = scriptkey(true);
  if (k < 0) {
    fflush(stdout);
    endplainline();
    flusherr();
    fprintf(stderr, "no more keys\n");
    halt(255);
  }
  if (breakon && ((k & 0xFF) == 3 || k == 0)) {
    breakout();
  }
  return uint16_t(k);
}

} // namespace

int readkey() {
  if (pendingscan >= 0) {
    int s = pendingscan;
    pendingscan = -1;
    return s;
  }
  uint16_t k = nextkey();
  if ((k & 0xFF) == 0) {
    pendingscan = k >> 8;
    return 0;
  }
  return k & 0xFF;
}

uint16_t biosreadkey() {
  return nextkey();
}

bool keypressed() {
  if (pendingscan >= 0) return true;
  if (windowopen() && platform::video->windowkeywaiting()) return true;
  if (onterm) return terminal::keywaiting();
  for (;;) {
    int c = keysource->peek(0, false);
    if (c < 0) return false;
    if (c != '\n' && c != '\r') return true;
    keysource->skip(1);
  }
}

void setbreak(bool honoured) {
  breakon = honoured;
  if (onterm) terminal::breaksignal(honoured);
}

// ---- line editing on the terminal ---------------------------------------------

namespace {

constexpr int KEY_HOME = 0x4700, KEY_LEFT = 0x4B00, KEY_RIGHT = 0x4D00, KEY_END = 0x4F00;
constexpr int KEY_DEL = 0x5300;

// A line being typed: its characters take their cells from where the input
// started, wrapping at the window's edge, as DOS echoes them.
struct editfield {
  int sx = 1, sy = 1; // the cell of its first byte
  size_t shown = 0;   // cells it takes on the screen now
};

// Puts the cursor on the cell of byte i of the field.
void fieldcursor(const editfield &f, const std::string &line, size_t i) {
  int width = winr - winl + 1;
  size_t off = size_t(f.sx - winl) + size_t(textwidth(std::string_view(line).substr(0, i)));
  int y = f.sy + int(off / size_t(width));
  curx = winl + int(off % size_t(width));
  cury = y > winb ? winb : y < wint ? wint : y;
}

// Draws the field from byte from on (blanking what it no longer takes) and
// leaves the cursor on byte at.  Writing may scroll the window: the field's
// first row goes up with it.
void fieldshow(editfield &f, const std::string &line, size_t from, size_t at) {
  fieldcursor(f, line, from);
  size_t cells = size_t(textwidth(line));
  size_t blanks = f.shown > cells ? f.shown - cells : 0;
  std::string text = line.substr(from) + std::string(blanks, ' ');
  int width = winr - winl + 1;
  int endrow = f.sy + int((size_t(f.sx - winl) + cells + blanks) / size_t(width));
  screenout(text);
  if (cury < endrow) f.sy -= endrow - cury;
  f.shown = cells;
  fieldcursor(f, line, at);
}

// The start of the character before byte i, UTF-8 taken whole.
size_t charbefore(const std::string &s, size_t i) {
  if (i == 0) return 0;
  size_t j = i - 1;
  while (j > 0 && ((unsigned char)s[j] & 0xC0) == 0x80 && i - j < 4) j--;
  return j;
}

// The end of the character at byte i.
size_t charafter(const std::string &s, size_t i) {
  if (i >= s.size()) return s.size();
  size_t j = i + 1;
  while (j < s.size() && ((unsigned char)s[j] & 0xC0) == 0x80 && j - i < 4) j++;
  return j;
}

// Line input on the terminal with the editing keys of readline: Ctrl-A and
// Home, Ctrl-E and End, Left and Right (Ctrl-B, Ctrl-F), Backspace, Del and
// Ctrl-D, Ctrl-U (what is before the cursor), Ctrl-K (what is after it),
// Ctrl-W (the word before it), and Esc, which empties the line as DOS does.
bool editline(std::string &line, size_t maxlen) {
  syncterm();
  editfield f;
  f.sx = curx, f.sy = cury;
  size_t pos = 0;
  std::string pending; // bytes of a typed UTF-8 character still coming
  auto insert = [&](const std::string &bytes) {
    if (bytes.empty() || line.size() + bytes.size() > maxlen) return;
    line.insert(pos, bytes);
    fieldshow(f, line, pos, pos + bytes.size());
    pos += bytes.size();
  };
  auto erase = [&](size_t from, size_t to) {
    if (to <= from) return;
    line.erase(from, to - from);
    pos = from;
    fieldshow(f, line, from, from);
  };
  for (;;) {
    int k = terminalkey();
    if (k == -2) return false;
    int c = k & 0xFF;
    if (breakon && (c == 3 || k == 0)) breakout();
    // A character broken off by another key goes in as the bytes it had.
    if (!pending.empty() && (c < 0x80 || (c & 0xC0) != 0x80)) {
      std::string bytes;
      bytes.swap(pending);
      if (c != 8 && c != 127) insert(bytes);
    }
    if (c == '\r' || c == '\n') {
      fieldcursor(f, line, line.size());
      conwrite("\r\n");
      return true;
    }
    if ((c == 4 || c == 26) && line.empty()) {
      conwrite("\r\n");
      return false;
    }
    if (c == 8 || c == 127) {
      erase(charbefore(line, pos), pos);
    } else if (k == KEY_DEL || c == 4) {
      erase(pos, charafter(line, pos));
    } else if (c == 0x15) { // Ctrl-U
      erase(0, pos);
    } else if (c == 0x0B) { // Ctrl-K
      erase(pos, line.size());
    } else if (c == 0x17) { // Ctrl-W: blanks, then the word before them
      size_t from = pos;
      while (from > 0 && line[from - 1] == ' ') from--;
      while (from > 0 && line[from - 1] != ' ') from--;
      erase(from, pos);
    } else if (c == 27) {
      line.clear(), pos = 0;
      fieldshow(f, line, 0, 0);
    } else if (k == KEY_HOME || c == 1) {
      fieldcursor(f, line, pos = 0);
    } else if (k == KEY_END || c == 5) {
      fieldcursor(f, line, pos = line.size());
    } else if (k == KEY_LEFT || c == 2) {
      fieldcursor(f, line, pos = charbefore(line, pos));
    } else if (k == KEY_RIGHT || c == 6) {
      fieldcursor(f, line, pos = charafter(line, pos));
    } else if (c >= 0x80) {
      // The bytes of a typed host character go in once it is whole.
      pending += char(c);
      unsigned char lead = (unsigned char)pending[0];
      size_t want = lead >= 0xC2 && lead < 0xE0   ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 1;
      if (pending.size() >= want) {
        std::string bytes;
        bytes.swap(pending);
        insert(bytes);
      }
    } else if (c >= 32) {
      insert(std::string(1, char(c)));
    }
    syncterm();
  }
}

} // namespace

bool readline(std::string &line, size_t maxlen) {
  line.clear();
  checkbreak();
  platform::flushfiles();
  snapshot("line wait", ++waits);
  if (onterm && isatty(0)) return editline(line, maxlen);
  // Redirected input: the line as it stands, no echo.
  flusherr();
  platform::flushstdout();
  reader &in = stdinreader;
  if (in.peek(0) < 0) return false;
  for (;;) {
    int c = in.peek(0);
    if (c == 0x1A) {
      // End of text: nothing after it is input.
      in.eof = true, in.buf.clear(), in.at = 0;
      return !line.empty();
    }
    if (c < 0) return true;
    in.skip(1);
    if (c == '\n') return true;
    if (c == '\r') {
      if (in.peek(0) == '\n') in.skip(1);
      return true;
    }
    if (line.size() < maxlen) line += char(c);
  }
}

void refresh() {
  // A program drawing screen memory itself learns of a new size here too.
  if (onterm) reanchor();
  syncterm();
}

void delay(unsigned ms) {
  refresh();
  // A break ends the wait and the run at once, a new terminal size is drawn
  // at once, and a window keeps answering (and may be closed) meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    checkbreak();
    if (windowopen() && platform::video->windowtakebreak() && breakon) breakout();
    if (onterm) {
      reanchor();
      syncterm();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return;
    // The window's events are looked at every few milliseconds.
    if (windowopen() && left > 10) left = 10;
    if (terminal::breakpending()) {
      // A break the program turned off waits for the keyboard as the key
      // 03h; it must not cut every sleep short meanwhile.
      struct timespec ts {
        time_t(left / 1000), long(left % 1000) * 1000000L
      };
      while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
      }
    } else {
      terminal::pause(int(left));
    }
  }
}
