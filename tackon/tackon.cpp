// TACKON: joins files end to end.  Every file named at the prompt is copied
// to the end of the destination, until an empty line or the end of standard
// input.  An existing destination is replaced only when the first file is
// in: its replacement is made beside it and then takes its place, so a run
// broken off before that leaves it as it was.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <string>

namespace {

constexpr size_t buffersize = 32768;            // one read and one write per block
constexpr size_t kernelblock = size_t(1) << 30; // one copy inside the kernel
constexpr size_t namelimit = 255;               // the longest name a line may give

std::string dstname;  // the destination as given on the command line
dosfile dst = -1;     // open from the first file added to the end of the run
dosfile src = -1;     // the file being added
bool existed = false; // a file was there at the start
bool beside = false;  // dst is the replacement of that file, not yet in its place
bool hadold = false;  // the file there at the start: its device and inode
uint64_t olddevice = 0, oldinode = 0;
std::string s;              // the name just entered
uint8_t buffer[buffersize]; // the copy buffer
size_t rd = 0;              // bytes the last read returned
bool failed = false;        // a file could not be added, or not all of it

[[noreturn]] void error(const char *msg) {
  stdwritef("%s\n", msg);
  halt(1);
}

// Whether the destination can be written, asked before the first prompt.
// A file there is opened without being emptied; where there is none, the
// new empty file shows that one can be made, and stays open as the
// destination: made again, it would be emptied again, and a host file
// emptied and closed is written out at once (ext4 does so for files
// replaced by truncation), which would cost the first file's copy.
bool destinationready() {
  if (!existed) return filecreate(dstname, dst) == 0;
  if (fileopen(dstname, filemode::write, dst) != 0) return false;
  xclose(dst);
  dst = -1;
  return true;
}

// Starts the destination for the first file added, or at the end when
// nothing was added, and keeps it open: a file that was there gets its
// replacement made beside it, which takes its place at the next commit.
void startdestination() {
  if (dst >= 0) return;
  beside = existed;
  if ((beside ? filecreatebeside(dstname, dst) : filecreate(dstname, dst)) != 0)
    error("Cannot open destination");
}

// Writes what is buffered for the destination through to the disk, so that
// "File added" is only said of bytes that are there: closing shows a full
// disk, and the destination is opened again at its end for the next file.
void commit() {
  if (beside) {
    beside = false;
    if (int e = filereplace(dst, dstname)) runerror(e);
  } else {
    xclose(dst);
  }
  if (int e = fileopen(dstname, filemode::write, dst)) runerror(e);
  xseek(dst, xfilesize(dst));
}

// A name longer than the line holds is refused rather than cut, since the
// cut name could be another file; so is the destination under any name,
// which would grow as fast as it is read.
bool acceptable() {
  if (s.size() > namelimit) return false;
  // The file the destination replaced is still the destination to the user
  // under its other names (hard links).
  uint64_t device = 0, inode = 0;
  if (hadold && fileidentity(s, device, inode) == 0 && device == olddevice && inode == oldinode)
    return false;
  bool same = false;
  return samefile(s, dstname, same) != 0 || !same;
}

// Copies src to the end of dst: inside the kernel while the host can, then
// in whole blocks, a short block the last.  True when the file was read to
// its end.
bool copy() {
  for (;;) {
    size_t got = 0;
    // A failure here is met again below, where a failed read ends this
    // file's copy alone and a failed write the run.
    if (filecopy(src, dst, kernelblock, got) != 0) break;
    if (got < kernelblock) return true;
  }
  do {
    if (fileread(src, buffer, buffersize, rd) != 0) {
      // What came before the failure is kept; the rest cannot be had.
      xwrite(dst, buffer, rd);
      return false;
    }
    xwrite(dst, buffer, rd);
  } while (rd == buffersize);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  stdwrite("Tackon - appends files to one file as you name them\n");
  stdwrite("Terminal edition for Linux, programming started 1994\n");
  if (paramcount() != 1) error("Syntax: TACKON [Destination File]");

  dstname = paramstr(1);
  dstname = paramstr(1);
  uint8_t attr = 0;
  existed = getattr(dstname, attr) == 0 && !(attr & FA_DIREC);
  hadold = existed && fileidentity(dstname, olddevice, oldinode) == 0;
  if (!destinationready()) error("Cannot open destination");

  for (;;) {
    stdwrite("Enter filename to add, an empty line to quit: ");
    // The end of input ends the list as an empty line does.
    if (!readline(s, namelimit + 1) || s.empty()) break;
    if (!acceptable() || fileopen(s, filemode::read, src) != 0) {
      stdwrite("Cannot open this file\n");
      failed = true;
      continue;
    }
    startdestination();
    bool whole = copy();
    xclose(src);
    commit();
    if (whole)
      stdwritef("File added to %s\n", dstname.c_str());
    else
      stdwritef("Cannot read all of this file; only what was read is added to %s\n",
                dstname.c_str());
    if (!whole) failed = true;
  }
  // An empty list still ends with the destination holding what was added:
  // nothing; an empty replacement takes the place of the file there.
  startdestination();
  if (beside) {
    if (int e = filereplace(dst, dstname)) runerror(e);
  } else {
    xclose(dst);
  }
  halt(failed ? 1 : 0);
}
