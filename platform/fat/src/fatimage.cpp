// FAT12, FAT16 and FAT32 inside an image file.  The first FAT copy is kept
// in memory and written to every copy after each change; directories are
// read whole (a diskette's root holds 224 entries) and written back an entry
// at a time.  FAT32's root directory is a cluster chain like any other; "0"
// stands for the root wherever a directory is named by its first cluster.
// Every offset is checked against the file system's size before a write, so
// a damaged image can fail a call but never be written outside its own
// sectors (a short image grows only up to them).
#include "fatimage.h"
#include "disks.h"
#include "fatmedia.h"
#include "longname.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace fatimage {

namespace {

constexpr size_t SLOT = 32;              // bytes of a directory entry
constexpr uint8_t ATTR_LFN = 0x0F;       // a long-name entry's attribute byte
constexpr uint8_t DELETED = 0xE5;        // first name byte of a deleted entry
constexpr size_t MAXENTRIES = 65536;     // DOS's limit for one directory
constexpr uint32_t MAXSIZE = 0xFFFFFFFF; // a file's size is 32 bits

uint16_t get16(const uint8_t *p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t *p) {
  return get16(p) | uint32_t(get16(p + 2)) << 16;
}
void put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, uint16_t(v));
  put16(p + 2, uint16_t(v >> 16));
}

uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c;
}

// Letters, digits, these marks and every byte from 80h (the disk's code
// page) make up short names.
bool namechar(uint8_t c) {
  if (c >= 0x80 || (c >= '0' && c <= '9') || (upper(c) >= 'A' && upper(c) <= 'Z')) return true;
  return c && std::strchr("!#$%&'()-@^_`{}~", c);
}

// "name.ext" as the 11 bytes of a directory entry; false when not 8.3.
bool packname(std::string_view s, uint8_t out[11]) {
  std::memset(out, ' ', 11);
  size_t dot = s.find('.');
  std::string_view base = s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (size_t i = 0; i < base.size(); i++) {
    if (!namechar(base[i])) return false;
    out[i] = upper(base[i]);
  }
  for (size_t i = 0; i < ext.size(); i++) {
    if (!namechar(ext[i])) return false;
    out[8 + i] = upper(ext[i]);
  }
  if (out[0] == DELETED) out[0] = 0x05; // E5h leads a name as 05h on disk
  return true;
}

std::string unpackname(const uint8_t *raw) {
  std::string base(reinterpret_cast<const char *>(raw), 8),
      ext(reinterpret_cast<const char *>(raw + 8), 3);
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  if (!base.empty() && uint8_t(base[0]) == 0x05) base[0] = char(DELETED);
  return ext.empty() ? base : base + "." + ext;
}

// Names on disk written by other systems may hold small letters.
bool samename(const uint8_t *raw, const uint8_t *want) {
  for (int i = 0; i < 11; i++)
    if (upper(raw[i]) != want[i]) return false;
  return true;
}

bool isdot(const uint8_t *raw) {
  return raw[0] == '.' && (raw[1] == ' ' || (raw[1] == '.' && raw[2] == ' '));
}

// The time of day packed as DOS packs it, in 1980 to 2107; cs gets the
// hundredths of the two seconds the time stands for.
void now(uint16_t &date, uint16_t &time, uint8_t *cs = nullptr) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::time_t t = ts.tv_sec;
  std::tm tm{};
  localtime_r(&t, &tm);
  if (cs) *cs = 0;
  if (tm.tm_year < 80) {
    date = 1 << 5 | 1; // 1 January 1980
    time = 0;
    return;
  }
  date = uint16_t((std::min(tm.tm_year - 80, 127)) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  if (cs && tm.tm_year <= 207) *cs = uint8_t(tm.tm_sec % 2 * 100 + ts.tv_nsec / 10000000);
}

// A new entry made now: its name (bytes 0 to 10) and case bits (12) are
// set already.  Creation, last access and last write are all now, as vfat
// and mtools fill them, so a listing of creation dates shows today.
void fillentry(uint8_t *b, uint8_t attr, uint32_t cluster) {
  uint8_t caseflags = b[12];
  std::memset(b + 11, 0, SLOT - 11);
  b[11] = attr;
  b[12] = caseflags;
  uint16_t date, time;
  now(date, time, &b[13]);
  put16(b + 14, time);
  put16(b + 16, date);
  put16(b + 18, date);
  put16(b + 22, time);
  put16(b + 24, date);
  put16(b + 26, uint16_t(cluster));
}

} // namespace

// The entry at b; longname is the long name before it ("" for none).
entry volume::makeentry(const uint8_t *b, uint64_t slot, const std::string &longname) const {
  entry e;
  e.shortname = unpackname(b);
  e.name = longname.empty() ? lfn::shown(e.shortname, b[12]) : longname;
  e.attr = b[11];
  e.time = get16(b + 22);
  e.date = get16(b + 24);
  e.cluster = firstcluster(b);
  e.size = get32(b + 28);
  e.slot = slot;
  return e;
}

// FAT32 keeps the high half of a first cluster at byte 20 of the entry.
uint32_t volume::firstcluster(const uint8_t *b) const {
  return get16(b + 26) | (geom_.fatbits == 32 ? uint32_t(get16(b + 20)) << 16 : 0);
}

void volume::setfirst(uint8_t *b, uint32_t c) const {
  put16(b + 26, uint16_t(c));
  if (geom_.fatbits == 32) put16(b + 20, uint16_t(c >> 16));
}

struct volume::dirdata {
  uint32_t cluster = 0;        // 0 for the root
  std::vector<uint64_t> slots; // image offset of every entry
  std::vector<uint8_t> bytes;  // SLOT bytes per entry
  uint8_t *at(size_t i) { return bytes.data() + i * SLOT; }
  const uint8_t *at(size_t i) const { return bytes.data() + i * SLOT; }
  size_t size() const { return slots.size(); }
  static bool named(const uint8_t *e) {
    return e[0] != DELETED && e[11] != ATTR_LFN && !(e[11] & FA_LABEL) && !isdot(e);
  }
  // The long name of the entry at i as kept, empty for none.
  std::u16string widename(size_t i) const {
    std::u16string name;
    size_t first;
    if (i == 0 || at(i - 1)[11] != ATTR_LFN || !lfn::before(bytes.data(), i, name, first))
      name.clear();
    return name;
  }
  // The long name of the entry at i, "" for none.
  std::string longname(size_t i) const { return lfn::toutf8(widename(i)); }
  // A name looked for: its short form where it has one, and its long form
  // with case taken out.
  struct wanted {
    bool isshort = false;
    uint8_t raw[11] = {};
    std::u16string folded;
  };
  static wanted want(std::string_view name) {
    while (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
    wanted w;
    w.isshort = packname(name, w.raw);
    w.folded = lfn::folded(lfn::fromutf8(name));
    return w;
  }
  // The file or directory of this long or short name, case ignored; size()
  // for none.
  size_t match(std::string_view name) const {
    wanted w = want(name);
    for (size_t i = 0; i < size() && at(i)[0] != 0; i++) {
      if (!named(at(i))) continue;
      if (w.isshort && samename(at(i), w.raw)) return i;
      if (i > 0 && at(i - 1)[11] == ATTR_LFN && lfn::folded(widename(i)) == w.folded) return i;
    }
    return size();
  }
  // The slot of the end mark (the first 00h), size() for none: the slots
  // from there on are free whatever they hold.
  size_t end() const {
    size_t i = 0;
    while (i < size() && at(i)[0] != 0) i++;
    return i;
  }
  bool unused(size_t i, size_t end) const { return i >= end || at(i)[0] == DELETED; }
  // Where the long-name entries that belong to entry i begin: those right
  // before it with its checksum, back to the one marked first on disk.
  size_t namestart(size_t i) const {
    uint8_t sum = lfn::checksum(at(i));
    size_t first = i;
    while (first > 0) {
      const uint8_t *e = at(first - 1);
      if (e[0] == DELETED || e[11] != ATTR_LFN || e[13] != sum) break;
      first--;
      if (e[0] & 0x40) break;
    }
    return first;
  }
  // Whether another file or directory than self has this short name (the
  // label is no name of a file, as in DOS).
  bool taken(const uint8_t raw[11], size_t self) const {
    for (size_t i = 0; i < size() && at(i)[0] != 0; i++) {
      const uint8_t *e = at(i);
      if (i != self && e[0] != DELETED && e[11] != ATTR_LFN && !(e[11] & FA_LABEL) &&
          samename(e, raw))
        return true;
    }
    return false;
  }
};

// A few folders read whole, with an index of their names, so that a walk
// through a big folder asking for each of its entries in turn reads it once.
// Every write of ours goes through writebytes, which patches them; a change
// to a folder's chain (it grows, or is removed) drops them all.
struct volume::dircache {
  struct folder {
    dirdata d;
    std::unordered_map<uint32_t, size_t> where;       // cluster -> its first slot in d
    std::unordered_map<std::string, size_t> names;    // short names, upper case
    std::unordered_map<std::u16string, size_t> longs; // long names, case taken out
    bool indexed = false;
    uint64_t used = 0;
  };
  std::vector<folder> folders;
  uint64_t clock = 0;
  static constexpr size_t KEEP = 4;

