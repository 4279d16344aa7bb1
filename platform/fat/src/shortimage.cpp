// An image shorter than its file system, as imaging tools save them when
// they leave out the unused sectors at the end: the sectors left out read
// as zeros and come back when written.
#include "fatimage.h"
#include "fatmedia.h"

#include <algorithm>
#include <cstring>

namespace fatimage {

shortimage::shortimage(std::unique_ptr<medium> below, uint64_t fsbytes)
    : below_(std::move(below)), fsbytes_(fsbytes) {}

int shortimage::read(uint64_t off, void *buf, size_t n) {
  if (off > fsbytes_ || n > fsbytes_ - off)
    return fail(ERR_SECTORNOTFOUND, "a read past the end of the file system");
  uint64_t there = below_->size();
  size_t have = off >= there ? 0 : size_t(std::min<uint64_t>(n, there - off));
  if (have > 0)
    if (int r = below_->read(off, buf, have)) return fail(r, below_->why());
  std::memset(static_cast<uint8_t *>(buf) + have, 0, n - have);
  return 0;
}

int shortimage::write(uint64_t off, const void *buf, size_t n) {
  if (off > fsbytes_ || n > fsbytes_ - off)
    return fail(ERR_SECTORNOTFOUND, "a write past the end of the file system; nothing written");
  if (int r = below_->write(off, buf, n)) return fail(r, below_->why());
  return 0;
}

int shortimage::sync() {
  if (int r = below_->sync()) return fail(r, below_->why());
  return 0;
}

} // namespace fatimage
