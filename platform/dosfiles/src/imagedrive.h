// A drive that is a FAT disk image.  A drive whose path is a regular file
// (or ends in .img/.ima, or holds a '#' for the disk number of a box of
// images) is a FAT12/FAT16 file system in that file, kept by the fat
// library; this is the drive around it: DOS names, the drive's current
// directory, boxes of numbered images, blank images made at the first write.
//
// An opened image is kept between calls while it is as this run left it
// (stamp, boot sector and FAT), so a diskette changed between two calls (the
// next image of a box after a key) is seen at once, and a walk through a big
// folder reads it once; files open on one image share one opened volume, so
// that their FAT stays in step.
#pragma once

#include "dosdrive.h"

namespace imagedrive {

// Whether drive d (0 = A) is an image drive now.
bool isimage(int d);

class drive : public dosdrive::drive {
public:
  int open(std::string_view name, filemode mode, std::unique_ptr<dosdrive::file> &f) override;
  int create(std::string_view name, createhow how, std::unique_ptr<dosdrive::file> &f) override;
  int createbeside(std::string_view name, createhow how,
                   std::unique_ptr<dosdrive::file> &f) override;

  int getattr(std::string_view name, uint8_t &attr) override;
  int setattr(std::string_view name, uint8_t attr) override;
  int erase(std::string_view name) override;
  int rename(std::string_view from, std::string_view to) override;
  int makedir(std::string_view name) override;
  int removedir(std::string_view name) override;
  int changedir(std::string_view name) override;
  int identity(std::string_view name, uint64_t &device, uint64_t &inode) override;

  int list(const std::string &dirname, const std::string &mask, int attrib, uint64_t atleast,
           bool labelonly, dosdrive::folder &out) override;

  int space(int d, diskfree_t &df) override;
  int spaceat(std::string_view name, diskfree_t &df) override;
  std::string label(int d) override;
  int insertdisk(int d, int disk) override;
};

} // namespace imagedrive
