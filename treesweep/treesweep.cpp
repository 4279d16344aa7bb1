// TREESWEEP: deletes every file that matches one of the patterns given, in
// every directory of the current drive from its root down.  Read-only files
// are deleted only when the user says so; hidden and system files and
// directories are never touched.  With --dry-run first it lists the files
// the run would delete and deletes nothing.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// The status line holds "Searching: " in columns 1 to 11 and the directory
// in columns 12 to 79, so that it never wraps onto a second row.
constexpr size_t statuswidth = 68;

int64_t clustersize = 0;        // bytes per cluster of the current drive
uint64_t bytespersector = 0;    // as the drive query gives it
bool deleteall = false;         // answered A: no more questions for the rest of the run
int64_t bytesdeleted = 0;       // sizes of the deleted files
int64_t bytesfreed = 0;         // the same sizes, each rounded up to whole clusters
std::string startdir;           // the current directory when the run began
uint64_t sectorspercluster = 0; // as the drive query gives it
bool dryrun = false;            // --dry-run: list what would go, delete nothing
int firstpattern = 1;           // the parameter holding the first pattern
bool failed = false;            // a directory could not be searched: the drive is not all done

// One directory on the path from the root to the one being searched.  The
// levels live on the heap, so a tree of any depth fits.
struct level {
  std::string dirname; // "\" for the root, else the bare name it was entered by
  std::string here;    // the current directory right after entering it
  std::string shown;   // what the status line shows of here
  ffblk f;             // the search for subdirectories, resumed after each child
  int found = 0;       // result of the latest find on f
  bool unread = false; // a search here failed and was reported
};
std::vector<level> levels;

// A host name can hold what a DOS name cannot say: a separator, a drive in
// front, trailing dots (which DOS drops).  Handed back to DOS such a name
// would reach another entry, or another drive, so it is never used.
bool nameable(const std::string &name) {
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  return name.back() != '.';
}

// The tail of a long directory, so that the status line stays on its row.
// The cut never falls inside a host character of several bytes.
std::string clipped(const std::string &dir) {
  if (dir.size() <= statuswidth) return dir;
  size_t from = dir.size() - (statuswidth - 3);
  while (from < dir.size() && (uint8_t(dir[from]) & 0xC0) == 0x80) from++;
  return "..." + dir.substr(from);
}

// Blanks the row left of the cursor and leaves the cursor in column 1:
// backspace never moves past column 1, so every triple blanks one column.
void blankleft() {
  int c = wherex();
  for (int i = 0; i < c; i++) conwrite("\b \b");
}

// Blanks the question just answered and leaves the cursor in column 1 of
// its first row.  A long name wraps it over several rows; blanking left of
// the cursor alone would leave the first of them standing.
void blankquestion(size_t length) {
  int top = wherey() - int(length / SCREENCOLS);
  if (top < 1) top = 1;
  for (int y = wherey(); y >= top; y--) {
    gotoxy(1, y);
    clreol();
  }
}

// Blanks count columns from the cursor, but never past the end of the row:
// the line that follows is written on this same row.
void blankstatus(size_t count) {
  size_t room = size_t(SCREENCOLS - wherex());
  conwrite(std::string(count < room ? count : room, ' '));
}

// Waits for A, N or Y in either case.  An extended key's scan code is read
// and dropped: F7 (41h) and Shift-F6 (59h) would otherwise answer A and Y.
char askkey() {
  for (;;) {
    int k = readkey();
    if (k == 0) {
      readkey();
      continue;
    }
    if (k >= 'a' && k <= 'z') k -= 32;
    if (k == 'A' || k == 'N' || k == 'Y') return char(k);
  }
}

// The report line of an entry in the current directory, on the status row.
void reportline(const std::string &entryname, const char *what) {
  std::string dir;
  if (int e = getcurdir(0, dir)) runerror(e);
  blankstatus(dir.size() + 11);
  gotoxy(1, wherey());
  conwrite(dir);
  // The root's name already ends in its backslash.
  if (dir.back() != '\\') conwrite('\\');
  conwrite(entryname);
  conwriteln(what);
}

// Deletes one file of the current directory and counts it; a dry run
// counts and names it only.
void erasefound(const std::string &entryname, uint64_t entrysize) {
  bytesdeleted += int64_t(entrysize);
  if (clustersize > 0) {
    int64_t size = int64_t(entrysize);
    bytesfreed += size / clustersize * clustersize + (size % clustersize > 0 ? clustersize : 0);
  } else {
    bytesfreed += int64_t(entrysize);
  }
  if (dryrun) {
    reportline(entryname, " would be erased");
    return;
  }
  setattr(entryname, 0); // a read-only file must lose the bit; the delete tells
  if (int e = erasefile(entryname)) runerror(e);
  reportline(entryname, " erased");
}

// A search that fails other than by finding nothing (the host would not
// list the directory, or its paths grew longer than the host takes) is
// reported once per directory: the totals must not pass for the whole drive.
void unsearchable(const std::string &dir, int result) {
  blankstatus(dir.size() + 11);
  gotoxy(1, wherey());
  conwrite(dir);
  conwrite(" could not be searched (error ");
  conwritenum(result);
  conwriteln(")");
  conwrite("Searching: ");
  failed = true;
}

void checksearch(int result) {
  level &l = levels.back();
  if (result == 0 || result == ERR_NOMOREFILES || l.unread) return;
  l.unread = true;
  unsearchable(l.here, result);
}

