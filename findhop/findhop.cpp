// FINDHOP: searches a drive's whole tree, from its root, for the first
// directory that holds an entry matching a name or pattern, and ends there,
// so that directory stays current.  The shell function in shell/doskit.sh
// takes the shell there too.

#include "console.h"
#include "dos.h"

#include <string>
#include <vector>

namespace {

// One directory of the search, kept on the heap so that a tree of any depth
// is searched without deep native recursion.
struct level {
  std::string savedir; // the directory current when this one was entered
  ffblk dir;           // the search of its subdirectories, carried on after a child returns
  int found;           // result of the last step of that search, 0 while it has an entry
};

std::string target;        // the pattern looked for in every directory, drive prefix taken off
std::string origdir;       // where the run started, restored when a drive prefix finds nothing
std::vector<level> levels; // the directories from the root to the one being searched
bool failed = false;       // a directory could not be searched

std::string currentdir() {
  std::string d;
  getcurdir(0, d);
  return d;
}

// A directory that cannot be entered or listed is named and passed over,
// so one such branch does not end the whole search.
void unsearchable(const std::string &dir, int error) {
  stdwritef("%s could not be searched (error %d)\n", dir.c_str(), error);
  failed = true;
}

// Enters dirname and looks for the target there; the run ends at a match.
void enter(const std::string &dirname, bool root) {
  level l;
  l.savedir = currentdir();
  if (int e = changedir(dirname)) {
    if (root) runerror(e);
    std::string dir = l.savedir;
    if (dir.back() != '\\') dir += '\\';
    unsearchable(dir + dirname, e);
    return;
  }
  ffblk f;
  int e = findfirst(target, f, 63);
  if (e == 0) {
    stdwrite("Found at " + currentdir() + "\n");
    halt(failed ? 1 : 0);
  }
  l.found = findfirst("*.*", l.dir, FA_DIREC | FIND_DIRSONLY);
  // A target with a folder in it finds no such folder in most places.
  if (e != ERR_NOMOREFILES && e != ERR_FILENOTFOUND && e != ERR_PATHNOTFOUND)
    unsearchable(currentdir(), e);
  else if (l.found != 0 && l.found != ERR_NOMOREFILES)
    unsearchable(currentdir(), l.found);
  levels.push_back(std::move(l));
}

// Searches dirname and, depth first, all its subdirectories; each
// directory's own entries are tested before its subdirectories.  Hidden and
// system directories (links to directories among them) are not found by the
// descent's search and so never entered.  Returns only when nothing matched,
// with the directory current on entry current again.
void hunt(const std::string &dirname) {
  enter(dirname, true);
  while (!levels.empty()) {
    level &l = levels.back();
    if (l.found != 0) {
      if (int e = changedir(l.savedir)) runerror(e);
      levels.pop_back();
      continue;
    }
    std::string name = l.dir.ff_name;
    bool subdir = (l.dir.ff_attrib & FA_DIREC) && name != "." && name != "..";
    l.found = findnext(l.dir);
    if (subdir) enter(name, false);
  }
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  stdwrite("Findhop - takes you to the directory that holds a file\n");
  stdwrite("Terminal edition for Linux\n");
  stdwrite("Programming started on 21 February 1995\n");
  stdwrite("\n");
  if (paramcount() != 1) {
    stdwrite("Searches for a file and automaticly locates to the directory where\n");
    stdwrite("the file has been found\n");
    stdwrite("\n");
    stdwrite("Syntax: FINDHOP [filename]\n");
    halt(1);
  }
  target = paramstr(1);
  if (target.size() >= 2 && target[1] == ':') {
    origdir = currentdir();
    if (int e = changedir(target.substr(0, 2))) runerror(e);
    target = target.substr(2);
    hunt("\\");
    // Setting a drive's directory leaves the current drive alone; the start
    // drive is made current again on its own.
    if (int e = changedir(origdir)) runerror(e);
    if (int e = setdisk(origdir[0] - 'A')) runerror(e);
  } else {
    hunt("\\");
  }
  stdwrite(paramstr(1) + " not found\n");
  halt(1);
}
