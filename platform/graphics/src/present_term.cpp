// The graphics screen on a terminal without a display: the terminal's
// alternate screen (or, on one without, its screen, cleared) filled with
// half-block cells, the upper half in the foreground colour and the lower
// half in the background colour, so that a cell shows two pixels one above
// the other.  The picture is scaled down to the largest size that fits the
// terminal with its proportions kept, each cell pixel the average of the
// screen pixels it covers, and centred.  Only cells that changed are sent
// again.  A terminal of fewer than 256 colours (the Linux console) gets the
// nearest of its own colours instead of 24-bit ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics.h"
#include "presenters.h"
#include "terminal.h"

// ncurses' terminfo interface; its macros come last, after every header of ours.
#include <term.h>

namespace {

bool on = false;             // the alternate screen shows the picture
bool altscreen = true;       // the terminal has an alternate screen
bool fewcolours = false;     // 16 colours (8 behind the text on 8-colour terminals), not 24-bit
int cols = 0, rows = 0;      // the terminal's size at the last drawing
std::vector<uint64_t> cells; // what each cell shows: upper << 24 | lower colour

std::string moveto(int row, int col) {
  std::string cup(terminal::cap("cup"));
  const char *s = tiparm(cup.c_str(), row, col);
  return s ? s : "";
}

std::string truecolour(int layer, uint32_t c) {
  return "\x1b[" + std::to_string(layer) + ";2;" + std::to_string(c >> 16) + ";" +
         std::to_string((c >> 8) & 255) + ";" + std::to_string(c & 255) + "m";
}

// The average colour of the screen pixels in columns x0..x1-1, rows y0..y1-1.
uint32_t average(const uint32_t *rgb, int x0, int x1, int y0, int y1) {
  uint32_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      uint32_t c = rgb[y * GRAPHCOLS + x];
      r += c >> 16, g += (c >> 8) & 255, b += c & 255, n++;
    }
  return (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
}

// The sixteen text colours as the VGA and the Linux console show them, in
// the terminal's numbering (1 red, 4 blue).
const uint32_t textcolours[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                  0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                  0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

int distance(uint32_t a, uint32_t b) {
  int dr = int(a >> 16) - int(b >> 16), dg = int((a >> 8) & 255) - int((b >> 8) & 255),
      db = int(a & 255) - int(b & 255);
  return dr * dr + dg * dg + db * db;
}

// The nearest of the first n text colours.
int nearest(uint32_t c, int n) {
  int best = 0;
  for (int i = 1; i < n; i++)
    if (distance(c, textcolours[i]) < distance(c, textcolours[best])) best = i;
  return best;
}

// The SGR for text colour fg on bg: bright foregrounds through bold where
// the terminal has only eight colours.
std::string textcolour(int fg, int bg) {
  bool eight = terminal::colours() < 16;
  std::string s(terminal::cap("sgr0"));
  if (fg >= 8 && eight) s += terminal::cap("bold");
  s += terminal::capparm("setaf", eight ? fg & 7 : fg);
  s += terminal::capparm("setab", bg);
  return s;
}

// A cell of two pixels in text colours: the half block drawn in whichever
// of the two halves the foreground's extra colours fit better, a blank when
// both come out alike.  Kept as glyph << 16 | fg << 8 | bg, 1 for the upper
// half block, 2 for the lower, 0 for a blank.
uint64_t textcell(uint32_t upper, uint32_t lower) {
  int behind = terminal::colours() < 16 ? 8 : 16;
  int fu = nearest(upper, 16), bl = nearest(lower, behind);
  int fl = nearest(lower, 16), bu = nearest(upper, behind);
  int top = distance(upper, textcolours[fu]) + distance(lower, textcolours[bl]);
  int bottom = distance(lower, textcolours[fl]) + distance(upper, textcolours[bu]);
  if (top <= bottom)
    return fu == bl ? uint64_t(bl) : uint64_t(1) << 16 | uint64_t(fu) << 8 | uint64_t(bl);
  return fl == bu ? uint64_t(bu) : uint64_t(2) << 16 | uint64_t(fl) << 8 | uint64_t(bu);
}

// What leaves the picture: the alternate screen, or a cleared screen where
// there is none, so that no picture stays in the shell's way.
std::string leaving() {
  std::string s(terminal::cap("sgr0"));
  s += terminal::cap("cnorm");
  s += altscreen ? terminal::cap("rmcup") : terminal::cap("clear");
  return s;
}

} // namespace

bool platform::termview::open() {
  if (on) return true;
  // Placing the cells needs cursor addressing, and a picture needs colours:
  // a vt100 has the one but not the other.
  if (!terminal::active() || terminal::cap("cup").empty() || terminal::colours() < 8) return false;
  altscreen = !terminal::cap("smcup").empty();
  const char *colorterm = getenv("COLORTERM");
  bool truecolour =
      colorterm && (strcmp(colorterm, "truecolor") == 0 || strcmp(colorterm, "24bit") == 0);
  fewcolours = terminal::colours() < 256 && !truecolour;
  std::string sgr0(terminal::cap("sgr0"));
  terminal::write(std::string(terminal::cap("smcup")) + std::string(terminal::cap("civis")) + sgr0 +
                  std::string(terminal::cap("clear")));
  // Whatever way the run ends, the user's screen and cursor come back.
  terminal::setrestore(leaving());
  cols = rows = 0;
  on = true;
  return true;
}

bool platform::termview::active() {
  return on;
}

void platform::termview::close() {
  if (!on) return;
  std::string sgr0(terminal::cap("sgr0"));
  terminal::write(leaving());
  terminal::flush();
  terminal::setrestore(sgr0);
  cells.clear();
  on = false;
}

void platform::termview::redraw() {
  if (!on) return;
  terminal::write(std::string(terminal::cap("smcup")) + std::string(terminal::cap("civis")));
  cols = rows = 0;
  show();
}

void platform::termview::show() {
  if (!on) return;
  int tc, tr;
  terminal::size(tc, tr);
  std::string out;
  if (tc != cols || tr != rows) {
    // A new size starts from a blank screen.
    cols = tc, rows = tr;
    cells.assign(size_t(cols) * size_t(rows), ~uint64_t(0));
    out += std::string(terminal::cap("sgr0")) + std::string(terminal::cap("clear"));
  }
  // Cell pixels are square: w columns and 2h pixel rows keep 320:200.
  int w = cols < rows * 16 / 5 ? cols : rows * 16 / 5;
  if (w < 1) w = 1;
  int h = (w * 5 + 8) / 16;
  if (h < 1) h = 1;
  if (h > rows) h = rows;
  int ox = (cols - w) / 2, oy = (rows - h) / 2;

  std::vector<uint32_t> rgb(GRAPHSIZE);
  for (int i = 0; i < GRAPHSIZE; i++) {
    const uint8_t *c = &colourregs[graphmem[i] * 3];
    rgb[size_t(i)] = uint32_t(level8(c[0])) << 16 | uint32_t(level8(c[1])) << 8 | level8(c[2]);
  }
  int atrow = -1, atcol = -1; // where the terminal's cursor is, -1 unknown
  uint32_t fg = ~0u, bg = ~0u;
  for (int cy = 0; cy < h; cy++) {
    int y0 = cy * 2 * GRAPHROWS / (2 * h), y1 = (cy * 2 + 1) * GRAPHROWS / (2 * h);
    int y2 = (cy * 2 + 2) * GRAPHROWS / (2 * h);
    if (y1 <= y0) y1 = y0 + 1;
    if (y2 <= y1) y2 = y1 + 1;
    if (y2 > GRAPHROWS) y2 = GRAPHROWS, y1 = y1 < y2 ? y1 : y2 - 1;
    for (int cx = 0; cx < w; cx++) {
      int x0 = cx * GRAPHCOLS / w, x1 = (cx + 1) * GRAPHCOLS / w;
      if (x1 <= x0) x1 = x0 + 1;
      uint32_t upper = average(rgb.data(), x0, x1, y0, y1);
      uint32_t lower = average(rgb.data(), x0, x1, y1, y2);
      uint64_t cell = fewcolours ? textcell(upper, lower) : uint64_t(upper) << 24 | lower;
      uint64_t &was = cells[size_t(oy + cy) * size_t(cols) + size_t(ox + cx)];
      if (was == cell) continue;
      was = cell;
      if (atrow != oy + cy || atcol != ox + cx) out += moveto(oy + cy, ox + cx);
      atrow = oy + cy, atcol = ox + cx + 1;
      if (fewcolours) {
        uint32_t glyph = uint32_t(cell >> 16), f = uint32_t(cell >> 8) & 255,
                 b = uint32_t(cell & 255);
        uint32_t pair = glyph ? f << 8 | b : 0xFF00 | b; // a blank's foreground does not matter
        if (pair != fg) out += textcolour(glyph ? int(f) : 7, int(b)), fg = pair;
        out += glyph == 0 ? " " : glyph == 1 ? "\xE2\x96\x80" : "\xE2\x96\x84"; // upper, lower half
        continue;
      }
      if (bg != lower) out += truecolour(48, lower), bg = lower;
      if (upper == lower) {
        out += ' ';
      } else {
        if (fg != upper) out += truecolour(38, upper), fg = upper;
        out += "\xE2\x96\x80"; // upper half block
      }
    }
  }
  if (out.empty()) return;
  out += terminal::cap("sgr0");
  terminal::write(out);
  terminal::flush();
}
