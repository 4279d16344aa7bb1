// The file services on a drive that is a FAT disk image (see imagedrive.h).
#include "imagedrive.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <utility>

#include "fatimage.h"
#include "fatmedia.h"
#include "hostfs.h"

namespace imagedrive {

namespace {

using fatimage::entry;
using fatimage::path;
using fatimage::volume;

int disknumber[26] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Volumes in use by open files, by image path and partition: every call on
// that file system goes through the same one while a file is open on it.
std::map<std::string, std::weak_ptr<volume>> inuse;
std::map<std::string, int> openfiles; // how many files are open on each image

// What an image file looked like when we last read or wrote it.  ours: we
// have written it since, and the call that did is over: the next look takes
// the stamp afresh rather than see our own change as another's.
struct stamp {
  bool ours = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtim{}, ctim{};
  void take(const struct stat &st) {
    dev = st.st_dev, ino = st.st_ino, size = st.st_size, mtim = st.st_mtim, ctim = st.st_ctim;
  }
  bool same(const struct stat &st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           mtim.tv_sec == st.st_mtim.tv_sec && mtim.tv_nsec == st.st_mtim.tv_nsec &&
           ctim.tv_sec == st.st_ctim.tv_sec && ctim.tv_nsec == st.st_ctim.tv_nsec;
  }
};

// An image file that marks its stamp at our own writes, so that only
// another program's change looks like one (a stat per write would cost a
// diskette's worth of copies more than the copies).
class stampedfile : public fatimage::medium {
public:
  stampedfile(std::string image, std::shared_ptr<stamp> st)
      : image_(std::move(image)), st_(std::move(st)) {}
  int open(bool readonly) {
    if (int r = file_.open(image_, readonly)) return fail(r, file_.why());
    restamp();
    return 0;
  }
  int read(uint64_t off, void *buf, size_t n) override {
    if (int r = file_.read(off, buf, n)) return fail(r, file_.why());
    return 0;
  }
  int write(uint64_t off, const void *buf, size_t n) override {
    int r = file_.write(off, buf, n);
    st_->ours = true;
    return r ? fail(r, file_.why()) : 0;
  }
  int sync() override {
    if (int r = file_.sync()) return fail(r, file_.why());
    return 0;
  }
  int lock(bool write) override { return handdown(file_, file_.lock(write)); }
  // The stamp is taken again while the lock is still ours, so that any
  // change after it is another program's.
  void unlock() override {
    if (st_->ours) {
      restamp();
      st_->ours = false;
    }
    file_.unlock();
  }
  bool untouched() const override {
    struct stat st;
    return !st_->ours && stat(image_.c_str(), &st) == 0 && st_->same(st);
  }
  bool busy() const override { return file_.busy(); }
  uint64_t size() const override { return file_.size(); }
  uint64_t limit() const override { return file_.limit(); }
  bool readonly() const override { return file_.readonly(); }

private:
  void restamp() {
    struct stat st;
    if (stat(image_.c_str(), &st) == 0) st_->take(st);
  }
  std::string image_;
  std::shared_ptr<stamp> st_;
  fatimage::imagefile file_;
};

// Volumes kept between calls while their image is as we left it: the FAT,
// the folders and the check of the chains are read once per run rather
// than once per call.  Another program's change has the image read afresh.
struct keptvolume {
  std::shared_ptr<volume> v;
  std::shared_ptr<stamp> st;
  uint64_t used = 0;
};
std::map<std::string, keptvolume> kept;
uint64_t keptclock = 0;
constexpr size_t KEEPVOLUMES = 4;

std::string volumekey(int d);

// Opens the file system of drive d's image into v through a stamped file
// and keeps it; why says what failed.
int openstamped(int d, const std::shared_ptr<volume> &v, const std::string &image, bool readonly,
                std::string &why) {
  auto st = std::make_shared<stamp>();
  auto file = std::make_unique<stampedfile>(image, st);
  if (int r = file->open(readonly)) {
    why = file->why();
    return r;
  }
  std::unique_ptr<fatimage::medium> m = std::move(file);
  if (int r = fatimage::locate(m, hostfs::drives[d].partition, image, why)) return r;
  if (int r = v->open(std::move(m))) {
    why = v->why();
    return r;
  }
  if (kept.size() >= KEEPVOLUMES) {
    auto old = kept.begin();
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (it->second.used < old->second.used) old = it;
    kept.erase(old);
  }
  kept[volumekey(d)] = {v, st, ++keptclock};
  return 0;
}

bool endswith(const std::string &s, const char *ext) {
  size_t n = std::char_traits<char>::length(ext);
  return s.size() > n && hostfs::upper(s.substr(s.size() - n)) == ext;
}

// The image now in drive d: '#' stands for the disk number.
std::string imagepath(int d) {
  std::string p;
  for (char c : hostfs::drives[d].root)
    if (c == '#')
      p += std::to_string(disknumber[d]);
    else
      p += c;
  return p;
}

// The standard layout blank images of drive d get.
std::string blankformat(int d) {
  const hostfs::drive &dr = hostfs::drives[d];
  if (!dr.diskette) return "1.44M";
  if (dr.bytespersector == 512 && dr.sectorspercluster == 1 && dr.clusters == 2847) return "1.44M";
  if (dr.bytespersector == 512 && dr.sectorspercluster == 1 && dr.clusters == 2371) return "1.2M";
  if (dr.bytespersector == 512 && dr.sectorspercluster == 2 && dr.clusters == 713) return "720K";
  if (dr.bytespersector == 512 && dr.sectorspercluster == 2 && dr.clusters == 354) return "360K";
  return "";
}

// Two drives on partitions of one image are two file systems.
std::string volumekey(int d) {
  return imagepath(d) + '\n' + std::to_string(hostfs::drives[d].partition);
}

void note(int d, const std::string &image, const std::string &why) {
  if (why.empty()) return;
  dosdrive::note(std::string(1, char('A' + d)) + ": " + image + ": " + why);
}

// The reason of a volume's failure; another program holding the image is
// said as such.
void noteof(int d, const std::string &image, const volume &v) {
  if (!v.busy()) return note(d, image, v.why());
  dosdrive::note(std::string(1, char('A' + d)) + ": " + image + " is in use by another program");
}

// No image in the drive: no file, or one of 0 bytes (a run killed while
// it made one, before images were made whole beside their name).
bool absent(const std::string &image) {
  struct stat st;
  return stat(image.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0);
}

// The volume of the image in drive d.  forwrite: an absent image is made
// (a blank diskette of the drive's size) rather than not ready.
int getvolume(int d, bool forwrite, std::shared_ptr<volume> &v) {
  std::string image = imagepath(d);
  auto it = inuse.find(volumekey(d));
  if (it != inuse.end()) {
    if ((v = it->second.lock()) && openfiles[image] > 0) return 0;
    inuse.erase(it);
  }
  struct stat st;
  auto k = kept.find(volumekey(d));
  if (k != kept.end()) {
    bool there = stat(image.c_str(), &st) == 0;
    if (there && k->second.st->ours) {
      k->second.st->take(st);
      k->second.st->ours = false;
    }
    // The same file as we left it; each call checks its boot sector and FAT
    // again under the image's lock before it trusts them.
    if (there && k->second.st->same(st)) {
      k->second.used = ++keptclock;
      v = k->second.v;
      return 0;
    }
    kept.erase(k);
  }
  v = std::make_shared<volume>();
  std::string why;
  int e = openstamped(d, v, image, hostfs::drives[d].readonly, why);
  if (e == ERR_NOTREADY && forwrite && !v->busy() && absent(image)) {
    if (hostfs::drives[d].readonly) return ERR_WRITEPROTECT;
    if (hostfs::drives[d].partition) {
      note(d, image, "part= names a partition of a hard-disk image; no blank one is made");
      return ERR_NOTREADY;
    }
    std::string size = blankformat(d), why;
    if (size.empty()) {
      note(d, image, "size= is no diskette format (1.44M, 1.2M, 720K, 360K) to make it with");
      return ERR_NOTREADY;
    }
    int f = fatimage::format(image, size, hostfs::drives[d].label, why);
    // Another program may have made it meanwhile: then that one is used.
    if (f != 0 && absent(image)) {
      note(d, image, why);
      return f;
    }
    e = openstamped(d, v, image, false, why);
  }
  if (e) {
    if (v->busy())
      noteof(d, image, *v);
    else if (e != ERR_NOTREADY || !absent(image))
      note(d, image, why);
    v.reset();
  }
  return e;
}

// The answer of a volume call, its reason kept when it is a media failure.
int check(int d, int e, const volume &v) {
  if (e == ERR_UNKNOWNMEDIA || e == ERR_SECTORNOTFOUND || e == ERR_GENERAL || (e && v.busy()))
    noteof(d, imagepath(d), v);
  return e;
}

// A name resolved on its image: drive, components and the volume.
struct named {
  int d = 0;
  path p;
  std::string typed;
  std::shared_ptr<volume> v;
};

int opennamed(std::string_view name, named &n, bool forwrite) {
  if (int e = hostfs::splitname(name, n.d, n.p, n.typed)) return e;
  return getvolume(n.d, forwrite, n.v);
}

int writable(const named &n) {
  return n.v->writeprotected() ? ERR_WRITEPROTECT : 0;
}

// One open file of an image.
class file : public dosdrive::file {
public:
  int d = 0;
  std::string image; // the image it lies in
  std::shared_ptr<volume> v;
  entry e;
  path p;
  bool canread = false, canwrite = false;
  int failed = 0; // a commit that failed at a flush, for the file's next call

