// A FAT image comes from anywhere: whatever its bytes (a partition table, a
// VHD footer, a FAT32 FSInfo sector), opening it, listing every directory
// and reading every file ends with a result, and changes to it never write
// outside its file system or grow the image past it.  Damage is never
// spread: after every change, an image whose chains were sound still is,
// and every file the change did not name reads as before.  The image file
// is removed at the end of every run.
#include "fatimage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string image;

// Every file's bytes (or the error of reading it) by path, "\A\B.TXT".
// Walks have no depth cap: a folder leading back into its own path is
// refused by the layer, which ends them.
using snapshot = std::map<std::string, std::string>;

void walk(fatimage::volume &v, fatimage::path &dir, int &budget, snapshot &out) {
  std::vector<fatimage::entry> list;
  if (v.list(dir, list) != 0) return;
  for (fatimage::entry &e : list) {
    if (--budget < 0) return;
    if (e.name == "." || e.name == ".." || (e.attr & 0x08)) continue;
    dir.push_back(e.name);
    std::string name;
    for (const auto &c : dir) name += "\\" + c;
    if (e.isdir()) {
      walk(v, dir, budget, out);
    } else {
      fatimage::entry f;
      int r = v.lookup(dir, f);
      std::string bytes;
      uint8_t buf[4096];
      size_t got = 0;
      for (uint64_t pos = 0; r == 0 && pos < 65536; pos += got) {
        r = v.read(f, pos, buf, sizeof buf, got);
        if (r == 0 && got == 0) break;
        bytes.append(reinterpret_cast<char *>(buf), got);
      }
      out[name] = r ? "error " + std::to_string(r) : bytes;
    }
    dir.pop_back();
  }
}

struct state {
  snapshot files;
  bool whole = true; // the walk saw everything
  bool sound = false;
};

state look(fatimage::volume &v) {
  state s;
  fatimage::path root;
  int budget = 2000;
  walk(v, root, budget, s.files);
  s.whole = budget >= 0;
  fatimage::chaincheck c;
  s.sound = fatimage::checkchains(v, c) == 0 && c.sound();
  return s;
}

// After a change that named the paths in changed (and what lies below
// them): a sound image is still sound, and every other file reads the same.
void verify(fatimage::volume &v, state &was, const std::set<std::string> &changed) {
  state now = look(v);
  if (was.sound && !now.sound) abort();
  auto named = [&](const std::string &p) {
    for (const auto &c : changed)
      if (p == c || p.rfind(c + "\\", 0) == 0) return true;
    return false;
  };
  for (const auto &[path, bytes] : was.files) {
    if (named(path)) continue;
    auto it = now.files.find(path);
    if (it == now.files.end()) {
      if (was.whole && now.whole) abort();
      continue;
    }
    if (it->second != bytes) abort();
  }
  was = now;
}

// The path p names as the walk shows it: each component as listed, which
// may be a long name found by its short one or the other way round.
std::string shown(fatimage::volume &v, const fatimage::path &p) {
  std::string out;
  fatimage::path sofar;
  for (const auto &c : p) {
    sofar.push_back(c);
    fatimage::entry e;
    out += "\\" + (v.lookup(sofar, e) == 0 ? e.name : c);
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (image.empty()) {
    // An in-memory file under a path the library can open: a run that ends
    // in a crash or a timeout leaves nothing in /tmp.
    int m = memfd_create("doskit-fatfuzz.img", 0);
    if (m < 0) abort();
    image = "/proc/self/fd/" + std::to_string(m);
  }
  int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != ssize_t(size)) abort();
  close(fd);

  fatimage::volume v;
  if (v.open(image, true) == 0) {
    std::string label;
    v.label(label);
    look(v);
  }
  // A logical partition, when the image is a partitioned disk.
  if (v.open(image, true, 5) == 0) look(v);
  // The same image changed: whatever fails, the bytes outside its file
  // system stay, and the image grows only up to the file system's end (an
  // image shorter than its file system).
  uint64_t fsstart = 0, fsend = size;
  if (v.open(image, false) == 0) {
    fsstart = v.geom().offset;
    fsend = fsstart + uint64_t(v.geom().totalsectors) * v.geom().bytespersector;
    state s = look(v);
    fatimage::entry f;
    size_t done;
    std::vector<uint8_t> text(3000, 'x');
    // Each change, with the paths it names, checked as it is made.
    auto change = [&](std::vector<fatimage::path> paths, auto &&op) {
      std::set<std::string> changed;
      for (const auto &p : paths) changed.insert(shown(v, p));
      op();
      for (const auto &p : paths) changed.insert(shown(v, p));
      verify(v, s, changed);
    };
    change({{"FUZZ.TXT"}}, [&] {
      if (v.create({"FUZZ.TXT"}, 0, f) == 0) v.write(f, 0, text.data(), text.size(), done);
    });
    change({{"a fuzzed long name.txt"}}, [&] {
      if (v.create({"a fuzzed long name.txt"}, 0, f) == 0) v.write(f, 0, text.data(), 10, done);
    });
    change({{"NEWDIR"}}, [&] { v.makedir({"NEWDIR"}); });
    change({{"A long folder name"}}, [&] { v.makedir({"A long folder name"}); });
    change({{"FUZZ.TXT"}, {"NEWDIR"}}, [&] { v.rename({"FUZZ.TXT"}, {"NEWDIR", "MOVED.TXT"}); });
    // Long names renamed in place, into a longer one and across folders.
    change({{"NEWDIR"}, {"newdir"}}, [&] { v.rename({"NEWDIR"}, {"newdir"}); });
    change({{"a fuzzed long name.txt"}, {"A long folder name"}}, [&] {
      v.rename({"a fuzzed long name.txt"}, {"A long folder name", "moved under a longer name.txt"});
    });
    change({{"A long folder name"}, {"NEWDIR"}}, [&] {
      v.rename({"A long folder name"}, {"NEWDIR", "short"});
    });
    std::vector<fatimage::entry> list;
    if (v.list({}, list) == 0)
      for (const fatimage::entry &e : list) {
        if (e.name == "." || e.name == ".." || (e.attr & 0x08)) continue;
        change({{e.name}}, [&] {
          if (e.isdir())
            v.removedir({e.name});
          else
            v.remove({e.name});
        });
      }
    v.close();
  }
  struct stat st;
  if (stat(image.c_str(), &st) != 0) abort();
  uint64_t now = uint64_t(st.st_size);
  if (now != size && (now < size || now > fsend)) abort();
  std::vector<uint8_t> after(size);
  fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || (size > 0 && pread(fd, after.data(), size, 0) != ssize_t(size))) abort();
  close(fd);
  for (uint64_t i = 0; i < size; i++)
    if ((i < fsstart || i >= fsend) && after[i] != data[i]) abort();
  return 0;
}
