// Where the file system of an image file lies: the whole file, the disk of
// a fixed VHD, or a partition of either.
#include "disks.h"
#include "fatimage.h"

namespace fatimage {

int locate(std::unique_ptr<medium> &m, int part, const std::string &image, std::string &why) {
  why.clear();
  if (int r = openvhd(m, image, why)) return r;
  uint8_t first[512];
  if (m->size() < sizeof first) {
    if (part == 0) return 0; // the file system's own check says what is missing
    why = "part=" + std::to_string(part) +
          " names a partition, and the image is too short to "
          "hold a partition table";
    return ERR_UNKNOWNMEDIA;
  }
  if (int r = m->read(0, first, sizeof first)) {
    why = m->why();
    return r;
  }
  if (!plausibleboot(first) && ispartitiontable(first)) return openpartition(m, part, why);
  if (part != 0) {
    why = "part=" + std::to_string(part) +
          " names a partition, and the image has no partition table (it is one file system)";
    return ERR_UNKNOWNMEDIA;
  }
  return 0;
}

} // namespace fatimage
