// DISKMEND: rebuilds a file from the pieces DISKSLICE wrote over a series of
// diskettes, asking for them in order and checking that each belongs to the
// series of the first.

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

std::string sourcename;  // the piece name, the same on every diskette
std::string outputname;  // the file being rebuilt
uint8_t disknumber = 0;  // the piece expected next, wrapping at 256
uint8_t foundnumber = 0; // the piece in the drive
std::string extension;   // the first piece's extension
int64_t totalsize = 0;   // from the first piece's header
int64_t remaining = 0;   // bytes still missing; below 0 when a piece held extra
dosfile piece = -1;      // the piece being read
dosfile output = -1;     // the rebuilt file
bool nameddot = false;   // whether outputname kept the dot of a typed extension

// Forward and backward slashes both separate directories on this host.
bool isseparator(char c) {
  return c == '\\' || c == '/';
}

bool isnamestop(char c) {
  return c == ':' || isseparator(c);
}

// Which key it was does not matter, but an extended key's scan code must not
// be left behind to answer the next prompt.
void waitkey() {
  if (readkey() == 0) readkey();
}

// A destination typed as a host path (/tmp/out) is joined, and so shown, with
// "/"; one typed the DOS way with "\".  The last separator typed decides.
char separatorof(const std::string &path) {
  size_t k = path.find_last_of("\\/");
  return k == std::string::npos ? '\\' : path[k];
}

// The output is the piece's file name in the destination, its extension to
// be replaced by the one the pieces carry.
void buildname() {
  sourcename = paramstr(1);
  std::string destination = paramstr(2);
  if (!isnamestop(destination.back())) destination += separatorof(destination);

  size_t i = sourcename.size();
  while (i > 1 && !isnamestop(sourcename[i - 1])) i--;
  if (isnamestop(sourcename[i - 1])) i++;
  outputname = destination + sourcename.substr(i - 1);

  i = outputname.size();
  while (i > 0 && outputname[i - 1] != '.' && !isnamestop(outputname[i - 1])) i--;
  nameddot = i > 0 && outputname[i - 1] == '.';
  if (nameddot) outputname.resize(i);
}

// Opens the piece as typed, else with .SLC added, which then stays for the
// later diskettes.
bool openfirst() {
  if (fileopen(sourcename, filemode::read, piece) == 0) return true;
  sourcename += ".SLC";
  return fileopen(sourcename, filemode::read, piece) == 0;
}

// Ends the run on a piece of another series; what was collected stays.
[[noreturn]] void wrongfile() {
  conwriteln("Wrong file");
  if (output != -1) xclose(output);
  xclose(piece);
  halt(1);
}

// An output name that leads to the piece in the drive (a series of .SLC
// files joined onto its own diskette, a hard link of the piece) would empty
// the piece unread, or read the output back into itself.
void checkoutput() {
  bool same = false;
  if (samefile(sourcename, outputname, same) != 0 || !same) return;
  conwriteln("The rebuilt file would replace the piece; choose another destination");
  if (output != -1) xclose(output);
  xclose(piece);
  halt(1);
}

// Without disk 1 there is no extension or size to check the rest against, so
// the user is asked until it is in the drive.
void findfirstpiece() {
  disknumber = 1;
  xreadexact(piece, &foundnumber, 1);
  while (foundnumber != 1) {
    conwrite("This is not disk 1, but disk ");
    conwritenum(foundnumber);
    conwriteln();
    conwriteln("Insert disk 1 and press any key to continue...");
    xclose(piece);
    waitkey();
    insertdisk(sourcename, 1);
    if (int rc = fileopen(sourcename, filemode::read, piece); rc != 0) runerror(rc);
    xreadexact(piece, &foundnumber, 1);
  }
}

// The extension field behind the disk number: the length byte, then the
// characters (room for three in a classic header).  A length that runs past
// the end of the piece is no header of ours.
std::string readextension() {
  uint8_t length = 0;
  xreadexact(piece, &length, 1);
  if (!headerfits(length, xfilesize(piece) - 2)) wrongfile();
  uint8_t chars[maxextension];
  xreadexact(piece, chars, extensionroom(length));
  return decodeextension(length, chars);
}

// The first piece decides the output's extension and the size to collect.
void readheader() {
  extension = readextension();
  // The extension becomes part of a file name: it must not lead elsewhere.
  if (!extensionok(extension)) wrongfile();
  if (!extension.empty()) {
    if (!nameddot) outputname += '.';
    outputname += extension;
  }
  uint8_t size[totalsizelen];
  xreadexact(piece, size, totalsizelen);
  totalsize = decodesize(size);
  // No series has a negative size: such a header is damaged or made up, and
  // would leave an empty output that looks rebuilt.
  if (totalsize < 0) wrongfile();
  remaining = totalsize;
}

void drawprogress() {
  gotoxy(1, wherey());
  conwrite("Done: ");
  conwritenum(totalsize - remaining);
  conwrite(" bytes of ");
  conwritenum(totalsize);
}

// The whole rest of the piece goes to the output, however much is missing.
void copypiece() {
  for (;;) {
    size_t bytesread = 0;
    if (int e = filecopy(piece, output, transfersize, bytesread)) runerror(e);
    for (size_t done = 0; done < bytesread; done += blocksize) {
      remaining -= int64_t(std::min(blocksize, bytesread - done));
      drawprogress();
    }
    if (bytesread < transfersize) break;
  }
}

// Asks for the next diskette until its piece carries the expected number,
// then checks that it belongs to this series.
void nextpiece() {
  xclose(piece);
  disknumber++;
  conwriteln();
  for (;;) {
    conwrite("Insert disk ");
    conwritenum(disknumber);
    conwriteln(" and press any key to continue...");
    waitkey();
    insertdisk(sourcename, disknumber);
    if (fileopen(sourcename, filemode::read, piece) != 0) {
      conwriteln("Cannot open source");
      xclose(output);
      halt(1);
    }
    checkoutput();
    xreadexact(piece, &foundnumber, 1);
    if (foundnumber == disknumber) break;
    xclose(piece);
    conwrite("This is not disk ");
    conwritenum(disknumber);
    conwrite(" but disk ");
    conwritenum(foundnumber);
    conwriteln();
  }

  if (readextension() != extension) wrongfile();
  uint8_t size[totalsizelen];
  xreadexact(piece, size, totalsizelen);
  if (decodesize(size) != totalsize) wrongfile();
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwrite("Diskmend v2.01");
  conwriteln(" - rebuilds a file from its diskette pieces");
  conwriteln("Terminal edition for Linux");
  // An empty argument ("" from the shell) names no file and no folder.
  if (paramcount() != 2 || paramstr(1).empty() || paramstr(2).empty()) {
    conwriteln("Syntax: DISKMEND [Source filename] [Destination path]");
    halt(1);
  }

  buildname();
  conwriteln("Insert disk 1 and press any key to continue...");
  waitkey();
  insertdisk(sourcename, 1);
  if (!openfirst()) {
    conwriteln("Cannot open source");
    halt(1);
  }
  findfirstpiece();
  readheader();

  conwrite("Glueing to ");
  conwriteln(outputname);
  checkoutput();
  if (filecreate(outputname, output) != 0) {
    conwriteln("Cannot open destination");
    xclose(piece);
    halt(1);
  }

  while (remaining > 0) {
    copypiece();
    if (remaining > 0) nextpiece();
  }
  // Closing checks that the platform's buffered bytes reached the disk.
  xclose(piece);
  xclose(output);
  halt(0);
}