  // A new open file of drive d on volume v; files open on one image share it.
  file(int drive, std::shared_ptr<volume> vol) : d(drive), image(imagepath(drive)), v(vol) {
    inuse[volumekey(drive)] = v;
    openfiles[image]++;
  }
  ~file() override { openfiles[image]--; }
  int read(void *buf, size_t count, size_t &got) override;
  int write(const void *buf, size_t count) override;
  int seek(int64_t pos) override;
  int size(int64_t &size) override;
  int close() override;
  int getftime(uint16_t &date, uint16_t &time) override;
  int dropcache() override;
  int replace(std::string_view name) override;
  int discard() override;
  int closeatexit() override;
  bool is(uint64_t device, uint64_t inode) override;
  void flush() override;
  void flushonsignal() override;
};

// An entry of an image is named by where its directory slot lies in the
// image file (in whichever partition); the device is the image file's,
// marked so that no host file on that device shares it.
void identityof(const struct stat &image, const volume &v, const entry &e, uint64_t &device,
                uint64_t &inode) {
  device = uint64_t(image.st_dev) | (uint64_t(1) << 63);
  inode = (uint64_t(image.st_ino) << 32) ^ (e.slot + v.geom().offset);
}

int identityof(const std::string &image, const volume &v, const entry &e, uint64_t &device,
               uint64_t &inode) {
  struct stat st;
  if (stat(image.c_str(), &st) != 0) return ERR_NOTREADY;
  identityof(st, v, e, device, inode);
  return 0;
}

// The components with the names as stored on the image, for a current
// directory that reads as DOS shows it.
int storednames(volume &v, const path &p, path &out) {
  out.clear();
  path at;
  for (const auto &c : p) {
    at.push_back(c);
    entry e;
    if (int r = v.lookup(at, e)) return r;
    out.push_back(e.name);
    at.back() = e.name;
  }
  return 0;
}

} // namespace

bool isimage(int d) {
  if (d < 0 || d >= 26 || !hostfs::drives[d].mapped) return false;
  const std::string &root = hostfs::drives[d].root;
  // A drive found to be a folder stays one: the host services then pay for
  // no look at it beyond the first.
  static std::string folders[26];
  if (folders[d] == root) return false;
  if (root.find('#') == std::string::npos && !endswith(root, ".IMG") && !endswith(root, ".IMA")) {
    struct stat st;
    bool there = stat(root.c_str(), &st) == 0;
    if (there && S_ISREG(st.st_mode)) return true;
    if (there && S_ISDIR(st.st_mode)) folders[d] = root;
    return false;
  }
  // A folder whose name merely looks like an image is still a folder.
  struct stat st;
  return !(stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

int drive::list(const std::string &dirname, const std::string &mask, int, uint64_t, bool,
                dosdrive::folder &out) {
  named n;
  if (int e = opennamed(dirname, n, false)) return e;
  entry self;
  if (int e = n.v->lookup(n.p, self))
    return check(n.d, e == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : e, *n.v);
  if (!self.isdir()) return ERR_PATHNOTFOUND;
  out.isroot = n.p.empty();
  out.date = self.date, out.time = self.time;
  if (int e = n.v->label(out.label)) return check(n.d, e, *n.v);
  std::vector<entry> all;
  if (int e = n.v->list(n.p, all)) return check(n.d, e, *n.v);
  struct stat image;
  bool imaged = stat(imagepath(n.d).c_str(), &image) == 0;
  for (const entry &e : all) {
    if (e.name == "." || e.name == "..") {
      if (e.name == ".") out.date = e.date, out.time = e.time;
      continue;
    }
    // A pattern matches the long name or the short one.
    if ((e.attr & FA_LABEL) ||
        (!dosdrive::matches(mask, e.name) && !dosdrive::matches(mask, e.shortname)))
      continue;
    dosdrive::found f{e.name, e.attr, e.date, e.time, e.size};
    if (imaged) {
      f.known = true;
      identityof(image, *n.v, e, f.device, f.inode);
    }
    out.entries.push_back(std::move(f));
  }
  return 0;
}

// ---- open files --------------------------------------------------------------

int drive::open(std::string_view name, filemode mode, std::unique_ptr<dosdrive::file> &out) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  if (n.p.empty()) return ERR_ACCESS;
  if (mode != filemode::read)
    if (int e = writable(n)) return e;
  entry found;
  if (int e = n.v->lookup(n.p, found)) return check(n.d, e, *n.v);
  if (found.isdir() || (found.attr & FA_LABEL)) return ERR_ACCESS;
  if (mode != filemode::read && (found.attr & FA_RDONLY)) return ERR_ACCESS;
  auto f = std::make_unique<file>(n.d, n.v);
  f->e = found;
  f->p = n.p;
  f->canread = mode != filemode::write;
  f->canwrite = mode != filemode::read;
  out = std::move(f);
  return 0;
}

int drive::create(std::string_view name, createhow how, std::unique_ptr<dosdrive::file> &out) {
  named n;
  if (int e = hostfs::splitname(name, n.d, n.p, n.typed)) return e;
  if (n.p.empty()) return ERR_ACCESS;
  if (int e = getvolume(n.d, true, n.v)) return e;
  if (int e = writable(n)) return e;
  if (how == createhow::exact) {
    // The image folds case: a name spelt otherwise is held by the entry there.
    if (n.typed.empty()) return ERR_ACCESS;
    n.p.back() = n.typed;
    entry there;
    if (n.v->lookup(n.p, there) == 0 && there.name != n.typed) return ERR_FILEEXISTS;
  }
  if (how == createhow::fresh) {
    entry there;
    if (n.v->lookup(n.p, there) == 0) return ERR_FILEEXISTS;
  }
  entry made;
  if (int e = n.v->create(n.p, 0, made)) return check(n.d, e, *n.v);
  auto f = std::make_unique<file>(n.d, n.v);
  f->e = made;
  f->p = n.p;
  f->p.back() = f->e.name;
  f->canread = f->canwrite = true;
  out = std::move(f);
  return 0;
}

int file::read(void *buf, size_t count, size_t &got) {
  got = 0;
  if (!canread) return ERR_ACCESS;
  int r = v->read(e, uint64_t(pos), buf, count, got);
  pos += int64_t(got);
  return check(d, r, *v);
}

// The FAT and the entry follow at close, or at a flush before a wait: a
// file copied in many calls writes each FAT sector once.
int file::write(const void *buf, size_t count) {
  if (!canwrite) return ERR_ACCESS;
  if (failed) return std::exchange(failed, 0);
  size_t done = 0;
  int r = v->write(e, uint64_t(pos), buf, count, done, true);
  pos += int64_t(done);
  return check(d, r, *v);
}

int file::seek(int64_t to) {
  if (to < 0) return ERR_GENERAL;
  pos = to;
  return 0;
}

int file::size(int64_t &bytes) {
  bytes = int64_t(e.size);
  return 0;
}

int file::close() {
  int r = check(d, v->commit(), *v);
  if (!r) r = std::exchange(failed, 0);
  if (!r && settime) r = check(d, v->stamp(e, date, time), *v);
  return r;
}

void file::flush() {
  if (int r = check(d, v->commit(), *v); r && !failed) failed = r;
}

// Only writes of what is in memory: the run is being ended from a signal
// handler and no allocation may happen here.
void file::flushonsignal() {
  v->commit();
}

int file::getftime(uint16_t &dd, uint16_t &tt) {
  dd = settime ? date : e.date;
  tt = settime ? time : e.time;
  return 0;
}

// Image files are read through: nothing read ahead to forget.
int file::dropcache() {
  return 0;
}

bool file::is(uint64_t device, uint64_t inode) {
  uint64_t dev, ino;
  return identityof(image, *v, e, dev, ino) == 0 && dev == device && ino == inode;
}

// An image holds no symbolic links: how asks nothing of it.
int drive::createbeside(std::string_view name, createhow, std::unique_ptr<dosdrive::file> &out) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  if (n.p.empty()) return ERR_FILENOTFOUND;
  entry target;
  if (int e = n.v->lookup(n.p, target)) return check(n.d, e, *n.v);
  if (target.isdir() || (target.attr & FA_LABEL)) return ERR_ACCESS;
  if (int e = writable(n)) return e;
  if (target.attr & FA_RDONLY) return ERR_ACCESS;
  // Clusters of no entry, until replace() puts them under the file's own.
  entry made;
  if (int e = n.v->beside(n.p, made)) return check(n.d, e, *n.v);
  auto f = std::make_unique<file>(n.d, n.v);
  f->e = made;
  f->p = n.p;
  f->canread = f->canwrite = true;
  f->beside = true;
  out = std::move(f);
  return 0;
}

int file::discard() {
  int c = close();
  int r = v->drop(e);
  return c ? c : r;
}

// The file's own entry is switched to the new clusters in one write: the
// text under its name is the old or the new one at every moment, and its
// long names, attributes and creation stamps stay.
int file::replace(std::string_view name) {
  named n;
  int r = hostfs::splitname(name, n.d, n.p, n.typed);
  entry target;
  if (!r && n.d != d) r = ERR_NOTSAMEDEVICE;
  if (!r && n.p.empty()) r = ERR_FILENOTFOUND;
  if (!r) r = v->lookup(n.p, target);
  if (!r && (target.isdir() || (target.attr & (FA_LABEL | FA_RDONLY)))) r = ERR_ACCESS;
  // The replacement takes the place of the file itself, in its own folder.
  path folder, mine;
  if (!r && (storednames(*v, path(n.p.begin(), n.p.end() - 1), folder) != 0 ||
             storednames(*v, path(p.begin(), p.end() - 1), mine) != 0 || folder != mine))
    r = ERR_NOTSAMEDEVICE;
  if (!r) r = close();
  if (!r) r = v->switchto(n.p, e);
  if (r) {
    check(d, r, *v);
    v->drop(e);
  }
  return r;
}

int file::closeatexit() {
  int r = close();
  // A replacement that never took its file's place is no file of the user's.
  if (beside) v->drop(e);
  return r;
}

// ---- named entries -----------------------------------------------------------

int drive::getattr(std::string_view name, uint8_t &attr) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  if (n.p.empty()) return ERR_FILENOTFOUND;
  entry e;
  if (int r = n.v->lookup(n.p, e)) return check(n.d, r, *n.v);
  attr = e.attr;
  return 0;
}

