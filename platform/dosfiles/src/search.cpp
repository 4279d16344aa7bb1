// Directory search: find first and find next over a host folder.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dos.h"
#include "hostfs.h"
#include "imagedrive.h"
#include "sidework.h"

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

// The names of the folder searched last, with the entry types the folder
// gives, while its stamps say it has not changed.
struct listing {
  // The folder kept open, so that a second search of it needs no lookup
  // of its name: where it is the working directory, the name cannot have
  // come to mean another folder since (see near()).
  int fd = -1;
  std::string host;
  unsigned long work = 0; // the working directory's generation then
  bool unread = false;    // fd is at its start, nothing read from it yet
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtim{}, ctim{};
  // Changed at least two seconds before it was read, so that any later
  // change gives it other stamps even where they are coarse.
  bool settled = false;
  std::vector<std::pair<std::string, unsigned char>> names;
};
static listing last;

// Forgets the folder searched last, closing it.
static void droplisting() {
  if (last.fd >= 0) close(last.fd);
  last = listing{};
}

void hostfs::forgetlisting() {
  droplisting();
}

// Starts a new record on fd, open at its start on the folder host; the
// one before is closed unless it is that same descriptor.
static void newlisting(int fd, const std::string &host) {
  if (last.fd >= 0 && last.fd != fd) close(last.fd);
  last = listing{};
  last.fd = fd;
  last.host = host;
  last.work = workgeneration();
  last.unread = true;
}

void hostfs::adoptlisting(int fd, const std::string &host) {
  newlisting(fd, host);
}

