// user.DOSATTRIB as plain text and as Samba's NDR blob.

#include "dosattrib.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dosattrib {

namespace {

constexpr const char *xattrname = "user.DOSATTRIB";
constexpr uint32_t dosmask = 0x37;  // read-only, hidden, system, directory, archive
constexpr uint32_t ntnormal = 0x80; // "no other attribute": only ever alone

uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

void putle32(std::string &s, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; i++) s[at + i] = char(uint8_t(v >> (8 * i)));
}

size_t align(size_t at, size_t to) {
  return (at + to - 1) / to * to;
}

// "0x" and one to eight hex digits, as Samba and Wine write it.
bool parsehex(std::string_view s, uint32_t &v) {
  if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  v = 0;
  for (size_t i = 2; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (!isxdigit(c)) return false;
    c = (unsigned char)tolower(c);
    v = v * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return true;
}

std::string hextext(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", unsigned(v));
  return text;
}

// The structure of each version: its length (version 2's name follows it),
// where the attribute lies in it, and whether valid_flags lead it.
struct layout {
  uint16_t version;
  size_t length, attribat;
  bool flagged;
};
constexpr layout layouts[] = {
    {1, 40, 0, false}, // attrib, ea_size, size, alloc_size, create and change time
    {2, 52, 4, false}, // flags, the same, write time; then a name
    {3, 44, 4, true},  // valid_flags, attrib, ea_size, size, alloc_size, two times
    {4, 24, 4, true},  // valid_flags, attrib, itime, create time
    {5, 16, 4, true},  // valid_flags, attrib, create time
};

const layout *layoutof(uint16_t version) {
  for (const layout &l : layouts)
    if (l.version == version) return &l;
  return nullptr;
}

} // namespace

bool parse(std::string_view value, blob &b) {
  size_t nul = value.find('\0');
  if (nul == std::string_view::npos) return false;
  b.hex = std::string(value.substr(0, nul));
  size_t at = align(nul + 1, 2);
  if (at + 4 > value.size()) return false;
  b.version = uint16_t(uint8_t(value[at]) | uint8_t(value[at + 1]) << 8);
  uint16_t arm = uint16_t(uint8_t(value[at + 2]) | uint8_t(value[at + 3]) << 8);
  if (arm != b.version) return false;
  at = align(at + 4, 4);
  const layout *l = layoutof(b.version);
  if (!l) return false;
  size_t length = l->length;
  if (at + length > value.size()) return false;
  if (b.version == 2) {
    size_t end = value.find('\0', at + length);
    if (end == std::string_view::npos) return false;
    length = end + 1 - at;
  }
  b.info = std::string(value.substr(at, length));
  b.trailing = std::string(value.substr(at + length));
  return true;
}

std::string pack(const blob &b) {
  std::string out = b.hex;
  out += '\0';
  out.resize(align(out.size(), 2), '\0');
  for (int i = 0; i < 2; i++) {
    out += char(uint8_t(b.version));
    out += char(uint8_t(b.version >> 8));
  }
  out.resize(align(out.size(), 4), '\0');
  return out + b.info + b.trailing;
}

bool attribute(const blob &b, uint32_t &attrib) {
  const layout *l = layoutof(b.version);
  if (!l || b.info.size() < l->length) return false;
  if (!l->flagged || (le32(b.info, 0) & validattrib)) {
    attrib = le32(b.info, l->attribat);
    return true;
  }
  return parsehex(b.hex, attrib);
}

void setattribute(blob &b, uint8_t dosbits) {
  const layout *l = layoutof(b.version);
  if (!l || b.info.size() < l->length) return;
  uint32_t old = 0;
  attribute(b, old);
  uint32_t v = (old & ~dosmask) | (dosbits & dosmask);
  if (v & ~ntnormal) v &= ~ntnormal;
  putle32(b.info, l->attribat, v);
  if (l->flagged) putle32(b.info, 0, le32(b.info, 0) | validattrib);
  if (b.version == 3 || !b.hex.empty()) b.hex = hextext(v);
}

bool decode(std::string_view value, uint8_t &attr) {
  blob b;
  if (parse(value, b)) {
    uint32_t v = 0;
    if (!attribute(b, v)) return false;
    attr = uint8_t(v & dosmask);
    return true;
  }
  // The plain text, with or without its NUL.  Only "0x" and hex digits
  // count: strtoul would also take blanks, a sign and a second "0x".
  if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  uint32_t v = 0;
  if (value.size() > 6 || !parsehex(value, v) || v > 0xFF) return false;
  attr = uint8_t(v);
  return true;
}

bool understood(std::string_view value) {
  blob b;
  uint8_t attr;
  return value.empty() || parse(value, b) || decode(value, attr);
}

std::string encode(std::string_view current, uint8_t attr) {
  blob b;
  if (!parse(current, b) || b.info.empty()) return hextext(attr);
  setattribute(b, attr);
  return pack(b);
}