int drive::setattr(std::string_view name, uint8_t attr) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  if (n.p.empty()) return ERR_FILENOTFOUND;
  entry e;
  if (int r = n.v->lookup(n.p, e)) return check(n.d, r, *n.v);
  if (n.typed.empty()) return ERR_ACCESS;
  if (int r = writable(n)) return r;
  if (attr & (FA_LABEL | FA_DIREC)) return ERR_ACCESS;
  return check(n.d, n.v->setattr(n.p, attr), *n.v);
}

int drive::erase(std::string_view name) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  if (n.p.empty()) return ERR_FILENOTFOUND;
  entry e;
  if (int r = n.v->lookup(n.p, e)) return check(n.d, r, *n.v);
  if (int r = writable(n)) return r;
  if (e.isdir() || (e.attr & (FA_LABEL | FA_RDONLY))) return ERR_ACCESS;
  return check(n.d, n.v->remove(n.p), *n.v);
}

int drive::rename(std::string_view from, std::string_view to) {
  named a, b;
  if (int e = hostfs::splitname(from, a.d, a.p, a.typed)) return e;
  if (int e = hostfs::splitname(to, b.d, b.p, b.typed)) return e;
  if (a.d != b.d) return ERR_NOTSAMEDEVICE;
  if (int e = getvolume(a.d, false, a.v)) return e;
  if (a.p.empty()) return ERR_FILENOTFOUND;
  entry e;
  if (int r = a.v->lookup(a.p, e)) return check(a.d, r, *a.v);
  if (int r = writable(a)) return r;
  if (b.p.empty()) return ERR_ACCESS;
  path fromstored, tostored;
  if (int r = storednames(*a.v, a.p, fromstored)) return check(a.d, r, *a.v);
  // A name held by the entry itself is a new spelling of it (a case
  // change); by another entry it is taken.
  entry there;
  if (a.v->lookup(b.p, there) == 0) {
    if (int r = storednames(*a.v, b.p, tostored)) return check(a.d, r, *a.v);
    if (tostored != fromstored) return ERR_ACCESS;
    if (b.typed.empty() || there.name == b.typed) return 0;
  }
  if (int r = a.v->rename(a.p, b.p)) return check(a.d, r, *a.v);
  // A current directory inside the folder goes with it.
  std::vector<std::string> &cwd = hostfs::drives[a.d].cwd;
  if (cwd.size() >= fromstored.size() &&
      std::equal(fromstored.begin(), fromstored.end(), cwd.begin())) {
    if (storednames(*a.v, b.p, tostored) == 0) {
      cwd.erase(cwd.begin(), cwd.begin() + ptrdiff_t(fromstored.size()));
      cwd.insert(cwd.begin(), tostored.begin(), tostored.end());
    }
  }
  return 0;
}

