// Files, named entries and disks: each service hands its name to the drive
// it lies on (dosdrive.h); a handle is an open file of its drive's kind.
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "dos.h"
#include "dosdrive.h"
#include "durable.h"
#include "hostfs.h"
#include "internal.h"
#include "lastfailure.h"

using namespace hostfs;

namespace {

std::vector<std::unique_ptr<dosdrive::file>> table;
// The name each handle was opened by, for the error report; a deque, so
// that a name noted by reference stays where it is as handles are added.
// A slot is given a new name only by an open, which notes its own first.
std::deque<std::string> opened;

dosdrive::file *lookup(dosfile h) {
  if (h < 0 || size_t(h) >= table.size()) return nullptr;
  if (table[size_t(h)]) platform::notefile(opened[size_t(h)]);
  return table[size_t(h)].get();
}

dosfile newhandle(std::unique_ptr<dosdrive::file> f, std::string_view name) {
  for (size_t i = 0; i < table.size(); i++)
    if (!table[i]) {
      table[i] = std::move(f);
      opened[i] = name;
      return dosfile(i);
    }
  table.push_back(std::move(f));
  opened.emplace_back(name);
  return dosfile(table.size() - 1);
}

// The drive of a name, which the error report names if the service fails.
dosdrive::drive &named(std::string_view name) {
  platform::notename(name);
  return dosdrive::of(name);
}

// An open file's call that drops it afterwards, whatever it answered.
template <class call> int finally(dosfile h, call &&c) {
  int e = c(*table[size_t(h)]);
  table[size_t(h)].reset();
  return e;
}

} // namespace

bool dosdrive::isopen(uint64_t device, uint64_t inode) {
  for (const auto &f : table)
    if (f && f->is(device, inode)) return true;
  return false;
}

int fileopen(std::string_view name, filemode mode, dosfile &h) {
  h = -1;
  std::unique_ptr<dosdrive::file> f;
  if (int e = named(name).open(name, mode, f)) return e;
  h = newhandle(std::move(f), name);
  return 0;
}

int filecreate(std::string_view name, dosfile &h, createhow how) {
  h = -1;
  std::unique_ptr<dosdrive::file> f;
  if (int e = named(name).create(name, how, f)) return e;
  h = newhandle(std::move(f), name);
  return 0;
}

int fileread(dosfile h, void *dst, size_t count, size_t &got) {
  got = 0;
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->read(dst, count, got);
}

int filewrite(dosfile h, const void *src, size_t count) {
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->write(src, count);
}

int filecopy(dosfile src, dosfile dst, size_t count, size_t &got) {
  got = 0;
  dosdrive::file *s = lookup(src), *d = lookup(dst);
  if (!s || !d) return ERR_BADHANDLE;
  return s->copyto(*d, count, got);
}

int fileseek(dosfile h, int64_t pos) {
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->seek(pos);
}

int filepos(dosfile h, int64_t &pos) {
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->tell(pos);
}

int filesize(dosfile h, int64_t &size) {
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->size(size);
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
  if (!lookup(h)) return ERR_BADHANDLE;
  return finally(h, [](dosdrive::file &f) { return f.close(); });
}

int getftime(dosfile h, uint16_t &date, uint16_t &time) {
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->getftime(date, time);
}

int setftime(dosfile h, uint16_t date, uint16_t time) {
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->setftime(date, time);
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
  int first = 0;
  for (auto &f : table)
    if (f) {
      int e = f->closeatexit();
      if (e && !first) first = e;
      f.reset();
    }
  if (int e = durable::syncall(); e && !first) first = e;
  return first;
}

void platform::flushfiles() {
  // The user may rename or swap folders while the program waits: names
  // are taken from the drive's root again after the wait.
  hostfs::forgetwork();
  hostfs::forgetlisting();
  for (auto &f : table)
    if (f) f->flush(); // a failure is kept and reported by the file's next call
  // The disk the program may ask to change next is complete on its medium;
  // a failure is reported at the end of the run.
  durable::syncall();
}

void platform::flushonsignal() {
  // Only plain reads of the table: the run is being ended from a signal
  // handler and no allocation may happen here.
  for (auto &f : table)
    if (f) f->flushonsignal();
}

int filedropcache(dosfile h) {
  dosdrive::file *f = lookup(h);
  if (!f) return ERR_BADHANDLE;
  return f->dropcache();
}

int filecreatebeside(std::string_view name, dosfile &h, createhow how) {
  h = -1;
  std::unique_ptr<dosdrive::file> f;
  if (int e = named(name).createbeside(name, how, f)) return e;
  h = newhandle(std::move(f), name);
  return 0;
}

int filereplace(dosfile h, std::string_view name) {
  dosdrive::file *f = lookup(h);
  if (!f || !f->beside) return ERR_BADHANDLE;
  return finally(h, [&](dosdrive::file &g) { return g.replace(name); });
}

int filediscard(dosfile h) {
  dosdrive::file *f = lookup(h);
  if (!f || !f->beside) return ERR_BADHANDLE;
  return finally(h, [](dosdrive::file &g) { return g.discard(); });
}

// ---- named entries -----------------------------------------------------------

int getattr(std::string_view name, uint8_t &attr) {
  return named(name).getattr(name, attr);
}

int setattr(std::string_view name, uint8_t attr) {
  return named(name).setattr(name, attr);
}

int erasefile(std::string_view name) {
  return named(name).erase(name);
}

int renameentry(std::string_view from, std::string_view to) {
  dosdrive::drive &a = dosdrive::of(from), &b = named(to);
  platform::notename(from); // the entry renamed is the one a failure is about
  if (&a == &b) return a.rename(from, to);
  // Drives of two kinds share no entry: two well-formed names are 17.
  int d;
  std::vector<std::string> comps;
  std::string typed;
  if (int e = splitname(from, d, comps, typed)) return e;
  if (int e = splitname(to, d, comps, typed)) return e;
  return ERR_NOTSAMEDEVICE;
}

int makedir(std::string_view name) {
  return named(name).makedir(name);
}

int removedir(std::string_view name) {
  return named(name).removedir(name);
}

int changedir(std::string_view name) {
  platform::notename(name);
  if (name.size() == 2 && name[1] == ':') return setdisk(toupper((unsigned char)name[0]) - 'A');
  return named(name).changedir(name);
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
  return named(name).identity(name, device, inode);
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

std::string platform::handoverdir() {
  return dosdrive::at(curdrive).handover(curdrive);
}

// ---- disks ---------------------------------------------------------------

int getdfree(int d, diskfree_t &df) {
  int drv = d == 0 ? curdrive : d - 1;
  return dosdrive::at(drv).space(drv, df);
}

int getdfreeat(std::string_view name, diskfree_t &df) {
  return named(name).spaceat(name, df);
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
  return dosdrive::at(drv).label(drv);
}

int insertdisk(std::string_view name, int disk) {
  int d = dosdrive::letter(name);
  if (d < 0 || d >= 26 || !drives[d].mapped) return ERR_BADDRIVE;
  if (disk < 1) return ERR_BADNUMBER;
  return dosdrive::at(d).insertdisk(d, disk);
}
