// The host side of the file services: the drive table and the resolution of
// DOS names to host paths.  Shared by the platform's file, search and disk
// code only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "internal.h"

namespace hostfs {

struct drive {
  bool mapped = false;
  std::string root;      // host folder as configured; followed afresh each access
  bool diskette = false; // size= given: capacity kept by the platform
  uint64_t clusters = 0; // diskette capacity in clusters
  uint64_t sectorspercluster = 1;
  uint64_t bytespersector = 512;
  uint64_t clusterbytes() const { return sectorspercluster * bytespersector; }
  std::string label;            // label=, "" for none
  bool readonly = false;        // ro
  int partition = 0;            // part= of a hard-disk image, 0 for the first FAT partition
  std::vector<std::string> cwd; // current directory, host names of its components
};

extern drive drives[26];
extern int curdrive; // 0 = A

constexpr uint64_t SECTOR = 512;

// Parses a DOSKIT_DRIVES value into drives[]; "" on success, else the reason.
std::string parsetable(const std::string &text);

// Sets the current drive and directory from the process's working directory.
void fromworkingdir();

// A DOS name resolved onto the host.
struct resolved {
  int drive = 0;                  // 0 = A
  std::vector<std::string> comps; // components below the drive's root, host names
  std::string host;               // host path
  bool exists = false;            // the last component exists
  std::string typed;              // the last component as typed, "" after a final . or ..
  bool isdir = false;             // the entry was seen to be a directory itself, not a link
  struct stat st {};              // its stat when isdir
  bool seen = false;              // lst holds what lstat said of the entry as named
  struct stat lst {};
};

// A DOS name split into its drive (0 = A) and its components below the
// drive's root, "." and ".." applied and trailing dots dropped, with no look
// at the host; typed is the last component as typed, "" after a final . or ..
int splitname(std::string_view name, int &drive, std::vector<std::string> &comps,
              std::string &typed);

// Resolves name; the last component may be missing (exists false), every
// other one must be a directory.  Returns a DOS error number.  tomake: the
// caller makes the name anew with a create that refuses any entry there;
// the name is not looked for as typed first (mostly it is not there, and a
// look for a name that is not there is the dearest kind), only in its
// folder's record, under every case.
int resolve(std::string_view name, resolved &r, bool tomake = false);

// A change of ours to the entries of a host folder.  Names that are not
// found with their exact case are looked up in a record of the folder's
// entries, read once and kept while the kernel (inotify) reports no change
// to the folder but ours; a change made through the platform is written
// into the record instead of making the next lookup read the whole folder
// again (copying many files into one folder would otherwise read it once
// per file).  Made before the change; added or removed after it succeeded.
// Without either, the record is dropped.
class folderchange {
public:
  // entryhost: the host path of the entry changed; moving: by a rename.
  explicit folderchange(const std::string &entryhost, bool moving = false);
  ~folderchange();
  folderchange(const folderchange &) = delete;
  folderchange &operator=(const folderchange &) = delete;
  void added();
  void removed();

private:
  void apply(bool add);
  std::string folder_, name_;
  bool moving_;
  bool trusted_ = false; // the record was up to date before the change
  bool done_ = false;
};

// The current directory as a short way to name what lies near it.  A host
// path below it, or below one of the folders it was entered from by name,
// is looked up relative to a descriptor open on it: the kernel then walks
// one or two components instead of the whole path, which is most of the
// cost of a lookup deep in a tree.  The process's own working directory
// stays where the run started.
// Moves the shortcut to host; entered is true when host was just seen to
// be a folder of its own (no link), so its ".." is the folder it was
// entered from.  Returns 0 or an errno.
int changework(const std::string &host, bool entered);
// Moves the shortcut to the current directory of the current drive;
// entered: that folder was just seen to be one of its own, not a link.
void syncworkingdir(bool entered = false);
// The shortest name of host from workdir(): host itself where the shortcut
// is not known to lead to it.  Only for calls relative to workdir().
std::string near(const std::string &host);
// The descriptor near() names are relative to (AT_FDCWD at the start).
int workdir();
// Whether we may pass through the folder open on fd, as entering it needs;
// the folder's stat in st.
bool searchable(int fd, struct stat &st);
// Stops naming anything relative to the shortcut until the next changework,
// closing its folder: a folder on the way to it may be renamed or replaced
// (our own rename or removal, or anything while the user has the keyboard).
void forgetwork();
// Moves the shortcut down into host, a folder of its own directly below
// it, open on fd (no link followed), which it keeps.
void enterwork(const std::string &host, int fd);
// A number that changes whenever the working directory does or is forgotten.
unsigned long workgeneration();
// Closes the folder the last search kept open (search.cpp), so that nothing
// of ours holds a medium the user may take out while the program waits.
void forgetlisting();
// Makes the folder the last search read count as unread for the walk: a
// change of ours is about to be made to some folder.
void stalelisting();
// Takes fd, the working directory's own descriptor, open on host and not
// read yet, with the folder's stat st taken since it was opened, as the
// folder the next search there reads.  The working directory keeps the
// descriptor: it is closed as the working directory moves, never here.
void adoptlisting(int fd, const std::string &host, const struct stat &st);

// The host path of a drive's root or of components below it.
std::string hostof(int drive, const std::vector<std::string> &comps);

// 152 when the drive's folder is absent (no diskette), 15 when unmapped.
int checkdrive(int drive);

// 0 when a change on the drive is allowed, 150 when it is write-protected.
int checkwritable(int drive);

// A DOS error number for errno.
int doserror(int err);

// The folder behind a drive's letter now, links followed: the diskette in
// the drive at this moment.
std::string realroot(int drive);

// Clusters in use on the diskette now in drive d.
uint64_t usedclusters(int drive);

// Bytes in use on a diskette folder, counted in whole clusters.
uint64_t diskusage(const std::string &folder, uint64_t clusterbytes);

// An entry's stored attribute as read from the host, ahead of attributes():
// asked is false where its file system keeps none.
struct xattrread {
  bool asked = false;
  int err = 0; // 0, or the errno of the failed read
  std::string value;
};
// Reads it; touches no shared state, so it may run on the helper thread.
void fetchattributes(const std::string &host, dev_t dev, xattrread &got);
// The same for path relative to the folder open on dirfd.
void fetchattributesat(int dirfd, const std::string &path, dev_t dev, xattrread &got);
// The DOS attribute byte of an entry given its host path and stat; pre is
// its stored attribute read already, if it was.
uint8_t attributes(const std::string &host, const struct stat &st, std::string_view name,
                   const xattrread *pre = nullptr);

// What a symbolic link to a file shows: a plain, writable entry (hidden when
// its name starts with a dot).  A link keeps no attributes of its own, and
// its target's are not its own to give or change.
uint8_t linkattributes(std::string_view name);

// The attributes the suite sees for an entry given lstat (lst) and stat (st):
// a link to a file is plain (linkattributes); a link to a folder, or the
// mount point of a virtual file system (told by a device other than
// parentdev, its folder's), is directory + system.
uint8_t entryattributes(const std::string &host, const struct stat &lst, const struct stat &st,
                        dev_t parentdev, std::string_view name, const xattrread *pre = nullptr);

// The packed date and time of an entry's modification time.
void stamp(const struct stat &st, uint16_t &date, uint16_t &time);

// Upper-cases ASCII letters only: names are bytes.
using platform::upper;

// ---- host services (linux_watch.cpp, linux_mounts.cpp) ----------------------
// What the portable name rules ask of the host; a port to another kernel
// supplies these two files' worth.

// The entry of folder dir whose name equals name ignoring case, the first
// in name order so every run picks the same one; "" if none.  Kept in the
// folder records that folderchange keeps up to date.
// dirst: the folder's stat taken just now, where the caller has one.
std::string findcase(const std::string &dir, const std::string &name,
                     const struct stat *dirst = nullptr);

// Whether host is the mount point of a virtual file system (proc, sysfs...),
// which no walk may enter.
bool virtualfs(const std::string &host);

} // namespace hostfs
