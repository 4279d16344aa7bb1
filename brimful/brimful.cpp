// BRIMFUL: copies the files that match one pattern (or several names and
// patterns, as cp takes them) onto a series of diskettes, largest first, and
// fills each diskette as full as it will go before it asks for the next one.
// A block of rows below the banner shows the diskette, the file being copied
// and the files done so far.

#include "console.h"
#include "dos.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The program's names for the free and total space of the diskette are the
// platform's names for measuring them, so everything of ours lives in here
// and the platform's calls are spelt ::diskfree, ::disksize and ::makedir.
namespace {

constexpr size_t blocksize = 1 << 20; // one transfer, one redraw of the file bar
constexpr char shade = char(177);     // empty part of a bar
constexpr char block = char(219);     // filled part of a bar
constexpr int statuswidth = 79;       // column 80 is never written: no wrap, no scroll

// One file to be copied.
struct fileentry {
  std::string name;          // as the search gives it
  std::string dir;           // its source's drive and directory, "" for the current one
  int64_t size = 0;          // in bytes
  bool handled = false;      // copied, or rejected as too big
  bool twin = false;         // another file of the list has this name in another case
  fileentry *next = nullptr; // the next smaller (or earlier found) file; none for the last
};

fileentry *filelist = nullptr; // the largest file; the list is in descending size once built
fileentry *current = nullptr;  // the entry being filled in or examined
std::string destdir;           // where the copies go, ending in a separator or ':'
int disknumber = 1;            // the diskette in the drive, counted from 1
uint8_t drive = 0;             // the destination's drive for space queries: 0 current, 1 A
int64_t disksize = 0;          // total bytes of the diskette in the drive, -1 without one
int64_t diskfree = 0;          // free bytes on it, -1 without one
int64_t diskused = 0;          // disksize - diskfree
int64_t room = 0;              // diskfree less the folders still to be made on this diskette
int64_t emptyroom = 0;         // what an empty diskette offers once those folders are made
uint32_t filecount = 0;        // files in the list; wider than a DOS counter, a host
uint32_t filesleft = 0;        //   folder can hold more than 65,535 of them
uint32_t skipped = 0;          // files left out for their names: the run is no complete success
int baserow = 0;               // the status row; the block's rows lie above it

std::vector<std::string> sources;               // the names and patterns of the files to copy
std::vector<ffblk> searches;                    // of each source, its search at the first match
std::set<std::pair<uint64_t, uint64_t>> listed; // device and inode of every file listed
std::unordered_set<std::string> listednames;    // the name of every file listed

// Rows of the block, counted back from the status row.
constexpr int freerow = 8, sizerow = 7, diskbar = 6, namerow = 5, filebar = 4, numberrow = 3,
              filesbar = 2;

// Forward and backward slashes both separate directories on this host.
bool isseparator(char c) {
  return c == '\\' || c == '/';
}

// Which key it was does not matter, but an extended key's scan code must not
// be left behind to answer the next prompt.
void waitkey() {
  if (readkey() == 0) readkey();
}

// Only a to z change; bytes of host names beyond ASCII stay as they are.
std::string upcase(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// A host name can hold what a DOS name cannot say: a separator, a drive in
// front, trailing dots (which DOS drops).  Handed back to DOS such a name
// would open another file, or create one under another name.
bool nameable(const std::string &name) {
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  return name.back() != '.';
}

// A host name may be far longer than a DOS one; cut it so that it stays on
// its row, on a boundary between characters.
std::string fitname(const std::string &name, size_t room) {
  if (name.size() <= room) return name;
  size_t k = room - 3;
  while (k > 0 && (uint8_t(name[k]) & 0xC0) == 0x80) k--;
  return name.substr(0, k) + "...";
}

// ---- the progress block ---------------------------------------------------

void drawlayout() {
  const std::string bar(50, shade);
  conwriteln("Free on destination disk: ");
  conwriteln("Size of destination disk: ");
  conwriteln(bar + "   0% of disk used");
  conwriteln("Copying file:");
  conwriteln(bar + "   0% of file copieed");
  conwriteln("Copying file no:");
  conwriteln(bar + "   0% of files copieed");
  conwriteln();
  // Taken only now: if the rows ran off the bottom of the screen, it has
  // scrolled and the block sits right above this row.
  baserow = wherey();
}

// What each bar shows, by its row above the status row: a bar is drawn
// again only where it changes (three bars for each of thousands of files).
struct barcells {
  long blocks = 0, percent = 0;
};
barcells bars[diskbar + 1];

// Nothing to copy counts as all of it copied (a file of 0 bytes).  The bar
// stays within its 50 columns even for a file that grew while it was read.
// Blocks once drawn stay until the bar is reset.
void showbar(int bar, int64_t part, int64_t total) {
  long n = 50, p = 100;
  if (total != 0) {
    n = std::lround(50.0 / double(total) * double(part));
    p = std::lround(100.0 / double(total) * double(part));
  }
  n = n < 0 ? 0 : n > 50 ? 50 : n;
  p = p < 0 ? 0 : p > 100 ? 100 : p;
  barcells &shown = bars[bar];
  if (n > shown.blocks) {
    gotoxy(int(shown.blocks) + 1, baserow - bar);
    conwrite(std::string(size_t(n - shown.blocks), block));
    shown.blocks = n;
  }
  if (p != shown.percent) {
    gotoxy(52, baserow - bar);
    conwritenum(p, 3);
    shown.percent = p;
  }
}

void resetbar(int bar) {
  barcells &shown = bars[bar];
  if (shown.blocks > 0) {
    gotoxy(1, baserow - bar);
    conwrite(std::string(size_t(shown.blocks), shade));
  }
  if (shown.percent != 0) {
    gotoxy(52, baserow - bar);
    conwritenum(0, 3);
  }
  shown = barcells{};
}

void clearstatus() {
  gotoxy(1, baserow);
  conwrite(std::string(statuswidth, ' '));
}

// The rest of the field's row is wiped, so a shorter value (the free space
// of the next diskette, a shorter name) leaves nothing of the last one.
void showfield(int row, int column, const std::string &text) {
  gotoxy(column, row);
  conwrite(text);
  clreol();
  conwriteln();
}

void status(const std::string &text) {
  gotoxy(1, baserow);
  conwrite(text);
}

// ---- copying one file -------------------------------------------------------

// Upper case of the key, repeated until it is one of allowed.
char askkey(const std::string &allowed) {
  for (;;) {
    int c = readkey();
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c != 0 && allowed.find(char(c)) != std::string::npos) return char(c);
  }
}

// Creates path and every directory missing on the way to it.  Gives up with
// the error once a directory cannot be made for another reason than a
// missing parent, or there is no parent left to make.
int makedir(const std::string &path) {
  int e = ::makedir(path);
  if (e != ERR_PATHNOTFOUND || path.size() < 2) return e;
  size_t i = path.size() - 1;
  while (i > 0 && !isseparator(path[i - 1])) i--;
  if (i <= 1) return e;
  if (int p = makedir(path.substr(0, i - 1))) return p;
  return ::makedir(path);
}

// The question for a missing destination directory.  Y makes it, waiting
// out a write-protected diskette as the copy itself does; N ends the run.
void offermakedir() {
  status("Destination directory does not exist; create it? ");
  if (askkey("YN") == 'N') {
    conwriteln("N");
    conwriteln("Cannot copy files");
    halt(1);
  }
  conwrite("Y");
  // A bare drive ("A:") is no directory that could be made.
  std::string dir = destdir;
  if (isseparator(dir.back())) dir.pop_back();
  int e = makedir(dir);
  while (e == ERR_WRITEPROTECT) {
    clearstatus();
    status("Please remove write protection, and press any key to continue...");
    waitkey();
    e = makedir(dir);
  }
  if (e != 0) {
    clearstatus();
    status("Cannot create directory ");
    conwriteln(dir);
    halt(1);
  }
  clearstatus();
}

enum class copied { done, twin, itself, nofit };

// The destination file opened for the copy.  A file already there is
// replaced only by a whole copy: it is written beside it and takes its
// place at the end, so a source that fails halfway costs the user nothing.
int opendest(const std::string &sourcename, const std::string &destname, createhow how,
             dosfile &dest, bool &beside) {
  beside = false;
  // Most names are new on the diskette: one create that takes nothing that
  // is there settles it; an entry under the name is looked at as below.
  if (how == createhow::any) {
    int e = filecreate(destname, dest, createhow::fresh);
    if (e != ERR_FILEEXISTS) return e;
  }
  uint8_t attr = 0;
  beside = how == createhow::any && getattr(destname, attr) == 0 && !(attr & FA_DIREC);
  if (!beside) return filecreate(destname, dest, how);
  bool same = false;
  if (samefile(sourcename, destname, same) == 0 && same) return ERR_SHARING;
  return filecreatebeside(destname, dest);
}

// Copies one file.  Nothing is created when the diskette cannot keep the
// name apart from an entry that differs from it only in case (a twin copied
// before), nor when the copy would be the source itself (a hard link of it
// on the diskette, or a link to it), which the create would empty before a
// byte of it was read.  A diskette whose directory has no slot left for the
// name (a full root) fails the create as a full disk: the file waits for the
// next diskette, as one larger than the space left does.
copied copyfile(const std::string &sourcename, const std::string &destname, createhow how) {
  dosfile source = -1, dest = -1;
  bool beside = false;
  for (;;) {
    if (int e = fileopen(sourcename, filemode::read, source)) runerror(e);
    int e = opendest(sourcename, destname, how, dest, beside);
    while (e == ERR_WRITEPROTECT) {
      status("Please remove write protection, and press any key to continue...");
      waitkey();
      clearstatus();
      e = opendest(sourcename, destname, how, dest, beside);
    }
    if (e == 0) break;
    if (e == ERR_FILEEXISTS || e == ERR_SHARING || e == ERR_SHORTWRITE) {
      xclose(source);
      return e == ERR_SHARING ? copied::itself : e == ERR_SHORTWRITE ? copied::nofit : copied::twin;
    }
    if (e != ERR_PATHNOTFOUND) {
      gotoxy(1, baserow);
      conwritenum(e);
      conwriteln("Unknown error");
      halt(1);
    }
    offermakedir();
    xclose(source);
  }

  int64_t copied = 0;
  size_t k;
  do {
    if (int e = filecopy(source, dest, blocksize, k)) runerror(e);
    copied += int64_t(k);
    // A short block is the end of the source: all of it is copied, whatever
    // size it had; only a copy still going asks how far it has to go.
    showbar(filebar, copied, k == blocksize ? xfilesize(source) : copied);
  } while (k == blocksize);

  uint16_t date = 0, time = 0;
  if (getftime(source, date, time) == 0) setftime(dest, date, time);
  xclose(source);
  if (!beside)
    xclose(dest);
  else if (int e = filereplace(dest, destname))
    runerror(e);
  return copied::done;
}

// ---- the file list ------------------------------------------------------------

void releaselist() {
  while (filelist) {
    fileentry *e = filelist;
    filelist = e->next;
    delete e;
  }
}

// Two lists in descending size as one; among equal sizes a's files first.
fileentry *merge(fileentry *a, fileentry *b) {
  fileentry *merged = nullptr, **tail = &merged;
  while (a && b) {
    fileentry **from = b->size > a->size ? &b : &a;
    *tail = *from;
    tail = &(*from)->next;
    *from = *tail;
  }
  *tail = a ? a : b;
  return merged;
}

// The first n files of list in descending size, equal sizes in the order
// they had.  The list is built newest first, so among equal sizes the file
// found later comes first.  A sort of thousands of files, where putting
// each in its place as it was found walked half the list per file.
fileentry *sortlist(fileentry *list, uint32_t n) {
  if (n < 2) return list;
  fileentry *last = list; // of the first half
  for (uint32_t i = 1; i < n / 2; i++) last = last->next;
  fileentry *second = last->next;
  last->next = nullptr;
  return merge(sortlist(list, n / 2), sortlist(second, n - n / 2));
}

// A source's drive and directory: everything up to its last separator or
// colon.
std::string sourcedirof(const std::string &pattern) {
  size_t i = pattern.size();
  while (i > 0 && pattern[i - 1] != ':' && !isseparator(pattern[i - 1])) i--;
  return pattern.substr(0, i);
}

// Another file of the same name from another folder would replace the first
// one's copy on the diskette: it is left out, with a word to the user.
bool namesake(const std::string &name) {
  return listednames.count(name) != 0;
}

void skipnamesake(const ffblk &found) {
  const std::string text = ": File of this name already listed, press any key to continue...";
  status("\a" + fitname(found.ff_name, statuswidth - 1 - text.size()) + text);
  waitkey();
  clearstatus();
}

// Lists the file the search has just found in dir.  The union holds each
// file once, however many names and patterns reach it.
void listfound(const ffblk &found, const std::string &dir) {
  uint64_t device = 0, inode = 0;
  // A name DOS cannot spell would lead to another file (NOTE. is NOTE): it
  // is listed as itself, to be left out with its own line later.
  bool known = false;
  if (nameable(found.ff_name)) {
    known = found.ff_known;
    if (known)
      device = found.ff_device, inode = found.ff_inode;
    else
      known = fileidentity(dir + found.ff_name, device, inode) == 0;
  }
  if (known && !listed.insert({device, inode}).second) return;
  if (namesake(found.ff_name)) {
    skipnamesake(found);
    return;
  }
  current = filelist; // allocated before the search began
  if (filecount > 0) {
    current = new (std::nothrow) fileentry;
    if (!current) {
      releaselist();
      gotoxy(1, baserow);
      conwriteln("Cannot allocate enough memory");
      halt(1);
    }
    current->next = filelist;
    filelist = current;
  }
  filecount++;
  status("Searching for files: " + std::to_string(filecount));
  current->name = found.ff_name;
  listednames.insert(current->name);
  current->dir = dir;
  current->size = int64_t(found.ff_fsize);
  current->handled = false;
}

// Gives the list and filecount: every source in the order typed, each
// file in the order its search finds it.  The searches that told which
// sources match go on from their first file: each folder is read once.
void buildlist() {
  for (size_t i = 0; i < sources.size(); i++) {
    std::string dir = sourcedirof(sources[i]);
    ffblk &search = searches[i];
    if (!search.ff_state) continue; // it matched nothing
    for (int e = 0; e == 0; e = findnext(search)) listfound(search, dir);
  }
  filelist = sortlist(filelist, filecount);
}

// Marks the files whose names differ from another's only in case: on a
// diskette that keeps case each goes under its own name, never onto the
// other's.
void marktwins() {
  std::unordered_map<std::string, int> seen;
  for (fileentry *e = filelist; e; e = e->next) seen[upcase(e->name)]++;
  for (fileentry *e = filelist; e; e = e->next) e->twin = seen[upcase(e->name)] > 1;
}

// ---- placing the files -------------------------------------------------------------

void measure() {
  disksize = ::disksizeat(destdir);
  diskfree = ::diskfreeat(destdir);
  diskused = disksize - diskfree;
}

// Bytes of one cluster of the destination's file system, 0 when it cannot be asked.
int64_t clusterbytes() {
  diskfree_t df;
  if (getdfreeat(destdir, df) != 0) return 0;
  return int64_t(df.sectors_per_cluster * df.bytes_per_sector);
}

// The folders of destdir below its drive's root, as many as an empty
// diskette would need made: each takes a cluster.
int64_t folderlevels() {
  std::string rest = destdir;
  int levels = 0;
  if (rest.size() >= 2 && rest[1] == ':') {
    rest.erase(0, 2);
    std::string cur;
    if (rest.empty() || !isseparator(rest[0])) {
      if (getcurdir(drive, cur) == 0) rest = cur.substr(2) + "\\" + rest;
    }
  } else if (rest.empty() || !isseparator(rest[0])) {
    std::string cur;
    if (getcurdir(0, cur) == 0) rest = cur.substr(2) + "\\" + rest;
  }
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !isseparator(rest[j])) j++;
    std::string part = rest.substr(i, j - i);
    if (part == "..")
      levels = levels > 0 ? levels - 1 : 0;
    else if (!part.empty() && part != ".")
      levels++;
    i = j + 1;
  }
  return levels;
}