  static std::string key(const uint8_t *raw) {
    std::string k(11, ' ');
    for (int i = 0; i < 11; i++) k[size_t(i)] = char(upper(raw[i]));
    return k;
  }
  // The first entry in d's order that bears the name, long or short, as
  // dirdata::match finds it.
  static size_t match(folder &f, const dirdata::wanted &w) {
    if (!f.indexed) {
      f.names.clear();
      f.longs.clear();
      for (size_t i = 0; i < f.d.size() && f.d.at(i)[0] != 0; i++) {
        if (!dirdata::named(f.d.at(i))) continue;
        f.names.emplace(key(f.d.at(i)), i);
        std::u16string wide = f.d.widename(i);
        if (!wide.empty()) f.longs.emplace(lfn::folded(wide), i);
      }
      f.indexed = true;
    }
    size_t i = f.d.size();
    if (w.isshort) {
      auto it = f.names.find(std::string(reinterpret_cast<const char *>(w.raw), 11));
      if (it != f.names.end()) i = it->second;
    }
    auto it = f.longs.find(w.folded);
    if (it != f.longs.end()) i = std::min(i, it->second);
    return i;
  }
};

bool validname(std::string_view s) {
  uint8_t raw[11];
  return packname(s, raw);
}

volume::~volume() {
  close();
}

void volume::close() {
  media_.reset();
  held_ = deferred_ = false;
  pending_.clear();
  fat_.clear();
  chains_.reset();
  dirs_.reset();
}

bool volume::unchanged() {
  if (!media_ || boot_.size() != 512) return false;
  std::vector<uint8_t> b(512), f(fat_.size());
  if (media_->read(0, b.data(), b.size()) != 0 || b != boot_) return false;
  if (media_->read(fatstart_ + activefat_ * fatbytes_, f.data(), f.size()) != 0) return false;
  return f == fat_;
}

void volume::forget() {
  if (dirs_) dirs_->folders.clear();
}

// Folder cluster (0: the root) as read lately; nullptr with r set when it
// cannot be read.
const volume::dirdata *volume::cached(uint32_t cluster, const std::string &what, int &r,
                                      const std::string *want, size_t *index) {
  r = 0;
  if (!dirs_) dirs_ = std::make_shared<dircache>();
  dircache &dc = *dirs_;
  for (auto &f : dc.folders)
    if (f.d.cluster == cluster) {
      f.used = ++dc.clock;
      if (want) *index = dircache::match(f, dirdata::want(*want));
      return &f.d;
    }
  dircache::folder f;
  if ((r = loaddir(cluster, f.d, what))) return nullptr;
  size_t per = clusterbytes() / SLOT;
  if (cluster != 0 || rootcluster_) // FAT32's root lies in clusters too
    for (size_t i = 0; i < f.d.size(); i += per)
      f.where[uint32_t((f.d.slots[i] - datastart_) / clusterbytes() + 2)] = i;
  f.used = ++dc.clock;
  if (dc.folders.size() >= dircache::KEEP) {
    auto old = std::min_element(dc.folders.begin(), dc.folders.end(),
                                [](const auto &a, const auto &b) { return a.used < b.used; });
    dc.folders.erase(old);
  }
  dc.folders.push_back(std::move(f));
  if (want) *index = dircache::match(dc.folders.back(), dirdata::want(*want));
  return &dc.folders.back().d;
}

// A change to chain c (a file of size bytes, or a folder) is refused when
// the check found it damaged or it does not fit its size: freeing or
// reusing its clusters would change another entry's data.
int volume::untouched(const std::vector<uint32_t> &c, uint32_t size, bool isdir,
                      const std::string &what) {
  if (!guarded_) return 0;
  const std::string fix = "; nothing is changed (fsck.fat can repair the image)";
  if (chains_)
    for (uint32_t x : c)
      if (x < chains_->damaged.size() && chains_->damaged[x])
        return fail(ERR_GENERAL, what +
                                     ": its clusters are damaged (owned twice, or a chain "
                                     "that is not what its entry says)" +
                                     fix);
  if (!isdir && c.size() != (uint64_t(size) + clusterbytes() - 1) / clusterbytes())
    return fail(ERR_GENERAL, what + ": its chain of " + std::to_string(c.size()) +
                                 " clusters does not fit its size of " + std::to_string(size) +
                                 " bytes" + fix);
  return 0;
}

// Whether a folder's own clusters may change (it grows, or a moved folder's
// ".." is written in it).
int volume::cleanfolder(const dirdata &d, const std::string &what) {
  if (d.cluster == 0 && !rootcluster_) return 0;
  std::vector<uint32_t> c;
  if (int r = chain(d.cluster ? d.cluster : rootcluster_, c, what)) return r;
  return untouched(c, 0, true, what);
}

bool volume::writeprotected() const {
  return media_ && media_->readonly();
}

int volume::fail(int code, std::string reason) {
  why_ = std::move(reason);
  return code;
}

int volume::writable() {
  if (!media_) return fail(ERR_NOTREADY, "no image is open");
  if (media_->readonly()) return fail(ERR_WRITEPROTECT, "the image is write-protected");
  if (guarded_ && !chains_) {
    auto c = std::make_shared<chaincheck>();
    if (int r = checkchains(*this, *c)) return r;
    chains_ = std::move(c);
  }
  return 0;
}

int volume::readbytes(uint64_t off, void *buf, size_t n) {
  if (int r = media_->read(off, buf, n)) return fail(r, media_->why());
  return 0;
}

int volume::writebytes(uint64_t off, const void *buf, size_t n) {
  if (off > fsbytes_ || n > fsbytes_ - off)
    return fail(ERR_SECTORNOTFOUND, "a write at byte " + std::to_string(off) +
                                        " would leave the file system; nothing written");
  if (int r = media_->write(off, buf, n)) return fail(r, media_->why());
  if (dirs_)
    for (auto &f : dirs_->folders) {
      // The part of [off, off + n) that lies in this folder's slots.
      auto patch = [&](uint64_t from, size_t first, uint64_t len) {
        uint64_t lo = std::max(off, from), hi = std::min(off + n, from + len);
        if (lo >= hi) return;
        uint8_t *dst = f.d.at(first) + (lo - from);
        const uint8_t *src = static_cast<const uint8_t *>(buf) + (lo - off);
        // A name, an attribute that makes an entry a label or a long-name
        // entry (or no longer one), or any byte of a long-name entry
        // changing makes the index wrong; a stamp, a size or the other
        // attribute bits of a short entry (Hide over a big folder) do not.
        for (uint64_t b = lo; f.indexed && b < hi; b++) {
          uint64_t inslot = (b - from) % SLOT;
          uint8_t was = dst[b - lo], now = src[b - lo];
          if (was == now) continue;
          bool lfnslot = f.d.at(first)[b - from - inslot + 11] == ATTR_LFN;
          if (inslot < 11 || lfnslot ||
              (inslot == 11 && (now == ATTR_LFN || ((was ^ now) & FA_LABEL))))
            f.indexed = false;
        }
        std::memcpy(dst, src, size_t(hi - lo));
      };
      if (f.d.cluster == 0 && !rootcluster_) {
        patch(rootstart_, 0, uint64_t(rootentries_) * SLOT);
      } else if (off + n > datastart_) {
        uint64_t cb = clusterbytes();
        for (uint64_t k = (std::max(off, datastart_) - datastart_) / cb;
             datastart_ + k * cb < off + n; k++) {
          auto it = f.where.find(uint32_t(k + 2));
          if (it != f.where.end()) patch(datastart_ + k * cb, it->second, cb);
        }
      }
    }
  return 0;
}

int volume::sync() {
  if (!media_) return fail(ERR_NOTREADY, "no image is open");
  if (int r = media_->sync()) return fail(r, media_->why());
  return 0;
}

// ---- opening ---------------------------------------------------------------

int volume::open(const std::string &image, bool readonly, int part) {
  close();
  why_.clear();
  auto file = std::make_unique<imagefile>();
  if (int r = file->open(image, readonly)) return fail(r, file->why());
  std::unique_ptr<medium> m = std::move(file);
  std::string why;
  if (int r = locate(m, part, image, why)) return fail(r, why);
  return open(std::move(m));
}

int volume::open(std::unique_ptr<medium> m) {
  close();
  why_.clear();
  busy_ = false;
  media_ = std::move(m);
  nextfree_ = 2;
  int r;
  {
    turn t(*this, false); // reads the boot sector and the FAT
    r = t.result;
  }
  if (r != 0) close();
  return r;
}

int volume::reload() {
  uint8_t boot[512];
  int r = readbytes(0, boot, sizeof boot);
  if (r == ERR_SECTORNOTFOUND) r = fail(r, "the image is too short to hold a boot sector");
  // As on the medium, for unchanged(): a DOS 1.x diskette's is filled in below.
  if (r == 0) boot_.assign(boot, boot + sizeof boot);
  if (r == 0) r = checkboot(boot);
  if (r == ERR_UNKNOWNMEDIA && !plausibleboot(boot) && oldboot(boot)) r = checkboot(boot);
  if (r == 0) {
    // Imaging tools leave out the unused sectors at the end, never the FATs
    // and the root directory.
    uint64_t there = media_->size();
    if (fsbytes_ > media_->limit())
      r = fail(ERR_SECTORNOTFOUND, "the file system's " + std::to_string(fsbytes_) +
                                       " bytes do not fit the " + std::to_string(media_->limit()) +
                                       " of its " + (media_->offset() ? "partition" : "disk"));
    else if (there < datastart_)
      r = fail(ERR_SECTORNOTFOUND, "the image is truncated: " + std::to_string(there) +
                                       " bytes, and its FATs and root directory need " +
                                       std::to_string(datastart_));
    else if (there < fsbytes_)
      media_ = std::make_unique<shortimage>(std::move(media_), fsbytes_);
  }
  if (r == 0) {
    fat_.resize(fatused_);
    r = readbytes(fatstart_ + activefat_ * fatbytes_, fat_.data(), fat_.size());
  }
  if (r == 0 && fsinfo_) {
    uint8_t info[512];
    r = readbytes(fsinfo_, info, sizeof info);
    if (r == 0 && get32(info) == 0x41615252 && get32(info + 484) == 0x61417272 &&
        get32(info + 508) == 0xAA550000) {
      infofree_ = get32(info + 488);
      infonext_ = get32(info + 492);
    } else {
      fsinfo_ = 0; // none to keep: FSInfo is only ever a hint
    }
  }
  if (r != 0) return r;
  geom_.offset = media_->offset();
  dirtylo_ = dirtyhi_ = 0;
  // Copies that were not kept in step are brought into step at the first change.
  if (activefat_ != 0 || mirrorless_) dirtyhi_ = fat_.size();
  // Where the search for a free cluster goes on: after the last one taken,
  // by this run or, at the first open, as FAT32's FSInfo says.
  if (nextfree_ < 2 || nextfree_ > geom_.totalclusters + 1) nextfree_ = 2;
  if (nextfree_ == 2 && fsinfo_ && infonext_ >= 2 && infonext_ <= geom_.totalclusters)
    nextfree_ = infonext_ + 1;
  geom_.freeclusters = 0;
  for (uint32_t c = 2; c < geom_.totalclusters + 2; c++)
    if (next(c) == 0) geom_.freeclusters++;
  why_.clear(); // what a parameter block lacked, when the media byte told the format
  return 0;
}

// DOS 1.x diskettes carry no parameter block: the media byte that starts
// their FAT and their size tell the format, as mtools reads them.  b gets
// the parameter block they would have.
bool volume::oldboot(uint8_t *b) {
  struct old {
    uint8_t media;
    uint16_t sectors, spc, fatsectors, rootentries;
  };
  static const old formats[] = {
      {0xFE, 320, 1, 1, 64},  // 160K: 8 sectors a track, one side
      {0xFC, 360, 1, 2, 64},  // 180K: 9 sectors a track, one side
      {0xFF, 640, 2, 1, 112}, // 320K: 8 sectors a track, two sides
      {0xFD, 720, 2, 2, 112}, // 360K: 9 sectors a track, two sides
  };
  uint8_t fat[3];
  if (media_->size() < 1024 || media_->read(512, fat, 3) != 0 || fat[1] != 0xFF || fat[2] != 0xFF)
    return false;
  for (const old &f : formats) {
    if (f.media != fat[0] || media_->size() > uint64_t(f.sectors) * 512) continue;
    std::memset(b, 0, 512);
    b[0] = 0xEB;
    put16(b + 11, 512);
    b[13] = uint8_t(f.spc);
    put16(b + 14, 1);
    b[16] = 2;
    put16(b + 17, f.rootentries);
    put16(b + 19, f.sectors);
    b[21] = f.media;
    put16(b + 22, f.fatsectors);
    return true;
  }
  return false;
}

// Every value a later offset depends on is checked here, so that the rest
// of the code can trust the layout.
int volume::checkboot(const uint8_t *b) {
  auto bad = [&](const std::string &what) {
    return fail(ERR_UNKNOWNMEDIA,
                "no FAT file system that can be read: its boot sector gives " + what);
  };
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0)
    return fail(ERR_UNKNOWNMEDIA, "an exFAT file system: only FAT12, FAT16 and FAT32 are read");
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0)
    return fail(ERR_UNKNOWNMEDIA, "an NTFS file system: only FAT12, FAT16 and FAT32 are read");
  uint32_t bps = get16(b + 11), spc = b[13], reserved = get16(b + 14), nfats = b[16];
  uint32_t rootentries = get16(b + 17), fatsectors = get16(b + 22), media = b[21];
  uint32_t total = get16(b + 19) ? get16(b + 19) : get32(b + 32);
  // FAT32 says so by a parameter block without the 16-bit FAT size and root
  // directory, as the kernel's vfat and mtools tell it.
  bool fat32 = fatsectors == 0 && rootentries == 0;
  if (fat32) fatsectors = get32(b + 36);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096)
    return bad(std::to_string(bps) + " bytes per sector");
  if (spc == 0 || (spc & (spc - 1)) != 0 || bps * spc > 65536)
    return bad(std::to_string(spc) + " sectors per cluster");
  if (reserved == 0) return bad("no reserved sector for itself");
  if (nfats == 0) return bad("no FAT");
  if (fatsectors == 0) return bad("FATs of 0 sectors");
  if (rootentries == 0 && !fat32) return bad("no root directory entries");
  if (fat32 && get16(b + 42) != 0) return bad("FAT32 version " + std::to_string(get16(b + 42)));
  if (media != 0xF0 && media < 0xF8) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02Xh", media);
    return bad(std::string("media byte ") + hex);
  }
  uint64_t rootsectors = (uint64_t(rootentries) * SLOT + bps - 1) / bps;
  uint64_t meta = reserved + uint64_t(nfats) * fatsectors + rootsectors;
  if (total <= meta)
    return bad(std::to_string(total) + " sectors leave no room for data after " +
               std::to_string(meta) + " of FATs and root directory");
  uint64_t clusters = (total - meta) / spc;
  if (clusters == 0) return bad("no whole cluster of data");
  if (clusters >= 65525 && !fat32)
    return bad(std::to_string(clusters) + " clusters, more than FAT16 holds");
  if (clusters > 0x0FFFFFF5)
    return bad(std::to_string(clusters) + " clusters, more than FAT32 holds");
  int bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
  uint64_t need = bits == 12   ? ((clusters + 2) * 3 + 1) / 2
                  : bits == 16 ? (clusters + 2) * 2
                               : (clusters + 2) * 4;
  if (need > uint64_t(fatsectors) * bps)
    return bad("a FAT of " + std::to_string(fatsectors) + " sectors cannot hold " +
               std::to_string(clusters) + " clusters");
  rootcluster_ = 0;
  fsinfo_ = 0;
  activefat_ = 0;
  mirrorless_ = false;
  if (fat32) {
    rootcluster_ = get32(b + 44);
    if (rootcluster_ < 2 || rootcluster_ > clusters + 1)
      return bad("the root directory at cluster " + std::to_string(rootcluster_) +
                 ", outside the data area");
    uint32_t info = get16(b + 48);
    if (info != 0 && info != 0xFFFF && info < reserved) fsinfo_ = uint64_t(info) * bps;
    // Mirroring off: the FAT numbered in the low bits is the one in use.
    if (b[40] & 0x80) {
      mirrorless_ = true;
      activefat_ = b[40] & 0x0F;
      if (activefat_ >= nfats)
        return bad("FAT " + std::to_string(activefat_) + " in use of " + std::to_string(nfats));
    }
  }
  fsbytes_ = uint64_t(total) * bps;
  geom_ = geometry{};
  geom_.bytespersector = bps;
  geom_.sectorspercluster = spc;
  geom_.totalclusters = uint32_t(clusters);
  geom_.totalsectors = total;
  geom_.fatbits = bits;
  geom_.media = uint8_t(media);
  nfats_ = nfats;
  rootentries_ = rootentries;
  fatstart_ = uint64_t(reserved) * bps;
  fatbytes_ = uint64_t(fatsectors) * bps;
  fatused_ = size_t(need);
  rootstart_ = fatstart_ + nfats * fatbytes_;
  datastart_ = rootstart_ + rootsectors * bps;
  bootlabel_.clear();
  const uint8_t *ext = b + (fat32 ? 28 : 0); // FAT32's own fields come first
  if (ext[38] == 0x29) {
    bootlabel_.assign(reinterpret_cast<const char *>(ext + 43), 11);
    bootlabel_.erase(bootlabel_.find_last_not_of(' ') + 1);
    if (bootlabel_ == "NO NAME") bootlabel_.clear();
  }
  return 0;
}

