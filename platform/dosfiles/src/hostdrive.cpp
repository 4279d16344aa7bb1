// Files, named entries and disks of a drive that is a host folder.
#include "hostdrive.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "dosattrib.h"
#include "hostfs.h"

namespace hostdrive {

using namespace hostfs;

namespace {

constexpr size_t BUFSIZE = 65536;

// One open file.  Writes are gathered in the buffer as DOS buffers them;
// small reads are served from it.
class file : public dosdrive::file {
public:
  int fd = -1;
  int drive = 0;
  bool canread = false, canwrite = false;
  std::string host;
  std::string diskroot;      // real folder of the diskette it lives on, "" for host drives
  uint64_t clusterbytes = 0; // of that diskette
  std::vector<unsigned char> buf;
  enum { NONE, READ, WRITE } mode = NONE;
  int64_t bufstart = 0; // file offset of buf[0]
  size_t buflen = 0;    // bytes valid (READ) or pending (WRITE)
  int error = 0;        // a failed flush, reported at the next call

  int read(void *buf, size_t count, size_t &got) override;
  int write(const void *buf, size_t count) override;
  int seek(int64_t pos) override;
  int size(int64_t &size) override;
  int close() override;
  int getftime(uint16_t &date, uint16_t &time) override;
  int dropcache() override;
  int copyto(dosdrive::file &dst, size_t count, size_t &got) override;
  int replace(std::string_view name) override;
  int discard() override;
  int closeatexit() override;
  void flush() override { flushbuffer(); }
  void flushonsignal() override;
  bool is(uint64_t device, uint64_t inode) override;

