// Directory search: find first and find next over a host folder.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos.h"
#include "hostfs.h"
#include "imagedrive.h"

using namespace hostfs;

struct entry {
  std::string name, key;
  uint8_t attrib;
  uint16_t date, time;
  uint64_t size;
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

static bool matches(const std::string &pattern, const std::string &name) {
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

// Stamps outside 1980-2107 are the nearest moment DOS can hold, so the order
// of stamps stays the order of times.  A time beyond the host's calendar
// (localtime fails) is outside too.
static void packstamp(time_t t, uint16_t &date, uint16_t &time) {
  struct tm tm;
  bool known = localtime_r(&t, &tm) != nullptr;
  if (known ? tm.tm_year < 80 : t < 0) {
    date = packdate(1980, 1, 1);
    time = 0;
  } else if (!known || tm.tm_year > 207) {
    date = packdate(2107, 12, 31);
    time = packtime(23, 59, 58);
  } else {
    date = packdate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    time = packtime(tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
}

void hostfs::stamp(const struct stat &st, uint16_t &date, uint16_t &time) {
  packstamp(st.st_mtime, date, time);
}

static void fill(ffblk &f) {
  const entry &e = f.ff_state->entries[f.ff_state->next++];
  f.ff_attrib = e.attrib;
  f.ff_fdate = e.date;
  f.ff_ftime = e.time;
  f.ff_fsize = e.size;
  size_t n = std::min(e.name.size(), sizeof f.ff_name - 1);
  memcpy(f.ff_name, e.name.data(), n);
  f.ff_name[n] = 0;
}

// The same search in a folder of an image drive.
static int imagefind(const std::string &dirname, const std::string &mask, int attrib, ffblk &f) {
  std::vector<imagedrive::item> items;
  uint16_t ddate = 0, dtime = 0;
  bool isroot = false;
  std::string label;
  if (int e = imagedrive::list(dirname, items, ddate, dtime, isroot, label)) return e;
  auto st = std::make_shared<searchstate>();
  bool labelonly = (attrib & ~(FA_RDONLY | FA_ARCH)) == FA_LABEL;
  if ((attrib & FA_LABEL) && (isroot || labelonly) && !label.empty()) {
    entry e{};
    e.name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
    e.attrib = FA_LABEL;
    e.date = ddate, e.time = dtime;
    if (matches(mask, e.name)) st->entries.push_back(e);
  }
  size_t labels = st->entries.size();
  if (!labelonly) {
    for (const auto &it : items) {
      if (!matches(mask, it.name)) continue;
      if (it.attr & (FA_HIDDEN | FA_SYSTEM | FA_DIREC) & ~attrib) continue;
      st->entries.push_back({it.name, upper(it.name), it.attr, it.date, it.time, it.size});
    }
    std::sort(st->entries.begin() + labels, st->entries.end(),
              [](const entry &a, const entry &b) { return a.key < b.key; });
    if (!isroot && (attrib & FA_DIREC)) {
      std::vector<entry> dots;
      for (const char *n : {".", ".."})
        if (matches(mask, n) || mask == "*.*" || mask == "*")
          dots.push_back({n, n, FA_DIREC, ddate, dtime, 0});
      st->entries.insert(st->entries.begin() + labels, dots.begin(), dots.end());
    }
  }
  if (st->entries.empty()) return ERR_NOMOREFILES;
  f.ff_state = st;
  fill(f);
  return 0;
}

int findfirst(std::string_view pattern, ffblk &f, int attrib) {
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
  resolved r;
  std::string dirname = dirpart.empty() ? "." : dirpart + ".";
  if (imagedrive::claims(dirname)) return imagefind(dirname, mask, attrib, f);
  if (int e = resolve(dirname, r)) return e;
  struct stat dst;
  if (stat(r.host.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) return ERR_PATHNOTFOUND;
  auto st = std::make_shared<searchstate>();
  bool isroot = r.comps.empty();
  if (attrib & FA_LABEL) {
    // A search for the label alone (read-only and archive bits aside, as DOS
    // ignores them) finds the drive's label from any of its folders; one
    // that also asks for files meets the label in the root, where DOS keeps it.
    bool labelonly = (attrib & ~(FA_RDONLY | FA_ARCH)) == FA_LABEL;
    const std::string &label = drives[r.drive].label;
    if ((isroot || labelonly) && !label.empty()) {
      entry e{};
      e.name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
      e.attrib = FA_LABEL;
      packstamp(dst.st_mtime, e.date, e.time);
      if (matches(mask, e.name)) st->entries.push_back(e);
    }
    if (labelonly) {
      if (st->entries.empty()) return ERR_NOMOREFILES;
      f.ff_state = st;
      fill(f);
      return 0;
    }
  }
  size_t labels = st->entries.size();
  DIR *d = opendir(r.host.c_str());
  if (!d) return doserror(errno) == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : doserror(errno);
  std::string base = r.host == "/" ? "" : r.host;
  // Entries are looked at through the open folder, not by their whole host
  // path: deep in a tree that path is long, and every look would walk it
  // again.
  int dfd = dirfd(d);
  // A name without wildcards that is there with its exact case names that
  // entry alone, as every other call resolves it: its case twins (a.txt
  // beside A.TXT) are other files.
  struct stat exact;
  bool exactonly = mask.find_first_of("*?") == std::string::npos &&
                   fstatat(dfd, mask.c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0;
  while (dirent *de = readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    if (exactonly && name != mask) continue;
    if (!matches(mask, name)) continue;
    std::string host = base + "/" + name;
    struct stat ls, ts;
    // Every other call names the entry by its whole host path, so one
    // whose path is longer than the host takes cannot be used: the search
    // fails rather than leave it out without a word, which would make a
    // tree walk report a drive it never finished.
    if (host.size() >= PATH_MAX) {
      closedir(d);
      return ERR_PATHNOTFOUND;
    }
    if (fstatat(dfd, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue; // gone since the folder was read
      int e = doserror(errno);
      closedir(d);
      return e;
    }
    if (!S_ISLNK(ls.st_mode))
      ts = ls;
    else if (fstatat(dfd, name.c_str(), &ts, 0) != 0)
      continue;
    if (!S_ISREG(ts.st_mode) && !S_ISDIR(ts.st_mode)) continue;
    entry e;
    e.name = name;
    e.attrib = entryattributes(host, ls, ts, dst.st_dev, name);
    e.size = S_ISREG(ts.st_mode) ? uint64_t(ts.st_size) : 0;
    packstamp(ts.st_mtime, e.date, e.time);
    if (e.attrib & (FA_HIDDEN | FA_SYSTEM | FA_DIREC) & ~attrib) continue;
    e.key = upper(name);
    st->entries.push_back(std::move(e));
  }
  closedir(d);
  std::sort(st->entries.begin() + labels, st->entries.end(), [](const entry &a, const entry &b) {
    return a.key != b.key ? a.key < b.key : a.name < b.name;
  });
  // Subdirectories list "." and ".." first, as DOS does.
  if (!isroot && (attrib & FA_DIREC)) {
    std::vector<entry> dots;
    for (const char *n : {".", ".."}) {
      if (!matches(mask, n) && mask != "*.*" && mask != "*") continue;
      entry e;
      e.name = n;
      e.attrib = FA_DIREC;
      e.size = 0;
      packstamp(dst.st_mtime, e.date, e.time);
      dots.push_back(e);
    }
    st->entries.insert(st->entries.begin() + labels, dots.begin(), dots.end());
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
