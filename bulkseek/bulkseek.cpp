// BULKSEEK: walks a directory tree and reports its large files, either every
// file from a threshold up, directory by directory as the walk meets them,
// or the n largest files of the whole tree once the walk is over.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int64_t defaultabove = 8388608; // 8 Mbytes

// One entry of the top list.
struct topstruct {
  std::string name; // full path: drive, colon, backslash, directories, file name
  uint64_t length;  // size in bytes
};

// One directory of the walk, kept on the heap so that a tree of any depth
// is walked without deep native recursion.
struct level {
  std::string olddir; // the directory current when this one was entered
  ffblk dir;          // the search of its subdirectories, carried on after a child returns
  int found;          // result of the last step of that search, 0 while it has an entry
};

int64_t above = defaultabove; // threshold of the threshold list in bytes
uint8_t mode = 0;             // 0 threshold list, 1 top list
uint64_t noitems = 0;         // number of entries the top list may hold
// The top list in ascending order of length; among equal lengths the one
// found last comes first, so it is printed after the others.  Only entries
// that hold a file are kept: the empty ones of a list not yet full are 0
// bytes long and take no memory.
std::multimap<uint64_t, std::string> top;
std::vector<level> levels; // the directories from the start of the walk to the one being handled
std::string arguments;     // every command-line argument, joined
std::string spath;         // the start path
bool failed = false;       // a folder could not be searched: the list is not the whole tree
std::string filepattern = "*.*"; // the files looked at in each directory
bool onefile = false;            // the start path names a file: it alone is looked at

// The current drive's letter, ":\" and its current directory.
std::string currentdir() {
  std::string d;
  getcurdir(0, d);
  return d;
}

bool isdecimal(char c) {
  return c >= '0' && c <= '9';
}

