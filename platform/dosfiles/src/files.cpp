// Files, named entries and disks on the host.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "dos.h"
#include "dosattrib.h"
#include "hostfs.h"
#include "imagedrive.h"
#include "internal.h"

using namespace hostfs;

namespace {

constexpr size_t BUFSIZE = 65536;

// One open file.  Writes are gathered in the buffer as DOS buffers them;
// small reads are served from it.
struct openfile {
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
  int64_t pos = 0;      // logical position
  bool settime = false; // date and time to apply at close
  uint16_t date = 0, time = 0;
  int error = 0;       // a failed flush, reported at the next call
  bool beside = false; // made by filecreatebeside: removed unless it takes a file's place
};

std::vector<std::unique_ptr<openfile>> table;

openfile *lookup(dosfile h) {
  if (h < 0 || size_t(h) >= table.size() || !table[h]) return nullptr;
  return table[h].get();
}

// Writes n bytes at offset; on a diskette only what its free clusters hold.
int hostwrite(openfile &f, const unsigned char *p, size_t n, int64_t at) {
  size_t allowed = n;
  bool full = false;
  if (!f.diskroot.empty()) {
    struct stat st;
    if (fstat(f.fd, &st) != 0) return doserror(errno);
    const drive &d = drives[f.drive];
    uint64_t cb = f.clusterbytes;
    uint64_t capacity = d.clusters * cb;
    uint64_t used = diskusage(f.diskroot, cb);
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
    ssize_t w = pwrite(f.fd, p + done, allowed - done, at + int64_t(done));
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

int flush(openfile &f) {
  if (f.error) return f.error;
  if (f.mode == openfile::WRITE && f.buflen) {
    int e = hostwrite(f, f.buf.data(), f.buflen, f.bufstart);
    f.buflen = 0;
    f.mode = openfile::NONE;
    if (e) return f.error = e;
  }
  f.mode = openfile::NONE;
  f.buflen = 0;
  return 0;
}

int newhandle(std::unique_ptr<openfile> f) {
  for (size_t i = 0; i < table.size(); i++)
    if (!table[i]) {
      table[i] = std::move(f);
      return int(i);
    }
  table.push_back(std::move(f));
  return int(table.size() - 1);
}

void setdiskette(openfile &f) {
  const drive &d = drives[f.drive];
  if (!d.diskette) return;
  f.diskroot = realroot(f.drive);
  f.clusterbytes = d.clusterbytes();
}

int closefile(openfile &f) {
  int e = flush(f);
  if (f.settime) {
    struct tm tm {};
    int y, mo, dd, h, mi, s;
    unpackdate(f.date, y, mo, dd);
    unpacktime(f.time, h, mi, s);
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = dd;
    tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s, tm.tm_isdst = -1;
    struct timespec ts[2];
    ts[0].tv_sec = 0, ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = mktime(&tm), ts[1].tv_nsec = 0;
    if (futimens(f.fd, ts) != 0 && !e) e = doserror(errno);
  }
  if (close(f.fd) != 0 && !e) e = doserror(errno);
  return e;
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

} // namespace

int fileopen(std::string_view name, filemode mode, dosfile &h) {
  if (imagedrive::claims(name)) return imagedrive::fileopen(name, mode, h);
  h = -1;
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
  int fd = open(near(r.host).c_str(), flags | O_CLOEXEC);
  if (fd < 0) return doserror(errno);
  auto f = std::make_unique<openfile>();
  f->fd = fd;
  f->drive = r.drive;
  f->canread = mode != filemode::write;
  f->canwrite = mode != filemode::read;
  f->host = r.host;
  setdiskette(*f);
  h = newhandle(std::move(f));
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

int filecreate(std::string_view name, dosfile &h, createhow how) {
  if (imagedrive::claims(name)) return imagedrive::filecreate(name, h, how);
  h = -1;
  resolved r;
  if (int e = resolve(name, r)) return e;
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
    for (const auto &f : table) {
      struct stat os;
      if (f && f->fd >= 0 && fstat(f->fd, &os) == 0 && os.st_dev == st.st_dev &&
          os.st_ino == st.st_ino)
        return ERR_SHARING;
    }
  } else if (how != createhow::any) {
    // Nothing that appears between the look and the open is followed or,
    // under another spelling on a folding file system, emptied.
    nofollow = O_NOFOLLOW | (how == createhow::exact ? O_EXCL : 0);
  }
  std::optional<folderchange> change;
  if (!r.exists) change.emplace(r.host);
  int fd = open(near(r.host).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | nofollow, 0666);
  if (fd < 0) return errno == ELOOP || errno == EEXIST ? ERR_FILEEXISTS : doserror(errno);
  if (change) change->added();
  auto f = std::make_unique<openfile>();
  f->fd = fd;
  f->drive = r.drive;
  f->canread = f->canwrite = true;
  f->host = r.host;
  setdiskette(*f);
  h = newhandle(std::move(f));
  return 0;
}

int fileread(dosfile h, void *dst, size_t count, size_t &got) {
  if (imagedrive::ishandle(h)) return imagedrive::fileread(h, dst, count, got);
  got = 0;
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  if (!f->canread) return ERR_ACCESS;
  if (f->mode == openfile::WRITE)
    if (int e = flush(*f)) return e;
  auto *out = static_cast<unsigned char *>(dst);
  while (got < count) {
    if (f->mode == openfile::READ && f->pos >= f->bufstart &&
        f->pos < f->bufstart + int64_t(f->buflen)) {
      size_t off = size_t(f->pos - f->bufstart);
      size_t n = std::min(count - got, f->buflen - off);
      memcpy(out + got, f->buf.data() + off, n);
      got += n;
      f->pos += int64_t(n);
      continue;
    }
    size_t want = count - got;
    if (want >= BUFSIZE) {
      ssize_t n = pread(f->fd, out + got, want, f->pos);
      if (n < 0) {
        if (errno == EINTR) continue;
        return doserror(errno);
      }
      if (n == 0) break;
      got += size_t(n);
      f->pos += n;
      continue;
    }
    f->buf.resize(BUFSIZE);
    ssize_t n = pread(f->fd, f->buf.data(), BUFSIZE, f->pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return doserror(errno);
    }
    f->mode = openfile::READ;
    f->bufstart = f->pos;
    f->buflen = size_t(n);
    if (n == 0) break;
  }
  return 0;
}

int filewrite(dosfile h, const void *src, size_t count) {
  if (imagedrive::ishandle(h)) return imagedrive::filewrite(h, src, count);
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  if (!f->canwrite) return ERR_ACCESS;
  if (f->error) return f->error;
  if (int e = checkwritable(f->drive)) return e;
  auto *p = static_cast<const unsigned char *>(src);
  if (f->mode == openfile::READ) f->mode = openfile::NONE, f->buflen = 0;
  // A diskette is written through, so that a full one fails the very write
  // that overfills it.
  bool through = !f->diskroot.empty();
  // Small writes are gathered, and the gathered bytes handed to the kernel
  // as soon as they reach a multiple of the buffer's size in the file: the
  // writes then cover whole pages, which costs the kernel about half as
  // much as writes across page edges (lines of 45 bytes never fill 64 KiB
  // exactly).  A buffer never spans such a multiple.
  if (!through && count < BUFSIZE) {
    while (count > 0) {
      if (f->mode != openfile::WRITE || f->pos != f->bufstart + int64_t(f->buflen)) {
        if (int e = flush(*f)) return e;
        f->buf.resize(BUFSIZE);
        f->mode = openfile::WRITE;
        f->bufstart = f->pos;
        f->buflen = 0;
      }
      size_t edge = BUFSIZE - size_t(uint64_t(f->pos) % BUFSIZE);
      size_t n = std::min(count, edge);
      memcpy(f->buf.data() + f->buflen, p, n);
      f->buflen += n;
      f->pos += int64_t(n);
      p += n;
      count -= n;
      if (n == edge)
        if (int e = flush(*f)) return e;
    }
    return 0;
  }
  // Large writes, and every write to a diskette, go straight through.
  if (int e = flush(*f)) return e;
  if (int e = hostwrite(*f, p, count, f->pos)) return f->error = e;
  f->pos += int64_t(count);
  return 0;
}

namespace {

// The rest of a copy (up to count bytes in all) through a buffer: the way
// where the kernel cannot copy between the two.
int copythrough(dosfile src, dosfile dst, size_t count, size_t &got) {
  std::vector<unsigned char> buf;
  while (got < count) {
    buf.resize(std::min(count - got, BUFSIZE));
    size_t k = 0;
    if (int e = fileread(src, buf.data(), buf.size(), k)) return e;
    if (k == 0) break;
    if (int e = filewrite(dst, buf.data(), k)) return e;
    got += k;
  }
  return 0;
}

} // namespace

int filecopy(dosfile src, dosfile dst, size_t count, size_t &got) {
  got = 0;
  // A file on an image drive lives inside the image: no host file to hand
  // to the kernel.
  if (imagedrive::ishandle(src) || imagedrive::ishandle(dst))
    return copythrough(src, dst, count, got);
  openfile *s = lookup(src), *d = lookup(dst);
  if (!s || !d) return ERR_BADHANDLE;
  if (!s->canread || !d->canwrite) return ERR_ACCESS;
  if (d->error) return d->error;
  if (int e = checkwritable(d->drive)) return e;
  if (s->mode == openfile::WRITE)
    if (int e = flush(*s)) return e;
  if (int e = flush(*d)) return e;
  // What either has read ahead is dropped: the positions say where to copy.
  if (d->mode == openfile::READ) d->mode = openfile::NONE, d->buflen = 0;
  if (s->mode == openfile::READ) s->mode = openfile::NONE, s->buflen = 0;
  bool kernel = d->diskroot.empty();
  while (kernel && got < count) {
    loff_t from = s->pos, to = d->pos;
    ssize_t n = copy_file_range(s->fd, &from, d->fd, &to, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Refused between these two files (other file systems on an old
      // kernel, special files): copied through a buffer instead.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF)
        break;
      return d->error = doserror(errno);
    }
    if (n == 0) return 0;
    got += size_t(n);
    s->pos += n;
    d->pos += n;
  }
  return copythrough(src, dst, count, got);
}

int fileseek(dosfile h, int64_t pos) {
  if (imagedrive::ishandle(h)) return imagedrive::fileseek(h, pos);
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  if (pos < 0) return ERR_GENERAL;
  if (f->mode == openfile::WRITE && pos != f->pos)
    if (int e = flush(*f)) return e;
  f->pos = pos;
  return 0;
}

int filepos(dosfile h, int64_t &pos) {
  if (imagedrive::ishandle(h)) return imagedrive::filepos(h, pos);
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  pos = f->pos;
  return 0;
}

int filesize(dosfile h, int64_t &size) {
  if (imagedrive::ishandle(h)) return imagedrive::filesize(h, size);
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return doserror(errno);
  size = st.st_size;
  if (f->mode == openfile::WRITE) size = std::max<int64_t>(size, f->bufstart + int64_t(f->buflen));
  return 0;
}

int fileeof(dosfile h, bool &eof) {
  int64_t size;
  if (int e = filesize(h, size)) return e;
  int64_t pos;
  if (int e = filepos(h, pos)) return e;
  eof = pos >= size;
  return 0;
}

int fileclose(dosfile h) {
  if (imagedrive::ishandle(h)) return imagedrive::fileclose(h);
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  int e = closefile(*f);
  table[h].reset();
  return e;
}

int getftime(dosfile h, uint16_t &date, uint16_t &time) {
  if (imagedrive::ishandle(h)) return imagedrive::getftime(h, date, time);
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  if (f->settime) {
    date = f->date, time = f->time;
    return 0;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) return doserror(errno);
  stamp(st, date, time);
  return 0;
}

int setftime(dosfile h, uint16_t date, uint16_t time) {
  if (imagedrive::ishandle(h)) return imagedrive::setftime(h, date, time);
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  f->settime = true;
  f->date = date, f->time = time;
  return 0;
}

size_t xread(dosfile h, void *buf, size_t count, loc where) {
  size_t got;
  if (int e = fileread(h, buf, count, got)) runerror(e, where);
  return got;
}

void xreadexact(dosfile h, void *buf, size_t count, loc where) {
  if (xread(h, buf, count, where) != count) runerror(ERR_SHORTREAD, where);
}

void xwrite(dosfile h, const void *buf, size_t count, loc where) {
  if (int e = filewrite(h, buf, count)) runerror(e, where);
}

void xseek(dosfile h, int64_t pos, loc where) {
  if (int e = fileseek(h, pos)) runerror(e, where);
}

int64_t xfilesize(dosfile h, loc where) {
  int64_t size;
  if (int e = filesize(h, size)) runerror(e, where);
  return size;
}

bool xeof(dosfile h, loc where) {
  bool eof;
  if (int e = fileeof(h, eof)) runerror(e, where);
  return eof;
}

void xclose(dosfile h, loc where) {
  if (int e = fileclose(h)) runerror(e, where);
}

int platform::closeall() {
  int first = imagedrive::closeall();
  for (auto &f : table)
    if (f) {
      int e = closefile(*f);
      if (e && !first) first = e;
      // A replacement that never took its file's place is no file of the user's.
      if (f->beside) unlink(f->host.c_str());
      f.reset();
    }
  return first;
}

void platform::flushfiles() {
  // The user may rename or swap folders while the program waits: names
  // are taken from the drive's root again after the wait.
  hostfs::forgetwork();
  hostfs::forgetlisting();
  for (auto &f : table)
    if (f) flush(*f); // a failure is kept and reported by the file's next call
}

void platform::flushonsignal() {
  // Only plain reads of the table and pwrite: the run is being ended from a
  // signal handler and no allocation may happen here.
  for (auto &f : table)
    if (f && f->mode == openfile::WRITE && f->buflen && !f->error)
      if (pwrite(f->fd, f->buf.data(), f->buflen, f->bufstart) == ssize_t(f->buflen)) f->buflen = 0;
}

int filedropcache(dosfile h) {
  if (imagedrive::ishandle(h)) {
    int64_t pos; // image files are read through: nothing to forget
    return imagedrive::filepos(h, pos);
  }
  openfile *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  if (f->mode == openfile::READ) f->mode = openfile::NONE, f->buflen = 0;
  return 0;
}

namespace {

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

// Closes f and takes it out of the table, removing its file.
int discard(dosfile h, openfile &f) {
  int e = closefile(f);
  folderchange change(f.host);
  if (unlink(f.host.c_str()) == 0) change.removed();
  table[h].reset();
  return e;
}

} // namespace

int filecreatebeside(std::string_view name, dosfile &h) {
  if (imagedrive::claims(name)) return imagedrive::filecreatebeside(name, h);
  h = -1;
  resolved r;
  std::string target;
  struct stat st;
  if (int e = targetof(name, r, target, st)) return e;
  if (int e = checkwritable(r.drive)) return e;
  // A read-only file is not to be replaced, as it is not to be deleted.
  if (attributes(r.host, st, r.comps.back()) & FA_RDONLY) return ERR_ACCESS;
  std::string folder = target.substr(0, target.rfind('/'));
  if (folder.empty()) folder = "/";
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::minstd_rand pick(seed());
  for (int tries = 0; tries < 100; tries++) {
    std::string temp = (folder == "/" ? "" : folder) + "/~DK";
    for (int i = 0; i < 5; i++) temp += letters[pick() % 36];
    temp += ".TMP";
    folderchange change(temp);
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return doserror(errno);
    change.added();
    auto f = std::make_unique<openfile>();
    f->fd = fd;
    f->drive = r.drive;
    f->canread = f->canwrite = true;
    f->host = temp;
    f->beside = true;
    setdiskette(*f);
    h = newhandle(std::move(f));
    return 0;
  }
  return ERR_ACCESS;
}

int filereplace(dosfile h, std::string_view name) {
  if (imagedrive::ishandle(h)) return imagedrive::filereplace(h, name);
  openfile *f = lookup(h);
  if (!f || !f->beside) return ERR_BADHANDLE;
  resolved r;
  std::string target;
  struct stat st;
  int e = targetof(name, r, target, st);
  if (!e) e = checkwritable(r.drive);
  if (!e && (attributes(r.host, st, r.comps.back()) & FA_RDONLY)) e = ERR_ACCESS;
  // The replacement takes the place of the file itself, in its own folder.
  if (!e && target.substr(0, target.rfind('/')) != f->host.substr(0, f->host.rfind('/')))
    e = ERR_NOTSAMEDEVICE;
  if (!e) e = flush(*f);
  // Owner first: a change of owner clears the set-user and set-group bits.
  if (!e && geteuid() == 0 && fchown(f->fd, st.st_uid, st.st_gid) != 0) e = doserror(errno);
  if (!e && fchmod(f->fd, st.st_mode & 07777) != 0) e = doserror(errno);
  // The DOS attributes go with the text; where they cannot, the text still does.
  char attr[32];
  ssize_t n = e ? -1 : getxattr(target.c_str(), "user.DOSATTRIB", attr, sizeof attr);
  if (n > 0) fsetxattr(f->fd, "user.DOSATTRIB", attr, size_t(n), 0);
  // The text is on the disk before it takes the old one's name, so that a
  // crash leaves one whole file or the other.
  if (!e && fsync(f->fd) != 0) e = doserror(errno);
  if (e) {
    discard(h, *f);
    return e;
  }
  if (int c = closefile(*f)) {
    f->fd = -1;
    unlink(f->host.c_str());
    table[h].reset();
    return c;
  }
  // The record of the folder is dropped: the old name stays, the new goes.
  folderchange change(f->host, true);
  if (rename(f->host.c_str(), target.c_str()) != 0) {
    e = doserror(errno);
    unlink(f->host.c_str());
  } else {
    // The new name itself on the disk too; a folder that cannot be synced
    // (some file systems refuse it) still holds the whole file.
    std::string folder = target.substr(0, target.rfind('/'));
    int dir = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  table[h].reset();
  return e;
}

int filediscard(dosfile h) {
  if (imagedrive::ishandle(h)) return imagedrive::filediscard(h);
  openfile *f = lookup(h);
  if (!f || !f->beside) return ERR_BADHANDLE;
  return discard(h, *f);
}

// ---- named entries -----------------------------------------------------------

static void syncworkingdir(bool entered = false);

int getattr(std::string_view name, uint8_t &attr) {
  if (imagedrive::claims(name)) return imagedrive::getattr(name, attr);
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

int setattr(std::string_view name, uint8_t attr) {
  if (imagedrive::claims(name)) return imagedrive::setattr(name, attr);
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

int erasefile(std::string_view name) {
  if (imagedrive::claims(name)) return imagedrive::erasefile(name);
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

int renameentry(std::string_view from, std::string_view to) {
  if (imagedrive::claims(from) || imagedrive::claims(to)) return imagedrive::renameentry(from, to);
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
  if (rename(a.host.c_str(), target.c_str()) != 0) return doserror(errno);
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

int makedir(std::string_view name) {
  if (imagedrive::claims(name)) return imagedrive::makedir(name);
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

int removedir(std::string_view name) {
  if (imagedrive::claims(name)) return imagedrive::removedir(name);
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

// Whether a way from the working directory only goes up ("..", "../..").
static bool isupward(std::string_view way) {
  if (way.empty()) return false;
  for (size_t at = 0; at < way.size(); at += 3)
    if (way.substr(at, 2) != ".." || (at + 2 < way.size() && way[at + 2] != '/')) return false;
  return true;
}

// Moves the process into the current directory of the current drive;
// entered: that folder was just seen to be one of its own, not a link.
static void syncworkingdir(bool entered) {
  const drive &d = drives[curdrive];
  if (changework(hostof(curdrive, d.cwd), entered) != 0) {
    // The folder is gone (a diskette taken out); DOS keeps the name anyway.
  }
}

int changedir(std::string_view name) {
  if (name.size() == 2 && name[1] == ':') return setdisk(toupper((unsigned char)name[0]) - 'A');
  if (imagedrive::claims(name)) return imagedrive::changedir(name);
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
      int fd = open(way.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        if (enterwork(host, fd) == 0) {
          cwd = comps;
          adoptlisting(fd, host);
          return 0;
        }
        close(fd);
        syncworkingdir();
      }
    }
  }
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists) return ERR_PATHNOTFOUND;
  // A folder the name resolved to needs no second look; a link does.
  struct stat st;
  if (!r.isdir && (stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ERR_PATHNOTFOUND;
  drives[r.drive].cwd = r.comps;
  if (r.drive == curdrive) syncworkingdir(r.isdir);
  return 0;
}

int getdisk() {
  return curdrive;
}

int setdisk(int d) {
  if (d < 0 || d >= 26 || !drives[d].mapped) return ERR_BADDRIVE;
  curdrive = d;
  syncworkingdir();
  return 0;
}

int getcurdir(int d, std::string &dir) {
  int drv = d == 0 ? curdrive : d - 1;
  if (drv < 0 || drv >= 26 || !drives[drv].mapped) return ERR_BADDRIVE;
  dir = std::string(1, char('A' + drv)) + ":\\";
  for (size_t i = 0; i < drives[drv].cwd.size(); i++) dir += (i ? "\\" : "") + drives[drv].cwd[i];
  return 0;
}

int fileidentity(std::string_view name, uint64_t &device, uint64_t &inode) {
  if (imagedrive::claims(name)) return imagedrive::fileidentity(name, device, inode);
  resolved r;
  if (int e = resolve(name, r)) return e;
  if (!r.exists) return ERR_FILENOTFOUND;
  struct stat st;
  if (int e = entrystat(r, st)) return e;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return 0;
}

int samefile(std::string_view a, std::string_view b, bool &same) {
  same = false;
  uint64_t da, ia, db, ib;
  // A name that does not lead to a file yet is never the same file.
  int ea = fileidentity(a, da, ia), eb = fileidentity(b, db, ib);
  if (ea && ea != ERR_FILENOTFOUND) return ea;
  if (eb && eb != ERR_FILENOTFOUND) return eb;
  same = !ea && !eb && da == db && ia == ib;
  return 0;
}

std::string platform::currenthostdir() {
  return hostof(curdrive, drives[curdrive].cwd);
}

// ---- disks ---------------------------------------------------------------

namespace {

// The space of drive drv as seen from host folder at: a diskette's by its
// own count, any other the file system that holds that folder.
int measurespace(int drv, const std::string &at, diskfree_t &df) {
  const drive &dr = drives[drv];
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

int getdfree(int d, diskfree_t &df) {
  if (imagedrive::isimage(d == 0 ? curdrive : d - 1))
    return imagedrive::getdfree(d == 0 ? curdrive : d - 1, df);
  int drv = d == 0 ? curdrive : d - 1;
  if (int e = checkdrive(drv)) return e;
  return measurespace(drv, hostof(drv, drives[drv].cwd), df);
}

int getdfreeat(std::string_view name, diskfree_t &df) {
  if (imagedrive::claims(name)) return imagedrive::getdfreeat(name, df);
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

int64_t diskfreeat(std::string_view name) {
  diskfree_t df;
  if (getdfreeat(name, df)) return -1;
  return int64_t(df.avail_clusters * df.sectors_per_cluster * df.bytes_per_sector);
}

int64_t disksizeat(std::string_view name) {
  diskfree_t df;
  if (getdfreeat(name, df)) return -1;
  return int64_t(df.total_clusters * df.sectors_per_cluster * df.bytes_per_sector);
}

int64_t diskfree(int d) {
  diskfree_t df;
  if (getdfree(d, df)) return -1;
  return int64_t(df.avail_clusters * df.sectors_per_cluster * df.bytes_per_sector);
}

int64_t disksize(int d) {
  diskfree_t df;
  if (getdfree(d, df)) return -1;
  return int64_t(df.total_clusters * df.sectors_per_cluster * df.bytes_per_sector);
}

std::string volumelabel(int d) {
  int drv = d == 0 ? curdrive : d - 1;
  if (drv < 0 || drv >= 26 || !drives[drv].mapped) return "";
  if (imagedrive::isimage(drv)) return imagedrive::volumelabel(drv);
  return drives[drv].label;
}

int insertdisk(std::string_view name, int disk) {
  return imagedrive::insertdisk(name, disk);
}
