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
#include <vector>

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
  // Its bytes: those that can be read now.
  virtual uint64_t size() const = 0;
  // The bytes it may hold: a write that ends beyond is refused (158).
  virtual uint64_t limit() const = 0;
  // Where its byte 0 lies in the image file.
  virtual uint64_t offset() const { return 0; }
  // Whether writes are refused (150) before they are tried.
  virtual bool readonly() const = 0;
  // Takes the medium for one call of the file system, shared for reading
  // or alone for writing, and releases it after: 150 (writing) or 152
  // (reading) when another program holds it, with busy() set.  A medium no
  // one else can reach needs neither; one over another hands both down.
  virtual int lock(bool /*write*/) { return 0; }
  virtual void unlock() {}
  // After lock(): whether no one has changed the medium since our last
  // unlock(), so what was read of it then still holds.  False when it
  // cannot tell.
  virtual bool untouched() const { return false; }
  // Whether the last failure was another program holding the medium.
  virtual bool busy() const { return busy_; }
  // The reason of the last failure, one line.
  const std::string &why() const { return why_; }

protected:
  int fail(int code, std::string reason);
  // The answer of the medium below, its reason taken along.
  int handdown(const medium &below, int code) { return code ? fail(code, below.why()) : 0; }
  std::string why_;
  bool busy_ = false;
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
  uint64_t limit() const override { return uint64_t(1) << 62; } // the host's files grow
  bool readonly() const override { return ro_; }
  // The locks QEMU's raw-file driver takes (imagelock.cpp), so that an
  // emulator and these programs never write one image at once.
  int lock(bool write) override;
  void unlock() override;

private:
  int fd_ = -1;
  bool ro_ = false;
  uint64_t size_ = 0;
  std::string path_;
  int held_ = 0;        // what lock() took: 0 nothing, 1 shared, 2 alone
  unsigned synced_ = 0; // the syncwritten() round this file's writes were noted in
};

// Every image file written since the last call is on its disk (fdatasync),
// whether its medium is still open or not: before the programs ask for
// another diskette, and at the end of the run.  failed gets a line for each
// one that could not be synced ("/x/disk1.img: Input/output error"); the
// result is the DOS error of the first, 0 when all went well.
int syncwritten(std::vector<std::string> &failed);

// One partition of a partitioned hard-disk image: its sectors alone, from
// start for length bytes of the disk below; nothing outside is ever written.
class partition : public medium {
public:
  partition(std::unique_ptr<medium> disk, uint64_t start, uint64_t length, int number);

  int read(uint64_t off, void *buf, size_t n) override;
  int write(uint64_t off, const void *buf, size_t n) override;
  int sync() override;
  uint64_t size() const override;
  uint64_t limit() const override { return length_; }
  uint64_t offset() const override { return disk_->offset() + start_; }
  bool readonly() const override { return disk_->readonly(); }
  int lock(bool write) override { return handdown(*disk_, disk_->lock(write)); }
  void unlock() override { disk_->unlock(); }
  bool untouched() const override { return disk_->untouched(); }
  bool busy() const override { return disk_->busy(); }

private:
  std::unique_ptr<medium> disk_;
  uint64_t start_, length_;
  int number_; // as DOS numbers partitions: 1-4 primary, 5 and up logical
};

// The disk of a fixed VHD: its file less the 512-byte footer at the end,
// which is never read as the disk's nor written.
class fixedvhd : public medium {
public:
  explicit fixedvhd(std::unique_ptr<medium> file);

  int read(uint64_t off, void *buf, size_t n) override;
  int write(uint64_t off, const void *buf, size_t n) override;
  int sync() override;
  uint64_t size() const override { return disk_; }
  uint64_t limit() const override { return disk_; }
  uint64_t offset() const override { return file_->offset(); }
  bool readonly() const override { return file_->readonly(); }
  int lock(bool write) override { return handdown(*file_, file_->lock(write)); }
  void unlock() override { file_->unlock(); }
  bool untouched() const override { return file_->untouched(); }
  bool busy() const override { return file_->busy(); }

private:
  std::unique_ptr<medium> file_;
  uint64_t disk_;
};

// An image saved only up to its last used sector, as imaging tools save
// them: fsbytes long to the file system, zeros past the end of the bytes
// below, which grow when written there.
class shortimage : public medium {
public:
  shortimage(std::unique_ptr<medium> below, uint64_t fsbytes);

  int read(uint64_t off, void *buf, size_t n) override;
  int write(uint64_t off, const void *buf, size_t n) override;
  int sync() override;
  uint64_t size() const override { return fsbytes_; }
  uint64_t limit() const override { return fsbytes_; }
  uint64_t offset() const override { return below_->offset(); }
  bool readonly() const override { return below_->readonly(); }
  int lock(bool write) override { return handdown(*below_, below_->lock(write)); }
  void unlock() override { below_->unlock(); }
  bool untouched() const override { return below_->untouched(); }
  bool busy() const override { return below_->busy(); }

private:
  std::unique_ptr<medium> below_;
  uint64_t fsbytes_;
};

// The medium of the file system in an opened image file: the disk of a
// fixed VHD, then part (1-4 primary, 5 and up logical; 0 for the first FAT
// partition) of a disk that starts with a partition table.  m is replaced;
// 157 with a reason in words for what cannot be read (a dynamic VHD, a GPT
// disk, a disk without a FAT partition, ...).
int locate(std::unique_ptr<medium> &m, int part, const std::string &image, std::string &why);

} // namespace fatimage