static bool same(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the whole folder open on dfd into last, in large reads.
// dst is the folder's stat, taken before it was opened when known: a change
// or a replacement since then leaves stamps or an inode the next search
// does not match.
static int readfolder(int dfd, struct stat &dst, bool known) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (!known && fstat(dfd, &dst) != 0) return doserror(errno);
  static std::vector<char> buf(256 << 10);
  for (;;) {
    long n = syscall(SYS_getdents64, dfd, buf.data(), buf.size());
    if (n < 0) return doserror(errno);
    if (n == 0) break;
    for (long at = 0; at < n;) {
      auto *de = reinterpret_cast<dirent64 *>(buf.data() + at);
      at += de->d_reclen;
      const char *nm = de->d_name;
      if (nm[0] == '.' && (!nm[1] || (nm[1] == '.' && !nm[2]))) continue;
      last.names.emplace_back(nm, de->d_type);
    }
  }
  last.dev = dst.st_dev;
  last.ino = dst.st_ino;
  last.mtim = dst.st_mtim;
  last.ctim = dst.st_ctim;
  last.settled = dst.st_mtim.tv_sec + 2 < now.tv_sec && dst.st_ctim.tv_sec + 2 < now.tv_sec;
  return 0;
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
      if ((attrib & FIND_DIRSONLY) && !(it.attr & FA_DIREC)) continue;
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
  struct stat dst;
  // The working directory itself, the common case of a walk: the folder
  // open from the search before, or opened here, says what it is.
  bool here = splitname(dirname, r.drive, r.comps, r.typed) == 0 &&
              near(r.host = hostof(r.drive, r.comps)) == ".";
  if (here) {
    r.exists = true;
    if (last.fd < 0 || last.work != workgeneration() || last.host != r.host) {
      int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return doserror(errno) == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : doserror(errno);
      newlisting(fd, r.host);
    }
    if (fstat(last.fd, &dst) != 0) {
      int e = doserror(errno);
      droplisting();
      return e;
    }
  } else {
    if (int e = resolve(dirname, r)) return e;
    dst = r.st;
    if (!r.isdir && (stat(r.host.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)))
      return ERR_PATHNOTFOUND;
  }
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
  std::string base = r.host == "/" ? "" : r.host;
  // A walk searches each folder more than once (its files, then its
  // subdirectories); the second search takes the names the first one read
  // when the folder is unchanged since.
  if (!(last.settled && last.dev == dst.st_dev && last.ino == dst.st_ino &&
        same(last.mtim, dst.st_mtim) && same(last.ctim, dst.st_ctim))) {
    int dfd = last.fd;
    if (!here) {
      dfd = open(near(r.host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd < 0) return doserror(errno) == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : doserror(errno);
    } else if (!last.unread && lseek(dfd, 0, SEEK_SET) != 0) {
      int e = doserror(errno);
      droplisting();
      return e;
    }
    newlisting(dfd, r.host);
    last.unread = false;
    if (int e = readfolder(dfd, dst, here || r.isdir)) {
      droplisting();
      return e;
    }
  }
  int dfd = last.fd;
  // The names that match, with their types as the folder gives them.  Only
  // these are looked at further, so a search that matches few names in a
  // large folder costs one pass over it.
  std::vector<std::pair<std::string, unsigned char>> named;
  bool exactseen = false;
  bool wildmask = mask.find_first_of("*?") != std::string::npos;
  bool dirsonly = (attrib & FIND_DIRSONLY) && (attrib & FA_DIREC);
  bool nodirs = !(attrib & FA_DIREC);
  for (const auto &[nm, type] : last.names) {
    // Files, pipes and devices are no directories; links and entries of
    // an unknown type are looked at, as a link may lead to a folder.
    if (dirsonly && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
    // A folder itself (not a link to one) is never found by a search
    // without the directory attribute: no need to look at it further.
    if (nodirs && type == DT_DIR) continue;
    if (!matches(mask, nm)) continue;
    if (!wildmask && mask == nm) exactseen = true;
    named.emplace_back(nm, type);
  }
  // A name without wildcards that is there with its exact case names that
  // entry alone, as every other call resolves it: its case twins (a.txt
  // beside A.TXT) are other files.
  if (exactseen)
    named.erase(
        std::remove_if(named.begin(), named.end(), [&](const auto &e) { return e.first != mask; }),
        named.end());
  // What the host says of each name, asked on two threads at once; the
  // answers are then taken in name order, as if asked one by one.
  struct lookup {
    const std::string *name;
    std::string host;
    struct stat ls, ts;
    int lerr = -1;      // errno of the look at the entry itself, 0 when it answered
    bool shown = false; // a file or a folder, as the search asks, its target answering
    xattrread stored;   // its stored attribute, where one is needed
  };
  struct asking {
    std::vector<lookup> looks;
    const std::string *base;
    int dfd;
    bool dirsonly;
  } ask{std::vector<lookup>(named.size()), &base, dfd, dirsonly};
  for (size_t i = 0; i < named.size(); i++) ask.looks[i].name = &named[i].first;
  sidework::each(
      ask.looks.size(),
      [](size_t i, void *ctx) {
        auto &a = *static_cast<asking *>(ctx);
        lookup &l = a.looks[i];
        l.host = *a.base + "/" + *l.name;
        if (l.host.size() >= PATH_MAX) return;
        // Through the open folder: deep in a tree the whole path is long, and
        // every look would walk it again.
        const char *at = l.name->c_str();
        l.lerr = fstatat(a.dfd, at, &l.ls, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (l.lerr) return;
        if (!S_ISLNK(l.ls.st_mode))
          l.ts = l.ls;
        else if (fstatat(a.dfd, at, &l.ts, 0) != 0)
          return;
        if (!S_ISREG(l.ts.st_mode) && !S_ISDIR(l.ts.st_mode)) return;
        if (a.dirsonly && !S_ISDIR(l.ts.st_mode)) return;
        l.shown = true;
        // A link to a file shows none of its target's attributes.
        if (!S_ISLNK(l.ls.st_mode) || S_ISDIR(l.ts.st_mode))
          fetchattributes(l.host, l.ts.st_dev, l.stored);
      },
      &ask);
  for (lookup &l : ask.looks) {
    const std::string &name = *l.name;
    // Every other call names the entry by its whole host path, so one
    // whose path is longer than the host takes cannot be used: the search
    // fails rather than leave it out without a word, which would make a
    // tree walk report a drive it never finished.
    if (l.host.size() >= PATH_MAX) return ERR_PATHNOTFOUND;
    if (l.lerr == ENOENT) continue; // gone since the folder was read
    if (l.lerr) return doserror(l.lerr);
    if (!l.shown) continue;
    const struct stat &ls = l.ls, &ts = l.ts;
    entry e;
    e.name = name;
    e.attrib = entryattributes(l.host, ls, ts, dst.st_dev, name, &l.stored);
    e.size = S_ISREG(ts.st_mode) ? uint64_t(ts.st_size) : 0;
    packstamp(ts.st_mtime, e.date, e.time);
    if (e.attrib & (FA_HIDDEN | FA_SYSTEM | FA_DIREC) & ~attrib) continue;
    e.key = upper(name);
    st->entries.push_back(std::move(e));
  }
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