char upcase(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// Wrong arguments stop the run before anything has been searched.
[[noreturn]] void argumenterror(const std::string &message) {
  stdwrite(message + "\n");
  halt(1);
}

[[noreturn]] void unexpected(char c) {
  stdwritef("Unexpected character: %c; use /? parameter for help\n", c);
  halt(1);
}

// A folder that cannot be entered or listed is named and passed over; the
// rest of the tree is walked all the same.
void unsearchable(const std::string &dir, int error) {
  stdwritef("%s could not be searched (error %d)\n", dir.c_str(), error);
  failed = true;
}

// The full name of entry name of the current directory.
std::string inhere(const std::string &name) {
  std::string d = currentdir();
  if (d.back() != '\\') d += '\\';
  return d + name;
}

// Prints a size in bytes, kilobytes and megabytes, rounded half up.
void printsize(const char *format, const std::string &name, uint64_t size) {
  stdwritef(format, name.c_str(), (unsigned long)size, (unsigned long)((size + 512) / 1024),
            (unsigned long)((size + 524288) / 1048576));
}

// Takes a file into the top list when it is larger than the smallest entry
// there (an empty entry counts as 0 bytes).
void insert(const ffblk &f) {
  uint64_t size = f.ff_fsize;
  bool full = top.size() >= noitems;
  uint64_t smallest = full ? top.begin()->first : 0;
  if (smallest >= size) return;
  if (full) top.erase(top.begin());
  std::string name = currentdir();
  if (name.back() != '\\') name += '\\';
  name += f.ff_name;
  // Placed just below the entries of the same size already there.
  top.emplace_hint(top.lower_bound(size), size, name);
}

// The files of the current directory: printed from the threshold up under
// the directory's heading, or offered to the top list.  False when the
// directory could not be listed.
bool handlefiles() {
  bool first = true;
  ffblk f;
  // Only files that can make the list are wanted from the search: above the
  // threshold, or larger than the smallest of a full top list.
  uint64_t atleast = mode == 1 ? (top.size() >= noitems ? top.begin()->first + 1 : 1)
                               : uint64_t(above > 0 ? above : 0);
  int e = findfirst(filepattern, f, 0, atleast);
  if (e != 0 && e != ERR_NOMOREFILES) {
    unsearchable(currentdir(), e);
    return false;
  }
  for (; e == 0; e = findnext(f)) {
    if (mode == 1) {
      insert(f);
    } else if (int64_t(f.ff_fsize) >= above) {
      if (first) {
        std::string thisdir = currentdir();
        stdwritef("%s\n", thisdir.c_str());
        first = false;
      }
      printsize("   %s - %lu bytes \xF7 %lu kbytes \xF7 %lu Mbytes\n", f.ff_name, f.ff_fsize);
    }
  }
  return true;
}

// Enters directory s, handles its files and starts the search of its
// subdirectories.  A start path that is not there ends the run before
// anything is listed (no path at all is the current directory); a folder
// that cannot be entered is named and passed over.
void enter(const std::string &s, bool start) {
  level l;
  l.olddir = currentdir();
  if (!(start && s.empty())) {
    if (int e = changedir(s)) {
      if (start && (e == ERR_FILENOTFOUND || e == ERR_PATHNOTFOUND)) {
        stdwrite("Path not found\n");
        halt(1);
      }
      unsearchable(start ? s : inhere(s), e);
      return;
    }
  }
  if (s.size() >= 2 && s[1] == ':') setdisk(upcase(s[0]) - 'A');
  bool listed = handlefiles();
  l.found = onefile ? ERR_NOMOREFILES : findfirst("*.*", l.dir, FA_DIREC | FIND_DIRSONLY);
  // Named once already when its files could not be listed.
  if (l.found != 0 && l.found != ERR_NOMOREFILES && listed) unsearchable(currentdir(), l.found);
  levels.push_back(std::move(l));
}

// Back to the directory and drive that were current before the level.
void leave() {
  const std::string &olddir = levels.back().olddir;
  changedir(olddir);
  setdisk(olddir[0] - 'A');
  levels.pop_back();
}

// Walks s and all its subdirectories, depth first, each directory's files
// before its subdirectories.  Hidden and system directories (links to
// directories among them) are not found by the search and so not entered.
void dofind(const std::string &s) {
  enter(s, true);
  while (!levels.empty()) {
    level &l = levels.back();
    if (l.found != 0) {
      leave();
      continue;
    }
    std::string name = l.dir.ff_name;
    bool subdir = (l.dir.ff_attrib & FA_DIREC) && name != "." && name != "..";
    l.found = findnext(l.dir);
    if (subdir) enter(name, false);
  }
}

// Whether an argument is one of the options, right or wrong: /?, /a, /t,
// or either letter with a colon and what follows.
bool isoption(const std::string &a) {
  if (a == "/?") return true;
  if (a.size() < 2 || a[0] != '/') return false;
  char o = upcase(a[1]);
  return (o == 'A' || o == 'T') && (a.size() == 2 || a[2] == ':');
}

// An argument with a slash in it that is no option and names an entry that
// is there is a path: /usr is where a Linux user starts a walk.
bool ispath(const std::string &a) {
  uint8_t attr;
  if (a.find('/') == std::string::npos || isoption(a)) return false;
  return a == "/" || getattr(a, attr) == 0;
}

// A start path that names a file: the walk looks at that file alone, in
// its directory.
void startatfile() {
  uint8_t attr;
  if (spath.empty() || getattr(spath, attr) != 0 || (attr & FA_DIREC)) return;
  size_t cut = spath.find_last_of("\\/:");
  filepattern = cut == std::string::npos ? spath : spath.substr(cut + 1);
  if (cut == std::string::npos)
    spath.clear();
  else if (cut == 0 || spath[cut] == ':' || spath[cut - 1] == ':')
    spath.resize(cut + 1); // a root keeps its backslash or colon
  else
    spath.resize(cut);
  onefile = true;
}

// Reads the number of an option; a threshold too large for 64 bits is held
// at the largest value, above every file there can be.
bool readnumber(size_t &w, uint64_t &n) {
  bool overflow = false;
  n = 0;
  while (w < arguments.size() && isdecimal(arguments[w])) {
    unsigned digit = unsigned(arguments[w] - '0');
    if (n > (UINT64_MAX - digit) / 10) overflow = true;
    n = overflow ? UINT64_MAX : n * 10 + digit;
    w++;
  }
  return !overflow;
}

void thresholdoption(size_t w) {
  if (w >= arguments.size() || arguments[w] != ':') {
    if (w < arguments.size()) argumenterror("[:] expected; use /? for help");
    above = defaultabove;
    return;
  }
  w++;
  if (w >= arguments.size()) argumenterror("Unexpected end of argument; use /? parameter for help");
  uint64_t n;
  readnumber(w, n);
  uint64_t unit = 1;
  if (w < arguments.size() && upcase(arguments[w]) == 'K')
    unit = 1024, w++;
  else if (w < arguments.size() && upcase(arguments[w]) == 'M')
    unit = 1048576, w++;
  if (w < arguments.size()) unexpected(arguments[w]);
  n = n > uint64_t(INT64_MAX) / unit ? uint64_t(INT64_MAX) : n * unit;
  above = int64_t(n);
  mode = 0;
}

void topoption(size_t w) {
  if (w >= arguments.size() || arguments[w] != ':') {
    if (w < arguments.size()) argumenterror("[:] expected; use /? for help");
    noitems = 16;
  } else {
    w++;
    if (w >= arguments.size())
      argumenterror("Unexpected end of argument; use /? parameter for help");
    size_t start = w;
    bool fits = readnumber(w, noitems);
    if (w < arguments.size()) unexpected(arguments[w]);
    if (!fits)
      argumenterror("Top list of " + arguments.substr(start) + " items is too large to hold");
    if (noitems == 0)
      argumenterror("The top list needs at least 1 item; use /? parameter for help");
  }
  mode = 1;
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  stdwrite("Bulkseek - the large files of a directory tree\n");
  stdwrite("Terminal edition for Linux\n");
  stdwrite("Programming started on 9 May 1994\n");
  stdwrite("\n");

  if (paramcount() == 0) {
    spath = "\\";
  } else if (paramcount() == 1 && paramstr(1) == "/?") {
    stdwrite("Syntax: BULKSEEK [path] [/a:n[ /k/M]][/t:n]\n");
    stdwrite("\n");
    stdwrite("[path] specifies the path to start searching\n");
    stdwrite("/a:n shows all files above n ( /k/M)bytes\n");
    stdwrite("/t:n specifies that the [n] largest files will be shown\n");
    stdwrite("\n");
    stdwrite("You cannot use the /a and /t parameters together\n");
    stdwrite("\n");
    stdwrite("Default is BULKSEEK /a:8M\n");
    stdwrite("Default for top list is 16 items\n");
    halt(1);
  } else {
    std::string hostpath; // the arguments that are paths with slashes, joined
    for (int i = 1; i <= paramcount(); i++) {
      if (ispath(paramstr(i)))
        hostpath += paramstr(i);
      else
        arguments += paramstr(i);
    }
    size_t w = arguments.find('/');
    if (w == std::string::npos) w = arguments.size();
    spath = hostpath + arguments.substr(0, w);
    // C:\DOS\ is C:\DOS, but \ and C:\ are roots and keep their backslash.
    while (spath.size() > 1 && (spath.back() == '\\' || spath.back() == '/') &&
           spath[spath.size() - 2] != ':')
      spath.pop_back();
    startatfile();
    if (w < arguments.size()) {
      w++;
      char option = w < arguments.size() ? upcase(arguments[w]) : 0;
      if (option == 'A')
        thresholdoption(w + 1);
      else if (option == 'T')
        topoption(w + 1);
      else
        argumenterror("Wrong argument; use /? parameter for help");
    }
  }

  std::string startdir = currentdir();
  try {
    dofind(spath);
  } catch (const std::bad_alloc &) {
    // Only a top list that grows past the memory there is gets here.
    changedir(startdir);
    setdisk(startdir[0] - 'A');
    stdwrite("Not enough memory for the top list\n");
    halt(1);
  }

  if (mode == 1)
    for (auto e = top.rbegin(); e != top.rend(); ++e)
      printsize("%s - %lu bytes \xF7 %lu kbytes \xF7 %lu Mbytes\n", e->second, e->first);
  halt(failed ? 1 : 0);
}