int drive::makedir(std::string_view name) {
  named n;
  if (int e = hostfs::splitname(name, n.d, n.p, n.typed)) return e;
  if (n.p.empty()) return ERR_ACCESS;
  if (int e = getvolume(n.d, true, n.v)) return e;
  if (int e = writable(n)) return e;
  return check(n.d, n.v->makedir(n.p), *n.v);
}

int drive::removedir(std::string_view name) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  if (n.p.empty()) return ERR_ACCESS;
  path stored;
  if (int r = storednames(*n.v, n.p, stored))
    return check(n.d, r == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : r, *n.v);
  if (int r = writable(n)) return r;
  if (hostfs::drives[n.d].cwd == stored) return 16;
  return check(n.d, n.v->removedir(n.p), *n.v);
}

int drive::changedir(std::string_view name) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  entry e;
  if (int r = n.v->lookup(n.p, e))
    return check(n.d, r == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : r, *n.v);
  if (!e.isdir()) return ERR_PATHNOTFOUND;
  path stored;
  if (int r = storednames(*n.v, n.p, stored)) return check(n.d, r, *n.v);
  hostfs::drives[n.d].cwd = stored;
  return 0;
}

int drive::identity(std::string_view name, uint64_t &device, uint64_t &inode) {
  named n;
  if (int e = opennamed(name, n, false)) return e;
  entry e;
  if (int r = n.v->lookup(n.p, e)) return check(n.d, r, *n.v);
  return identityof(imagepath(n.d), *n.v, e, device, inode);
}

