// Blank diskette images in the standard layouts, as FORMAT leaves them:
// boot sector, two FATs, an empty root directory and zeros.
#include "fatimage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fatimage {

namespace {

struct layout {
  std::string_view name;
  uint16_t sectors;     // 512 bytes each
  uint8_t spc;          // sectors per cluster
  uint16_t rootentries; //
  uint8_t media;        //
  uint16_t fatsectors;  // per FAT
  uint16_t spt, heads;  // sectors per track, heads
};

const layout layouts[] = {
    {"1.44M", 2880, 1, 224, 0xF0, 9, 18, 2},
    {"1.2M", 2400, 1, 224, 0xF9, 7, 15, 2},
    {"720K", 1440, 2, 112, 0xF9, 3, 9, 2},
    {"360K", 720, 2, 112, 0xFD, 2, 9, 2},
};

const layout *findlayout(std::string_view size) {
  for (const layout &l : layouts)
    if (l.name.size() == size.size() &&
        std::equal(size.begin(), size.end(), l.name.begin(),
                   [](char a, char b) { return std::toupper(uint8_t(a)) == b; }))
      return &l;
  return nullptr;
}

// A machine started from the diskette says so and waits for a key, then
// tries the next boot device.
const uint8_t bootcode[] = {
    0xFA,             // cli
    0x31, 0xC0,       // xor ax,ax
    0x8E, 0xD8,       // mov ds,ax
    0x8E, 0xD0,       // mov ss,ax
    0xBC, 0x00, 0x7C, // mov sp,7C00h
    0xFB,             // sti
    0xBE, 0x60, 0x7C, // mov si,7C60h (the message)
    0xAC,             // print: lodsb
    0x08, 0xC0,       // or al,al
    0x74, 0x09,       // jz wait
    0xB4, 0x0E,       // mov ah,0Eh
    0xBB, 0x07, 0x00, // mov bx,7
    0xCD, 0x10,       // int 10h
    0xEB, 0xF2,       // jmp print
    0x30, 0xE4,       // wait: xor ah,ah
    0xCD, 0x16,       // int 16h
    0xCD, 0x19,       // int 19h
};
const char bootmessage[] =
    "This diskette is not bootable.\r\nInsert a system diskette and press a key.\r\n";

// The label as the 11 bytes of the boot sector and the label entry.
bool packlabel(std::string_view label, uint8_t out[11]) {
  std::memset(out, ' ', 11);
  if (label.size() > 11) return false;
  for (size_t i = 0; i < label.size(); i++) {
    uint8_t c = uint8_t(label[i]);
    if (c < ' ' || c == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c)) return false;
    out[i] = c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c;
  }
  return !label.empty() && out[0] != ' ';
}