// The folders of destdir missing on the diskette in the drive now, which
// the first copy onto it will make.
int64_t missingfolders() {
  std::string dir = destdir;
  int64_t missing = 0;
  uint8_t attr;
  while (dir.size() > 1 && isseparator(dir.back())) dir.pop_back();
  while (!dir.empty() && dir.back() != ':' && getattr(dir, attr) != 0) {
    missing++;
    size_t i = dir.size();
    while (i > 0 && !isseparator(dir[i - 1]) && dir[i - 1] != ':') i--;
    if (i == 0) break;
    dir.resize(dir[i - 1] == ':' ? i : i - 1);
    if (dir.size() <= 1 || (dir.size() == 3 && dir[1] == ':' && isseparator(dir[2]))) break;
  }
  return missing;
}

// After each measurement: what a file must stay below to be copied now (the
// free space less the clusters of the folders the copy will make first), and
// to be copied onto an empty diskette with those folders made on it.
void planroom() {
  int64_t cluster = clusterbytes();
  room = diskfree - missingfolders() * cluster;
  emptyroom = disksize - folderlevels() * cluster;
}

// Ends the run when the drive holds no diskette, or one that cannot be read
// (the platform says why at the end of the run): nothing could ever be
// placed, and asking for disk after disk would not end.
void checkdiskette() {
  if (disksize >= 0) return;
  diskfree_t df;
  int why = getdfreeat(destdir, df);
  bool absent = why == ERR_NOTREADY || why == ERR_BADDRIVE || why == ERR_PATHNOTFOUND;
  clearstatus();
  status(std::string(absent ? "\aNo diskette in the drive: " : "\aThe drive cannot be read: ") +
         std::to_string(filesleft) + " of " + std::to_string(filecount) + " files not copied");
  conwriteln();
  releaselist();
  halt(1);
}

