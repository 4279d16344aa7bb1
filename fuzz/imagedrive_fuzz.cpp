// A drive that is a FAT image from anywhere: through the file services a
// program uses, searching every folder, reading every file, the free space
// and the label, then creating, writing, renaming, hiding and deleting, end
// with a result, and the image keeps every byte outside its file system;
// an image whose chains were sound still is.  Walks have no depth cap: the
// drive refuses a folder that leads back into its own path.  The image is a
// memory file, so the harness leaves nothing behind.
#include "dos.h"
#include "fatimage.h"
#include "fatmedia.h"
#include "hostfs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string image;

// Whether the chains of the image are sound, as the check of the FAT layer
// sees them.
bool sound(const std::string &image) {
  fatimage::volume v;
  fatimage::chaincheck c;
  return v.open(image, true) == 0 && fatimage::checkchains(v, c) == 0 && c.sound();
}

void walk(const std::string &dir, int &budget) {
  ffblk f;
  for (int e = findfirst(dir + "*.*", f, FA_DIREC | FA_HIDDEN | FA_SYSTEM | FA_LABEL); e == 0;
       e = findnext(f)) {
    if (--budget < 0) return;
    std::string name = f.ff_name;
    if (name == "." || name == ".." || (f.ff_attrib & FA_LABEL)) continue;
    if (f.ff_attrib & FA_DIREC) {
      walk(dir + name + "\\", budget);
      continue;
    }
    uint8_t attr;
    getattr(dir + name, attr);
    dosfile h;
    if (fileopen(dir + name, filemode::read, h) != 0) continue;
    uint8_t buf[4096];
    size_t got = 0;
    for (int i = 0; i < 16 && fileread(h, buf, sizeof buf, got) == 0 && got > 0; i++) {
    }
    fileclose(h);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = -1;
  if (fd < 0) {
    fd = memfd_create("doskit-drivefuzz.img", MFD_CLOEXEC);
    if (fd < 0) abort();
    image = "/proc/self/fd/" + std::to_string(fd);
  }
  // C: is a folder that is never written: every name the harness uses is A:'s.
  if (!hostfs::parsetable("A=" + image + ";C=/proc/self/fdinfo").empty()) abort();
  if (ftruncate(fd, 0) != 0) abort();
  if (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size)) abort();
  bool wassound = sound(image);

  int budget = 2000;
  walk("A:\\", budget);
  diskfree_t df;
  getdfree(1, df);
  volumelabel(1);

  dosfile h;
  if (filecreate("A:\\FUZZ.TXT", h) == 0) {
    std::vector<uint8_t> bytes(3000, 'x');
    filewrite(h, bytes.data(), bytes.size());
    setftime(h, packdate(2001, 2, 3), packtime(4, 5, 6));
    fileclose(h);
  }
  makedir("A:\\NEWDIR");
  changedir("A:\\NEWDIR");
  renameentry("A:\\FUZZ.TXT", "A:\\NEWDIR\\MOVED.TXT");
  setattr("A:MOVED.TXT", FA_HIDDEN);
  if (filecreatebeside("A:MOVED.TXT", h) == 0) {
    filewrite(h, "new", 3);
    filereplace(h, "A:MOVED.TXT");
  }
  // The same with long names: a replacement named by its short name keeps
  // the long one, a case change respells it.
  if (filecreate("A:\\a fuzzed long name.txt", h) == 0) fileclose(h);
  renameentry("A:\\a fuzzed long name.txt", "A:\\A FUZZED LONG NAME.TXT");
  if (filecreatebeside("A:\\AFUZZE~1.TXT", h) == 0) {
    filewrite(h, "long", 4);
    filereplace(h, "A:\\AFUZZE~1.TXT");
  }
  changedir("A:\\");
  ffblk f;
  for (int e = findfirst("A:\\*.*", f, FA_DIREC | FA_HIDDEN | FA_SYSTEM); e == 0; e = findnext(f)) {
    std::string name = std::string("A:\\") + f.ff_name;
    if (f.ff_attrib & FA_DIREC) {
      removedir(name);
    } else {
      setattr(name, 0);
      erasefile(name);
    }
  }

  // Whatever failed, no byte outside the file system changed, and the image
  // grew only up to its file system's end (an image shorter than it).
  uint64_t fsstart = 0, fsend = size;
  fatimage::volume v;
  if (v.open(image, true) == 0) {
    fsstart = v.geom().offset;
    fsend = fsstart + uint64_t(v.geom().totalsectors) * v.geom().bytespersector;
  }
  v.close();
  if (wassound && !sound(image)) abort();
  struct stat st;
  if (stat(image.c_str(), &st) != 0) abort();
  uint64_t now = uint64_t(st.st_size);
  if (now != size && (now < size || now > fsend)) abort();
  std::vector<uint8_t> after(size);
  if (size > 0 && pread(fd, after.data(), size, 0) != ssize_t(size)) abort();
  for (uint64_t i = 0; i < size; i++)
    if ((i < fsstart || i >= fsend) && after[i] != data[i]) abort();
  return 0;
}
