// --help and --version, answered alike by every program of the suite.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "internal.h"

namespace {

// The syntax line and one line per option of each program.
struct usage {
  // The name compared with the last path component of the program's start name or of its
  // executable.
  const char *name;
  // The syntax and option lines; each text ends in a newline, since the help output joins the
  // standard lines straight after it.
  const char *text;
};

// lookup scans this table in order and stops at the first equal name, so a name listed twice would
// answer with its first entry.
const usage usages[] = {
    {"brimful", "Usage: brimful SOURCES DEST\n"
                "  SOURCES   a pattern of the files to copy, such as C:\\DATA\\*.*\n"
                "  DEST      the folder on the diskette drive that receives them, such as A:\n"},
    {"bulkseek", "Usage: bulkseek [PATH] [/a:N[k|M] | /t:N]\n"
                 "  PATH      where the walk starts (the current drive's root without arguments)\n"
                 "  /a:N      every file of N bytes and more, k or M for kbytes or Mbytes (8M)\n"
                 "  /t:N      the N largest files of the whole tree (16 without :N)\n"
                 "  /?        the program's own summary of its options\n"},
    {"datepurge", "Usage: datepurge [--dry-run] D/M/YYYY PATTERN A|B|O\n"
                  "  --dry-run lists the files the run would delete and deletes nothing\n"
                  "  D/M/YYYY  the date the files are compared with\n"
                  "  PATTERN   the files of one folder, such as C:\\TEMP\\*.TXT\n"
                  "  A         deletes the matching files dated after the date\n"
                  "  B         deletes the matching files dated before the date\n"
                  "  O         deletes the matching files dated on the date\n"},
    {"diskmend",
     "Usage: diskmend PIECE DEST\n"
     "  PIECE     the piece file on the diskette, with or without .SLC, such as A:REPORT\n"
     "  DEST      the folder that receives the rebuilt file\n"},
    {"diskslice", "Usage: diskslice SOURCE DEST\n"
                  "  SOURCE    the file to cut into pieces\n"
                  "  DEST      the drive or folder that receives NAME.SLC on every diskette\n"},
    {"downshift", "Usage: downshift FILE\n"
                  "Turns the capital letters A-Z of a text file into small letters, in place;\n"
                  "every other byte stays as it is.  The text ends at the first 1Ah byte (DOS's\n"
                  "end-of-file mark): what follows it is dropped.  Every line end (CR, LF or\n"
                  "CR LF) is written as CR LF, also after a last line without one.\n"
                  "  FILE      the text file to convert\n"},
    {"findhop", "Usage: findhop [D:]NAME\n"
                "  NAME      the file or directory looked for, * and ? allowed\n"
                "  D:        searches drive D instead of the current drive\n"},
    {"flickview", "Usage: flickview FILE.KPX [/I]\n"
                  "  FILE.KPX  the animation to play\n"
                  "  /I        shows the text the file holds before the animation\n"},
    {"hexwell", "Usage: hexwell [FILE]\n"
                "  FILE      the file to edit; without it ALT-L asks for one, F1 lists the keys\n"},
    {"hide", "Usage: hide PATTERN\n"
             "  PATTERN   the files and directories to hide, * and ? allowed\n"},
    {"movefold", "Usage: movefold OLD NEW\n"
                 "  OLD       the directory to rename or move\n"
                 "  NEW       its new name, in another folder of the same drive if need be\n"},
    {"reknit", "Usage: reknit FILE\n"
               "  FILE      the text file holding the uuencoded section\n"},
    {"runlist", "Usage: runlist [DIR]\n"
                "  DIR       the folder to list (the current directory without it)\n"},
    {"tackon", "Usage: tackon DEST\n"
               "  DEST      the file created or emptied, then appended to; the files to add\n"
               "            are named at the prompt, an empty line ends the list\n"},
    {"treesweep", "Usage: treesweep [--dry-run] PATTERN...\n"
                  "Deletes the files matching a PATTERN in every directory of the current drive,\n"
                  "from the drive's root down, wherever it is started: with the default drive\n"
                  "table (C=/) the whole file system; DOSKIT_DRIVES=\"C=$HOME\" makes the home\n"
                  "folder the root.  Read-only files are asked about first.\n"
                  "  --dry-run lists the files the run would delete, read-only ones too, asks\n"
                  "            nothing and deletes nothing\n"
                  "  PATTERN   names of files to delete in every directory, such as *.BAK\n"},
    {"vgsetup", "Usage: vgsetup\n"
                "            asks for three video mode numbers and writes VGCONFIG.DAT\n"},
    {"volstat", "Usage: volstat [D:]\n"
                "  D:        the drive to report (the current drive without it)\n"},
};

// Printed after every program's own text for --help, so the two options read as part of its list.
const char standard[] = "  --help    shows this help and exits\n"
                        "  --version shows the version and exits\n";

// Returns the table entry for the part after the last '/', or nullptr when no name is equal. When
// there is no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// taken: "/usr/local/bin/hide" and "hide" both give "hide". The comparison is exact, so case
// counts.
const usage *lookup(const std::string &path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (const usage &u : usages)
    if (name == u.name) return &u;
  return nullptr;
}

// The program by the name it was started under, else by the file it runs
// from, so that a link of another name still answers.
const usage *program(const char *argv0) {
  // A null argv0 is looked up as an empty name, which no entry of the table has, so the search
  // falls through to the executable.
  if (const usage *u = lookup(argv0 ? argv0 : "")) return u;
  char exe[4096];
  // readlink adds no terminating NUL and returns the byte count, so the string below is built from
  // exactly n bytes rather than read up to a terminator.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // On failure readlink returns -1; that, or an empty result, leaves the program unknown.
  if (n <= 0) return nullptr;
  return lookup(std::string(exe, size_t(n)));
}

} // namespace

namespace platform {

// Returns at once for any argument other than --help or --version, and for a program absent from
// the table, so the caller goes on with its own parsing. Otherwise it prints and ends the process.
void standardoption(const char *argv0, const char *arg) {
  bool help = strcmp(arg, "--help") == 0;
  if (!help && strcmp(arg, "--version") != 0) return;
  const usage *u = program(argv0);
  if (!u) return;
  // --help prints the program's text and then the standard lines. --version prints one line made
  // of the name, "(doskit)" and the version.
  if (help)
    printf("%s%s", u->text, standard);
  else
    printf("%s (doskit) %s\n", u->name, DOSKIT_VERSION);
  // The exit status is 1 when flushing stdout fails or its error flag is set, for example on a
  // full disk or a closed pipe. A help or version text that never arrived is therefore not
  // reported as success.
  exit(fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1);
}

} // namespace platform