int volume::label(std::string &text) {
  turn t(*this, false);
  if (t.result) return t.result;
  text.clear();
  int r;
  const dirdata *root = cached(0, "the root directory", r);
  if (!root) return r;
  for (size_t i = 0; i < root->size(); i++) {
    const uint8_t *e = root->at(i);
    if (e[0] == 0) break;
    if (e[0] == DELETED || e[11] == ATTR_LFN || !(e[11] & FA_LABEL)) continue;
    text.assign(reinterpret_cast<const char *>(e), 11);
    text.erase(text.find_last_not_of(' ') + 1);
    return 0;
  }
  text = bootlabel_;
  return 0;
}

// ---- the FAT ---------------------------------------------------------------

uint32_t volume::next(uint32_t c) const {
  if (geom_.fatbits == 32) return get32(&fat_[size_t(c) * 4]) & 0x0FFFFFFF;
  if (geom_.fatbits == 16) return get16(&fat_[size_t(c) * 2]);
  size_t off = c + c / 2;
  uint32_t v = get16(&fat_[off]);
  return c & 1 ? v >> 4 : v & 0xFFF;
}

void volume::setnext(uint32_t c, uint32_t v) {
  size_t off;
  size_t width = 2;
  if (geom_.fatbits == 32) {
    // The top four bits are reserved: they stay as they are.
    off = size_t(c) * 4;
    width = 4;
    put32(&fat_[off], (get32(&fat_[off]) & 0xF0000000) | (v & 0x0FFFFFFF));
  } else if (geom_.fatbits == 16) {
    off = size_t(c) * 2;
    put16(&fat_[off], uint16_t(v));
  } else {
    off = c + c / 2;
    uint16_t old = get16(&fat_[off]);
    put16(&fat_[off], uint16_t(c & 1 ? (old & 0x000F) | v << 4 : (old & 0xF000) | (v & 0xFFF)));
  }
  if (dirtyhi_ == dirtylo_) dirtylo_ = off, dirtyhi_ = off + width;
  dirtylo_ = std::min(dirtylo_, off);
  dirtyhi_ = std::max(dirtyhi_, off + width);
}

