// File, directory, disk and process services in the manner of DOS, on a
// POSIX host.  Programs name files as DOS does (drive letter, backslashes,
// case ignored); the drive table maps letters to host folders.
//
// Every call that can fail returns a DOS error number (0 for success).  The
// x-forms either succeed or end the run with the runtime error report, which
// is what a program gets for every failure it does not test itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// DOS error numbers as the programs see them.
enum : int {
  ERR_FILENOTFOUND = 2,
  ERR_PATHNOTFOUND = 3,
  ERR_TOOMANYFILES = 4,
  ERR_ACCESS = 5,
  ERR_BADHANDLE = 6,
  ERR_BADDRIVE = 15,
  ERR_NOTSAMEDEVICE = 17,
  ERR_NOMOREFILES = 18,
  ERR_SHARING = 32,    // a create would empty a file this run has open
  ERR_FILEEXISTS = 80, // an entry is in the way that this create may not replace
  ERR_SHORTREAD = 100,
  ERR_SHORTWRITE = 101,
  ERR_BADNUMBER = 106,
  ERR_WRITEPROTECT = 150,
  ERR_NOTREADY = 152,
  ERR_UNKNOWNMEDIA = 157,
  ERR_SECTORNOTFOUND = 158,
  ERR_GENERAL = 162,
  ERR_DIVZERO = 200,
  ERR_NOMEMORY = 203,
};

// Attribute bits.
enum : uint8_t {
  FA_RDONLY = 1,
  FA_HIDDEN = 2,
  FA_SYSTEM = 4,
  FA_LABEL = 8,
  FA_DIREC = 16,
  FA_ARCH = 32,
};

// Not a DOS bit: added to FA_DIREC, a search gives its directories alone
// and never looks at a file, for walks that only descend.
constexpr int FIND_DIRSONLY = 0x100;

// Where a call was written, for the runtime error report.  Our own rather
// than std::source_location, which clang before 15 cannot build with
// libstdc++; the builtins give the caller's file and line here too.
struct loc {
  const char *file = "";
  unsigned ln = 0;
  static constexpr loc current(const char *f = __builtin_FILE(), unsigned l = __builtin_LINE()) {
    return {f, l};
  }
  const char *file_name() const { return file; }
  unsigned line() const { return ln; }
};

// ---- process -------------------------------------------------------------

// Reads the drive table and the current directory and sets up the console.
// A malformed drive table ends the run here with exit code 1.  --help or
// --version as the only argument is answered here, and the run ends with 0.
void dosinit(int argc, char **argv);

// The command line: each argument the shell passed is one parameter, blanks
// and all.
int paramcount();
std::string paramstr(int n); // 1-based; "" past the end

// Ends the run: files flushed and closed, the terminal restored.
[[noreturn]] void halt(int code);

// The fatal report "Runtime error NNN at SSSS:OOOO." on standard error, then
// halt(code).  The location is derived from the call site.
[[noreturn]] void runerror(int code, loc where = loc::current());

// ---- directory search ------------------------------------------------------

struct searchstate;

// One directory search.  Each nesting level of a walk owns its own.
struct ffblk {
  uint8_t ff_attrib = 0;
  uint16_t ff_ftime = 0;
  uint16_t ff_fdate = 0;
  uint64_t ff_fsize = 0;
  char ff_name[256] = {};
  // Not DOS: the file or folder found, as fileidentity gives it, when
  // ff_known; a search tells it without a second look at the name.
  bool ff_known = false;
  uint64_t ff_device = 0, ff_inode = 0;
  std::shared_ptr<searchstate> ff_state;
};

// Entries matching the last component (with * and ?) in ascending order of
// their upper-cased names.  Plain, read-only and archive entries always
// match; hidden, system and directory entries only with their bit in attrib;
// attrib 8 gives the drive's volume label only, from any of its folders.
// 18 when nothing (more) matches.  Not DOS: atleast leaves out the files of
// fewer bytes, so that a search for large files does not look any further
// at the others.
int findfirst(std::string_view pattern, ffblk &f, int attrib, uint64_t atleast = 0);
int findnext(ffblk &f);

// ---- files ---------------------------------------------------------------

using dosfile = int; // a handle; -1 for none

enum class filemode { read, write, readwrite };

// What a create does with an entry already under the name.
enum class createhow {
  any,    // the file there, or the file a symbolic link there leads to, is emptied
  nolink, // a symbolic link there is refused with 80, never followed
  exact,  // the name spelt exactly so, beside entries that differ only in case;
          // 80 where the folder takes both spellings for one entry (it folds case)
  fresh,  // a new file only: 80 where an entry holds the name, spelt so or in
          // another case (a file, a folder, a link, one made meanwhile)
};