void put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The image is made whole under no name, or under a temporary one beside
// it, and then given its name: a run killed meanwhile leaves no image, never
// a part of one.  Never over an image that exists; one of 0 bytes is none
// (what such a kill left before) and is replaced.
int placeimage(const std::string &image, const std::vector<uint8_t> &head, uint64_t bytes,
               std::string &why) {
  auto failed = [&](int e) {
    why = image + ": " + std::strerror(e);
    return e == ENOENT || e == ENOTDIR                ? ERR_PATHNOTFOUND
           : e == EROFS                               ? ERR_WRITEPROTECT
           : e == ENOSPC                              ? ERR_SHORTWRITE
           : e == EEXIST || e == EACCES || e == EPERM ? ERR_ACCESS
                                                      : ERR_GENERAL;
  };
  size_t slash = image.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : image.substr(0, slash);
  std::string base = slash == std::string::npos ? image : image.substr(slash + 1);
  struct stat st;
  if (lstat(image.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0))
    return failed(EEXIST);

  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  std::string temp; // the temporary name, where the folder's file system has no O_TMPFILE
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed(errno);
    std::random_device seed;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
      char tail[16];
      std::snprintf(tail, sizeof tail, ".%08x.tmp", unsigned(seed()));
      temp = folder + "/." + base + tail;
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) return failed(errno);
    }
    if (fd < 0) return failed(EEXIST);
  }
  size_t done = 0;
  while (done < head.size()) {
    ssize_t n = pwrite(fd, head.data() + done, head.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  int e = done < head.size() ? (errno ? errno : EIO) : 0;
  if (e == 0 && ftruncate(fd, off_t(bytes)) != 0) e = errno;
  if (e == 0 && fdatasync(fd) != 0) e = errno;
  if (e == 0 && temp.empty()) {
    // A name for the nameless file; where the image's name is taken by an
    // empty file, a temporary one first, renamed over it below.
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, image.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      ::close(fd);
      fd = -1;
    } else if (errno == EEXIST) {
      std::random_device seed;
      char tail[16];
      std::snprintf(tail, sizeof tail, ".%08x.tmp", unsigned(seed()));
      temp = folder + "/." + base + tail;
      if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        e = errno;
        temp.clear();
      }
    } else {
      e = errno;
    }
  }
  if (fd >= 0 && ::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && !temp.empty()) {
    // Over an empty file only, checked again just before; else beside nothing.
    if (lstat(image.c_str(), &st) == 0) {
      if (!(S_ISREG(st.st_mode) && st.st_size == 0))
        e = EEXIST;
      else if (rename(temp.c_str(), image.c_str()) != 0)
        e = errno;
    } else if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, image.c_str(), RENAME_NOREPLACE) != 0) {
      e = errno;
      // No such rename on this file system: a link is as exclusive.
      if ((e == EINVAL || e == ENOSYS) && link(temp.c_str(), image.c_str()) == 0) {
        e = 0;
        unlink(temp.c_str());
      }
    }
  }
  if (!temp.empty() && e != 0) unlink(temp.c_str());
  if (e != 0) return failed(e);
  // The new name is on the disk too.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return 0;
}

} // namespace

bool knownformat(std::string_view size) {
  return findlayout(size) != nullptr;
}

int format(const std::string &image, std::string_view size, std::string_view label,
           std::string &why) {
  const layout *l = findlayout(size);
  if (!l) {
    why = "no standard diskette format of size " + std::string(size);
    return ERR_ACCESS;
  }
  uint8_t name[11];
  if (!label.empty() && !packlabel(label, name)) {
    why = "not a valid volume label: " + std::string(label);
    return ERR_ACCESS;
  }
  uint32_t rootsectors = l->rootentries * 32 / 512;
  std::vector<uint8_t> head(512 * (1 + 2 * l->fatsectors + rootsectors), 0);
  uint8_t *b = head.data();
  std::memcpy(b, "\xEB\x3C\x90MSDOS5.0", 11); // what older systems expect to find
  put16(b + 11, 512);
  b[13] = l->spc;
  put16(b + 14, 1); // reserved sectors: the boot sector
  b[16] = 2;
  put16(b + 17, l->rootentries);
  put16(b + 19, l->sectors);
  b[21] = l->media;
  put16(b + 22, l->fatsectors);
  put16(b + 24, l->spt);
  put16(b + 26, l->heads);
  b[38] = 0x29; // the extended fields below are present
  uint32_t serial = uint32_t(std::time(nullptr));
  put16(b + 39, uint16_t(serial));
  put16(b + 41, uint16_t(serial >> 16));
  std::memcpy(b + 43, label.empty() ? "NO NAME    " : reinterpret_cast<const char *>(name), 11);
  std::memcpy(b + 54, "FAT12   ", 8);
  std::memcpy(b + 62, bootcode, sizeof bootcode);
  std::memcpy(b + 62 + sizeof bootcode, bootmessage, sizeof bootmessage);
  b[510] = 0x55;
  b[511] = 0xAA;
  for (int k = 0; k < 2; k++) {
    uint8_t *fat = b + 512 * (1 + k * l->fatsectors);
    fat[0] = l->media; // entries 0 and 1: the media byte and an end mark
    fat[1] = 0xFF;
    fat[2] = 0xFF;
  }
  if (!label.empty()) {
    uint8_t *e = b + 512 * (1 + 2 * l->fatsectors);
    std::memcpy(e, name, 11);
    e[11] = FA_LABEL;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year >= 80) {
      put16(e + 22, uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2));
      put16(e + 24,
            uint16_t(std::min(tm.tm_year - 80, 127) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday));
    }
  }

  return placeimage(image, head, uint64_t(l->sectors) * 512, why);
}

} // namespace fatimage
