// The disk inside a fixed VHD (Virtual PC, Hyper-V, VirtualBox): the raw
// disk followed by a 512-byte footer that starts "conectix".  Other VHD
// kinds and other emulators' formats hold their sectors in blocks of their
// own, which only a converter reads.
#include "disks.h"
#include "fatimage.h"

#include <cstring>
#include <string_view>

namespace fatimage {

namespace {

constexpr uint64_t FOOTER = 512;

uint32_t getbe32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A name as a shell takes it, quoted when it needs to be.
std::string quoted(const std::string &name) {
  if (name.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,=:@") ==
      std::string::npos)
    return name;
  std::string q = "'";
  for (char c : name) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The command that makes a raw image beside it, never over it.
std::string convert(const std::string &image) {
  std::string out = image;
  size_t dot = out.rfind('.');
  if (dot != std::string::npos && out.find('/', dot) == std::string::npos) out.resize(dot);
  out += out + ".img" == image ? "-raw.img" : ".img";
  return "; convert it to a raw image with: qemu-img convert -O raw " + quoted(image) + " " +
         quoted(out);
}

} // namespace

fixedvhd::fixedvhd(std::unique_ptr<medium> file)
    : file_(std::move(file)), disk_(file_->size() - FOOTER) {}

int fixedvhd::read(uint64_t off, void *buf, size_t n) {
  if (off > disk_ || n > disk_ - off)
    return fail(ERR_SECTORNOTFOUND, "a read past the end of the VHD's disk");
  if (int r = file_->read(off, buf, n)) return fail(r, file_->why());
  return 0;
}

int fixedvhd::write(uint64_t off, const void *buf, size_t n) {
  if (off > disk_ || n > disk_ - off)
    return fail(ERR_SECTORNOTFOUND, "a write past the end of the VHD's disk; nothing written");
  if (int r = file_->write(off, buf, n)) return fail(r, file_->why());
  return 0;
}

int fixedvhd::sync() {
  if (int r = file_->sync()) return fail(r, file_->why());
  return 0;
}

int openvhd(std::unique_ptr<medium> &m, const std::string &image, std::string &why) {
  auto refuse = [&](const std::string &reason) {
    why = reason;
    return int(ERR_UNKNOWNMEDIA);
  };
  uint8_t head[FOOTER] = {}, tail[FOOTER] = {};
  uint64_t size = m->size();
  if (size >= FOOTER && m->read(0, head, FOOTER) != 0) std::memset(head, 0, FOOTER);
  if (size >= 2 * FOOTER && m->read(size - FOOTER, tail, FOOTER) != 0) std::memset(tail, 0, FOOTER);
  if (std::memcmp(head, "QFI\xFB", 4) == 0) return refuse("a qcow image" + convert(image));
  if (std::memcmp(head, "vhdxfile", 8) == 0) return refuse("a VHDX disk image" + convert(image));
  if (std::memcmp(head, "<<< ", 4) == 0 &&
      std::string_view(reinterpret_cast<const char *>(head), 64).find("VirtualBox") !=
          std::string_view::npos)
    return refuse("a VirtualBox VDI image" + convert(image));
  if (std::memcmp(head, "KDMV", 4) == 0) return refuse("a VMware VMDK image" + convert(image));
  // The footer at the end; a dynamic VHD also keeps a copy at the start.
  const uint8_t *footer = std::memcmp(tail, "conectix", 8) == 0   ? tail
                          : std::memcmp(head, "conectix", 8) == 0 ? head
                                                                  : nullptr;
  if (!footer) return 0;
  switch (getbe32(footer + 60)) {
  case 2:
    if (footer != tail) return refuse("a fixed VHD that lost its footer" + convert(image));
    m = std::make_unique<fixedvhd>(std::move(m));
    return 0;
  case 3:
    return refuse("a dynamic VHD" + convert(image));
  case 4:
    return refuse("a differencing VHD, which needs its parent" + convert(image));
  default:
    return refuse("a VHD of unknown disk type " + std::to_string(getbe32(footer + 60)));
  }
}

} // namespace fatimage
