// The run itself: start-up, command line, exit and the fatal error report.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdio_ext.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "dos.h"
#include "dosdrive.h"
#include "hostfs.h"
#include "internal.h"
#include "lastfailure.h"

namespace {

std::vector<std::string> params;       // the arguments as the shell passed them
bool ending = false;                   // the exit sequence has started
std::string failname;                  // what the last file service was about
const std::string *failfile = nullptr; // or the open file it was about, when set
std::atomic<int> failerrno{0};         // the errno of its failure, 0 when none was seen

// The host's words for a DOS error where no errno was seen: the errno
// behind the code, or a text of our own for the codes the host has none for.
std::string causetext(int code) {
  if (failerrno != 0 && hostfs::doserror(failerrno) == code) return strerror(failerrno);
  switch (code) {
  case ERR_FILENOTFOUND:
  case ERR_PATHNOTFOUND:
    return strerror(ENOENT);
  case ERR_TOOMANYFILES:
    return strerror(EMFILE);
  case ERR_ACCESS:
    return strerror(EACCES);
  case ERR_BADHANDLE:
    return strerror(EBADF);
  case ERR_BADDRIVE:
    return "No such drive";
  case ERR_NOTSAMEDEVICE:
    return strerror(EXDEV);
  case ERR_SHORTREAD:
    return "Unexpected end of file";
  case ERR_SHORTWRITE:
    return strerror(ENOSPC);
  case ERR_BADNUMBER:
    return "Invalid number";
  case ERR_WRITEPROTECT:
    return strerror(EROFS);
  case ERR_NOTREADY:
    return strerror(ENOMEDIUM);
  case ERR_DIVZERO:
    return "Division by zero";
  case ERR_NOMEMORY:
    return strerror(ENOMEM);
  default:
    return code > 150 && code < 200 ? strerror(EIO) : "Error " + std::to_string(code);
  }
}

// Everything a DOS program leaves to its end: files flushed and closed, the
// last screen snapshot, the terminal back as it was, the shell hand-over.
// Standard output is flushed last; a failure of it ends the run there unless
// the run is already ending with a report of its own (quiet).
int finish(bool quiet = false) {
  if (ending) return 0;
  ending = true;
  int e = platform::closeall();
  if (platform::consolestop) platform::consolestop();
  // Why an image drive failed, said once the screen is the user's again.
  for (const std::string &why : dosdrive::failures()) fprintf(stderr, "%s\n", why.c_str());
  if (const char *cd = getenv("DOSKIT_CDFILE"); cd && *cd) {
    if (FILE *f = fopen(cd, "w")) {
      fprintf(f, "%s\n", platform::handoverdir().c_str());
      fclose(f);
    }
  }
  if (quiet)
    fflush(stdout);
  else
    platform::flushstdout();
  return e;
}

void atend() {
  // A program that returns from main still learns of bytes that never reached the disk.
  if (int e = finish()) {
    fflush(stdout);
    fprintf(stderr, "Runtime error %03d at 0000:0000.\n", e);
    _exit(e);
  }
}

// A hangup or terminate without a terminal (a closed SSH session, kill
// from a script) still hands the written bytes to the kernel before the
// signal ends the run; on a terminal the console's own handler does this
// and restores the terminal too.
void onend(int sig) {
  platform::flushonsignal();
  raise(sig);
}

// DOSKIT_CD names the current drive and directory to start in ("A:\DOCS",
// "D:", "\WORK"), for a drive the shell cannot enter, such as an image: the
// shell functions set it from what a program hands over at its end.  A
// value that leads nowhere ends the run before it starts, as a malformed
// drive table does, rather than let a deleter work somewhere else.
void startdir() {
  const char *cd = getenv("DOSKIT_CD");
  if (!cd || !*cd) return;
  std::string dir = cd;
  int e = 0;
  bool lettered = dir.size() >= 2 && dir[1] == ':';
  if (lettered) e = setdisk(toupper((unsigned char)dir[0]) - 'A');
  if (!e && dir.size() > (lettered ? 2u : 0u)) e = changedir(dir);
  if (!e) return;
  const char *why = e == ERR_BADDRIVE       ? "no such drive"
                    : e == ERR_NOTREADY     ? "the drive cannot be read"
                    : e == ERR_PATHNOTFOUND ? "no such directory"
                    : e == ERR_FILENOTFOUND ? "no such directory"
                                            : "the directory cannot be entered";
  fprintf(stderr, "DOSKIT_CD: %s: %s\n", cd, why);
  for (const std::string &line : dosdrive::failures()) fprintf(stderr, "%s\n", line.c_str());
  exit(1);
}

void catchend() {
  for (int sig : {SIGHUP, SIGTERM}) {
    struct sigaction old {};
    // A signal the caller ignores (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onend;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

} // namespace

void (*platform::consolestart)() = nullptr;
void (*platform::consolestop)() = nullptr;

void dosinit(int argc, char **argv) {
  if (argc == 2) platform::standardoption(argv[0], argv[1]);
  const char *table = getenv("DOSKIT_DRIVES");
  std::string err = hostfs::parsetable(table && *table ? table : "C=/");
  if (!err.empty()) {
    fprintf(stderr, "DOSKIT_DRIVES: %s\n", err.c_str());
    exit(1);
  }
  hostfs::fromworkingdir();
  startdir();
  // One parameter per argument, blanks and all: the shell has already done
  // the splitting, and splitting again would make "old report.bak" name two
  // other files.
  params.assign(argv + 1, argv + argc);
  atexit(atend);
  catchend();
  if (platform::consolestart) platform::consolestart();
}

int paramcount() {
  return int(params.size());
}

std::string paramstr(int n) {
  return n >= 1 && n <= int(params.size()) ? params[n - 1] : "";
}

void platform::flushstdout() {
  if (fflush(stdout) != 0 || ferror(stdout)) stdoutfailed(errno);
}

void platform::stdoutfailed(int err) {
  // What could not be written is dropped, so that the way out does not meet
  // the same failure again.
  __fpurge(stdout);
  clearerr(stdout);
  if (err == EPIPE) {
    // The reader has gone (head, a pager quit): the run ends quietly, as
    // every filter in a pipe does.
    finish();
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
  }
  // Output lost any other way (a full disk) must not look like success.
  // _exit: this may run inside the exit handlers already.
  finish();
  int code = hostfs::doserror(err ? err : EIO);
  fprintf(stderr, "Runtime error %03d at 0000:0000.\n", code);
  fflush(stderr);
  _exit(code);
}

void halt(int code) {
  if (!ending) {
    int e = finish();
    // Bytes that never reached the disk make a successful end a failure.
    if (e && code == 0) {
      fflush(stdout);
      fprintf(stderr, "Runtime error %03d at 0000:0000.\n", e);
      exit(e);
    }
  }
  exit(code);
}

void platform::notename(std::string_view name) {
  failname = name;
  failfile = nullptr;
  failerrno = 0;
}

void platform::notefile(const std::string &name) {
  failfile = &name;
  failerrno = 0;
}

void platform::noteerrno(int err) {
  if (err != 0) failerrno = err;
}

void runerror(int code, loc where) {
  // Taken before the files are closed, which is file service work too.
  std::string cause = causetext(code);
  std::string about = code == ERR_BADNUMBER || code == ERR_DIVZERO || code == ERR_NOMEMORY
                          ? std::string()
                      : failfile ? *failfile
                                 : failname;
  const char *file = where.file_name();
  if (const char *slash = strrchr(file, '/')) file = slash + 1;
  unsigned seg = 0;
  for (const char *p = file; *p; p++) seg = (seg * 31 + (unsigned char)*p) & 0xFFFF;
  unsigned off = where.line() & 0xFFFF;
  // The report names this failure, not one met while closing the files.
  finish(true);
  fflush(stdout);
  fprintf(stderr, "Runtime error %03d at %04X:%04X.\n", code, seg, off);
  if (about.empty())
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, cause.c_str());
  else
    fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, about.c_str(), cause.c_str());
  exit(code);
}

uint16_t packdate(int year, int month, int day) {
  return uint16_t((year - 1980) * 512 + month * 32 + day);
}

uint16_t packtime(int hour, int minute, int second) {
  return uint16_t(hour * 2048 + minute * 32 + second / 2);
}

void unpackdate(uint16_t date, int &year, int &month, int &day) {
  year = 1980 + (date >> 9);
  month = (date >> 5) & 15;
  day = date & 31;
}

void unpacktime(uint16_t time, int &hour, int &minute, int &second) {
  hour = time >> 11;
  minute = (time >> 5) & 63;
  second = (time & 31) * 2;
}

uint32_t timeofday() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  return uint32_t(((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 100 + tv.tv_usec / 10000);
}