bool volume::isend(uint32_t v) const {
  return v >= (geom_.fatbits == 12 ? 0xFF8u : geom_.fatbits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
}

uint32_t volume::endmark() const {
  return geom_.fatbits == 12 ? 0xFFF : geom_.fatbits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

uint64_t volume::clusteroff(uint32_t c) const {
  return datastart_ + uint64_t(c - 2) * clusterbytes();
}

// The clusters of a chain, checked: every one inside the data area, the
// chain ended by an end mark and never longer than the disk.
int volume::chain(uint32_t first, std::vector<uint32_t> &out, const std::string &what) {
  out.clear();
  if (first == 0) return 0;
  uint32_t last = geom_.totalclusters + 1;
  if (first < 2 || first > last)
    return fail(ERR_SECTORNOTFOUND, what + ": its first cluster " + std::to_string(first) +
                                        " lies outside the data area");
  for (uint32_t c = first;;) {
    if (out.size() >= geom_.totalclusters)
      return fail(ERR_GENERAL, what + ": its cluster chain loops");
    out.push_back(c);
    uint32_t n = next(c);
    if (isend(n)) return 0;
    if (n < 2 || n > last)
      return fail(ERR_GENERAL,
                  what + ": its cluster chain runs off the FAT after cluster " + std::to_string(c));
    c = n;
  }
}

// Takes up to count free clusters, chained after cluster after (0: a new
// chain); got holds them, fewer than count when the disk is full.
void volume::allocate(uint32_t count, uint32_t after, std::vector<uint32_t> &got) {
  got.clear();
  uint32_t last = geom_.totalclusters + 1;
  for (uint32_t seen = 0; got.size() < count && seen < geom_.totalclusters; seen++) {
    uint32_t c = nextfree_;
    nextfree_ = c >= last ? 2 : c + 1;
    if (next(c) != 0) continue;
    // A free cluster some damaged chain runs into is no one's to give.
    if (chains_ && c < chains_->damaged.size() && chains_->damaged[c]) continue;
    setnext(c, endmark());
    if (after) setnext(after, c);
    after = c;
    got.push_back(c);
    geom_.freeclusters--;
  }
}

// Frees c[from...], ending the chain before them.
void volume::release(const std::vector<uint32_t> &c, size_t from) {
  for (size_t i = from; i < c.size(); i++) {
    setnext(c[i], 0);
    geom_.freeclusters++;
  }
  if (from > 0 && from < c.size()) setnext(c[from - 1], endmark());
}

int volume::flushfat() {
  if (dirtyhi_ != dirtylo_) {
    for (uint32_t k = 0; k < nfats_; k++)
      if (int r = writebytes(fatstart_ + k * fatbytes_ + dirtylo_, &fat_[dirtylo_],
                             dirtyhi_ - dirtylo_))
        return r;
    dirtylo_ = dirtyhi_ = 0;
    if (int r = writefsinfo()) return r;
  }
  // The entries of files written since, now that their chains are there.
  // Taken off in place: this runs from a signal handler too.
  while (!pending_.empty()) {
    if (int r = store(pending_.back(), true)) {
      pending_.pop_back();
      return r;
    }
    pending_.pop_back();
  }
  deferred_ = false;
  return 0;
}

// FAT32's count of free clusters and its hint of the last one taken, as the
// FATs now say.
int volume::writefsinfo() {
  if (!fsinfo_) return 0;
  uint32_t hint = nextfree_ > 2 ? nextfree_ - 1 : geom_.totalclusters + 1;
  if (infofree_ == geom_.freeclusters && infonext_ == hint) return 0;
  uint8_t b[8];
  put32(b, geom_.freeclusters);
  put32(b + 4, hint);
  if (int r = writebytes(fsinfo_ + 488, b, sizeof b)) return r;
  infofree_ = geom_.freeclusters;
  infonext_ = hint;
  return 0;
}

int volume::commit() {
  if (!media_) return 0;
  int r = flushfat();
  letgo();
  return r;
}

int volume::zeroclusters(const std::vector<uint32_t> &c) {
  std::vector<uint8_t> zero(clusterbytes());
  for (uint32_t n : c)
    if (int r = writebytes(clusteroff(n), zero.data(), zero.size())) return r;
  return 0;
}

// ---- directories -------------------------------------------------------------

int volume::loaddir(uint32_t cluster, dirdata &d, const std::string &what) {
  d = dirdata{};
  d.cluster = cluster;
  if (cluster == 0 && rootcluster_) cluster = rootcluster_;
  if (cluster == 0) {
    d.bytes.resize(size_t(rootentries_) * SLOT);
    for (size_t i = 0; i < rootentries_; i++) d.slots.push_back(rootstart_ + i * SLOT);
    return readbytes(rootstart_, d.bytes.data(), d.bytes.size());
  }
  std::vector<uint32_t> c;
  if (int r = chain(cluster, c, what)) return r;
  size_t per = clusterbytes() / SLOT;
  if (c.size() * per > MAXENTRIES)
    return fail(ERR_GENERAL, what + ": more than " + std::to_string(MAXENTRIES) + " entries");
  d.bytes.resize(c.size() * clusterbytes());
  for (size_t k = 0; k < c.size(); k++) {
    if (int r = readbytes(clusteroff(c[k]), d.at(k * per), clusterbytes())) return r;
    for (size_t i = 0; i < per; i++) d.slots.push_back(clusteroff(c[k]) + i * SLOT);
  }
  return 0;
}

// Resolves . and .. in p into norm and finds the directory that holds its
// last component (parent: its first cluster, 0 for the root); trail gets
// the clusters of every directory on the way.
int volume::walk(const path &p, path &norm, uint32_t &parent, std::vector<uint32_t> *trail) {
  if (!media_) return fail(ERR_NOTREADY, "no image is open");
  norm.clear();
  for (const std::string &c : p) {
    if (c == "..") {
      if (!norm.empty()) norm.pop_back();
    } else if (!c.empty() && c != ".") {
      norm.push_back(c);
    }
  }
  parent = 0;
  std::vector<uint32_t> seen(1, 0);
  std::string where;
  for (size_t k = 0; k + 1 < norm.size(); k++) {
    where += "\\" + norm[k];
    int r;
    size_t i;
    const dirdata *d = cached(parent, where.substr(0, where.rfind('\\')) + "\\", r, &norm[k], &i);
    if (!d) return r;
    if (i == d->size() || !(d->at(i)[11] & FA_DIREC))
      return fail(ERR_PATHNOTFOUND, where + " is not found");
    parent = firstcluster(d->at(i));
    if (int r = looped(parent, seen, norm, where)) return r;
    seen.push_back(parent);
  }
  if (trail) *trail = seen;
  return 0;
}

// A folder whose cluster is that of a folder on its own path (or none,
// which is the root's) would have a walk go round for ever: it is refused.
int volume::looped(uint32_t cluster, const std::vector<uint32_t> &seen, const path &norm,
                   const std::string &where) {
  if (rootcluster_ && cluster == rootcluster_) cluster = 0; // FAT32's root by its number
  auto at = std::find(seen.begin(), seen.end(), cluster);
  if (at == seen.end()) return 0;
  std::string back = "\\";
  for (ptrdiff_t k = 0; k < at - seen.begin(); k++) back += (k ? "\\" : "") + norm[size_t(k)];
  return fail(ERR_GENERAL, where + ": a folder loop: it leads back into " + back);
}

// Loads the directory holding p's last component; index is the entry's slot
// or d.size() when there is none; name is p's last component, normalized.
int volume::find(const path &p, dirdata &d, size_t &index, std::string &name) {
  path norm;
  uint32_t parent;
  if (int r = walk(p, norm, parent, nullptr)) return r;
  name = norm.empty() ? "" : norm.back();
  std::string where = "\\";
  for (size_t k = 0; k + 1 < norm.size(); k++) where += norm[k] + "\\";
  if (int r = loaddir(parent, d, where)) return r;
  index = norm.empty() ? d.size() : d.match(name);
  return 0;
}

int volume::lookup(const path &p, entry &e) {
  turn t(*this, false);
  if (t.result) return t.result;
  path norm;
  uint32_t parent;
  std::vector<uint32_t> seen;
  if (int r = walk(p, norm, parent, &seen)) return r;
  if (norm.empty()) {
    e = entry{};
    e.attr = FA_DIREC;
    return 0;
  }
  std::string where;
  for (const auto &c : norm) where += "\\" + c;
  int r;
  size_t i;
  const dirdata *d = cached(parent, where.substr(0, where.rfind('\\')) + "\\", r, &norm.back(), &i);
  if (!d) return r;
  if (i == d->size()) return fail(ERR_FILENOTFOUND, norm.back() + " is not found");
  e = makeentry(d->at(i), d->slots[i], d->longname(i));
  if (e.isdir()) return looped(e.cluster, seen, norm, where);
  return 0;
}

int volume::list(const path &dir, std::vector<entry> &out) {
  turn t(*this, false);
  if (t.result) return t.result;
  out.clear();
  entry self;
  if (int r = lookup(dir, self)) return r == ERR_FILENOTFOUND ? fail(ERR_PATHNOTFOUND, why_) : r;
  if (!self.isdir()) return fail(ERR_PATHNOTFOUND, self.name + " is not a directory");
  int r;
  const dirdata *d = cached(self.cluster, self.slot ? self.name : "the root directory", r);
  if (!d) return r;
  for (size_t i = 0; i < d->size() && d->at(i)[0] != 0; i++) {
    const uint8_t *e = d->at(i);
    if (e[0] != DELETED && e[11] != ATTR_LFN)
      out.push_back(makeentry(e, d->slots[i], d->longname(i)));
  }
  return 0;
}

int volume::growth(const path &dir, uint32_t &clusters) {
  clusters = 0;
  entry self;
  if (int r = lookup(dir, self)) return r == ERR_FILENOTFOUND ? fail(ERR_PATHNOTFOUND, why_) : r;
  if (!self.isdir()) return fail(ERR_PATHNOTFOUND, self.name + " is not a directory");
  if (self.slot == 0 && !rootcluster_) return 0; // FAT12/16's root never grows
  int r;
  const dirdata *d = cached(self.cluster, self.slot ? self.name : "the root directory", r);
  if (!d) return r;
  size_t end = d->end(), run = 0;
  for (size_t i = 0; i < d->size(); i++) {
    run = d->unused(i, end) ? run + 1 : 0;
    if (run == lfn::MAXSLOTS) return 0;
  }
  size_t per = clusterbytes() / SLOT;
  clusters = uint32_t((lfn::MAXSLOTS - run + per - 1) / per);
  return 0;
}

// count free slots in a row in d, which grows by clusters when it is a
// subdirectory without such a run; index gets the first.  A directory with
// no room is a full disk, as a diskette whose root is full is one.
int volume::freeslots(dirdata &d, size_t count, size_t &index) {
  size_t end = d.end(), run = 0;
  for (size_t i = 0; i < d.size(); i++) {
    run = d.unused(i, end) ? run + 1 : 0;
    if (run != count) continue;
    index = i + 1 - count;
    // The end stays an end: whatever lies after it (an old entry another
    // system left) must not come back once the run takes the end's slots.
    if (i >= end && i + 1 < d.size() && d.at(i + 1)[0] != 0) {
      std::memset(d.at(i + 1), 0, SLOT);
      if (int r = putslot(d, i + 1)) return r;
    }
    return 0;
  }
  if (d.cluster == 0 && !rootcluster_) return fail(ERR_SHORTWRITE, "the root directory is full");
  size_t per = clusterbytes() / SLOT;
  size_t grow = (count - run + per - 1) / per;
  if (d.size() + grow * per > MAXENTRIES) return fail(ERR_SHORTWRITE, "the directory is full");
  std::vector<uint32_t> c, more;
  if (int r = chain(d.cluster ? d.cluster : rootcluster_, c, "the directory")) return r;
  if (int r = untouched(c, 0, true, "the directory")) return r;
  forget();
  allocate(uint32_t(grow), c.back(), more);
  int r = more.size() < grow
              ? fail(ERR_SHORTWRITE, "the disk is full: no room for a directory entry")
              : zeroclusters(more);
  if (r != 0) {
    release(more, 0);
    setnext(c.back(), endmark());
    return r;
  }
  index = d.size() - run;
  for (uint32_t n : more) {
    d.bytes.resize(d.bytes.size() + clusterbytes());
    for (size_t i = 0; i < per; i++) d.slots.push_back(clusteroff(n) + i * SLOT);
  }
  return 0;
}

// The entries that name a new entry of d: its long-name entries where it
// needs them, then its short entry with the name and the case bits alone.
// self is the entry of d the name is for (d.size() for a new one): its
// short name is no other's.
int volume::newname(const dirdata &d, const std::string &name, size_t self,
                    std::vector<uint8_t> &set) {
  lfn::form f;
  if (!lfn::plan(name, f))
    return fail(ERR_ACCESS, (name.empty() ? "\\" : name) + " is no valid file name");
  uint8_t raw[11];
  std::memcpy(raw, f.raw, 11);
  if (!f.needtail && d.taken(raw, self)) f.needlong = f.needtail = true;
  for (unsigned n = 1; f.needtail; n++) {
    if (n > 999999) return fail(ERR_ACCESS, "no short name is left for " + name);
    lfn::withtail(f.raw, n, raw);
    if (!d.taken(raw, self)) break;
  }
  set.clear();
  if (f.needlong) set = lfn::entries(f.name, lfn::checksum(raw));
  set.resize(set.size() + SLOT, 0);
  std::memcpy(&set[set.size() - SLOT], raw, 11);
  set[set.size() - SLOT + 12] = f.caseflags;
  return 0;
}

// Writes set into a run of free slots of d, the long-name entries first;
// index gets its short entry's.
int volume::place(dirdata &d, const std::vector<uint8_t> &set, size_t &index) {
  size_t count = set.size() / SLOT, start;
  if (int r = freeslots(d, count, start)) return r;
  std::memcpy(d.at(start), set.data(), set.size());
  // A grown directory's clusters are in its chain before anything is in them.
  if (int r = flushfat()) return r;
  for (size_t k = 0; k < count; k++)
    if (int r = putslot(d, start + k)) return r;
  index = start + count - 1;
  return 0;
}

int volume::putslot(const dirdata &d, size_t i) {
  return writebytes(d.slots[i], d.at(i), SLOT);
}

// Marks the long-name entries before entry i that belong to it deleted.
int volume::killnames(dirdata &d, size_t i) {
  for (size_t j = d.namestart(i); j < i; j++) {
    d.at(j)[0] = DELETED;
    if (int r = putslot(d, j)) return r;
  }
  return 0;
}

int volume::kill(dirdata &d, size_t i) {
  if (int r = killnames(d, i)) return r;
  d.at(i)[0] = DELETED;
  return putslot(d, i);
}

// Reads f's directory entry into b, making sure it is still f's.  An entry
// held while its file was renamed or deleted must not change whatever took
// its place.
int volume::current(const entry &f, uint8_t *b) {
  if (f.slot == 0) return fail(ERR_ACCESS, "the root directory has no entry");
  if (int r = readbytes(f.slot, b, SLOT)) return r;
  if (b[0] == DELETED || b[0] == 0 || unpackname(b) != f.shortname)
    return fail(ERR_GENERAL, f.name + ": its directory entry has changed");
  return 0;
}

int volume::store(const entry &e, bool accessed) {
  uint8_t b[SLOT];
  if (int r = current(e, b)) return r;
  if (accessed) put16(b + 18, e.date);
  b[11] = e.attr;
  put16(b + 22, e.time);
  put16(b + 24, e.date);
  setfirst(b, e.cluster);
  put32(b + 28, e.size);
  return writebytes(e.slot, b, SLOT);
}

// ---- files -------------------------------------------------------------------

int volume::read(const entry &f, uint64_t pos, void *buf, size_t count, size_t &got) {
  turn t(*this, false);
  if (t.result) return t.result;
  got = 0;
  if (!media_) return fail(ERR_NOTREADY, "no image is open");
  if (f.isdir() || (f.attr & FA_LABEL)) return fail(ERR_ACCESS, f.name + " is not a file");
  if (pos >= f.size) return 0;
  count = size_t(std::min<uint64_t>(count, f.size - pos));
  std::vector<uint32_t> c;
  if (int r = chain(f.cluster, c, f.name)) return r;
  uint32_t cb = clusterbytes();
  auto *p = static_cast<uint8_t *>(buf);
  while (got < count) {
    uint64_t at = pos + got;
    size_t k = size_t(at / cb);
    if (k >= c.size())
      return fail(ERR_GENERAL, f.name + ": its cluster chain ends before its size");
    size_t n = std::min<uint64_t>(count - got, cb - at % cb);
    if (int r = readbytes(clusteroff(c[k]) + at % cb, p + got, n)) return r;
    got += n;
  }
  return 0;
}

int volume::write(entry &f, uint64_t pos, const void *buf, size_t count, size_t &done, bool later) {
  turn t(*this, true);
  if (t.result) return t.result;
  done = 0;
  if (int r = writable()) return r;
  if (int r = reread(f)) return r;
  if (f.isdir() || (f.attr & FA_LABEL)) return fail(ERR_ACCESS, f.name + " is not a file");
  if (count == 0) return 0;
  bool toolong = pos >= MAXSIZE || count > MAXSIZE - pos;
  uint64_t end = toolong ? MAXSIZE : pos + count;
  std::vector<uint32_t> c, more;
  if (int r = chain(f.cluster, c, f.name)) return r;
  if (int r = untouched(c, f.size, false, f.name)) return r;
  uint32_t cb = clusterbytes();
  uint64_t need = (end + cb - 1) / cb;
  size_t had = c.size();
  // What the file holds: a size beyond its chain (a damaged image, written
  // with the check off) ends where the chain does.
  uint64_t held = std::min<uint64_t>(f.size, uint64_t(had) * cb);
  if (need > c.size()) {
    allocate(uint32_t(need - c.size()), c.empty() ? 0 : c.back(), more);
    if (c.empty() && !more.empty()) f.cluster = more[0];
    c.insert(c.end(), more.begin(), more.end());
  }
  uint64_t room = uint64_t(c.size()) * cb;
  int r = 0;
  // A gap after the old end: zeros rather than what the clusters held.
  std::vector<uint8_t> zero;
  uint64_t zeroed = held;
  for (uint64_t at = held; r == 0 && at < std::min(pos, room);) {
    size_t n = size_t(std::min<uint64_t>(cb - at % cb, std::min(pos, room) - at));
    zero.assign(n, 0);
    r = writebytes(clusteroff(c[at / cb]) + at % cb, zero.data(), n);
    if (r == 0) at += n, zeroed = at;
  }
  const auto *p = static_cast<const uint8_t *>(buf);
  uint64_t stop = std::min(end, room);
  while (r == 0 && pos + done < stop) {
    uint64_t at = pos + done;
    size_t k = size_t(at / cb);
    uint64_t n = std::min<uint64_t>(cb - at % cb, stop - at);
    // The clusters after it that lie next to it on the disk go in the same
    // write: a file on a fresh diskette is one write per call.
    for (size_t j = k; at + n < stop && j + 1 < c.size() && c[j + 1] == c[j] + 1; j++)
      n += std::min<uint64_t>(cb, stop - (at + n));
    r = writebytes(clusteroff(c[k]) + at % cb, p + done, size_t(n));
    if (r == 0) done += size_t(n);
  }
  if (done > 0 || pos > f.size)
    f.size = uint32_t(std::max<uint64_t>(f.size, std::min(pos + done, room)));
  // Clusters taken but not filled go back: the chain grows by what was
  // stored, never by what a size beyond the chain claimed.
  uint64_t reached = std::max(zeroed, done > 0 ? pos + done : 0);
  size_t keep = std::max<size_t>(had, size_t((reached + cb - 1) / cb));
  if (keep < c.size()) {
    release(c, keep);
    if (keep == 0) f.cluster = 0;
  }
  f.attr |= FA_ARCH;
  now(f.date, f.time);
  // A write that is all there and will be followed by more leaves the FAT
  // and the entry for the commit: each FAT sector is written once per file.
  bool whole = r == 0 && done == count;
  // A replacement has no entry of its own: only its FAT waits.
  auto same = f.detached ? pending_.end()
                         : std::find_if(pending_.begin(), pending_.end(),
                                        [&](const entry &e) { return e.slot == f.slot; });
  if (same != pending_.end()) *same = f;
  if (later && whole) {
    if (same == pending_.end() && !f.detached) pending_.push_back(f);
    deferred_ = true;
    return 0;
  }
  if (int e = flushfat(); r == 0) r = e;
  if (same == pending_.end())
    if (int e = save(f, true); r == 0) r = e;
  if (r != 0) return r;
  if (done < count)
    return fail(ERR_SHORTWRITE,
                toolong ? "a file holds at most 4 GiB less a byte" : "the disk is full");
  return 0;
}

int volume::resize(entry &f, uint64_t size) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  if (int r = reread(f)) return r;
  if (f.isdir() || (f.attr & FA_LABEL)) return fail(ERR_ACCESS, f.name + " is not a file");
  if (size > f.size) {
    std::vector<uint8_t> zero(std::min<uint64_t>(size - f.size, 65536));
    while (f.size < size) {
      size_t done;
      if (int r = write(f, f.size, zero.data(),
                        size_t(std::min<uint64_t>(zero.size(), size - f.size)), done))
        return r;
    }
    return 0;
  }
  std::vector<uint32_t> c;
  if (int r = chain(f.cluster, c, f.name)) return r;
  if (int r = untouched(c, f.size, false, f.name)) return r;
  size_t keep = size_t((size + clusterbytes() - 1) / clusterbytes());
  if (keep < c.size()) release(c, keep);
  if (keep == 0) f.cluster = 0;
  f.size = uint32_t(size);
  f.attr |= FA_ARCH;
  now(f.date, f.time);
  if (int r = flushfat()) return r;
  return save(f, true);
}

int volume::stamp(entry &f, uint16_t date, uint16_t time) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  if (int r = reread(f)) return r;
  f.date = date;
  f.time = time;
  return save(f);
}