// ---- disks -----------------------------------------------------------------

int drive::space(int d, diskfree_t &df) {
  if (d < 0 || d >= 26 || !hostfs::drives[d].mapped) return ERR_BADDRIVE;
  std::shared_ptr<volume> v;
  int e = getvolume(d, false, v);
  if (e == ERR_NOTREADY && absent(imagepath(d)) && !blankformat(d).empty() &&
      !hostfs::drives[d].partition) {
    // No image yet: the blank diskette it becomes at the first write.
    const hostfs::drive &dr = hostfs::drives[d];
    df.total_clusters = df.avail_clusters = dr.diskette ? dr.clusters : 2847;
    df.sectors_per_cluster = dr.diskette ? dr.sectorspercluster : 1;
    df.bytes_per_sector = 512;
    return 0;
  }
  if (e) return e;
  const fatimage::geometry &g = v->geom();
  df.total_clusters = g.totalclusters;
  df.avail_clusters = g.freeclusters;
  df.sectors_per_cluster = g.sectorspercluster;
  df.bytes_per_sector = g.bytespersector;
  return 0;
}

// Free space for a file in the folder of name (the nearest folder that
// exists): a subdirectory that must grow to take its entry keeps back the
// clusters it will take.
int drive::spaceat(std::string_view name, diskfree_t &df) {
  int d = dosdrive::letter(name);
  if (d < 0 || d >= 26 || !hostfs::drives[d].mapped) return ERR_PATHNOTFOUND;
  if (int e = space(d, df)) return e;
  named n;
  if (hostfs::splitname(name, n.d, n.p, n.typed) != 0 || getvolume(d, false, n.v) != 0) return 0;
  uint32_t grow = 0;
  while (!n.p.empty() && n.v->growth(n.p, grow) != 0) n.p.pop_back();
  df.avail_clusters -= std::min<uint64_t>(df.avail_clusters, grow);
  return 0;
}

std::string drive::label(int d) {
  std::shared_ptr<volume> v;
  std::string text;
  if (getvolume(d, false, v) == 0) v->label(text);
  return text;
}

int drive::insertdisk(int d, int disk) {
  disknumber[d] = disk;
  return 0;
}

} // namespace imagedrive
