// DATEPURGE: deletes the files of one directory that match a pattern and
// whose date lies after, before or on a date given on the command line.  It
// asks nothing: read-only files go like any other.  With --dry-run first it
// lists the same lines and deletes nothing.

#include "console.h"
#include "dos.h"
#include "valnum.h"

#include <cstdint>
#include <string>

namespace {

uint8_t day = 0;       // of the date given, low 8 bits of the number typed
uint8_t month = 0;     // likewise
uint16_t year = 0;     // low 16 bits, compared with the file's full year
std::string dirprefix; // the pattern's drive and directory for the report, DOS ones upper case
std::string dirtyped;  // the same as typed: the files are deleted through it
std::string selector;  // "A", "B" or "O"
int32_t deleted = 0;   // files deleted so far
bool dryrun = false;   // --dry-run: list what would go, delete nothing
int first = 1;         // the parameter holding the date
ffblk f;               // the one search
uint16_t fyear = 0;    // the found file's date, unpacked
uint16_t fmonth = 0;   // .
uint16_t fday = 0;     // .
uint16_t fhour = 0;    // its time, unpacked but never compared
uint16_t fminute = 0;  // .
uint16_t fsecond = 0;  // .

[[noreturn]] void syntaxexit() {
  stdwrite("Syntax: DATEPURGE [dd/mm/yy] [file name] [a/b/o]\n");
  stdwrite("\n");
  stdwrite("The third parameter indicates which files should be deleted: \n");
  stdwrite("An 'A' means files that are created after dd/mm/yy\n");
  stdwrite("An 'B' means files that are created before dd/mm/yy\n");
  stdwrite("An 'O' means files that are created on dd/mm/yy\n");
  halt(1);
}

[[noreturn]] void errorexit(const std::string &text) {
  stdwrite(text);
  stdwrite("\n");
  halt(1);
}

void upstr(std::string &s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
}

// A host name can hold what a DOS name cannot say: a separator, a drive in
// front, trailing dots (which DOS drops).  Handed back to DOS such a name
// would reach another file, so it is never used.
bool nameable(const std::string &name) {
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  return name.back() != '.';
}

// Day, month and year from the first argument.  Positions run from 1 as the
// scans were laid out; s[p - 1] is the character at position p.
void parsedate(const std::string &s) {
  size_t len = s.size();
  size_t p = 1;
  while (p < len && s[p - 1] != '/') p++;
  if (p > len || s[p - 1] != '/') syntaxexit();
  int32_t v = 0;
  if (!valnum(std::string_view(s).substr(0, p - 1), v) || uint8_t(v) > 31)
    errorexit("Bad character in day");
  day = uint8_t(v);

  size_t start = p + 1;
  p = start;
  while (p < len && s[p - 1] != '/') p++;
  if (p > len || s[p - 1] != '/') syntaxexit();
  if (!valnum(std::string_view(s).substr(start - 1, p - start), v) || uint8_t(v) > 12)
    errorexit("Bad character in month");
  month = uint8_t(v);

  if (!valnum(std::string_view(s).substr(p), v)) errorexit("Bad character in year");
  year = uint16_t(v);
}

// The drive and directory of the pattern, split where the search splits it,
// so that the file deleted is the file found.  "/" separates as "\" does.
void splitprefix(const std::string &pattern) {
  size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string::npos)
    dirtyped = pattern.substr(0, cut + 1);
  else if (pattern.size() >= 2 && pattern[1] == ':')
    dirtyped = pattern.substr(0, 2);
  else
    dirtyped.clear();
  // A host path (its last separator "/") is shown as typed: in upper case
  // it would name another folder.  A DOS one is shown the DOS way.
  dirprefix = dirtyped;
  if (cut == std::string::npos || pattern[cut] != '/') upstr(dirprefix);
}

// Whether the found file's date is the one the selector asks for.
bool selected() {
  if (selector == "O") return fyear == year && fday == day && fmonth == month;
  if (fyear != year) return selector == "A" ? fyear > year : fyear < year;
  if (fmonth != month) return selector == "A" ? fmonth > month : fmonth < month;
  return selector == "A" ? fday > day : fday < day;
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  stdwrite("Datepurge - files deleted by their date, written for doskit\n");
  stdwrite("Terminal edition for Linux\n");
  stdwrite("Programming began on 3 November 1996\n");
  stdwrite("\n");
  if (paramstr(1) == "--dry-run") {
    dryrun = true;
    first = 2;
  }
  if (paramcount() != first + 2) syntaxexit();

  parsedate(paramstr(first));
  splitprefix(paramstr(first + 1));
  selector = paramstr(first + 2);
  upstr(selector);
  if (selector != "A" && selector != "O" && selector != "B") syntaxexit();

  deleted = 0;
  int found = findfirst(paramstr(first + 1), f, FA_ARCH);
  // A folder that is not there, or cannot be listed, is no folder without
  // such files: nothing is deleted and the run says why.
  if (found == ERR_FILENOTFOUND || found == ERR_PATHNOTFOUND) errorexit("Path not found");
  if (found != 0 && found != ERR_NOMOREFILES) {
    std::string dir = dirprefix.empty() ? "." : dirprefix;
    errorexit(dir + " could not be searched (error " + std::to_string(found) + ")");
  }
  while (found == 0) {
    fyear = uint16_t((f.ff_fdate >> 9) + 1980);
    fmonth = uint16_t((f.ff_fdate >> 5) & 15);
    fday = uint16_t(f.ff_fdate & 31);
    fhour = uint16_t(f.ff_ftime >> 11);
    fminute = uint16_t((f.ff_ftime >> 5) & 63);
    fsecond = uint16_t((f.ff_ftime & 31) * 2);
    if (selected()) {
      std::string name = f.ff_name;
      if (!nameable(name)) {
        stdwritef("%s%s left alone: DOS cannot name it\n", dirprefix.c_str(), name.c_str());
      } else {
        stdwritef("%s%s - %u/%u/%u\n", dirprefix.c_str(), name.c_str(), unsigned(fday),
                  unsigned(fmonth), unsigned(fyear));
        if (!dryrun) {
          std::string target = dirtyped + name;
          setattr(target, FA_ARCH); // clears read-only; the delete tells
          if (int e = erasefile(target)) runerror(e);
        }
        deleted++;
      }
    }
    found = findnext(f);
  }
  stdwritef(dryrun ? "%d file(s) would be deleted\n" : "%d file(s) deleted\n", int(deleted));
  halt(0);
}