// ---- named entries -----------------------------------------------------------

int volume::create(const path &p, uint8_t attr, entry &e) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  dirdata d;
  size_t i;
  std::string name;
  if (int r = find(p, d, i, name)) return r;
  if (i < d.size()) {
    e = makeentry(d.at(i), d.slots[i], d.longname(i));
    if (e.attr & (FA_DIREC | FA_LABEL)) return fail(ERR_ACCESS, name + " is a directory");
    if (e.attr & FA_RDONLY) return fail(ERR_ACCESS, name + " is read-only");
    if (int r = resize(e, 0)) return r;
    e.attr = uint8_t((attr & 0x27) | FA_ARCH);
    return store(e);
  }
  std::vector<uint8_t> set;
  if (int r = newname(d, name, d.size(), set)) return r;
  fillentry(&set[set.size() - SLOT], uint8_t((attr & 0x27) | FA_ARCH), 0);
  if (int r = place(d, set, i)) return r;
  e = makeentry(d.at(i), d.slots[i], d.longname(i));
  return 0;
}

// find() of a name that must be there, with its entry.
int volume::existing(const path &p, dirdata &d, size_t &i, std::string &name, entry &e) {
  if (int r = find(p, d, i, name)) return r;
  if (i == d.size()) return fail(ERR_FILENOTFOUND, (name.empty() ? "\\" : name) + " is not found");
  e = makeentry(d.at(i), d.slots[i], d.longname(i));
  return 0;
}

