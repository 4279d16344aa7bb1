// A FAT file system in a whole image file, through pread and pwrite.
#include "fatmedia.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fatimage {

namespace {

// Maps a host errno to this medium's error codes. ENOSPC becomes ERR_SHORTWRITE, and any errno not
// listed becomes ERR_GENERAL.
int hosterror(int e) {
  switch (e) {
  case ENOSPC:
    return ERR_SHORTWRITE;
  case EROFS:
    return ERR_WRITEPROTECT;
  case EACCES:
  case EPERM:
    return ERR_ACCESS;
  default:
    return ERR_GENERAL;
  }
}

} // namespace

// Stores the reason in why_ and passes the code through, so callers can write return fail(...) in
// one step.
int medium::fail(int code, std::string reason) {
  why_ = std::move(reason);
  return code;
}

imagefile::~imagefile() {
  if (fd_ >= 0) ::close(fd_);
}

int imagefile::open(const std::string &image, bool readonly) {
  // Closing any earlier image first means a medium holds at most one descriptor, and a failed open
  // leaves it with none.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  why_.clear();
  // Non-blocking, so that a pipe named as an image cannot stop the run.
  int fd = ::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return fail(ERR_NOTREADY, "no image " + image);
    return fail(hosterror(e), image + ": " + std::strerror(e));
  }
  struct stat st;
  // Only regular files are accepted, so a directory or device named as the image is refused as not
  // ready.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ERR_NOTREADY, image + " is not an image file");
  }
  // A read-write open is only tried when the caller allows writing and the owner-write bit is set.
  ro_ = readonly || !(st.st_mode & S_IWUSR);
  if (!ro_) {
    int rw = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    struct stat again;
    // The second open goes by name again, so device and inode are compared to confirm it is still
    // the file checked above. Otherwise the first descriptor is kept and the image is read-only.
    if (rw >= 0 && fstat(rw, &again) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino) {
      ::close(fd);
      fd = rw;
    } else {
      if (rw >= 0) ::close(rw);
      ro_ = true; // a read-only medium or a file we may only read
    }
  }
  fd_ = fd;
  size_ = uint64_t(st.st_size);
  return 0;
}

int imagefile::read(uint64_t off, void *buf, size_t n) {
  if (fd_ < 0) return fail(ERR_NOTREADY, "no image is open");
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    ssize_t got = pread(fd_, p, n, off_t(off));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail(ERR_GENERAL, std::string("reading the image: ") + std::strerror(errno));
    // pread returning 0 means the file has ended. For example, reading 512 bytes at offset 1024 of
    // a 1200-byte image gets 176 bytes, then 0, and reports byte 1201.
    if (got == 0)
      return fail(ERR_SECTORNOTFOUND, "the image ends before byte " + std::to_string(off + 1));
    p += got, off += uint64_t(got), n -= size_t(got);
  }
  return 0;
}

int imagefile::write(uint64_t off, const void *buf, size_t n) {
  if (fd_ < 0) return fail(ERR_NOTREADY, "no image is open");
  if (ro_) return fail(ERR_WRITEPROTECT, "the image is write-protected");
  auto *p = static_cast<const uint8_t *>(buf);
  while (n > 0) {
    ssize_t put = pwrite(fd_, p, n, off_t(off));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      return fail(hosterror(errno), std::string("writing the image: ") + std::strerror(errno));
    p += put, off += uint64_t(put), n -= size_t(put);
  }
  // off now points just past the last byte written.
  size_ = std::max(size_, off); // a short image grows
  return 0;
}

int imagefile::sync() {
  if (fd_ < 0) return fail(ERR_NOTREADY, "no image is open");
  // Nothing can have been written to a read-only image, so there is nothing to flush.
  if (ro_) return 0;
  while (fdatasync(fd_) != 0)
    if (errno != EINTR)
      return fail(hosterror(errno), std::string("syncing the image: ") + std::strerror(errno));
  return 0;
}

} // namespace fatimage
