// A FAT image comes from anywhere: whatever its bytes (a partition table, a
// VHD footer, a FAT32 FSInfo sector), opening it, listing every directory
// and reading every file ends with a result, and changes to it never write
// outside its file system or grow the image past it.
#include "fatimage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string image;

void walk(fatimage::volume &v, fatimage::path &dir, int depth, int &budget) {
  std::vector<fatimage::entry> list;
  if (v.list(dir, list) != 0) return;
  for (fatimage::entry &e : list) {
    if (--budget < 0) return;
    if (e.name == "." || e.name == "..") continue;
    dir.push_back(e.name);
    if (e.isdir()) {
      // Directories may point back at their ancestors; DOS paths stop deep
      // enough.
      if (depth < 8) walk(v, dir, depth + 1, budget);
    } else if (!(e.attr & 0x08)) {
      fatimage::entry f;
      if (v.lookup(dir, f) == 0) {
        uint8_t buf[4096];
        size_t got = 0;
        for (uint64_t pos = 0; pos < 65536; pos += got)
          if (v.read(f, pos, buf, sizeof buf, got) != 0 || got == 0) break;
      }
    }
    dir.pop_back();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (image.empty()) image = "/tmp/doskit-fatfuzz-" + std::to_string(getpid()) + ".img";
  int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != ssize_t(size)) abort();
  close(fd);

  fatimage::volume v;
  if (v.open(image, true) == 0) {
    std::string label;
    v.label(label);
    fatimage::path root;
    int budget = 2000;
    walk(v, root, 0, budget);
  }
  // A logical partition, when the image is a partitioned disk.
  if (v.open(image, true, 5) == 0) {
    fatimage::path root;
    int budget = 200;
    walk(v, root, 0, budget);
  }
  // The same image changed: whatever fails, the bytes outside its file
  // system stay, and the image grows only up to the file system's end (an
  // image shorter than its file system).
  uint64_t fsstart = 0, fsend = size;
  if (v.open(image, false) == 0) {
    fsstart = v.geom().offset;
    fsend = fsstart + uint64_t(v.geom().totalsectors) * v.geom().bytespersector;
    fatimage::entry f;
    size_t done;
    std::vector<uint8_t> bytes(3000, 'x');
    if (v.create({"FUZZ.TXT"}, 0, f) == 0) v.write(f, 0, bytes.data(), bytes.size(), done);
    if (v.create({"a fuzzed long name.txt"}, 0, f) == 0) v.write(f, 0, bytes.data(), 10, done);
    v.makedir({"NEWDIR"});
    v.makedir({"A long folder name"});
    v.rename({"FUZZ.TXT"}, {"NEWDIR", "MOVED.TXT"});
    // Long names renamed in place, into a longer one and across folders.
    v.rename({"NEWDIR"}, {"newdir"});
    v.rename({"a fuzzed long name.txt"}, {"A long folder name", "moved under a longer name.txt"});
    v.rename({"A long folder name"}, {"NEWDIR", "short"});
    std::vector<fatimage::entry> list;
    if (v.list({}, list) == 0)
      for (const fatimage::entry &e : list) {
        if (e.isdir())
          v.removedir({e.name});
        else
          v.remove({e.name});
      }
    v.close();
  }
  struct stat st;
  if (stat(image.c_str(), &st) != 0) abort();
  uint64_t now = uint64_t(st.st_size);
  if (now != size && (now < size || now > fsend)) abort();
  std::vector<uint8_t> after(size);
  fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || (size > 0 && pread(fd, after.data(), size, 0) != ssize_t(size))) abort();
  close(fd);
  for (uint64_t i = 0; i < size; i++)
    if ((i < fsstart || i >= fsend) && after[i] != data[i]) abort();
  return 0;
}