int volume::remove(const path &p) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  dirdata d;
  size_t i;
  std::string name;
  entry e;
  if (int r = existing(p, d, i, name, e)) return r;
  if (e.isdir()) return fail(ERR_ACCESS, name + " is a directory");
  if (e.attr & FA_RDONLY) return fail(ERR_ACCESS, name + " is read-only");
  std::vector<uint32_t> c;
  if (int r = chain(e.cluster, c, name)) return r;
  if (int r = untouched(c, e.size, false, name)) return r;
  if (int r = kill(d, i)) return r;
  release(c, 0);
  return flushfat();
}

int volume::rename(const path &from, const path &to) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  dirdata sd, dd;
  size_t si, di;
  std::string sname, dname;
  if (int r = find(from, sd, si, sname)) return r;
  if (si == sd.size())
    return fail(ERR_FILENOTFOUND, (sname.empty() ? "\\" : sname) + " is not found");
  path dnorm;
  uint32_t dparent;
  std::vector<uint32_t> trail;
  if (int r = walk(to, dnorm, dparent, &trail)) return r;
  if (int r = find(to, dd, di, dname)) return r;
  entry e = makeentry(sd.at(si), sd.slots[si], sd.longname(si));
  bool samedir = sd.cluster == dd.cluster;
  if (di < dd.size() && !(samedir && di == si)) return fail(ERR_ACCESS, dname + " exists");
  // The entries of the new name, carrying everything of the old entry but
  // its name and case bits.
  std::vector<uint8_t> set;
  if (int r = newname(dd, dname, samedir ? si : dd.size(), set)) return r;
  uint8_t *shortentry = &set[set.size() - SLOT];
  shortentry[11] = sd.at(si)[11];
  std::memcpy(shortentry + 13, sd.at(si) + 13, SLOT - 13);
  size_t longs = set.size() / SLOT - 1;
  if (samedir) {
    // In place where the slots before the entry are free or the old long
    // name's, so that the entry keeps its slot; else into a new run.
    size_t first = sd.namestart(si);
    bool fits = longs <= si;
    for (size_t j = si - std::min(longs, si); fits && j < first; j++)
      fits = sd.at(j)[0] == 0 || sd.at(j)[0] == DELETED;
    if (fits) {
      size_t from = std::min(first, si - longs);
      for (size_t j = first; j < si; j++) sd.at(j)[0] = DELETED;
      std::memcpy(sd.at(si - longs), set.data(), set.size());
      for (size_t j = from; j <= si; j++)
        if (int r = putslot(sd, j)) return r;
      return 0;
    }
    size_t at;
    if (int r = place(sd, set, at)) return r;
    return kill(sd, si);
  }
  // A directory takes its ".." along: read first, so that a damaged one is
  // refused before anything changes.
  dirdata self;
  size_t dotdot = 0;
  if (e.isdir()) {
    if (std::find(trail.begin(), trail.end(), e.cluster) != trail.end())
      return fail(ERR_ACCESS, sname + " cannot move into itself");
    if (e.cluster == 0) return fail(ERR_SECTORNOTFOUND, sname + ": a directory without a cluster");
    if (int r = loaddir(e.cluster, self, sname)) return r;
    if (int r = cleanfolder(self, sname)) return r;
    while (dotdot < self.size() && std::memcmp(self.at(dotdot), "..         ", 11) != 0) dotdot++;
  }
  if (int r = place(dd, set, di)) return r;
  if (int r = kill(sd, si)) return r;
  if (dotdot < self.size()) {
    setfirst(self.at(dotdot), dd.cluster);
    return putslot(self, dotdot);
  }
  return 0;
}

