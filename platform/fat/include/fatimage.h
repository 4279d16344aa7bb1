// A FAT12, FAT16 or FAT32 file system inside an image file: diskette
// images (DOS 1.x ones without a parameter block too), superfloppies, a
// partition of a hard-disk image, the disk of a fixed VHD, as a DOS machine,
// an emulator or a floppy emulator reads them, over a medium (fatmedia.h).
// It knows nothing of drive letters or of the programs' file services; they
// use it.
//
// Names inside the image are paths of components below its root ("."
// and ".." are resolved here and never climb above the root), UTF-8 host
// names: an entry is found by its long name or its short name, case
// ignored.  A new name that is no 8.3 name gets long-name entries and a
// short name made from it as Windows makes them (longname.h); one that is
// an 8.3 name in small letters gets the case bits of byte 12 instead.
// Every call returns a DOS error number (0 for success) and leaves a
// one-line reason in why():
//   2/3   file / directory on the way not found
//   5     refused: a name no file can have (a control character or one of
//         "*/:<>?\|, more than 255 characters), an existing entry in the
//         way, read-only, a directory not empty
//   101   disk full: a write stores what fits first; a new entry that the
//         directory has no room for (the root's fixed slots taken, long-name
//         slots counted, or no cluster left to grow a subdirectory), a
//         directory with no cluster left for it
//   150   write-protected image (opened read-only, or without its owner's
//         write bit)
//   152   no image (drive not ready)
//   157   no FAT file system to read: an impossible boot sector, exFAT or
//         NTFS, a dynamic VHD, a GPT disk, a disk without a FAT partition
//         (the reason in words)
//   158   sector not found: a partition or VHD smaller than its file system,
//         or an entry points outside the data area
//   162   general failure: a cluster chain that loops or leaves the FAT, a
//         host I/O error, a change refused because it would touch a chain
//         the check of the image found damaged (see chaincheck below), a
//         folder that leads back into a folder on its own path
// Nothing is written outside the file system's own sectors, and every change
// reaches the image (every FAT copy alike, and FAT32's free count) before the
// call returns.  An image shorter than its file system reads as zeros past
// its end and grows when written there.  Each call holds the medium
// (medium::lock) and makes sure the boot sector and the FAT are still what
// it holds, reading them afresh (and forgetting the folders read) when they
// are not, so that changes another program made since the last call are
// seen and two programs writing one image never take the same clusters.
// While changes wait for a commit the medium stays held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fatmedia.h"

namespace fatimage {

// The attribute byte of a directory entry.
enum : uint8_t {
  FA_RDONLY = 1,
  FA_HIDDEN = 2,
  FA_SYSTEM = 4,
  FA_LABEL = 8,
  FA_DIREC = 16,
  FA_ARCH = 32,
};

using path = std::vector<std::string>; // components below the root, any case

// One directory entry as read from the image.  An entry held across other
// changes stays valid while its name and directory stay the same; after a
// rename or delete, changes through it fail with 162.
struct entry {
  std::string name;      // as shown: the long name, else the short name in its case
  std::string shortname; // "NAME.EXT" (no dot without an extension), bytes as stored
  uint8_t attr = 0;      // the attribute byte (FA_ bits)
  uint16_t date = 0;     // packed as DOS packs them
  uint16_t time = 0;
  uint32_t size = 0;
  uint32_t cluster = 0; // first cluster, 0 for none; 0 for the root
  uint64_t slot = 0;    // where the entry lies in the image (it names the file); 0 for the root
  // A file made by beside(): no entry holds its clusters yet, and slot is
  // the entry of the file it is to replace.
  bool detached = false;
  bool isdir() const { return attr & 0x10; }
};

struct geometry {
  uint32_t bytespersector = 0;
  uint32_t sectorspercluster = 0;
  uint32_t totalclusters = 0;
  uint32_t freeclusters = 0;
  uint32_t totalsectors = 0;
  int fatbits = 0; // 12, 16 or 32
  uint8_t media = 0;
  uint64_t offset = 0; // where the file system starts in the image file
};

class volume;

// What the check of an image's cluster chains found: every entry's chain
// followed once, each cluster owned at most once, no loop, no chain into a
// free or reserved cluster, a file's chain as long as its size needs.
struct chaincheck {
  // Per cluster number: true when a change must not touch it (a cluster of
  // a damaged chain, or a free cluster some chain runs into).
  std::vector<bool> damaged;
  // One line per fault, "\SUB\A.TXT: ..." (empty for a sound image).
  std::vector<std::string> faults;
  bool sound() const { return faults.empty(); }
};

// Checks v's chains and folders in time linear in the FAT and the folders'
// size.  Returns a DOS error when the image cannot be read (faults then
// holds what was found so far).
int checkchains(volume &v, chaincheck &out);

// True when s is a valid 8.3 name ("README.TXT", "a", "NOEXT."), which
// needs no long-name entries but perhaps the case bits.
bool validname(std::string_view s);

// The diskette formats format() knows: "1.44M", "1.2M", "720K", "360K".
bool knownformat(std::string_view size);

// Creates image (which must not exist yet) as a blank diskette of the
// standard layout for size, with label ("" for none).  Returns a DOS error
// number; why says what went wrong.
int format(const std::string &image, std::string_view size, std::string_view label,
           std::string &why);

class volume {
public:
  volume() = default;
  ~volume();
  volume(const volume &) = delete;
  volume &operator=(const volume &) = delete;

