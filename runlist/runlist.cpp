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

// Writes text row piece by row piece, so that every row it completes is
// counted, also when a long host name runs over the end of a row.
void writecounted(const std::string &text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t room = size_t(SCREENCOLS - wherex() + 1);
    std::string piece = text.substr(at, room);
    conwrite(piece);
    at += piece.size();
    if (wherex() == 1) countrow();
  }
}

// One name and its blanks.  DOS names leave at least four blanks in the
// cell; a longer host name takes as many whole cells as it needs with one
// blank at least, and starts on a new row when they do not fit on this one.
void writecell(const std::string &name) {
  size_t cells = (name.size() + 1 + cellwidth - 1) / cellwidth;
  size_t width = cells * cellwidth;
  size_t left = size_t(SCREENCOLS - wherex() + 1);
  if (width > left && width <= size_t(SCREENCOLS) && wherex() != 1)
    writecounted(std::string(left, ' '));
  writecounted(name + std::string(width - name.size(), ' '));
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