int volume::makedir(const path &p) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  dirdata d;
  size_t i;
  std::string name;
  if (int r = find(p, d, i, name)) return r;
  if (i < d.size()) return fail(ERR_ACCESS, name + " exists");
  std::vector<uint8_t> set;
  if (int r = newname(d, name, d.size(), set)) return r;
  std::vector<uint32_t> c;
  allocate(1, 0, c);
  if (c.empty()) return fail(ERR_SHORTWRITE, "the disk is full: no room for a directory");
  // Its own entries first, so that no entry ever points at an empty cluster.
  uint8_t dots[2 * SLOT] = {};
  std::memcpy(dots, ".          ", 11);
  std::memcpy(dots + SLOT, "..         ", 11);
  fillentry(dots, FA_DIREC, c[0]);
  fillentry(dots + SLOT, FA_DIREC, d.cluster);
  fillentry(&set[set.size() - SLOT], FA_DIREC, c[0]);
  setfirst(dots, c[0]);
  setfirst(dots + SLOT, d.cluster);
  setfirst(&set[set.size() - SLOT], c[0]);
  int r = zeroclusters(c);
  if (r == 0) r = writebytes(clusteroff(c[0]), dots, sizeof dots);
  if (r == 0) r = place(d, set, i);
  if (r != 0) release(c, 0);
  return r;
}