// Leaves a file out for the rest of the run, with a line that says why.
void skipfile(const std::string &why) {
  std::string text = "\a";
  text += fitname(current->name, statuswidth - why.size());
  text += why;
  status(text);
  waitkey();
  current->handled = true;
  filesleft--;
  skipped++;
  clearstatus();
}

// A file the size of the whole diskette would never be less than the free
// space either: it is turned away with the larger ones instead of asking
// for diskettes without end.
void rejectfile() {
  std::string text = "\a";
  text += fitname(current->name, statuswidth - 66);
  text += ": File too big to be fit on diskette, press any key to continue...";
  status(text);
  waitkey();
  current->handled = true;
  filesleft--;
  clearstatus();
}

// Where the walk goes on after a file is placed: from the top, which it
// passes over, through the files already handled, which it passes over too.
// Handled files stay handled, so the run of them below the top is skipped
// in one go instead of walked again after every copy (a walk of the whole
// list per file for thousands of files).
fileentry *restart() {
  static fileentry *passed = nullptr;
  if (!passed) passed = filelist;
  while (passed->next && passed->next->handled) passed = passed->next;
  return passed;
}

void placefile() {
  showfield(baserow - numberrow, 18,
            std::to_string(filecount - filesleft + 1) + " of " + std::to_string(filecount));
  resetbar(filebar);
  showfield(baserow - namerow, 15, fitname(current->name, statuswidth - 14));
  std::string source = current->dir + current->name, dest = destdir + current->name;
  copied c = copyfile(source, dest, current->twin ? createhow::exact : createhow::any);
  if (c == copied::nofit) return;
  if (c != copied::done) {
    skipfile(c == copied::itself ? ": the copy would be itself, not copied; press any key..."
                                 : ": name taken by its case twin, not copied; press any key...");
    current = restart();
    return;
  }
  current->handled = true;
  current = restart();
  diskfree = ::diskfreeat(destdir);
  // The copy made every folder it needed and the diskette is the same: no
  // folder is missing any more, the cluster and the empty room are as
  // measured for this diskette.
  room = diskfree;
  showfield(baserow - freerow, 27, std::to_string(diskfree) + "     ");
  diskused = disksize - diskfree;
  showbar(diskbar, diskused, disksize);
  filesleft--;
  showbar(filesbar, filecount - filesleft, filecount);
}

