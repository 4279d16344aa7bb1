// Where a FAT file system's bytes lie: the four calls the file system asks
// of its medium, and the media there are.  A medium is a run of bytes from 0
// to size(); the file system never reads or writes outside the sectors its
// boot sector claims, and checks those against size() at open.
//
// A new medium is one small class: a window of a partition inside a disk
// image adds its offset and keeps to its length; a VHD is its file less the
// 512-byte footer; an image shorter than its file system reads zeros past
// its end and grows at a write there (its size() the file system's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fatimage {

// The DOS error numbers every call of the library returns (0 for success).
enum : int {
  ERR_FILENOTFOUND = 2,
  ERR_PATHNOTFOUND = 3,
  ERR_ACCESS = 5,
  ERR_SHORTWRITE = 101,
  ERR_WRITEPROTECT = 150,
  ERR_NOTREADY = 152,
  ERR_UNKNOWNMEDIA = 157,
  ERR_SECTORNOTFOUND = 158,
  ERR_GENERAL = 162,
};

class medium {
public:
  virtual ~medium() = default;

  // n bytes at off into buf: 158 when the medium ends before them, 162 for
  // an I/O error.
  virtual int read(uint64_t off, void *buf, size_t n) = 0;
  // n bytes at off from buf, all of them or an error: 101 when the host
  // disk is full, 150 when the host refuses as read-only, 5 when it
  // refuses us, 162 otherwise.
  virtual int write(uint64_t off, const void *buf, size_t n) = 0;
  // Everything written is on the host's disk.
  virtual int sync() = 0;
  // Its bytes.
  virtual uint64_t size() const = 0;
  // Whether writes are refused (150) before they are tried.
  virtual bool readonly() const = 0;
  // The reason of the last failure, one line.
  const std::string &why() const { return why_; }

protected:
  int fail(int code, std::string reason);
  std::string why_;
};

// A whole image file: the diskette images of emulators and floppy
// emulators, and small hard-disk images without a partition table.
class imagefile : public medium {
public:
  imagefile() = default;
  ~imagefile() override;
  imagefile(const imagefile &) = delete;
  imagefile &operator=(const imagefile &) = delete;

  // Opens a regular file: 152 when there is none (or it is no regular
  // file).  readonly, an image without its owner's write bit, or one only
  // readable to us is opened for reading alone.
  int open(const std::string &image, bool readonly);

  int read(uint64_t off, void *buf, size_t n) override;
  int write(uint64_t off, const void *buf, size_t n) override;
  int sync() override;
  uint64_t size() const override { return size_; }
  bool readonly() const override { return ro_; }

private:
  int fd_ = -1;
  bool ro_ = false;
  uint64_t size_ = 0;
};

} // namespace fatimage
