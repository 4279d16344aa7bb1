// The screen log.
#include "screenlog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"

namespace screenlog {

void snapshot(const char *kind, int number, const std::string *rows, const uint8_t *screen,
              int curx, int cury) {
  // An unset or empty DOSKIT_SCREENLOG turns the log off; the file is opened in append mode for
  // each snapshot, so the snapshots pile up.
  const char *path = getenv("DOSKIT_SCREENLOG");
  if (!path || !*path) return;
  FILE *f = fopen(path, "a");
  if (!f) return;
  if (number)
    fprintf(f, "== %s %d (cursor %d,%d) ==\n", kind, number, curx, cury);
  else
    fprintf(f, "== %s (cursor %d,%d) ==\n", kind, curx, cury);
  for (int y = 0; y < SCREENROWS; y++) fprintf(f, "%s\n", rows[y].c_str());
  for (int y = 0; y < SCREENROWS; y++) {
    // Each cell is two bytes, and its attribute is the second one: cell x=1, y=0 reads screen[3].
    for (int x = 0; x < SCREENCOLS; x++) fprintf(f, "%02X", screen[(y * SCREENCOLS + x) * 2 + 1]);
    fputc('\n', f);
  }
  fclose(f);
}

} // namespace screenlog