namespace {

#ifndef SYS_getxattrat
#define SYS_getxattrat 464 // the same on every architecture since 5.1's table
#endif

// getxattr of path relative to the folder open on dirfd, links followed.
// Kernels before 6.13 have no getxattrat; the folder's entry under /proc
// then leads to it as well.
ssize_t getxattrin(int dirfd, const char *path, void *buf, size_t size) {
  if (dirfd == AT_FDCWD || path[0] == '/') return getxattr(path, xattrname, buf, size);
  static bool without = false; // set once; the same on every thread
  if (!__atomic_load_n(&without, __ATOMIC_RELAXED)) {
    struct {
      uint64_t value;
      uint32_t size, flags;
    } args{uint64_t(uintptr_t(buf)), uint32_t(size), 0};
    long n = syscall(SYS_getxattrat, dirfd, path, 0, xattrname, &args, sizeof args);
    if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return n;
    // A filter that refuses calls it does not know says EPERM: ask the
    // other way this time, and for good only where the kernel has none.
    if (errno == ENOSYS) __atomic_store_n(&without, true, __ATOMIC_RELAXED);
  }
  std::string via = "/proc/self/fd/" + std::to_string(dirfd) + "/" + path;
  return getxattr(via.c_str(), xattrname, buf, size);
}

// The whole stored value.  Plain values and the usual blobs fit the buffer
// on the stack, as a search reads one per entry.
int readxattrin(int dirfd, const char *path, std::string &value) {
  char buf[256];
  ssize_t n = getxattrin(dirfd, path, buf, sizeof buf);
  if (n >= 0) {
    value.assign(buf, size_t(n));
    return 0;
  }
  for (int tries = 0; tries < 4 && errno == ERANGE; tries++) {
    n = getxattrin(dirfd, path, nullptr, 0);
    if (n < 0) return -1;
    value.assign(size_t(n) + 1, '\0');
    n = getxattrin(dirfd, path, value.data(), value.size());
    if (n >= 0) {
      value.resize(size_t(n));
      return 0;
    }
  }
  return -1;
}

int realreadxattr(const std::string &host, std::string &value) {
  return readxattrin(AT_FDCWD, host.c_str(), value);
}

int realwritexattr(const std::string &host, const std::string &value) {
  return setxattr(host.c_str(), xattrname, value.data(), value.size(), 0);
}

int realfstype(const std::string &host, long &type) {
  struct statfs sf;
  if (statfs(host.c_str(), &sf) != 0) return -1;
  type = long(sf.f_type);
  return 0;
}

// The ioctls work on an open descriptor, of a file or of a folder alike.
int fatioctl(const std::string &host, unsigned long request, uint32_t &attr) {
  int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ioctl(fd, request, &attr);
  int e = errno;
  close(fd);
  errno = e;
  return r < 0 ? -1 : 0;
}

int realgetfat(const std::string &host, uint32_t &attr) {
  return fatioctl(host, FAT_IOCTL_GET_ATTRIBUTES, attr);
}

int realsetfat(const std::string &host, uint32_t attr) {
  return fatioctl(host, FAT_IOCTL_SET_ATTRIBUTES, attr);
}

const hostcalls realcalls = {realreadxattr, realwritexattr, realfstype, realgetfat, realsetfat};
const hostcalls *calls = &realcalls;

// Whether a failed extended attribute call met a mounted FAT file system:
// the kernel's vfat and msdos keep no user attributes, and say so.
bool onfat(const std::string &host) {
  if (errno != EOPNOTSUPP && errno != ENOTSUP) return false;
  long type = 0;
  return calls->fstype(host, type) == 0 && type == MSDOS_SUPER_MAGIC;
}

} // namespace

void usecalls(const hostcalls *c) {
  calls = c ? c : &realcalls;
}

int fetch(const std::string &host, std::string &value) {
  return calls->readxattr(host, value) == 0 ? 0 : errno;
}

int fetchat(int dirfd, const std::string &path, std::string &value) {
  if (calls == &realcalls) return readxattrin(dirfd, path.c_str(), value) == 0 ? 0 : errno;
  std::string whole = dirfd == AT_FDCWD || path[0] == '/'
                          ? path
                          : "/proc/self/fd/" + std::to_string(dirfd) + "/" + path;
  return calls->readxattr(whole, value) == 0 ? 0 : errno;
}

bool get(const std::string &host, uint8_t &attr) {
  std::string value;
  return finish(host, fetch(host, value), value, attr);
}

bool finish(const std::string &host, int fetched, const std::string &value, uint8_t &attr) {
  if (fetched == 0) return !value.empty() && decode(value, attr);
  errno = fetched;
  if (!onfat(host)) return false;
  uint32_t fat = 0;
  if (calls->getfat(host, fat) != 0) return false;
  attr = uint8_t(fat & dosmask);
  return true;
}

bool foreign(const std::string &host) {
  std::string current;
  return calls->readxattr(host, current) == 0 && !understood(current);
}

bool set(const std::string &host, uint8_t attr) {
  std::string current;
  if (calls->readxattr(host, current) != 0) current.clear();
  if (!understood(current)) return false;
  std::string value = encode(current, attr);
  if (calls->writexattr(host, value) == 0) return true;
  if (!onfat(host)) return false;
  // The directory bit is the entry's own and may not change through the ioctl.
  uint32_t old = 0;
  if (calls->getfat(host, old) != 0) return false;
  return calls->setfat(host, (old & ~dosmask) | (attr & dosmask & ~0x10u) | (old & 0x10u)) == 0;
}

} // namespace dosattrib