  int flushbuffer();
  int hostwrite(const unsigned char *p, size_t n, int64_t at);
  void setdiskette();
};

// Writes n bytes at offset; on a diskette only what its free clusters hold.
int file::hostwrite(const unsigned char *p, size_t n, int64_t at) {
  size_t allowed = n;
  bool full = false;
  if (!diskroot.empty()) {
    struct stat st;
    if (fstat(fd, &st) != 0) return doserror(errno);
    const hostfs::drive &d = drives[drive];
    uint64_t cb = clusterbytes;
    uint64_t capacity = d.clusters * cb;
    uint64_t used = diskusage(diskroot, cb);
    uint64_t cur = uint64_t(st.st_size);
    uint64_t mine = (cur + cb - 1) / cb * cb;
    uint64_t room = capacity > used ? capacity - used : 0;
    uint64_t limit = mine + room / cb * cb; // largest size the file may reach
    uint64_t end = uint64_t(at) + n;
    if (end > limit && end > cur) {
      full = true;
      allowed = uint64_t(at) >= limit ? 0 : size_t(limit - uint64_t(at));
    }
  }
  size_t done = 0;
  while (done < allowed) {
    ssize_t w = pwrite(fd, p + done, allowed - done, at + int64_t(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return doserror(errno);
    }
    if (w == 0) break;
    done += size_t(w);
  }
  if (full || done < n) return ERR_SHORTWRITE;
  return 0;
}

int file::flushbuffer() {
  if (error) return error;
  if (mode == WRITE && buflen) {
    int e = hostwrite(buf.data(), buflen, bufstart);
    buflen = 0;
    mode = NONE;
    if (e) return error = e;
  }
  mode = NONE;
  buflen = 0;
  return 0;
}

void file::setdiskette() {
  const hostfs::drive &d = drives[drive];
  if (!d.diskette) return;
  diskroot = realroot(drive);
  clusterbytes = d.clusterbytes();
}

int file::close() {
  int e = flushbuffer();
  if (settime) {
    struct timespec ts[2];
    ts[0].tv_sec = 0, ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = moment(date, time), ts[1].tv_nsec = 0;
    if (futimens(fd, ts) != 0 && !e) e = doserror(errno);
  }
  if (::close(fd) != 0 && !e) e = doserror(errno);
  return e;
}

int file::closeatexit() {
  int e = close();
  // A replacement that never took its file's place is no file of the user's.
  if (beside) unlink(host.c_str());
  return e;
}

void file::flushonsignal() {
  // Only pwrite: the run is being ended from a signal handler and no
  // allocation may happen here.
  if (mode == WRITE && buflen && !error)
    if (pwrite(fd, buf.data(), buflen, bufstart) == ssize_t(buflen)) buflen = 0;
}

bool file::is(uint64_t device, uint64_t inode) {
  struct stat os;
  return fd >= 0 && fstat(fd, &os) == 0 && uint64_t(os.st_dev) == device &&
         uint64_t(os.st_ino) == inode;
}

// stat of an entry as the suite sees it: a file or a folder, links followed.
// Pipes, devices, sockets and dangling links are never returned by a search,
// so by name they are not found either (and a pipe is never opened).
int entrystat(const std::string &host, struct stat &st) {
  if (stat(host.c_str(), &st) != 0) return doserror(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ERR_FILENOTFOUND;
  return 0;
}

// The same for a name just resolved: what resolve saw of an entry that is
// no link is what stat would say.
int entrystat(const resolved &r, struct stat &st) {
  if (!r.seen || S_ISLNK(r.lst.st_mode)) return entrystat(r.host, st);
  st = r.lst;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ERR_FILENOTFOUND;
  return 0;
}

// Whether folder holds an entry spelt exactly name: on a file system that
// folds case, lstat finds an entry under any spelling.
bool spelt(const std::string &folder, const std::string &name) {
  DIR *d = opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent *e = readdir(d))
    if (name == e->d_name) found = true;
  closedir(d);
  return found;
}

// The file a name leads to, links followed: where its replacement must go.
int targetof(std::string_view name, resolved &r, std::string &target, struct stat &st) {
  if (int e = resolve(name, r)) return e;
  if (!r.exists || r.comps.empty()) return ERR_FILENOTFOUND;
  if (int e = entrystat(r.host, st)) return e;
  if (!S_ISREG(st.st_mode)) return ERR_ACCESS;
  char real[PATH_MAX];
  if (!realpath(r.host.c_str(), real)) return doserror(errno);
  target = real;
  return 0;
}

// Whether a way from the working directory only goes up ("..", "../..").
bool isupward(std::string_view way) {
  if (way.empty()) return false;
  for (size_t at = 0; at < way.size(); at += 3)
    if (way.substr(at, 2) != ".." || (at + 2 < way.size() && way[at + 2] != '/')) return false;
  return true;
}

// The space of drive drv as seen from host folder at: a diskette's by its
// own count, any other the file system that holds that folder.
int measurespace(int drv, const std::string &at, diskfree_t &df) {
  const hostfs::drive &dr = drives[drv];
  if (dr.diskette) {
    uint64_t used = usedclusters(drv);
    df.total_clusters = dr.clusters;
    df.avail_clusters = used < dr.clusters ? dr.clusters - used : 0;
    df.sectors_per_cluster = dr.sectorspercluster;
    df.bytes_per_sector = dr.bytespersector;
    return 0;
  }
  struct statvfs sv;
  if (statvfs(at.c_str(), &sv) != 0 && statvfs(dr.root.c_str(), &sv) != 0) return ERR_NOTREADY;
  uint64_t frag = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  df.bytes_per_sector = SECTOR;
  if (frag >= SECTOR) {
    df.sectors_per_cluster = frag / SECTOR;
    df.total_clusters = sv.f_blocks;
    df.avail_clusters = sv.f_bavail;
  } else {
    df.sectors_per_cluster = 1;
    df.total_clusters = uint64_t(sv.f_blocks) * frag / SECTOR;
    df.avail_clusters = uint64_t(sv.f_bavail) * frag / SECTOR;
  }
  return 0;
}

} // namespace

time_t moment(uint16_t date, uint16_t time) {
  struct tm want {};
  int y, mo, dd, h, mi, s;
  unpackdate(date, y, mo, dd);
  unpacktime(time, h, mi, s);
  want.tm_year = y - 1900, want.tm_mon = mo - 1, want.tm_mday = dd;
  want.tm_hour = h, want.tm_min = mi, want.tm_sec = s;
  // The fields read as universal time, then moved by the zone's offset at
  // the moment found so far until the local clock shows them.  mktime would
  // do the same but reads the zone's file again at every call (a file
  // closed); localtime_r reads it once.
  const time_t shown = timegm(&want);
  time_t t = shown, before = shown;
  for (int i = 0; i < 4; i++) {
    struct tm local;
    if (!localtime_r(&t, &local)) return shown;
    time_t off = timegm(&local) - t;
    if (t + off == shown) return t;
    before = t;
    t = shown - off;
  }
  // A time a clock change skips: the two offsets around it take turns; the
  // later moment is the clock's time moved on by the change, as mktime does.
  return std::max(t, before);
}

// ---- open files --------------------------------------------------------------

int drive::open(std::string_view name, filemode mode, std::unique_ptr<dosdrive::file> &out) {
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists) return ERR_FILENOTFOUND;
  struct stat st;
  if (int e = entrystat(r, st)) return e;
  if (!S_ISREG(st.st_mode)) return ERR_ACCESS;
  // A write-protected drive refuses writing access at the open, as a
  // read-only file does, so that nothing is edited that cannot be saved.
  if (mode != filemode::read)
    if (int e = checkwritable(r.drive)) return e;
  // Read-only files refuse writing access even to root, as DOS does.
  if (mode != filemode::read && (attributes(r.host, st, r.comps.back()) & FA_RDONLY))
    return ERR_ACCESS;
  int flags = mode == filemode::read ? O_RDONLY : mode == filemode::write ? O_WRONLY : O_RDWR;
  int fd = ::openat(workdir(), near(r.host).c_str(), flags | O_CLOEXEC);
  if (fd < 0) return doserror(errno);
  auto f = std::make_unique<file>();
  f->fd = fd;
  f->drive = r.drive;
  f->canread = mode != filemode::write;
  f->canwrite = mode != filemode::read;
  f->host = r.host;
  f->setdiskette();
  out = std::move(f);
  return 0;
}

int drive::create(std::string_view name, createhow how, std::unique_ptr<dosdrive::file> &out) {
  resolved r;
  if (int e = resolve(name, r, how == createhow::fresh)) return e;
  if (r.comps.empty()) return ERR_ACCESS;
  if (int e = checkwritable(r.drive)) return e;
  if (how == createhow::exact) {
    // The spelling typed, not the entry of another case the name resolved to.
    if (r.typed.empty()) return ERR_ACCESS;
    std::vector<std::string> comps = r.comps;
    comps.back() = r.typed;
    std::string host = hostof(r.drive, comps);
    struct stat lst;
    if (lstat(host.c_str(), &lst) == 0) {
      if (!spelt(hostof(r.drive, {comps.begin(), comps.end() - 1}), r.typed)) return ERR_FILEEXISTS;
    } else if (errno != ENOENT) {
      return doserror(errno);
    }
    r.host = host;
    r.comps = comps;
    r.exists = lstat(host.c_str(), &lst) == 0;
  }
  int nofollow = 0;
  if (r.exists && how == createhow::fresh) return ERR_FILEEXISTS;
  if (r.exists) {
    struct stat st;
    if (how == createhow::nolink) {
      if (lstat(r.host.c_str(), &st) != 0) return doserror(errno);
      if (S_ISLNK(st.st_mode)) return ERR_FILEEXISTS;
      nofollow = O_NOFOLLOW;
    }
    // Whatever is there and is no file (a folder, a pipe, a dangling link)
    // stays; creating through a dangling link would land outside the drive.
    if (stat(r.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ERR_ACCESS;
    if (attributes(r.host, st, r.comps.back()) & FA_RDONLY) return ERR_ACCESS;
    // A file this run has open (a copy's source, under another name or
    // through a link) would be emptied under it.
    if (dosdrive::isopen(uint64_t(st.st_dev), uint64_t(st.st_ino))) return ERR_SHARING;
  } else if (how != createhow::any) {
    // Nothing that appears between the look and the open is followed or,
    // under another spelling on a folding file system, emptied.
    nofollow = O_NOFOLLOW | (how == createhow::exact || how == createhow::fresh ? O_EXCL : 0);
  }
  std::optional<folderchange> change;
  if (!r.exists) change.emplace(r.host);
  int fd = ::openat(workdir(), near(r.host).c_str(),
                    O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | nofollow, 0666);
  if (fd < 0) return errno == ELOOP || errno == EEXIST ? ERR_FILEEXISTS : doserror(errno);
  if (change) change->added();
  auto f = std::make_unique<file>();
  f->fd = fd;
  f->drive = r.drive;
  f->canread = f->canwrite = true;
  f->host = r.host;
  f->setdiskette();
  out = std::move(f);
  return 0;
}

int file::read(void *dst, size_t count, size_t &got) {
  got = 0;
  if (!canread) return ERR_ACCESS;
  if (mode == WRITE)
    if (int e = flushbuffer()) return e;
  auto *out = static_cast<unsigned char *>(dst);
  while (got < count) {
    if (mode == READ && pos >= bufstart && pos < bufstart + int64_t(buflen)) {
      size_t off = size_t(pos - bufstart);
      size_t n = std::min(count - got, buflen - off);
      memcpy(out + got, buf.data() + off, n);
      got += n;
      pos += int64_t(n);
      continue;
    }
    size_t want = count - got;
    if (want >= BUFSIZE) {
      ssize_t n = pread(fd, out + got, want, pos);
      if (n < 0) {
        if (errno == EINTR) continue;
        return doserror(errno);
      }
      if (n == 0) break;
      got += size_t(n);
      pos += n;
      continue;
    }
    buf.resize(BUFSIZE);
    ssize_t n = pread(fd, buf.data(), BUFSIZE, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return doserror(errno);
    }
    mode = READ;
    bufstart = pos;
    buflen = size_t(n);
    if (n == 0) break;
  }
  return 0;
}

int file::write(const void *src, size_t count) {
  if (!canwrite) return ERR_ACCESS;
  if (error) return error;
  if (int e = checkwritable(drive)) return e;
  auto *p = static_cast<const unsigned char *>(src);
  if (mode == READ) mode = NONE, buflen = 0;
  // A diskette is written through, so that a full one fails the very write
  // that overfills it.
  bool through = !diskroot.empty();
  // Small writes are gathered, and the gathered bytes handed to the kernel
  // as soon as they reach a multiple of the buffer's size in the file: the
  // writes then cover whole pages, which costs the kernel about half as
  // much as writes across page edges (lines of 45 bytes never fill 64 KiB
  // exactly).  A buffer never spans such a multiple.
  if (!through && count < BUFSIZE) {
    while (count > 0) {
      if (mode != WRITE || pos != bufstart + int64_t(buflen)) {
        if (int e = flushbuffer()) return e;
        buf.resize(BUFSIZE);
        mode = WRITE;
        bufstart = pos;
        buflen = 0;
      }
      size_t edge = BUFSIZE - size_t(uint64_t(pos) % BUFSIZE);
      size_t n = std::min(count, edge);
      memcpy(buf.data() + buflen, p, n);
      buflen += n;
      pos += int64_t(n);
      p += n;
      count -= n;
      if (n == edge)
        if (int e = flushbuffer()) return e;
    }
    return 0;
  }
  // Large writes, and every write to a diskette, go straight through.
  if (int e = flushbuffer()) return e;
  if (int e = hostwrite(p, count, pos)) return error = e;
  pos += int64_t(count);
  return 0;
}

int file::copyto(dosdrive::file &to, size_t count, size_t &got) {
  // Only between two host files can the kernel copy.
  auto *d = dynamic_cast<file *>(&to);
  if (!d) return dosdrive::file::copyto(to, count, got);
  if (!canread || !d->canwrite) return ERR_ACCESS;
  if (d->error) return d->error;
  if (int e = checkwritable(d->drive)) return e;
  if (mode == WRITE)
    if (int e = flushbuffer()) return e;
  if (int e = d->flushbuffer()) return e;
  // What either has read ahead is dropped: the positions say where to copy.
  if (d->mode == READ) d->mode = NONE, d->buflen = 0;
  if (mode == READ) mode = NONE, buflen = 0;
  bool kernel = d->diskroot.empty();
  while (kernel && got < count) {
    loff_t from = pos, at = d->pos;
    ssize_t n = copy_file_range(fd, &from, d->fd, &at, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Refused between these two files (other file systems on an old
      // kernel, special files), or failed: copied through a buffer from
      // here, which says whether the reading or the writing fails, so that
      // a file that cannot be read leaves the destination usable.
      break;
    }
    if (n == 0) return 0;
    got += size_t(n);
    pos += n;
    d->pos += n;
  }
  return dosdrive::file::copyto(to, count, got);
}

int file::seek(int64_t to) {
  if (to < 0) return ERR_GENERAL;
  if (mode == WRITE && to != pos)
    if (int e = flushbuffer()) return e;
  pos = to;
  return 0;
}

int file::size(int64_t &bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return doserror(errno);
  bytes = st.st_size;
  if (mode == WRITE) bytes = std::max<int64_t>(bytes, bufstart + int64_t(buflen));
  return 0;
}

int file::getftime(uint16_t &d, uint16_t &t) {
  if (settime) {
    d = date, t = time;
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return doserror(errno);
  stamp(st, d, t);
  return 0;
}

int file::dropcache() {
  if (mode == READ) mode = NONE, buflen = 0;
  return 0;
}

int drive::createbeside(std::string_view name, createhow how,
                        std::unique_ptr<dosdrive::file> &out) {
  resolved r;
  std::string target;
  struct stat st;
  if (how == createhow::nolink && resolve(name, r) == 0 && r.exists &&
      lstat(r.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return ERR_FILEEXISTS;
  if (int e = targetof(name, r, target, st)) return e;
  if (int e = checkwritable(r.drive)) return e;
  // A read-only file is not to be replaced, as it is not to be deleted.
  if (attributes(r.host, st, r.comps.back()) & FA_RDONLY) return ERR_ACCESS;
  std::string folder = target.substr(0, target.rfind('/'));
  if (folder.empty()) folder = "/";
  for (int tries = 0; tries < 100; tries++) {
    std::string temp = (folder == "/" ? "" : folder) + "/" + dosdrive::tempname();
    folderchange change(temp);
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return doserror(errno);
    change.added();
    auto f = std::make_unique<file>();
    f->fd = fd;
    f->drive = r.drive;
    f->canread = f->canwrite = true;
    f->host = temp;
    f->beside = true;
    f->setdiskette();
    out = std::move(f);
    return 0;
  }
  return ERR_ACCESS;
}

int file::discard() {
  int e = close();
  folderchange change(host);
  if (unlink(host.c_str()) == 0) change.removed();
  return e;
}

int file::replace(std::string_view name) {
  resolved r;
  std::string target;
  struct stat st;
  int e = targetof(name, r, target, st);
  if (!e) e = checkwritable(r.drive);
  if (!e && (attributes(r.host, st, r.comps.back()) & FA_RDONLY)) e = ERR_ACCESS;
  // The replacement takes the place of the file itself, in its own folder.
  if (!e && target.substr(0, target.rfind('/')) != host.substr(0, host.rfind('/')))
    e = ERR_NOTSAMEDEVICE;
  if (!e) e = flushbuffer();
  // Owner first: a change of owner clears the set-user and set-group bits.
  if (!e && geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) e = doserror(errno);
  if (!e && fchmod(fd, st.st_mode & 07777) != 0) e = doserror(errno);
  // The DOS attributes go with the text; where they cannot, the text still does.
  char attr[32];
  ssize_t n = e ? -1 : getxattr(target.c_str(), "user.DOSATTRIB", attr, sizeof attr);
  if (n > 0) fsetxattr(fd, "user.DOSATTRIB", attr, size_t(n), 0);
  // The text is on the disk before it takes the old one's name, so that a
  // crash leaves one whole file or the other.
  if (!e && fsync(fd) != 0) e = doserror(errno);
  if (e) {
    discard();
    return e;
  }
  if (int c = close()) {
    fd = -1;
    unlink(host.c_str());
    return c;
  }
  // The record of the folder is dropped: the old name stays, the new goes.
  folderchange change(host, true);
  if (::rename(host.c_str(), target.c_str()) != 0) {
    e = doserror(errno);
    unlink(host.c_str());
  } else {
    // The new name itself on the disk too; a folder that cannot be synced
    // (some file systems refuse it) still holds the whole file.
    std::string folder = target.substr(0, target.rfind('/'));
    int dir = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
  }
  return e;
}

// ---- named entries -----------------------------------------------------------

int drive::getattr(std::string_view name, uint8_t &attr) {
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists || r.comps.empty()) return ERR_FILENOTFOUND;
  struct stat lst, st, parent;
  if (lstat(r.host.c_str(), &lst) != 0) return doserror(errno);
  if (int e = entrystat(r.host, st)) return e;
  std::string folder = hostof(r.drive, {r.comps.begin(), r.comps.end() - 1});
  if (stat(folder.c_str(), &parent) != 0) return doserror(errno);
  attr = entryattributes(r.host, lst, st, parent.st_dev, r.comps.back());
  return 0;
}

int drive::setattr(std::string_view name, uint8_t attr) {
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists || r.comps.empty()) return ERR_FILENOTFOUND;
  // "." and ".." are a folder's own entries, not names of it: DOS refuses to
  // change them, and a program that meets them in a search must not hide or
  // protect the folder or its parent by accident.
  if (r.typed.empty()) return ERR_ACCESS;
  if (int e = checkwritable(r.drive)) return e;
  struct stat st, lst;
  if (int e = entrystat(r.host, st)) return e;
  if (attr & (FA_LABEL | FA_DIREC)) return ERR_ACCESS;
  if (lstat(r.host.c_str(), &lst) != 0) return doserror(errno);
  if (S_ISLNK(lst.st_mode)) {
    // A link keeps no attributes, and its target is never chmod-ed or given
    // any through it: what it shows by itself is all it can be set to.
    // Clearing bits (a program about to delete it) is always fine.
    return (attr & ~linkattributes(r.comps.back())) == 0 ? 0 : ERR_ACCESS;
  }
  // A value of another program's making that cannot be read is not ours to
  // replace: the file keeps it, and with it every field it holds.
  if (dosattrib::foreign(r.host)) {
    dosdrive::note(r.host + ": its user.DOSATTRIB value is of a form not understood here; "
                            "kept, and the attributes left as they are");
    return ERR_ACCESS;
  }
  bool dir = S_ISDIR(st.st_mode);
  mode_t m = st.st_mode & 07777;
  // Read-only is the write bit and goes through even where the rest cannot
  // be kept, so that clearing a file's attributes always makes it deletable.
  // The owner's write bit is set first: an owner other than root may write
  // the extended attribute of a writable file only.
  mode_t want = dir ? m : (attr & FA_RDONLY) ? m & ~mode_t(0222) : m | S_IWUSR;
  mode_t now = dir ? m : m | S_IWUSR;
  if (now != m && chmod(r.host.c_str(), now) != 0) return doserror(errno);
  uint8_t stored = uint8_t(attr | (dir ? FA_DIREC : 0));
  bool kept = dosattrib::set(r.host, stored);
  if (want != now && chmod(r.host.c_str(), want) != 0) return doserror(errno);
  if (kept) return 0;
  // Without the extended attribute only what the entry shows by itself
  // (write bit, dot name, the default archive bit of a file) can hold.
  struct stat after;
  if (stat(r.host.c_str(), &after) != 0) return doserror(errno);
  return attributes(r.host, after, r.comps.back()) == stored ? 0 : ERR_ACCESS;
}

int drive::erase(std::string_view name) {
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists || r.comps.empty()) return ERR_FILENOTFOUND;
  if (int e = checkwritable(r.drive)) return e;
  struct stat st, lst;
  if (int e = entrystat(r.host, st)) return e;
  if (S_ISDIR(st.st_mode)) return ERR_ACCESS;
  if (lstat(r.host.c_str(), &lst) != 0) return doserror(errno);
  // A link is removed as a link; its target's read-only bit is not its own.
  if (!S_ISLNK(lst.st_mode) && (attributes(r.host, st, r.comps.back()) & FA_RDONLY))
    return ERR_ACCESS;
  folderchange change(r.host);
  if (unlink(r.host.c_str()) != 0) return doserror(errno);
  change.removed();
  return 0;
}

int drive::rename(std::string_view from, std::string_view to) {
  resolved a, b;
  if (int e = resolve(from, a)) return e;
  if (!a.exists || a.comps.empty()) return ERR_FILENOTFOUND;
  if (int e = resolve(to, b)) return e;
  if (a.drive != b.drive) return ERR_NOTSAMEDEVICE;
  if (int e = checkwritable(a.drive)) return e;
  if (b.comps.empty()) return ERR_ACCESS;
  // DOS never replaces an entry by renaming; a case change of one entry is fine.
  if (b.exists && a.host != b.host) return ERR_ACCESS;
  if (b.exists && upper(a.comps.back()) != upper(b.comps.back())) return ERR_ACCESS;
  std::vector<std::string> dest = b.comps;
  // Same entry under another case: keep the new spelling.
  if (b.exists && !b.typed.empty()) dest.back() = b.typed;
  std::string target = hostof(b.drive, dest);
  folderchange gone(a.host, true), come(target, true);
  forgetwork(); // the moved entry may be a folder on its way
  if (::rename(a.host.c_str(), target.c_str()) != 0) return doserror(errno);
  gone.removed();
  come.added();
  // A current directory inside the folder goes with it, as the process's
  // working directory does, so relative names keep working.
  std::vector<std::string> &cwd = drives[a.drive].cwd;
  if (cwd.size() >= a.comps.size() && std::equal(a.comps.begin(), a.comps.end(), cwd.begin())) {
    cwd.erase(cwd.begin(), cwd.begin() + ptrdiff_t(a.comps.size()));
    cwd.insert(cwd.begin(), dest.begin(), dest.end());
    if (a.drive == curdrive) syncworkingdir();
  }
  return 0;
}

int drive::makedir(std::string_view name) {
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (r.comps.empty() || r.exists) return ERR_ACCESS;
  if (int e = checkwritable(r.drive)) return e;
  if (drives[r.drive].diskette) {
    // A directory takes one cluster of the diskette.
    if (usedclusters(r.drive) + 1 > drives[r.drive].clusters) return ERR_ACCESS;
  }
  folderchange change(r.host);
  if (mkdir(r.host.c_str(), 0777) != 0) return doserror(errno);
  change.added();
  return 0;
}

int drive::removedir(std::string_view name) {
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists) return ERR_PATHNOTFOUND;
  if (r.comps.empty()) return ERR_ACCESS;
  if (int e = checkwritable(r.drive)) return e;
  // The current directory of its drive cannot be removed.
  if (drives[r.drive].cwd == r.comps) return 16;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) return doserror(errno);
  if (!S_ISDIR(st.st_mode)) return ERR_PATHNOTFOUND;
  folderchange change(r.host);
  forgetwork(); // a folder the way back up passes may go
  if (rmdir(r.host.c_str()) != 0) return doserror(errno);
  change.removed();
  return 0;
}

int drive::changedir(std::string_view name) {
  // The two steps of a walk, named relative to the working directory.
  int d;
  std::vector<std::string> comps;
  std::string typed;
  if (splitname(name, d, comps, typed) == 0 && d == curdrive) {
    std::vector<std::string> &cwd = drives[d].cwd;
    std::string host = hostof(d, comps);
    std::string way = near(host);
    // Back up the way the walk came down: the folders were seen entering
    // them, and ".." from each is the one above.
    if (comps.size() < cwd.size() && isupward(way) && changework(host, false) == 0) {
      cwd = comps;
      return 0;
    }
    // Down into a folder of the current one by its exact name: the folder
    // opened (no link followed) is both entered and kept for the search
    // that comes next.
    if (comps.size() == cwd.size() + 1 && way == comps.back() &&
        std::equal(cwd.begin(), cwd.end(), comps.begin())) {
      int fd = ::openat(workdir(), way.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A folder we may list but not pass through is not entered here.
      struct stat st;
      if (fd >= 0 && !searchable(fd, st)) {
        ::close(fd);
        fd = -1;
      }
      if (fd >= 0) {
        enterwork(host, fd);
        cwd = comps;
        adoptlisting(fd, host, st);
        return 0;
      }
    }
  }
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists) return ERR_PATHNOTFOUND;
  // A folder the name resolved to needs no second look; a link does.
  struct stat st;
  if (!r.isdir && (stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ERR_PATHNOTFOUND;
  // A folder that may not be searched cannot be entered, as the host's cd says.
  if (faccessat(AT_FDCWD, r.host.c_str(), X_OK, AT_EACCESS) != 0) return doserror(errno);
  drives[r.drive].cwd = r.comps;
  if (r.drive == curdrive) syncworkingdir(r.isdir);
  return 0;
}

int drive::identity(std::string_view name, uint64_t &device, uint64_t &inode) {
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists) return ERR_FILENOTFOUND;
  struct stat st;
  if (int e = entrystat(r, st)) return e;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return 0;
}

// ---- disks ---------------------------------------------------------------

int drive::space(int d, diskfree_t &df) {
  if (int e = checkdrive(d)) return e;
  return measurespace(d, hostof(d, drives[d].cwd), df);
}

int drive::spaceat(std::string_view name, diskfree_t &df) {
  resolved r;
  // A folder not made yet, however deep, is measured where it would be made.
  std::string at(name);
  int e;
  while ((e = resolve(at, r)) == ERR_PATHNOTFOUND) {
    size_t end = at.find_last_not_of("\\/");
    size_t cut = end == std::string::npos ? end : at.find_last_of("\\/:", end);
    std::string up = cut == std::string::npos ? "." : at.substr(0, cut + 1);
    if (up == at) break;
    at = up;
  }
  if (e) return e;
  // Nor is the last component, or a file name, measured in its own place.
  // A folder the name resolved to is measured as it is.
  std::vector<std::string> comps = r.comps;
  struct stat st;
  while (!r.isdir && !comps.empty() &&
         (stat(hostof(r.drive, comps).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    comps.pop_back();
  return measurespace(r.drive, hostof(r.drive, comps), df);
}

std::string drive::label(int d) {
  return drives[d].label;
}

// A folder is looked up afresh at every call: the disk in the drive is
// whatever its path leads to then, whatever its number.
int drive::insertdisk(int, int) {
  return 0;
}

std::string drive::handover(int d) {
  return hostof(d, drives[d].cwd);
}

} // namespace hostdrive