// Every pattern in the current directory, in command-line order.  A file
// a real run deleted for one pattern is not found by the next; the dry run,
// which leaves it there, names it once as well.
void sweepfiles() {
  std::set<std::string> listed;
  for (int i = firstpattern; i <= paramcount(); i++) {
    ffblk f;
    int found = findfirst(paramstr(i), f, FA_ARCH);
    checksearch(found);
    while (found == 0) {
      std::string name = f.ff_name;
      if (dryrun && nameable(name) && !listed.insert(name).second) {
        found = findnext(f);
        continue;
      }
      if (!nameable(name)) {
        reportline(name, " left alone: DOS cannot name it");
      } else if (dryrun) {
        erasefound(name, f.ff_fsize); // read-only ones as if answered Y
      } else if ((f.ff_attrib & FA_RDONLY) && !deleteall) {
        blankleft();
        clreol(); // what the status line showed right of the question is stale
        std::string question = name + ": is read only. Delete (Y/N/A)? ";
        conwrite(question);
        char key = askkey();
        blankquestion(question.size());
        if (key == 'A') deleteall = true;
        if (key != 'N') erasefound(name, f.ff_fsize);
      } else {
        erasefound(name, f.ff_fsize);
      }
      conwrite("Searching: ");
      found = findnext(f);
    }
  }
}

// Enters a directory, shows it, deletes its matching files and starts the
// search for its subdirectories.  A subdirectory that cannot be entered (no
// permission, a mount point of another user) is named and passed over;
// false then.
bool enterdir(const std::string &dirname) {
  if (int e = changedir(dirname)) {
    if (levels.empty()) runerror(e);
    std::string dir = levels.back().here;
    if (dir.back() != '\\') dir += '\\';
    unsearchable(dir + dirname, e);
    return false;
  }
  level l;
  l.dirname = dirname;
  if (int e = getcurdir(0, l.here)) runerror(e);
  l.shown = clipped(l.here);
  gotoxy(12, wherey());
  conwrite(l.shown);
  gotoxy(12, wherey());
  levels.push_back(std::move(l));
  sweepfiles();
  level &t = levels.back();
  t.found = findfirst("*.*", t.f, FA_DIREC | FIND_DIRSONLY);
  checksearch(t.found);
  return true;
}

// Back to the parent; the directory shown is blanked and the parent's is
// not shown again.
void leavedir() {
  level &l = levels.back();
  if (l.dirname != "\\") {
    if (int e = changedir("..")) runerror(e);
  }
  gotoxy(12, wherey());
  conwrite(std::string(l.shown.size(), ' '));
  levels.pop_back();
}

// The whole tree below dirname, depth first: a directory's files before its
// subdirectories, each subtree finished before the next is entered.  Links to
// directories and virtual file systems are directory + system to the search,
// so they are never walked into, nor are hidden directories.
void sweepdir(const std::string &dirname) {
  enterdir(dirname);
  while (!levels.empty()) {
    level &l = levels.back();
    if (l.found != 0) {
      leavedir();
      if (!levels.empty()) levels.back().found = findnext(levels.back().f);
      continue;
    }
    std::string name = l.f.ff_name;
    if ((l.f.ff_attrib & FA_DIREC) && name != "." && name != "..") {
      if (nameable(name)) {
        if (enterdir(name)) continue; // l is not to be used after this
        l.found = findnext(l.f);
        continue;
      }
      reportline(name, " left alone: DOS cannot name it");
      conwrite("Searching: ");
    }
    l.found = findnext(l.f);
  }
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  deleteall = false;
  conwriteln("Treesweep version 3.1");
  conwriteln("Deletes files by name in every directory of a drive");
  conwriteln("Terminal edition for Linux");
  if (paramstr(1) == "--dry-run") {
    dryrun = true;
    firstpattern = 2;
  }
  if (paramcount() < firstpattern) {
    conwriteln();
    conwriteln("Syntax: TREESWEEP [Filename 1] [Filename 2] [...] [Filename n]");
    conwriteln("With filename 1 .. n: files to delete in all subdirectories");
    conwriteln();
    conwriteln("Example: TREESWEEP *.BAK *.OLD *.TMP");
    halt(1);
  }
  // Each pattern is searched in every directory and the file found deleted
  // there by its bare name; a drive or directory in a pattern would make the
  // two disagree, so such a pattern stops the run before anything is gone.
  for (int i = firstpattern; i <= paramcount(); i++) {
    std::string p = paramstr(i);
    if (p.find_first_of("\\/:") != std::string::npos) {
      conwrite("A pattern names files only, without drive or directory: ");
      conwriteln(p);
      halt(1);
    }
  }

  bytesdeleted = 0;
  bytesfreed = 0;
  if (int e = getcurdir(0, startdir)) runerror(e);
  conwrite("Searching: ");
  diskfree_t df;
  if (int e = getdfree(0, df)) runerror(e);
  sectorspercluster = df.sectors_per_cluster;
  bytespersector = df.bytes_per_sector;
  // Clusters of 64 KiB and more are counted in full, not cut to 16 bits.
  clustersize = int64_t(sectorspercluster * bytespersector);

  sweepdir("\\");

  gotoxy(1, wherey());
  conwrite(dryrun ? "Dry run - Would delete: " : "Done - Deleted: ");
  conwritenum(bytesdeleted);
  conwrite(dryrun ? " bytes; would free: " : " bytes; freed: ");
  conwritenum(bytesfreed);
  conwriteln(" bytes.");
  if (int e = changedir(startdir)) runerror(e);
  halt(failed ? 1 : 0);
}
