// MOVEFOLD: gives a directory a new name, or a new place on its drive.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <string>

namespace {

std::string oldname; // the directory, as typed
std::string newname; // its new name, as typed
bool isdir = false;  // whether oldname is known to be a directory

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwriteln("Movefold - renames and moves directories (terminal edition)");
  if (paramcount() != 2) {
    conwriteln("Syntax: MOVEFOLD [Old directory name] [Destenation directory name]");
    halt(1);
  }
  oldname = paramstr(1);
  newname = paramstr(2);
  conwrite(oldname);
  conwrite(" => ");
  conwriteln(newname);

  uint8_t attr = 0;
  if (getattr(oldname, attr) != 0) attr = 0;
  isdir = true;
  if (!(attr & FA_DIREC)) {
    conwriteln("Error: The name you specified is not a directory.");
    isdir = false;
  }
  int code = 0; // the rename's DOS error code
  if (isdir) code = renameentry(oldname, newname);
  if (code != 0) {
    conwrite("Unknown error: Code ");
    conwritenum(code);
    conwriteln();
  }
  if (code == 0 && isdir) conwriteln("Directory succesfully renamed");
  halt(code == 0 && isdir ? 0 : 1);
}
