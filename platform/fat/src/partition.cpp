// A partition of a hard-disk image, and the partition table that says
// where it lies: four primary entries in the first sector, logical ones in
// a chain of extended boot records inside an extended partition.
#include "disks.h"
#include "fatimage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace fatimage {

namespace {

constexpr uint64_t SECTOR = 512;

uint32_t get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool isfat(uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
         type == 0x0E;
}

bool isextended(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

std::string hex(uint8_t type) {
  char s[8];
  std::snprintf(s, sizeof s, "%02Xh", type);
  return s;
}

struct slot {
  int number;
  uint8_t type;
  uint64_t start, count; // sectors from the start of the disk
};

// The four entries of a table sector, those in use.
bool entries(const uint8_t *b,
             std::vector<std::pair<uint8_t, std::pair<uint64_t, uint64_t>>> &out) {
  out.clear();
  for (int i = 0; i < 4; i++) {
    const uint8_t *e = b + 446 + 16 * i;
    if (e[0] != 0 && e[0] != 0x80) return false;
    out.push_back({e[4], {get32(e + 8), get32(e + 12)}});
  }
  return true;
}

} // namespace

partition::partition(std::unique_ptr<medium> disk, uint64_t start, uint64_t length, int number)
    : disk_(std::move(disk)), start_(start), length_(length), number_(number) {}

uint64_t partition::size() const {
  uint64_t there = disk_->size();
  return there <= start_ ? 0 : std::min(length_, there - start_);
}

int partition::read(uint64_t off, void *buf, size_t n) {
  if (off > length_ || n > length_ - off)
    return fail(ERR_SECTORNOTFOUND, "a read past the end of partition " + std::to_string(number_));
  if (int r = disk_->read(start_ + off, buf, n)) return fail(r, disk_->why());
  return 0;
}

int partition::write(uint64_t off, const void *buf, size_t n) {
  if (off > length_ || n > length_ - off)
    return fail(ERR_SECTORNOTFOUND, "a write past the end of partition " + std::to_string(number_) +
                                        "; nothing written");
  if (int r = disk_->write(start_ + off, buf, n)) return fail(r, disk_->why());
  return 0;
}

int partition::sync() {
  if (int r = disk_->sync()) return fail(r, disk_->why());
  return 0;
}

bool plausibleboot(const uint8_t *b) {
  if (b[0] != 0xEB && b[0] != 0xE9) return false;
  uint32_t bps = uint32_t(b[11] | b[12] << 8), spc = b[13], reserved = uint32_t(b[14] | b[15] << 8);
  uint32_t nfats = b[16], media = b[21];
  return (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && spc != 0 &&
         (spc & (spc - 1)) == 0 && reserved != 0 && nfats >= 1 && nfats <= 4 &&
         (media == 0xF0 || media >= 0xF8);
}

// A superfloppy's boot sector ends in 55h AAh too, and its boot code or
// zeros fill the table's place: only a sector whose four entries all read as
// entries (boot flag 00h or 80h, those in use starting after the table and
// holding sectors) and that has one in use is a table.
bool ispartitiontable(const uint8_t *b) {
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  std::vector<std::pair<uint8_t, std::pair<uint64_t, uint64_t>>> e;
  if (!entries(b, e)) return false;
  int used = 0;
  for (const auto &x : e) {
    if (x.first == 0) continue;
    if (x.second.first == 0 || x.second.second == 0) return false;
    used++;
  }
  return used > 0;
}

int openpartition(std::unique_ptr<medium> &m, int part, std::string &why) {
  auto refuse = [&](const std::string &reason) {
    why = reason;
    return int(ERR_UNKNOWNMEDIA);
  };
  uint8_t b[SECTOR];
  if (int r = m->read(0, b, sizeof b)) {
    why = m->why();
    return r;
  }
  std::vector<std::pair<uint8_t, std::pair<uint64_t, uint64_t>>> e;
  entries(b, e);
  std::vector<slot> all;
  for (int i = 0; i < 4; i++) {
    uint8_t type = e[size_t(i)].first;
    if (type == 0xEE) {
      uint8_t gpt[SECTOR];
      bool header = m->read(SECTOR, gpt, sizeof gpt) == 0 && std::memcmp(gpt, "EFI PART", 8) == 0;
      return refuse(header ? "a GPT disk: only partitions of an MBR partition table can be read"
                           : "a protective MBR (type EEh) without a GPT header: no partition "
                             "can be read");
    }
    if (type != 0)
      all.push_back({i + 1, type, e[size_t(i)].second.first, e[size_t(i)].second.second});
  }
  // Logical partitions: each extended boot record holds one and the link
  // to the next, relative to the extended partition's start.
  int logical = 5;
  for (const slot &s : std::vector<slot>(all)) {
    if (!isextended(s.type)) continue;
    std::set<uint64_t> seen;
    for (uint64_t ebr = s.start; seen.insert(ebr).second && seen.size() <= 128;) {
      uint8_t x[SECTOR];
      if (m->read(ebr * SECTOR, x, sizeof x) != 0 || x[510] != 0x55 || x[511] != 0xAA) break;
      std::vector<std::pair<uint8_t, std::pair<uint64_t, uint64_t>>> le;
      if (!entries(x, le)) break;
      if (le[0].first != 0 && le[0].second.second != 0)
        all.push_back({logical++, le[0].first, ebr + le[0].second.first, le[0].second.second});
      if (!isextended(le[1].first) || le[1].second.first == 0) break;
      ebr = s.start + le[1].second.first;
    }
    break; // DOS knows one extended partition
  }
  const slot *pick = nullptr;
  for (const slot &s : all)
    if (part == 0 ? isfat(s.type) : s.number == part) {
      pick = &s;
      break;
    }
  if (!pick && part == 0) {
    std::string kinds;
    for (const slot &s : all)
      if (!isextended(s.type))
        kinds += (kinds.empty() ? " (" : ", ") + std::to_string(s.number) + ": type " + hex(s.type);
    return refuse("a partitioned hard-disk image with no FAT partition" +
                  (kinds.empty() ? std::string() : kinds + ")"));
  }
  if (!pick)
    return refuse("a partitioned hard-disk image with no partition " + std::to_string(part));
  // Type 07h is NTFS or exFAT: its boot sector names which.
  if (!isfat(pick->type) && pick->type != 0x07)
    return refuse("partition " + std::to_string(part) + " is of type " + hex(pick->type) +
                  (isextended(pick->type) ? ", the extended partition" : ", not FAT"));
  uint64_t start = pick->start * SECTOR;
  if (start >= m->size())
    return refuse("partition " + std::to_string(pick->number) + " starts at sector " +
                  std::to_string(pick->start) + ", past the end of the image");
  m = std::make_unique<partition>(std::move(m), start, pick->count * SECTOR, pick->number);
  return 0;
}

} // namespace fatimage