  // Checks the boot sector of the file system on m and its size, and reads
  // its FAT; a read-only medium makes it write-protected.
  int open(std::unique_ptr<medium> m);
  // The same on an image file: the file system in it, in its partition
  // part when it is a partitioned disk (0: the first FAT partition; see
  // fatmedia.h's locate).
  int open(const std::string &image, bool readonly, int part = 0);
  void close();
  bool isopen() const { return media_ != nullptr; }
  bool writeprotected() const;
  // Everything written is on the host's disk.
  int sync();
  const std::string &why() const { return why_; }
  // Whether the last failure was another program holding the image.
  bool busy() const { return busy_; }
  const geometry &geom() const { return geom_; }

  // The chains are checked (checkchains) at the first change after open.
  // While guarded (the default), a change that would touch a damaged chain
  // is refused with 162 and a reason naming fsck.fat, and nothing is
  // written; off, the layer writes as told (for tests of its arithmetic).
  void guard(bool on) { guarded_ = on; }
  // Whether the boot sector and the FAT on the medium are still what this
  // volume holds: a caller keeping a volume between calls asks before
  // trusting it (another writer's change nearly always shows there).
  bool unchanged();

  // The label entry of the root, else the boot sector's label; "" for none.
  int label(std::string &text);

  // The entry a path names; the root itself for an empty path.
  int lookup(const path &p, entry &e);
  // The clusters directory dir would take from the free ones to hold one
  // more entry under the longest name: 0 for a FAT12/FAT16 root, which
  // never grows, and for a directory with room.  Free space for files there is the free
  // clusters less these, so that a file planned to fit still fits after its
  // entry is made.
  int growth(const path &dir, uint32_t &clusters);
  // The live entries of a directory in their order on disk: "." and ".."
  // and the label included, long-name and deleted entries left out.
  int list(const path &dir, std::vector<entry> &out);

  // Reads up to count bytes of file f from pos; got < count only at its end.
  int read(const entry &f, uint64_t pos, void *buf, size_t count, size_t &got);
  // Writes at pos (a gap after the end reads as zeros), growing the file;
  // f is brought up to date (size, first cluster, archive bit, date).
  // When the disk fills, done tells what was stored and the result is 101.
  // later: the FAT and f's entry are written at the next commit (or the next
  // change of any other kind) rather than now, so that a file written in
  // many calls writes each sector of the FAT once; until then the image
  // shows the file as it was.  A write that fails commits at once.
  int write(entry &f, uint64_t pos, const void *buf, size_t count, size_t &done,
            bool later = false);
  // Writes what writes left for later: the FAT, then the files' entries.
  // Allocates nothing when it succeeds, for a signal handler.
  int commit();
  // Cuts or extends (with zeros) the file to size.
  int resize(entry &f, uint64_t size);
  // Sets the date and time of f.
  int stamp(entry &f, uint16_t date, uint16_t time);

  // Creates a file or empties an existing one (5 for a directory, the label
  // or a read-only file); attr is its attribute byte, archive added.
  int create(const path &p, uint8_t attr, entry &e);
  // Deletes a file with the long-name entries that belong to it.
  int remove(const path &p);
  // Renames an entry, or moves it into another directory (a directory
  // takes its ".." along; never into itself).  5 when to exists.
  int rename(const path &from, const path &to);
  int makedir(const path &p);
  int removedir(const path &p); // 3 for a file, 5 when not empty
  // Exactly these bits of read-only, hidden, system and archive; the
  // directory bit stays as it is.  5 for the label bit, or the directory
  // bit on a file.
  int setattr(const path &p, uint8_t attr);

  // New contents for the file at p: f is a file of no entry,
  // written, read and stamped as any, whose clusters no entry holds until
  // switchto() puts them under the file's own entry in one write of it (its
  // names, long names, attributes and creation stamps kept, its size and
  // date f's), and frees the old ones after; a crash at any moment leaves
  // the old contents or the new under the name, at worst lost clusters.
  // drop() gives a file that never took its place its clusters back.
  int beside(const path &p, entry &f);
  int switchto(const path &p, entry &f);
  int drop(entry &f);

private:
  friend int checkchains(volume &v, chaincheck &out);
  struct dirdata;  // a directory read whole: its slots and bytes
  struct dircache; // folders read lately, kept in step with our writes

