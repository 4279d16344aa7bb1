// Hide: sets the hidden attribute, and only that one, on every file and
// directory that matches a pattern, naming each as it goes.

#include "console.h"
#include "dos.h"

#include <string>

ffblk f;            // the search
std::string folder; // the pattern's drive and directory part, "" for none

// The entries are found in the folder the pattern names, so their names
// are taken from there, not from the current directory.
std::string folderof(const std::string &pattern) {
  size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string::npos) return pattern.substr(0, cut + 1);
  if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
  return "";
}

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwriteln("Hide v2.0 - hides files and directories (terminal edition)");
  if (paramcount() < 1) {
    conwriteln("Syntax: Hide [File]");
    halt(0);
  }
  std::string pattern = paramstr(1);
  folder = folderof(pattern);
  if (findfirst(pattern, f, FA_DIREC) != 0) {
    conwriteln("Error: File not found");
    halt(0);
  }
  do {
    conwrite(f.ff_name);
    conwriteln(" is being hidden");
    // "." and ".." are named like the others; the platform refuses to
    // change them, so the folder and its parent stay as they are.
    setattr(folder + f.ff_name, FA_HIDDEN);
  } while (findnext(f) == 0);
  halt(0);
}
