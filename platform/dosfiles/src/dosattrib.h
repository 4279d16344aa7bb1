// The value of the extended attribute user.DOSATTRIB in both forms it takes
// on Linux: the plain hex text of Wine, DOSBox and dosemu ("0x22"), and the
// NDR blob of Samba and ksmbd (an attrib_hex string, the version twice and
// a structure with the attribute, the create time and more).  A blob is
// read in every version and, when the attribute changes, written back with
// everything else it holds unchanged, so the file server loses nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dosattrib {

// Bits of the blob's valid_flags (versions 3 to 5).
constexpr uint32_t validattrib = 0x01;
constexpr uint32_t validcreatetime = 0x10;

// One blob.  The structure is kept as the bytes it was read from: past the
// attribute its fields are all 4-byte aligned, so they move with it intact.
struct blob {
  std::string hex;      // attrib_hex, without its NUL ("" from version 4 on)
  uint16_t version = 0; // 1 to 5
  std::string info;     // the version's structure
  std::string trailing; // bytes after the structure, kept as they were
};

// Reads a blob; false when value is none (plain text, or broken).  Samba's
// version 0xFFFF is the hex text and its NUL alone: plain text here.
bool parse(std::string_view value, blob &b);

// The bytes of a blob, aligned as NDR aligns them.
std::string pack(const blob &b);

// The attribute a blob gives: from the structure, or in versions 3 to 5
// without the attribute in valid_flags from the hex text.  False when it
// gives none.
bool attribute(const blob &b, uint32_t &attrib);

// Puts the DOS bits (read-only, hidden, system, directory, archive) into a
// blob, keeping its other bits, and marks the attribute valid; version 3,
// and any version carrying a hex text, gets the new value there too.
void setattribute(blob &b, uint8_t dosbits);

// The attribute byte of a stored value in either form; false when it gives
// none, and the entry's defaults apply.
bool decode(std::string_view value, uint8_t &attr);

// Whether a stored value is one this code reads and can write back whole:
// none, the plain text, or a blob of a version it knows.  Any other value
// (a later blob version, a truncated blob) is never replaced.
bool understood(std::string_view value);
// Whether the entry holds a value that is not understood.
bool foreign(const std::string &host);

// The value to store for attr over current ("" when there is none): a blob
// is updated in place, anything else becomes the plain text "0x22".
std::string encode(std::string_view current, uint8_t attr);

// The entry's stored attribute byte (links followed); false without one.
// On a FAT file system the kernel mounted (vfat, msdos), which keeps no
// user extended attributes, the directory entry's own attribute byte.
bool get(const std::string &host, uint8_t &attr);
// get in two steps, for a read made on another thread: fetch reads the
// extended attribute (0, or the errno of its failure) and touches nothing
// else; finish takes that answer and does the rest (a mounted FAT file
// system's own byte), errno left as get leaves it.
int fetch(const std::string &host, std::string &value);
// fetch of path relative to the folder open on dirfd (AT_FDCWD: the
// process's working directory), without a look at the whole path.
int fetchat(int dirfd, const std::string &path, std::string &value);
bool finish(const std::string &host, int fetched, const std::string &value, uint8_t &attr);

// Stores attr for the entry, keeping a blob's other fields; on a mounted
// FAT file system into the directory entry itself.  False when the file
// system keeps neither, or the value there is not understood (it is kept).
bool set(const std::string &host, uint8_t attr);

// The host calls behind get and set, so that a test can stand in for a
// mounted FAT file system (this kernel may have none).  Each returns 0 or
// -1 with errno set, as the system calls do.
struct hostcalls {
  // The extended attribute's value / setting it.
  int (*readxattr)(const std::string &host, std::string &value);
  int (*writexattr)(const std::string &host, const std::string &value);
  // The file system's type (statfs f_type).
  int (*fstype)(const std::string &host, long &type);
  // FAT_IOCTL_GET_ATTRIBUTES / FAT_IOCTL_SET_ATTRIBUTES on the entry.
  int (*getfat)(const std::string &host, uint32_t &attr);
  int (*setfat)(const std::string &host, uint32_t attr);
};
// Puts calls in place (nullptr: the real ones again).
void usecalls(const hostcalls *calls);

} // namespace dosattrib
