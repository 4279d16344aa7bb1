// The locks on an image file, as QEMU's raw-file driver takes them, so that
// an emulator with the image as its diskette and these programs keep out of
// each other's way: open file description locks of one byte, a shared lock
// on byte 100 + n for each permission n used and on byte 200 + n for each
// one refused to others (0 consistent read, 1 write, 3 resize), each side
// testing the other's bytes after it has set its own.  An flock lock keeps
// out the tools that lock whole files (flock(1)) and know no byte locks.
//
// These programs hold the image only for one call of the file system, and
// take turns through byte 300 (a lock neither QEMU nor libvirt takes) before
// any other: a program waits for another of ours, but another program
// holding the image fails the call at once.
#include "fatimage.h"
#include "fatmedia.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fatimage {

namespace {

constexpr off_t PERM = 100, SHARED = 200, TURN = 300;
constexpr int READ = 0, WRITE = 1, RESIZE = 3;
// Another of these programs holds the image for one call; one stopped in
// the middle of one (Ctrl-Z) must not hang every other for good.
constexpr long TURNWAIT_MS = 20000;

int byterange(int fd, int cmd, short type, off_t start, off_t len) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = len;
  while (fcntl(fd, cmd, &l) != 0)
    if (errno != EINTR) return -1;
  return cmd == F_OFD_GETLK && l.l_type != F_UNLCK ? 1 : 0;
}

// Whether someone else holds a lock on byte at (QEMU's test of a byte).
bool takenbyother(int fd, off_t at) {
  return byterange(fd, F_OFD_GETLK, F_WRLCK, at, 1) == 1;
}

long elapsedms(const timespec &since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

void pause(long &us) {
  timespec t{0, us * 1000};
  nanosleep(&t, nullptr);
  if (us < 4000) us *= 2;
}

} // namespace

int imagefile::lock(bool write) {
  if (fd_ < 0) return fail(ERR_NOTREADY, "no image is open");
  if (held_) return 0;
  write = write && !ro_;
  busy_ = false;
  auto refuse = [&](int stage) {
    if (stage >= 2) byterange(fd_, F_OFD_SETLK, F_UNLCK, PERM, SHARED + 100 - PERM);
    if (stage >= 1) flock(fd_, LOCK_UN);
    byterange(fd_, F_OFD_SETLK, F_UNLCK, TURN, 1);
    busy_ = true;
    return fail(write ? ERR_WRITEPROTECT : ERR_NOTREADY, "held by another program");
  };
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long us = 100;
  // Our turn among these programs.
  for (;;) {
    int r = byterange(fd_, F_OFD_SETLK, write ? F_WRLCK : F_RDLCK, TURN, 1);
    if (r == 0) break;
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) break; // no locks here
    if ((errno != EAGAIN && errno != EACCES) || elapsedms(start) > TURNWAIT_MS) {
      busy_ = true;
      return fail(write ? ERR_WRITEPROTECT : ERR_NOTREADY, "held by another program");
    }
    pause(us);
  }
  // The tools that take flock: a writer among them holds the image for its
  // run and is refused at once; readers alone are waited for.
  for (;;) {
    if (flock(fd_, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break; // a file system without flock
    bool readers = write && flock(fd_, LOCK_SH | LOCK_NB) == 0;
    if (readers) flock(fd_, LOCK_UN);
    if (!readers || elapsedms(start) > TURNWAIT_MS) return refuse(0);
    pause(us);
  }
  // QEMU's bytes: ours first, then theirs tested.
  bool set = byterange(fd_, F_OFD_SETLK, F_RDLCK, PERM + READ, write ? 2 : 1) == 0;
  if (set && write)
    set = byterange(fd_, F_OFD_SETLK, F_RDLCK, SHARED + WRITE, 1) == 0 &&
          byterange(fd_, F_OFD_SETLK, F_RDLCK, SHARED + RESIZE, 1) == 0;
  if (!set && (errno == EAGAIN || errno == EACCES)) return refuse(2);
  if (set) {
    bool clash = takenbyother(fd_, SHARED + READ);
    if (write)
      clash = clash || takenbyother(fd_, SHARED + WRITE) || takenbyother(fd_, PERM + WRITE) ||
              takenbyother(fd_, PERM + RESIZE);
    if (clash) return refuse(2);
  }
  held_ = write ? 2 : 1;
  return 0;
}

void imagefile::unlock() {
  if (!held_ || fd_ < 0) return;
  byterange(fd_, F_OFD_SETLK, F_UNLCK, PERM, SHARED + 100 - PERM);
  flock(fd_, LOCK_UN);
  byterange(fd_, F_OFD_SETLK, F_UNLCK, TURN, 1);
  held_ = 0;
}

} // namespace fatimage
