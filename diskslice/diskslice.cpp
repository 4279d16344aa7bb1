// DISKSLICE: carries a file that is larger than a diskette over a series of
// diskettes.  Each piece is exactly as large as the free space of the
// diskette in the drive when it is written, so every diskette but the last
// is filled to its last byte.

#include "console.h"
#include "dos.h"
#include "pieceheader.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr size_t blocksize = 32768; // one progress redraw
// Blocks moved by one transfer, inside the kernel where both files are the
// host's (one copy of the bytes, not two through our memory), else by one
// read and one write straight past the platform's buffer.
constexpr size_t transferblocks = 4;
constexpr size_t transfersize = blocksize * transferblocks;

std::string sourcename; // the source as typed, then the part before its extension's dot
std::string extension;  // the source's extension without its dot, case as typed
std::string piecename;  // the piece file's full name, the same on every diskette
size_t headerlen = 0;   // bytes of the piece header, the same on every diskette
uint8_t drive = 0;      // drive whose free space is measured: 0 current, 1 A
int64_t totalsize = 0;  // size of the whole source
int64_t remaining = 0;  // source bytes not yet in a piece
int64_t freespace = 0;  // free bytes of the diskette not yet taken by this piece
uint8_t disknumber = 0; // number of the current piece, wrapping at 256
dosfile source = -1;    // open for the whole run, read strictly in order
dosfile piece = -1;     // the piece being written

// Forward and backward slashes both separate directories on this host.
bool isseparator(char c) {
  return c == '\\' || c == '/';
}

// Takes the extension off sourcename and returns the base name.  A dot in a
// directory name is never an extension: the scan stops at the separator.
std::string splitname() {
  size_t i = sourcename.size();
  while (i > 0 && sourcename[i - 1] != '.' && sourcename[i - 1] != ':' &&
         !isseparator(sourcename[i - 1]))
    i--;
  if (i > 0 && sourcename[i - 1] == '.') {
    extension = sourcename.substr(i);
    sourcename.resize(i - 1);
    i--;
    while (i > 0 && sourcename[i - 1] != ':' && !isseparator(sourcename[i - 1])) i--;
  } else {
    extension.clear();
  }
  return sourcename.substr(i);
}

// Which key it was does not matter, but an extended key's scan code must not
// be left behind to answer the next prompt.
void waitkey() {
  if (readkey() == 0) readkey();
}

// The trailing blanks wipe what a longer previous version of the line left.
void drawprogress() {
  gotoxy(1, wherey());
  conwrite("Done: ");
  conwritenum(totalsize - remaining);
  conwrite(" bytes of ");
  conwritenum(totalsize);
  conwrite("; free: ");
  conwritenum(freespace);
  conwrite(" bytes          ");
}

// Ends the run after a refusal; nothing has been written yet.
[[noreturn]] void refuse(const char *message) {
  conwriteln(message);
  xclose(source);
  halt(1);
}

// A piece name that leads to the source (a .SLC source sliced into its own
// folder, a hard link of it, a diskette folder that is the source's) would
// empty the source before a byte of it was read.  Asked again for every
// diskette, since each may be another folder.
void checkpiece() {
  bool same = false;
  if (samefile(paramstr(1), piecename, same) == 0 && same)
    refuse("The piece file would replace the source; choose another destination");
}

// Asks for the next diskette until one has room for at least the header,
// then fills it.
void writepiece() {
  disknumber++;
  do {
    conwrite("Insert disk no ");
    conwritenum(disknumber);
    conwriteln(" and press any key to continue...");
    waitkey();
    insertdisk(piecename, disknumber);
    checkpiece();
    freespace = diskfreeat(piecename); // -1 without a drive or a diskette
    if (freespace < int64_t(headerlen)) conwriteln("Not enough free space on this disk");
  } while (freespace < int64_t(headerlen));

  if (filecreate(piecename, piece) != 0) {
    conwriteln("Cannot open destination");
    xclose(source);
    halt(1);
  }
  uint8_t header[maxheaderlen];
  encodeheader(header, disknumber, extension, int32_t(totalsize));
  xwrite(piece, header, headerlen);
  freespace -= int64_t(headerlen);

  // The piece takes all the source has left or all the diskette holds:
  // whole progress blocks while both have one, then the rest.  Transfers
  // end on multiples of their size in the piece file, header included, so
  // that the kernel writes whole pages (a write across page edges costs it
  // twice as much); the progress line still moves block by block.
  const int64_t total = std::min(remaining, freespace), blocks = total / int64_t(blocksize);
  const int64_t startremaining = remaining, startfree = freespace;
  int64_t moved = 0, drawn = 0;
  while (moved < total) {
    int64_t inpiece = int64_t(headerlen) + moved;
    int64_t chunk = int64_t(transfersize) - inpiece % int64_t(transfersize);
    chunk = std::min(chunk, total - moved);
    size_t got = 0;
    if (int e = filecopy(source, piece, size_t(chunk), got)) runerror(e);
    if (got != size_t(chunk)) runerror(ERR_SHORTREAD);
    moved += chunk;
    for (; drawn < blocks && (drawn + 1) * int64_t(blocksize) <= moved; drawn++) {
      remaining = startremaining - (drawn + 1) * int64_t(blocksize);
      freespace = startfree - (drawn + 1) * int64_t(blocksize);
      drawprogress();
      // Back onto the first trailing blank, so the cursor sits after the text.
      for (int i = 0; i < 10; i++) conwrite('\b');
    }
  }
  // Either the source ends here or the diskette is full.
  remaining = startremaining - total;
  freespace = startfree - total;
  drawprogress();
  conwriteln();
  xclose(piece);
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwrite("Diskslice v2.01");
  conwriteln(" - one large file over as many diskettes as it takes");
  conwriteln("Terminal edition for Linux");
  // An empty argument ("" from the shell) names no file and no folder.
  if (paramcount() != 2 || paramstr(1).empty() || paramstr(2).empty()) {
    conwriteln("Syntax: DISKSLICE [Source filename] [Destination path]");
    halt(1);
  }

  if (fileopen(paramstr(1), filemode::read, source) != 0) {
    conwriteln("Cannot open source");
    halt(1);
  }
  sourcename = paramstr(1);
  std::string basename = splitname();
  // The length byte counts to 255; a shortened extension would bring the
  // file back under another name.
  if (extension.size() > maxextension) refuse("Source extension longer than 255 characters");
  if (!extensionok(extension)) refuse("Source extension holds characters unfit for a file name");
  headerlen = headerlength(extension.size());

  std::string destination = paramstr(2);
  if (destination.back() != ':' && !isseparator(destination.back())) destination += '\\';
  piecename = destination + basename + ".SLC";

  totalsize = xfilesize(source);
  remaining = totalsize;
  if (totalsize > INT32_MAX) refuse("Source larger than 2147483647 bytes, too large to slice");

  checkpiece();

  drive = 0;
  if (destination.size() >= 2 && destination[1] == ':') {
    char letter = destination[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    drive = uint8_t(letter - 64);
  }
  disknumber = 0;

  while (remaining > 0) writepiece();
  xclose(source);
  halt(0);
}
