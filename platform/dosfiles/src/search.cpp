// Directory search: find first and find next, on every kind of drive.  The
// drive lists the entries of a folder that match; the label, the attribute
// rules, the order and the folder's own entries are the same for all.
#include <algorithm>
#include <cstring>

#include "dos.h"
#include "dosdrive.h"
#include "internal.h"

using dosdrive::matches;

struct entry {
  std::string name, key;
  uint8_t attrib;
  uint16_t date, time;
  uint64_t size;
  bool known;
  uint64_t device, inode;
};

struct searchstate {
  std::vector<entry> entries;
  size_t next = 0;
};

// DOS wildcard match on one name, case ignored.  '?' stands for one
// character other than the dot, or for nothing at the end of the name or its
// extension, as "FILE????.TXT" finds FILE.TXT but "A?B" does not find AB.
static bool wild(const char *p, const char *n) {
  for (;;) {
    if (*p == '*') {
      while (*p == '*') p++;
      if (!*p) return true;
      for (const char *t = n;; t++) {
        if (wild(p, t)) return true;
        if (!*t) return false;
      }
    }
    if (!*p) return !*n;
    if (*p == '?') {
      if (*n && *n != '.') n++;
      p++;
      continue;
    }
    if (!*n) return false;
    char a = *p, b = *n;
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
    p++, n++;
  }
}

bool dosdrive::matches(const std::string &pattern, const std::string &name) {
  if (wild(pattern.c_str(), name.c_str())) return true;
  bool hasext = name.find('.', 1) != std::string::npos;
  // A name without an extension has a blank one, which an extension of
  // wildcards matches: "NAME.*" and "????????.???" find it; "NAME." finds only those.
  size_t dot = pattern.rfind('.');
  if (!hasext && dot != std::string::npos && dot > 0 && pattern[dot - 1] != '.' &&
      pattern.find_first_not_of("?*", dot + 1) == std::string::npos)
    return wild(pattern.substr(0, dot).c_str(), name.c_str());
  return false;
}

static void fill(ffblk &f) {
  const entry &e = f.ff_state->entries[f.ff_state->next++];
  f.ff_attrib = e.attrib;
  f.ff_fdate = e.date;
  f.ff_ftime = e.time;
  f.ff_fsize = e.size;
  f.ff_known = e.known;
  f.ff_device = e.device;
  f.ff_inode = e.inode;
  size_t n = std::min(e.name.size(), sizeof f.ff_name - 1);
  memcpy(f.ff_name, e.name.data(), n);
  f.ff_name[n] = 0;
}

int findfirst(std::string_view pattern, ffblk &f, int attrib, uint64_t atleast) {
  f.ff_state.reset();
  // Split off the last component: the mask.
  size_t cut = pattern.find_last_of("\\/");
  std::string dirpart, mask;
  if (cut != std::string_view::npos) {
    dirpart = std::string(pattern.substr(0, cut + 1));
    mask = std::string(pattern.substr(cut + 1));
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    dirpart = std::string(pattern.substr(0, 2));
    mask = std::string(pattern.substr(2));
  } else {
    mask = std::string(pattern);
  }
  if (mask.empty()) return ERR_NOMOREFILES;
  std::string dirname = dirpart.empty() ? "." : dirpart + ".";
  // A search for the label alone (read-only and archive bits aside, as DOS
  // ignores them) finds the drive's label from any of its folders; one
  // that also asks for files meets the label in the root, where DOS keeps it.
  bool labelonly = (attrib & ~(FA_RDONLY | FA_ARCH)) == FA_LABEL;
  dosdrive::folder here;
  if (int e = dosdrive::of(dirname).list(dirname, mask, attrib, atleast, labelonly, here)) return e;
  auto st = std::make_shared<searchstate>();
  if ((attrib & FA_LABEL) && (here.isroot || labelonly) && !here.label.empty()) {
    const std::string &label = here.label;
    entry e{};
    e.name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
    e.attrib = FA_LABEL;
    e.date = here.date, e.time = here.time;
    if (matches(mask, e.name)) st->entries.push_back(e);
  }
  if (!labelonly) {
    size_t labels = st->entries.size();
    st->entries.reserve(labels + here.entries.size() + 2);
    bool dirsonly = (attrib & FIND_DIRSONLY) && (attrib & FA_DIREC);
    for (dosdrive::found &it : here.entries) {
      if (it.attrib & (FA_HIDDEN | FA_SYSTEM | FA_DIREC) & ~attrib) continue;
      if (dirsonly && !(it.attrib & FA_DIREC)) continue;
      if (!(it.attrib & FA_DIREC) && it.size < atleast) continue;
      std::string key = platform::upper(it.name);
      st->entries.push_back(
          {std::move(it.name), std::move(key), it.attrib, it.date, it.time, it.size, it.known,
           it.device, it.inode});
    }
    std::sort(st->entries.begin() + ptrdiff_t(labels), st->entries.end(),
              [](const entry &a, const entry &b) {
                return a.key != b.key ? a.key < b.key : a.name < b.name;
              });
    // Subdirectories list "." and ".." first, as DOS does.
    if (!here.isroot && (attrib & FA_DIREC)) {
      std::vector<entry> dots;
      for (const char *n : {".", ".."})
        if (matches(mask, n) || mask == "*.*" || mask == "*")
          dots.push_back({n, n, FA_DIREC, here.date, here.time, 0, false, 0, 0});
      st->entries.insert(st->entries.begin() + ptrdiff_t(labels), dots.begin(), dots.end());
    }
  }
  if (st->entries.empty()) return ERR_NOMOREFILES;
  f.ff_state = st;
  fill(f);
  return 0;
}

int findnext(ffblk &f) {
  if (!f.ff_state || f.ff_state->next >= f.ff_state->entries.size()) {
    f.ff_state.reset();
    return ERR_NOMOREFILES;
  }
  fill(f);
  return 0;
}