void nextdisk() {
  status("\aInsert next disk, and press any key to continue...");
  waitkey();
  insertdisk(destdir, ++disknumber);
  current = filelist;
  measure();
  checkdiskette();
  planroom();
  resetbar(diskbar);
  showbar(diskbar, diskused, disksize);
  showfield(baserow - freerow, 27, std::to_string(diskfree));
  showfield(baserow - sizerow, 27, std::to_string(disksize));
  clearstatus();
}

// Walks the list from the largest file down and copies the first one that
// is less than the space left, then starts again from the top; a walk that
// copies nothing asks for the next diskette.
void placefiles() {
  current = filelist;
  filesleft = filecount;
  checkdiskette();
  planroom();
  do {
    if (!current->handled && !nameable(current->name))
      skipfile(": DOS cannot name it, not copied; press any key...");
    // Too big for an empty diskette with the destination folders made on it:
    // no diskette would ever take it.
    if (!current->handled && current->size >= emptyroom) rejectfile();
    if (!current->handled && current->size < room) placefile();
    if (current->next)
      current = current->next;
    else if (filesleft > 0)
      nextdisk();
  } while (current->next || filesleft > 0);
}

// Copying a folder onto itself would empty every source as its copy is
// created, before a byte of it was read.
bool samefolder() {
  bool same = false;
  for (const std::string &pattern : sources)
    if (samefile(sourcedirof(pattern) + ".", destdir + ".", same) == 0 && same) return true;
  return false;
}

