// The search of a drive that is a host folder: the folder read in large
// reads through a descriptor kept open, the names that match looked at
// through it, a walk's second search of a folder served from the first.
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

#include "hostdrive.h"
#include "hostfs.h"

using namespace hostfs;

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

// The names of the folder searched last, with the entry types the folder
// gives, while its stamps say it has not changed.
struct listing {
  // The folder kept open, so that a second search of it needs no lookup
  // of its name: where it is the working directory, the name cannot have
  // come to mean another folder since (see near()).
  int fd = -1;
  bool owned = true; // false: the working directory's, closed as it moves
  std::string host;
  unsigned long work = 0; // the working directory's generation then
  bool unread = false;    // fd is at its start, nothing read from it yet
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtim{}, ctim{};
  // The folder's stat taken when it was entered, before it is read.
  struct stat st {};
  bool known = false;
  // Changed at least two seconds before it was read, so that any later
  // change gives it other stamps even where they are coarse.
  bool settled = false;
  // Read for the walk's visit of the folder now under way: nothing of ours
  // has changed a folder and the user has had no keyboard since.  The
  // walk's next search there takes these names, as find takes both the
  // names it tests and the folders it descends into from one read.
  bool fresh = false;
  std::vector<std::pair<std::string, unsigned char>> names;
};
static listing last;

// Forgets the folder searched last, closing it where it is ours.
static void droplisting() {
  if (last.fd >= 0 && last.owned) close(last.fd);
  last = listing{};
}

void hostfs::forgetlisting() {
  droplisting();
}

void hostfs::stalelisting() {
  last.fresh = false;
}

// Starts a new record on fd, open at its start on the folder host; the
// one before is closed unless it is that same descriptor or not ours.
static void newlisting(int fd, const std::string &host, bool owned = true) {
  if (last.fd >= 0 && last.fd != fd && last.owned) close(last.fd);
  last = listing{};
  last.fd = fd;
  last.owned = owned;
  last.host = host;
  last.work = workgeneration();
  last.unread = true;
}

void hostfs::adoptlisting(int fd, const std::string &host, const struct stat &st) {
  newlisting(fd, host, false);
  last.st = st;
  last.known = true;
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
  last.fresh = true;
  return 0;
}

int hostdrive::drive::list(const std::string &dirname, const std::string &mask, int attrib,
                           uint64_t atleast, bool labelonly, dosdrive::folder &out) {
  resolved r;
  struct stat dst;
  // The working directory's descriptor is closed as it moves: a record on
  // it is gone with it.
  if (!last.owned && last.work != workgeneration()) last = listing{};
  // The working directory itself, the common case of a walk: the folder
  // open from the search before, or opened here, says what it is.
  bool here = splitname(dirname, r.drive, r.comps, r.typed) == 0 &&
              near(r.host = hostof(r.drive, r.comps)) == ".";
  if (here) {
    r.exists = true;
    if (last.fd < 0 || last.work != workgeneration() || last.host != r.host) {
      int fd = ::openat(workdir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return doserror(errno) == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : doserror(errno);
      newlisting(fd, r.host);
    }
    // Entered just now and not read yet: the stat taken on entering is the
    // one a read needs (taken before it), so the folder is not asked again.
    if (last.known && last.unread) {
      dst = last.st;
    } else if (fstat(last.fd, &dst) != 0) {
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
  out.isroot = r.comps.empty();
  out.label = drives[r.drive].label;
  packstamp(dst.st_mtime, out.date, out.time);
  if (labelonly) return 0;
  std::string base = r.host == "/" ? "" : r.host;
  // A walk searches each folder more than once (its files, then its
  // subdirectories); the second search takes the names the first one read
  // when the folder's stamps are unchanged since and either nothing of ours
  // came between or the stamps were old enough to show any change.
  if (!((last.settled || last.fresh) && last.dev == dst.st_dev && last.ino == dst.st_ino &&
        same(last.mtim, dst.st_mtim) && same(last.ctim, dst.st_ctim))) {
    int dfd = last.fd;
    if (!here) {
      dfd = ::openat(workdir(), near(r.host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd < 0) return doserror(errno) == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : doserror(errno);
    } else if (!last.unread && lseek(dfd, 0, SEEK_SET) != 0) {
      int e = doserror(errno);
      droplisting();
      return e;
    }
    newlisting(dfd, r.host, here ? last.owned : true);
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
    if (!dosdrive::matches(mask, nm)) continue;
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
  // What the host says of each name, relative to the open folder: deep in
  // a tree the whole path is long, and every look would walk it again.
  for (const auto &[name, type] : named) {
    std::string host = base + "/" + name;
    // Every other call names the entry by its whole host path, so one
    // whose path is longer than the host takes cannot be used: the search
    // fails rather than leave it out without a word, which would make a
    // tree walk report a drive it never finished.
    if (host.size() >= PATH_MAX) return ERR_PATHNOTFOUND;
    const char *at = name.c_str();
    struct stat ls, ts;
    if (fstatat(dfd, at, &ls, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue; // gone since the folder was read
      // A folder the host will not even describe (the mount point of another
      // user's FUSE file system) is still a folder of this one: it is found
      // as one, so a walk meets it, fails to enter it and says so, and its
      // siblings are searched as ever.
      if (type == DT_DIR) {
        dosdrive::found e;
        e.name = name;
        e.attrib = uint8_t(FA_DIREC | (name[0] == '.' ? FA_HIDDEN : 0));
        e.size = 0;
        packstamp(0, e.date, e.time);
        out.entries.push_back(std::move(e));
        continue;
      }
      return doserror(errno);
    }
    if (!S_ISLNK(ls.st_mode))
      ts = ls;
    else if (fstatat(dfd, at, &ts, 0) != 0)
      continue;
    if (!S_ISREG(ts.st_mode) && !S_ISDIR(ts.st_mode)) continue;
    if (dirsonly && !S_ISDIR(ts.st_mode)) continue;
    // A file too small to be wanted needs no look at its attributes.
    if (S_ISREG(ts.st_mode) && uint64_t(ts.st_size) < atleast) continue;
    // A link to a file shows none of its target's attributes.
    xattrread stored;
    if (!S_ISLNK(ls.st_mode) || S_ISDIR(ts.st_mode))
      fetchattributesat(dfd, name, ts.st_dev, stored);
    dosdrive::found e;
    e.name = name;
    e.attrib = entryattributes(host, ls, ts, dst.st_dev, name, &stored);
    e.size = S_ISREG(ts.st_mode) ? uint64_t(ts.st_size) : 0;
    packstamp(ts.st_mtime, e.date, e.time);
    e.known = true;
    e.device = uint64_t(ts.st_dev);
    e.inode = uint64_t(ts.st_ino);
    out.entries.push_back(std::move(e));
  }
  return 0;
}