int fileopen(std::string_view name, filemode mode, dosfile &h);
int filecreate(std::string_view name, dosfile &h, createhow how = createhow::any);
int fileread(dosfile h, void *buf, size_t count, size_t &got);
int filewrite(dosfile h, const void *buf, size_t count); // 101 when short
int fileseek(dosfile h, int64_t pos);
int filepos(dosfile h, int64_t &pos);
int filesize(dosfile h, int64_t &size);
int fileeof(dosfile h, bool &eof);
int fileclose(dosfile h);
int getftime(dosfile h, uint16_t &date, uint16_t &time);
int setftime(dosfile h, uint16_t date, uint16_t time); // applied at close

// Copies up to count bytes from src's position to dst's, both moving on;
// got is what was copied, less only at the end of src.  Inside the kernel
// where the host can (the page cache, or a shared extent), else through a
// buffer; a diskette is written as filewrite writes it.
int filecopy(dosfile src, dosfile dst, size_t count, size_t &got);

size_t xread(dosfile h, void *buf, size_t count, loc where = loc::current());
void xreadexact(dosfile h, void *buf, size_t count, loc where = loc::current());
void xwrite(dosfile h, const void *buf, size_t count, loc where = loc::current());
void xseek(dosfile h, int64_t pos, loc where = loc::current());
int64_t xfilesize(dosfile h, loc where = loc::current());
bool xeof(dosfile h, loc where = loc::current());
void xclose(dosfile h, loc where = loc::current());

// Forgets the bytes read ahead, so that the next read sees the file as it is
// now, changes made by other programs included.
int filedropcache(dosfile h);

// A new, empty file under a name no other entry has, in the folder of the
// file that name leads to (a symbolic link followed), to take its place.
// With createhow::nolink a symbolic link under name is refused with 80.
int filecreatebeside(std::string_view name, dosfile &h, createhow how = createhow::any);
// Closes h (from filecreatebeside) and puts it in the place of the file name
// leads to, with that file's mode and, for root, its owner and group; the
// file is on the disk before the rename.  On failure the new file is removed.
int filereplace(dosfile h, std::string_view name);
// Closes and removes a file from filecreatebeside.
int filediscard(dosfile h);

// ---- named entries ---------------------------------------------------------

int getattr(std::string_view name, uint8_t &attr);
// Exactly these bits; 5 when the host cannot keep them all (read-only is
// applied even then).
int setattr(std::string_view name, uint8_t attr);
int erasefile(std::string_view name);
// 17 across drives; a current directory inside a renamed folder goes with it.
int renameentry(std::string_view from, std::string_view to);
int makedir(std::string_view name);
int removedir(std::string_view name);
// "D:" alone selects drive D; "D:\X" sets D's directory without selecting it.
int changedir(std::string_view name);

// Current drive, 0 = A.
int getdisk();
int setdisk(int drive); // 15 for an unmapped drive

// "C:\PATH" for drive (0 current, 1 A); 15 for an unmapped drive.
int getcurdir(int drive, std::string &dir);

// Whether two names lead to one file (device and inode, links followed):
// hard links and two spellings of one file do; a name that does not exist
// is never the same file as another.
int samefile(std::string_view a, std::string_view b, bool &same);

// Device and inode of the file or folder a DOS name resolves to, links
// followed: two names of one file give the same pair.
int fileidentity(std::string_view name, uint64_t &device, uint64_t &inode);

// ---- disks -----------------------------------------------------------------

struct diskfree_t {
  uint64_t total_clusters = 0;
  uint64_t avail_clusters = 0;
  uint64_t sectors_per_cluster = 0;
  uint64_t bytes_per_sector = 0;
};

int getdfree(int drive, diskfree_t &df); // drive 0 current, 1 A
int64_t diskfree(int drive);             // bytes, -1 when absent or not ready
int64_t disksize(int drive);             // bytes, -1 when absent or not ready

// The same for the file system that holds name, a DOS path: a folder, or a
// file or folder (made or not) measured at the nearest folder above it.  A
// drive's folder may hold other file systems mounted inside it.  On a
// diskette, the diskette.
int getdfreeat(std::string_view name, diskfree_t &df);
int64_t diskfreeat(std::string_view name); // bytes, -1 when absent or not ready
int64_t disksizeat(std::string_view name); // bytes, -1 when absent or not ready

// The label of drive (0 current, 1 A), "" when it has none.
std::string volumelabel(int drive);

// Disk number disk (from 1) is now in the drive of name (a DOS name: its
// drive letter, or the current drive): a program that asked for it by number
// calls this after the key.  On a drive of numbered images ('#' in its path)
// image disk is in the drive from now on; any other drive is unchanged.
int insertdisk(std::string_view name, int disk);

// ---- clock -----------------------------------------------------------------

uint16_t packdate(int year, int month, int day);
uint16_t packtime(int hour, int minute, int second);
void unpackdate(uint16_t date, int &year, int &month, int &day);
void unpacktime(uint16_t time, int &hour, int &minute, int &second);

// Hundredths of a second since midnight, local time.
uint32_t timeofday();