void run() {
  conwrite("Brimful v3.0");
  conwriteln(" - packs each diskette as full as it goes, largest files first");
  conwriteln("Terminal edition for Linux");
  conwriteln();
  // As cp takes them: every argument but the last is a source.
  int n = paramcount();
  // An empty destination ("" from the shell) names no folder at all.
  if (n < 2 || paramstr(n).empty()) {
    conwriteln("Syntax: BRIMFUL [Sources] [Destination path]");
    halt(1);
  }
  for (int i = 1; i < n; i++) sources.push_back(paramstr(i));

  // Of several sources, those that match nothing are named; the rest go on.
  std::vector<std::string> unmatched;
  searches.resize(sources.size());
  for (size_t i = 0; i < sources.size(); i++)
    if (findfirst(sources[i], searches[i], FA_ARCH) != 0) {
      unmatched.push_back(sources[i]);
      searches[i] = ffblk{};
    }
  if (unmatched.size() == sources.size()) {
    conwriteln("File not found");
    halt(1);
  }
  for (const std::string &pattern : unmatched) {
    conwrite(pattern);
    conwriteln(": File not found");
  }
  filelist = new (std::nothrow) fileentry;
  if (!filelist) {
    conwriteln("Cannot allocate enough memory");
    halt(1);
  }
  filecount = 0;

  destdir = paramstr(n);
  if (destdir.back() != ':' && !isseparator(destdir.back())) destdir += '\\';
  drive = 0;
  if (destdir.size() >= 2 && destdir[1] == ':') {
    char letter = destdir[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    drive = uint8_t(letter - 64);
  }
  if (samefolder()) {
    releaselist();
    conwriteln("The copies would replace their sources; choose another destination");
    halt(1);
  }

  drawlayout();
  measure();
  showfield(baserow - freerow, 27, std::to_string(diskfree));
  showfield(baserow - sizerow, 27, std::to_string(disksize));
  showbar(diskbar, diskused, disksize);

  buildlist();
  marktwins();
  clearstatus();
  // The walk below needs a file to stand on; a search that matched lists its
  // first file, so this holds whenever a source matched.
  if (filecount == 0) {
    releaselist();
    status("File not found");
    conwriteln();
    halt(1);
  }
  placefiles();

  releaselist();
  gotoxy(1, baserow);
  if (skipped > 0) {
    conwrite(std::to_string(skipped) + " of " + std::to_string(filecount) + " files not copied");
    conwriteln();
    halt(1);
  }
  // A source named as missing at the start leaves the run incomplete.
  halt(unmatched.empty() ? 0 : 1);
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  run();
}
