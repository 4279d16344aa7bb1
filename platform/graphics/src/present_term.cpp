// The graphics screen on a terminal without a display: the terminal's
// alternate screen filled with half-block cells, the upper half in the
// foreground colour and the lower half in the background colour, so that a
// cell shows two pixels one above the other.  The picture is scaled down to
// the largest size that fits the terminal with its proportions kept, each
// cell pixel the average of the screen pixels it covers, and centred.  Only
// cells that changed are sent again.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics.h"
#include "presenters.h"
#include "terminal.h"

// ncurses' terminfo interface; its macros come last, after every header of ours.
#include <term.h>

namespace {

bool on = false;             // the alternate screen shows the picture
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

} // namespace

bool platform::termview::open() {
  if (on) return true;
  if (!terminal::active() || terminal::cap("smcup").empty() || terminal::cap("cup").empty())
    return false;
  std::string sgr0(terminal::cap("sgr0"));
  terminal::write(std::string(terminal::cap("smcup")) + std::string(terminal::cap("civis")) + sgr0 +
                  std::string(terminal::cap("clear")));
  // Whatever way the run ends, the user's screen and cursor come back.
  terminal::setrestore(sgr0 + std::string(terminal::cap("cnorm")) +
                       std::string(terminal::cap("rmcup")));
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
  terminal::write(sgr0 + std::string(terminal::cap("cnorm")) + std::string(terminal::cap("rmcup")));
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
      uint64_t cell = uint64_t(upper) << 24 | lower;
      uint64_t &was = cells[size_t(oy + cy) * size_t(cols) + size_t(ox + cx)];
      if (was == cell) continue;
      was = cell;
      if (atrow != oy + cy || atcol != ox + cx) out += moveto(oy + cy, ox + cx);
      if (bg != lower) out += truecolour(48, lower), bg = lower;
      if (upper == lower) {
        out += ' ';
      } else {
        if (fg != upper) out += truecolour(38, upper), fg = upper;
        out += "\xE2\x96\x80"; // upper half block
      }
      atrow = oy + cy, atcol = ox + cx + 1;
    }
  }
  if (out.empty()) return;
  out += terminal::cap("sgr0");
  terminal::write(out);
  terminal::flush();
}