  // One call's hold on the medium: the outermost takes the medium's lock
  // and checks that the boot sector and the FAT are as held (reading them
  // afresh and forgetting the folders when not), since another program may
  // have changed them since the last call.  It keeps the lock while
  // changes wait for a commit, which lets it go.
  class turn {
  public:
    turn(volume &v, bool write);
    ~turn();
    turn(const turn &) = delete;
    turn &operator=(const turn &) = delete;
    int result = 0;

  private:
    volume &v_;
  };
  int depth_ = 0;
  int reload();
  int refresh();                                   // reload() unless the medium is still as held
  void letgo();                                    // the lock, once no change waits
  int reread(entry &f);                            // f's entry, as another program may have left it
  int save(const entry &f, bool accessed = false); // store() of a file that has an entry

  int fail(int code, std::string reason);
  int readbytes(uint64_t off, void *buf, size_t n);
  int writebytes(uint64_t off, const void *buf, size_t n);
  int checkboot(const uint8_t *b);
  bool oldboot(uint8_t *b);
  uint32_t next(uint32_t c) const;
  void setnext(uint32_t c, uint32_t v);
  bool isend(uint32_t v) const;
  uint32_t endmark() const;
  uint32_t firstcluster(const uint8_t *slot) const;
  void setfirst(uint8_t *slot, uint32_t c) const;
  entry makeentry(const uint8_t *slot, uint64_t at, const std::string &longname) const;
  int writefsinfo();
  uint64_t clusteroff(uint32_t c) const;
  uint32_t clusterbytes() const { return geom_.bytespersector * geom_.sectorspercluster; }
  int chain(uint32_t first, std::vector<uint32_t> &out, const std::string &what);
  void allocate(uint32_t count, uint32_t after, std::vector<uint32_t> &got);
  void release(const std::vector<uint32_t> &c, size_t from);
  int flushfat();
  int zeroclusters(const std::vector<uint32_t> &c);
  int loaddir(uint32_t cluster, dirdata &d, const std::string &what);
  int walk(const path &p, path &norm, uint32_t &parent, std::vector<uint32_t> *trail);
  int find(const path &p, dirdata &d, size_t &index, std::string &name);
  int existing(const path &p, dirdata &d, size_t &index, std::string &name, entry &e);
  int replaceable(const entry &e, const std::string &name, std::vector<uint32_t> &was);
  int freeslots(dirdata &d, size_t count, size_t &index);
  int newname(const dirdata &d, const std::string &name, size_t self, std::vector<uint8_t> &set);
  int place(dirdata &d, const std::vector<uint8_t> &set, size_t &index);
  int putslot(const dirdata &d, size_t i);
  int killnames(dirdata &d, size_t i);
  int kill(dirdata &d, size_t i);
  int current(const entry &f, uint8_t *b);
  int store(const entry &e, bool accessed = false);
  int writable();
  int untouched(const std::vector<uint32_t> &c, uint32_t size, bool isdir, const std::string &what);
  int cleanfolder(const dirdata &d, const std::string &what);
  const dirdata *cached(uint32_t cluster, const std::string &what, int &r,
                        const std::string *want = nullptr, size_t *index = nullptr);
  int looped(uint32_t cluster, const std::vector<uint32_t> &seen, const path &norm,
             const std::string &where);
  void forget();

  std::unique_ptr<medium> media_;
  std::string why_;
  geometry geom_;
  uint32_t nfats_ = 0;
  uint32_t rootentries_ = 0;
  uint64_t fatstart_ = 0;                // byte offsets in the image
  uint64_t fatbytes_ = 0;                // one FAT copy
  size_t fatused_ = 0;                   // its bytes that hold the clusters' entries (kept in fat_)
  uint64_t rootstart_ = 0;               //
  uint64_t datastart_ = 0;               //
  uint64_t fsbytes_ = 0;                 // the whole file system; nothing is written beyond
  uint32_t rootcluster_ = 0;             // FAT32's root directory chain; 0 on FAT12/16
  uint64_t fsinfo_ = 0;                  // FAT32's FSInfo sector, 0 for none
  uint32_t infofree_ = 0, infonext_ = 0; // the values it holds
  uint32_t activefat_ = 0;               // the FAT copy read at open
  bool mirrorless_ = false;              // FAT32 with mirroring off: copies may differ
  std::vector<uint8_t> fat_;
  std::vector<entry> pending_;       // files written since the FAT was: entries to store
  size_t dirtylo_ = 0, dirtyhi_ = 0; // FAT bytes changed since the last flush
  uint32_t nextfree_ = 2;            // where the search for a free cluster starts
  std::string bootlabel_;
  bool busy_ = false;
  bool held_ = false;         // the medium stays taken: changes wait for a commit
  bool deferred_ = false;     // a write left its FAT for the commit
  std::vector<uint8_t> boot_; // the boot sector as read at open
  std::shared_ptr<const chaincheck> chains_;
  bool guarded_ = true;
  std::shared_ptr<dircache> dirs_;
};

} // namespace fatimage