int volume::removedir(const path &p) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  dirdata d;
  size_t i;
  std::string name;
  if (int r = find(p, d, i, name)) return r;
  if (name.empty()) return fail(ERR_ACCESS, "the root directory cannot be removed");
  if (i == d.size()) return fail(ERR_PATHNOTFOUND, name + " is not found");
  entry e = makeentry(d.at(i), d.slots[i], d.longname(i));
  if (!e.isdir()) return fail(ERR_PATHNOTFOUND, name + " is not a directory");
  // No cluster of its own is the root's: removing it would empty the root.
  if (e.cluster == 0) return fail(ERR_GENERAL, name + ": a folder loop: it leads back into \\");
  dirdata self;
  if (int r = loaddir(e.cluster, self, name)) return r;
  for (size_t k = 0; k < self.size() && self.at(k)[0] != 0; k++) {
    const uint8_t *s = self.at(k);
    if (s[0] != DELETED && s[11] != ATTR_LFN && !isdot(s))
      return fail(ERR_ACCESS, name + " is not empty");
  }
  std::vector<uint32_t> c;
  if (int r = chain(e.cluster, c, name)) return r;
  if (int r = untouched(c, 0, true, name)) return r;
  if (int r = kill(d, i)) return r;
  forget(); // its clusters may be read as a folder no more
  release(c, 0);
  return flushfat();
}

int volume::setattr(const path &p, uint8_t attr) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  entry e;
  if (int r = lookup(p, e)) return r;
  if (e.slot == 0) return fail(ERR_ACCESS, "the root directory has no attributes");
  if ((attr & FA_LABEL) || (e.attr & FA_LABEL))
    return fail(ERR_ACCESS, "the label's attributes stay");
  if ((attr & FA_DIREC) && !e.isdir()) return fail(ERR_ACCESS, e.name + " is not a directory");
  e.attr = uint8_t((attr & 0x27) | (e.attr & FA_DIREC));
  return store(e);
}

// ---- one call's hold on the image --------------------------------------------

volume::turn::turn(volume &v, bool write) : v_(v) {
  if (v_.depth_++ > 0) return;
  if (!v_.media_) {
    result = v_.fail(ERR_NOTREADY, "no image is open");
    return;
  }
  v_.busy_ = false;
  // Held since the last call's changes still wait: no one else wrote.
  if (v_.held_) return;
  if (int r = v_.media_->lock(write && !v_.media_->readonly())) {
    v_.busy_ = v_.media_->busy();
    result = v_.fail(r, v_.media_->why());
    return;
  }
  result = v_.refresh();
}

volume::turn::~turn() {
  if (--v_.depth_ == 0) v_.letgo();
}

// Another writer's change nearly always shows in the FAT, and then it is read
// afresh; a folder may change without it, so folders are read again unless
// the medium can tell that no one has written it since our last call.
int volume::refresh() {
  if (!fat_.empty() && media_->untouched()) return 0;
  forget();
  if (!fat_.empty() && unchanged()) return 0;
  chains_.reset();
  return reload();
}

void volume::letgo() {
  if (depth_ > 0 || !media_) return;
  held_ = deferred_ || !pending_.empty();
  if (!held_) media_->unlock();
}

int volume::reread(entry &f) {
  if (f.detached) return 0;
  uint8_t b[SLOT];
  if (int r = current(f, b)) return r;
  // Its entry on the image waits for the commit: what we hold is newer.
  for (const entry &e : pending_)
    if (e.slot == f.slot) {
      f.cluster = e.cluster;
      f.size = e.size;
      return 0;
    }
  f.cluster = firstcluster(b);
  f.size = get32(b + 28);
  return 0;
}

int volume::save(const entry &f, bool accessed) {
  return f.detached ? 0 : store(f, accessed);
}

// ---- replacing a file's contents ---------------------------------------------

// A file whose clusters a replacement frees (was, its chain): a file of its
// own, not read-only, its chain whole.
int volume::replaceable(const entry &e, const std::string &name, std::vector<uint32_t> &was) {
  if (e.slot == 0 || e.isdir() || (e.attr & FA_LABEL))
    return fail(ERR_ACCESS, name + " is not a file");
  if (e.attr & FA_RDONLY) return fail(ERR_ACCESS, name + " is read-only");
  if (int r = chain(e.cluster, was, name)) return r;
  return untouched(was, e.size, false, name);
}

int volume::beside(const path &p, entry &f) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  entry target;
  if (int r = lookup(p, target)) return r;
  // Refused now, before anything is written, as the switch would refuse it.
  std::vector<uint32_t> was;
  if (int r = replaceable(target, target.name, was)) return r;
  f = entry{};
  f.name = target.name;
  f.shortname = target.shortname;
  f.attr = FA_ARCH;
  f.slot = target.slot;
  f.detached = true;
  now(f.date, f.time);
  return 0;
}

int volume::switchto(const path &p, entry &f) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (int r = writable()) return r;
  if (!f.detached) return fail(ERR_ACCESS, f.name + " is no replacement");
  dirdata d;
  size_t i;
  std::string name;
  entry old;
  if (int r = existing(p, d, i, name, old)) return r;
  std::vector<uint32_t> was, fresh;
  if (int r = replaceable(old, name, was)) return r;
  if (int r = chain(f.cluster, fresh, name)) return r;
  // The new clusters are on the disk before any entry points at them.
  if (int r = sync()) return r;
  uint8_t *b = d.at(i);
  put16(b + 22, f.time);
  put16(b + 24, f.date);
  setfirst(b, f.cluster);
  put32(b + 28, f.size);
  if (int r = putslot(d, i)) return r;
  old.cluster = f.cluster, old.size = f.size, old.date = f.date, old.time = f.time;
  f = old;
  release(was, 0);
  return flushfat();
}

int volume::drop(entry &f) {
  turn t(*this, true);
  if (t.result) return t.result;
  if (!f.detached) return fail(ERR_ACCESS, f.name + " is no replacement");
  if (int r = writable()) return r;
  std::vector<uint32_t> c;
  if (int r = chain(f.cluster, c, f.name)) return r;
  release(c, 0);
  f.cluster = 0;
  f.size = 0;
  return flushfat();
}

} // namespace fatimage
