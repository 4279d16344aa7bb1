// The uuencoded text comes from anyone: whatever it holds, the decoder ends
// with a message or a file, reads and writes inside its buffers, and writes
// nothing but one plain file in the current directory: a second drive
// stays empty whatever drive the begin line names.
#include "console.h"
#include "dos.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The program's own ends of the run come back here instead of ending the
// fuzzer's process.
struct stopped {
  int code;
};
[[noreturn]] static void stophere(int code, loc = loc::current()) {
  throw stopped{code};
}
#define halt stophere
#define runerror stophere
#define main reknit_main
#include "../reknit/reknit.cpp"
#undef main
#undef runerror
#undef halt

static std::string dir;   // drive C, the current directory
static std::string other; // drive A, which nothing may reach

static void setup() {
  char tmpl[] = "/tmp/doskit-uufuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  dir = tmpl;
  char tmpl2[] = "/tmp/doskit-uufuzz-a-XXXXXX";
  if (!mkdtemp(tmpl2)) abort();
  other = tmpl2;
  // The process stays in its own directory (libFuzzer reads the corpus and
  // saves crashes relative to it); the DOS current directory is C:\ all the
  // same, the working directory being outside every drive.
  // Each input's output is removed after it; the input and the folders go at
  // the end (after the platform's own exit sequence, registered later).
  atexit([] {
    unlink((dir + "/IN.UUE").c_str());
    rmdir(dir.c_str());
    rmdir(other.c_str());
  });
  setenv("DOSKIT_DRIVES", ("C=" + dir + ";A=" + other).c_str(), 1);
  unsetenv("DOSKIT_SCREENLOG");
  unsetenv("DOSKIT_KEYS");
  char prog[] = "reknit", arg[] = "IN.UUE";
  char *argv[] = {prog, arg, nullptr};
  dosinit(2, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) setup();
  FILE *f = fopen((dir + "/IN.UUE").c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();

  line.clear();
  infile = outfile = -1;
  inpos = inlen = 0;
  inend = false;
  decoded = rejected = 0;
  position = 0;
  bitcounter = 6;
  outlen = 0;
  try {
    decode();
  } catch (const stopped &) {
  }
  if (infile >= 0) fileclose(infile);
  if (outfile >= 0) fileclose(outfile);

  // Besides the input, at most the one file decoded.
  int others = 0;
  DIR *d = opendir(dir.c_str());
  if (!d) abort();
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == "IN.UUE") continue;
    struct stat st;
    std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) abort();
    others++;
    unlink(path.c_str());
  }
  closedir(d);
  if (others > 1) abort();

  d = opendir(other.c_str());
  if (!d) abort();
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") abort();
  closedir(d);
  return 0;
}
