// One drive as the file services see it, whatever it is on the host: a
// host folder (hostdrive.h) or a FAT disk image (imagedrive.h).  The public
// services of dos.h ask the drive table for the drive of a name once and
// hand the call to it; an open file is an object of its drive's kind, so a
// handle carries its drive.  Every call returns a DOS error number and
// answers as dos.h documents.
//
// A drive object serves every letter of its kind: the names it gets carry
// their letter (or mean the current drive), the drive-numbered calls the
// letter (0 = A).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"

namespace dosdrive {

// One entry a search found.
struct found {
  std::string name;
  uint8_t attrib = 0;
  uint16_t date = 0, time = 0;
  uint64_t size = 0;
  // The file or folder it leads to, as identity tells it; known false when
  // the drive could not tell.
  bool known = false;
  uint64_t device = 0, inode = 0;
};

// What a drive tells the search of one folder.
struct folder {
  bool isroot = false;
  uint16_t date = 0, time = 0; // the folder's own stamp, for "." and ".." and the label
  std::string label;           // the drive's label, "" for none
  std::vector<found> entries;  // no "." or "..", no label; in any order
};

// DOS wildcard match of one name, case ignored: the one matcher of every
// search (search.cpp).
bool matches(const std::string &mask, const std::string &name);

// An open file.
class file {
public:
  virtual ~file() = default;
  bool beside = false;  // made by createbeside: removed unless it takes a file's place
  int64_t pos = 0;      // logical position
  bool settime = false; // date and time to apply at close
  uint16_t date = 0, time = 0;

  virtual int read(void *buf, size_t count, size_t &got) = 0;
  virtual int write(const void *buf, size_t count) = 0; // 101 when short
  virtual int seek(int64_t pos) = 0;
  int tell(int64_t &at) const {
    at = pos;
    return 0;
  }
  virtual int size(int64_t &size) = 0;
  // Flushes and closes; the object is dropped after.
  virtual int close() = 0;
  virtual int getftime(uint16_t &date, uint16_t &time) = 0;
  int setftime(uint16_t d, uint16_t t) {
    settime = true;
    date = d, time = t;
    return 0;
  }
  virtual int dropcache() = 0;
  // Up to count bytes from here to dst, both moving on; through a buffer
  // unless the kind knows a better way between the two.
  virtual int copyto(file &dst, size_t count, size_t &got);
  // A file from createbeside closed and put in the place of the file name
  // leads to (removed on failure); the object is dropped after.
  virtual int replace(std::string_view name) = 0;
  // A file from createbeside closed and removed; dropped after.
  virtual int discard() = 0;
  // Closed at the end of the run; a replacement never placed is removed.
  virtual int closeatexit() = 0;
  // What is gathered in a buffer handed to the kernel, before a wait; a
  // failure is kept for the file's next call.
  virtual void flush() {}
  // The same from a signal handler: no allocation.
  virtual void flushonsignal() {}
  // Whether this is the file of that identity (fileidentity).
  virtual bool is(uint64_t device, uint64_t inode) = 0;
};

class drive {
public:
  virtual ~drive() = default;

  virtual int open(std::string_view name, filemode mode, std::unique_ptr<file> &f) = 0;
  virtual int create(std::string_view name, createhow how, std::unique_ptr<file> &f) = 0;
  // how: createhow::nolink refuses a symbolic link under name with 80.
  virtual int createbeside(std::string_view name, createhow how, std::unique_ptr<file> &f) = 0;

  virtual int getattr(std::string_view name, uint8_t &attr) = 0;
  virtual int setattr(std::string_view name, uint8_t attr) = 0;
  virtual int erase(std::string_view name) = 0;
  // Both names lie on drives of this kind.
  virtual int rename(std::string_view from, std::string_view to) = 0;
  virtual int makedir(std::string_view name) = 0;
  virtual int removedir(std::string_view name) = 0;
  virtual int changedir(std::string_view name) = 0;
  virtual int identity(std::string_view name, uint64_t &device, uint64_t &inode) = 0;

  // The entries of the folder dirname ("X:\DIR\.") whose names match mask;
  // a drive may leave out early what attrib cannot show, and files of fewer
  // than atleast bytes.  labelonly: only the label and the folder's stamp
  // are wanted.
  virtual int list(const std::string &dirname, const std::string &mask, int attrib,
                   uint64_t atleast, bool labelonly, folder &out) = 0;

  virtual int space(int d, diskfree_t &df) = 0;
  virtual int spaceat(std::string_view name, diskfree_t &df) = 0;
  virtual std::string label(int d) = 0; // d mapped
  // Disk number disk is in drive d (mapped, disk from 1).
  virtual int insertdisk(int d, int disk) = 0;
  // Drive d's current directory as the shell is handed it at the end of a
  // run (DOSKIT_CDFILE): a folder the shell can enter by its host path,
  // anything else by its DOS path ("A:\DOCS"), which DOSKIT_CD takes back.
  virtual std::string handover(int d);
};

// The letter a DOS name lies on (0 = A): its own, or the current drive's.
int letter(std::string_view name);
// The drive of letter d (any number: one not mapped answers as unmapped).
drive &at(int d);
drive &of(std::string_view name);

// A name for a replacement beside a file, "~DKxxxxx.TMP", x random.
std::string tempname();

// Whether a file this run has open is the file of that identity.
bool isopen(uint64_t device, uint64_t inode);

// A drive's medium failed: the line (one per reason) is said at the end of
// the run, once the terminal is the user's again.
void note(const std::string &line);
std::vector<std::string> failures();

} // namespace dosdrive
