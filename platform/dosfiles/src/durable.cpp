// Syncing before the waits (durable.h).  A diskette folder is synced with
// syncfs of the file system it lies on: its files, the folders made in it
// and the folder itself at once, as `sync -f` does; on a USB floppy that is
// the diskette alone.
#include "durable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "dosdrive.h"
#include "fatmedia.h"
#include "hostfs.h"

namespace durable {

namespace {

struct changed {
  int fd;
  dev_t dev;
  ino_t ino;
  std::string folder;
};

std::vector<changed> diskettes; // changed since the last sync
int firsterror = 0;

void failed(int code, const std::string &line) {
  if (firsterror == 0) firsterror = code;
  dosdrive::note(line);
}

} // namespace

void diskettechanged(const std::string &folder, const struct stat &root) {
  for (const changed &c : diskettes)
    if (c.dev == root.st_dev && c.ino == root.st_ino) return;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) diskettes.push_back({fd, root.st_dev, root.st_ino, folder});
}

int syncall() {
  std::vector<std::string> lines;
  if (int e = fatimage::syncwritten(lines))
    for (const std::string &l : lines) failed(e, l);
  for (const changed &c : diskettes) {
    if (syncfs(c.fd) != 0) {
      int e = errno;
      failed(hostfs::doserror(e), c.folder + ": syncing the diskette: " + std::strerror(e));
    }
    close(c.fd);
  }
  diskettes.clear();
  return firsterror;
}

} // namespace durable
