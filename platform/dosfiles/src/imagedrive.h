// Drives that are FAT disk images: the second backend of the file services.
// A drive whose path is a regular file (or ends in .img/.ima, or holds a '#'
// for the disk number of a box of images) is a FAT12/FAT16 file system in
// that file.  The public services of files.cpp and search.cpp hand a name,
// drive or handle that lies on such a drive to the calls here, which answer
// exactly as dos.h documents; the host folder code never sees it.
//
// The image is opened afresh by every call, so a diskette changed between
// two calls (the next image of a box after a key) is seen at once; files open
// on one image share one opened volume, so that their FAT stays in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"

namespace imagedrive {

// Whether drive d (0 = A) is an image drive now.
bool isimage(int d);
// Whether a DOS name lies on an image drive (its letter, or the current drive).
bool claims(std::string_view name);
// Handles of image files are numbered from here, apart from the host's.
constexpr dosfile FIRSTHANDLE = 1 << 20;
inline bool ishandle(dosfile h) {
  return h >= FIRSTHANDLE;
}

// One entry of an image directory for the search.
struct item {
  std::string name;
  uint8_t attr = 0;
  uint16_t date = 0, time = 0;
  uint64_t size = 0;
};
// The entries of the folder dirname names ("X:\DIR\."), "." and ".." left
// out; dirdate/dirtime are the folder's own stamp, isroot whether it is the
// root.  label gets the drive's label ("" for none).
int list(std::string_view dirname, std::vector<item> &out, uint16_t &dirdate, uint16_t &dirtime,
         bool &isroot, std::string &label);

int fileopen(std::string_view name, filemode mode, dosfile &h);
int filecreate(std::string_view name, dosfile &h, createhow how);
int fileread(dosfile h, void *buf, size_t count, size_t &got);
int filewrite(dosfile h, const void *buf, size_t count);
int fileseek(dosfile h, int64_t pos);
int filepos(dosfile h, int64_t &pos);
int filesize(dosfile h, int64_t &size);
int fileclose(dosfile h);
int getftime(dosfile h, uint16_t &date, uint16_t &time);
int setftime(dosfile h, uint16_t date, uint16_t time);
int filecreatebeside(std::string_view name, dosfile &h);
int filereplace(dosfile h, std::string_view name);
int filediscard(dosfile h);
int closeall(); // every image file closed; the first error

int getattr(std::string_view name, uint8_t &attr);
int setattr(std::string_view name, uint8_t attr);
int erasefile(std::string_view name);
int renameentry(std::string_view from, std::string_view to);
int makedir(std::string_view name);
int removedir(std::string_view name);
int changedir(std::string_view name);
int fileidentity(std::string_view name, uint64_t &device, uint64_t &inode);

int getdfree(int drive, diskfree_t &df); // drive 0 = A
int getdfreeat(std::string_view name, diskfree_t &df);
std::string volumelabel(int drive); // drive 0 = A

int insertdisk(std::string_view name, int disk);

// The reasons of the image failures met in this run, one line each, for the
// end of the run: "A: /x/disk2.img: the image is truncated: ...".
std::vector<std::string> failures();

} // namespace imagedrive
