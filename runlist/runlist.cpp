// RUNLIST: lists the runnable files of one directory as a grid of 16-column
// cells, pausing each time the screen is full.

#include "console.h"
#include "dos.h"

#include <string>

namespace {

constexpr int cellwidth = 16; // one name and the blanks after it
constexpr int pagerows = 25;  // the prompt comes when the count reaches this

std::string directory; // the argument, "" for the current directory
int rowcount = 3;      // the row the cursor is on, as counted

bool isseparator(char c) {
  return c == '\\' || c == '/';
}

// Called whenever the cursor has come to column 1: one more row is full.
void countrow() {
  rowcount++;
  if (rowcount != pagerows) return;
  conwrite("Press any key to continue...");
  // An extended key's second byte must not stay behind.
  if (readkey() == 0) readkey();
  conwriteln();
  rowcount = 1;
}

// The length of the character whose first byte is at i: a UTF-8 lead byte
// says how many follow.
size_t charlength(const std::string &s, size_t i) {
  auto c = (unsigned char)s[i];
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return n < s.size() - i ? n : s.size() - i;
}

// Writes text row piece by row piece, so that every row it completes is
// counted, also when a long host name runs over the end of a row.  Pieces
// are cut between characters and measured in the cells they take.
void writecounted(const std::string &text) {
  size_t at = 0;
  while (at < text.size()) {
    int room = SCREENCOLS - wherex() + 1;
    size_t end = at;
    while (end < text.size()) {
      size_t next = end + charlength(text, end);
      if (textwidth(text.substr(at, next - at)) > room) break;
      end = next;
    }
    // A wide character that does not fit starts the next row, as on a
    // terminal; blanks end this one.
    conwrite(end > at ? text.substr(at, end - at) : std::string(size_t(room), ' '));
    at = end;
    if (wherex() == 1) countrow();
  }
}

// One name and its blanks.  DOS names leave at least four blanks in the
// cell; a longer host name takes as many whole cells as it needs with one
// blank at least, and starts on a new row when they do not fit on this one.
// Names are measured in screen cells, so that columns line up whatever the
// script of the names.
void writecell(const std::string &name) {
  size_t used = size_t(textwidth(name));
  size_t cells = (used + 1 + cellwidth - 1) / cellwidth;
  size_t width = cells * cellwidth;
  size_t left = size_t(SCREENCOLS - wherex() + 1);
  if (width > left && width <= size_t(SCREENCOLS) && wherex() != 1)
    writecounted(std::string(left, ' '));
  writecounted(name + std::string(width - used, ' '));
}

void listtype(const std::string &ext) {
  std::string pattern;
  if (directory.empty())
    pattern = "*." + ext;
  else if (directory.back() == ':' || isseparator(directory.back()))
    pattern = directory + "*." + ext;
  else
    pattern = directory + "\\*." + ext;
  ffblk f;
  for (int rc = findfirst(pattern, f, FA_ARCH); rc == 0; rc = findnext(f)) writecell(f.ff_name);
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwrite("Runlist v");
  conwrite('2');
  conwrite('.');
  conwrite('0');
  conwriteln(" - lists programs and batch files (terminal edition)");
  conwriteln();
  directory = paramstr(1);
  rowcount = 3;
  listtype("BAT");
  listtype("COM");
  listtype("EXE");
  listtype("PIF");
  halt(0);
}
