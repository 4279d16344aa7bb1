// Image files written and not yet synced.  A file is noted once a round,
// through a descriptor of its own (fdatasync works on any descriptor of the
// file), so that the file the programs ask the user to take out is synced
// even when the call that wrote it has long closed its medium.
#include "imagesync.h"
#include "fatimage.h"
#include "fatmedia.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fatimage {

namespace {

struct written {
  int fd;
  dev_t dev;
  ino_t ino;
  std::string image;
};

std::vector<written> pending;
unsigned round = 1;

} // namespace

unsigned syncround() {
  return round;
}

void notewritten(int fd, const std::string &image) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  for (const written &w : pending)
    if (w.dev == st.st_dev && w.ino == st.st_ino) return;
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own >= 0) pending.push_back({own, st.st_dev, st.st_ino, image});
}

int syncwritten(std::vector<std::string> &failed) {
  int first = 0;
  for (const written &w : pending) {
    int r;
    while ((r = fdatasync(w.fd)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      int e = errno;
      failed.push_back(w.image + ": syncing the image: " + std::strerror(e));
      if (first == 0)
        first = e == ENOSPC ? ERR_SHORTWRITE : e == EROFS ? ERR_WRITEPROTECT : ERR_GENERAL;
    }
    ::close(w.fd);
  }
  pending.clear();
  round++;
  return first;
}

} // namespace fatimage
