// A DOS name, whatever its dots, separators, drive letters and bytes, may
// only ever resolve to the root of its drive or something below it.
#include "hostfs.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static std::string root; // drive C:, with a few folders and files

static void setup() {
  char tmpl[] = "/tmp/doskit-pathfuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  static std::string top;
  top = tmpl;
  // The folders go at the end: a harness leaves nothing behind.
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
  });
  root = top + "/drive";
  for (const char *d : {"", "/Sub", "/Sub/Deep", "/other"}) mkdir((root + d).c_str(), 0755);
  mkdir((top + "/outside").c_str(), 0755);
  for (const char *f : {"/FILE.TXT", "/Sub/Notes", "/Sub/Deep/x.y"}) {
    FILE *fp = fopen((root + f).c_str(), "w");
    if (fp) fclose(fp);
  }
  if (!hostfs::parsetable("C=" + root + ";A=" + top + "/outside/floppy,size=1.44M").empty())
    abort();
  hostfs::curdrive = 2;
  hostfs::drives[2].cwd = {"Sub", "Deep"};
}

static bool inside(const std::string &p) {
  return p == root || (p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (root.empty()) setup();
  std::string name(reinterpret_cast<const char *>(data), size);
  hostfs::resolved r;
  if (hostfs::resolve(name, r) != 0) return 0;
  if (r.drive != 2) abort(); // A: has no diskette in it, no other letter is mapped
  if (!inside(r.host)) abort();
  for (const auto &c : r.comps)
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) abort();
  if (r.host != hostfs::hostof(2, r.comps)) abort();
  return 0;
}
