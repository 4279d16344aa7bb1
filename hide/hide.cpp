// Hide: sets the hidden attribute, and only that one, on every file and
// directory that matches a pattern, naming each as it goes.

#include "console.h"
#include "dos.h"

#include <string>

namespace {

ffblk f;            // the search
std::string folder; // the pattern's drive and directory part, "" for none
int refused = 0;    // entries whose attributes could not be changed

// The entries are found in the folder the pattern names, so their names
// are taken from there, not from the current directory.
std::string folderof(const std::string &pattern) {
  size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string::npos) return pattern.substr(0, cut + 1);
  if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
  return "";
}

bool isdots(const std::string &name) {
  return name == "." || name == "..";
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwriteln("Hide v2.0 - hides files and directories (terminal edition)");
  if (paramcount() < 1) {
    conwriteln("Syntax: Hide [File]");
    halt(1);
  }
  std::string pattern = paramstr(1);
  folder = folderof(pattern);
  // "." and ".." are a folder's own entries, not files the user named: they
  // are passed over, and a folder that holds nothing else has nothing found.
  int found = findfirst(pattern, f, FA_DIREC);
  while (found == 0 && isdots(f.ff_name)) found = findnext(f);
  if (found != 0) {
    conwriteln("Error: File not found");
    halt(1);
  }
  while (found == 0) {
    if (!isdots(f.ff_name)) {
      conwrite(f.ff_name);
      conwriteln(" is being hidden");
      // A change the drive refused (write-protected, no room for the
      // attribute) must not pass for a hidden file.
      if (int e = setattr(folder + f.ff_name, FA_HIDDEN)) {
        conwriteln("Error: " + std::string(f.ff_name) + " could not be hidden (DOS error " +
                   std::to_string(e) + ")");
        refused++;
      }
    }
    found = findnext(f);
  }
  halt(refused ? 1 : 0);
}
