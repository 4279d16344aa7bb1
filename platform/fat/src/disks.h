// What lies around a FAT file system in an image file: the steps of
// locate() (fatmedia.h), one file each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fatmedia.h"

namespace fatimage {

// A VHD footer at the end of m (or its copy at the start): a fixed VHD
// replaces m by its disk, any other kind is refused (157) with the command
// that converts it.  Disk images of other emulators are refused by name.
int openvhd(std::unique_ptr<medium> &m, const std::string &image, std::string &why);

// Whether a first sector that is no FAT boot sector holds a partition table.
bool ispartitiontable(const uint8_t *sector);

// m, a disk whose first sector holds a partition table, replaced by its
// partition part (0: the first FAT partition); 157 when there is none.
int openpartition(std::unique_ptr<medium> &m, int part, std::string &why);

// Whether a boot sector's parameter block could be a FAT file system's:
// what tells it from a partition table, which also ends in 55h AAh.
bool plausibleboot(const uint8_t *b);

} // namespace fatimage
