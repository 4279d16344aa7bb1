// The drive table and DOS name resolution on a POSIX host.
#include "hostfs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "dos.h"
#include "dosattrib.h"
#include "durable.h"
#include "lastfailure.h"

std::string platform::upper(std::string_view s) {
  std::string u(s);
  for (char &c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return u;
}

namespace hostfs {

drive drives[26];
int curdrive = 2;

static bool issep(char c) {
  return c == '\\' || c == '/';
}

// Capacity of a diskette size: the formatted geometries of the common
// diskettes, or a plain byte count in 512-byte clusters.
static bool parsesize(std::string v, uint64_t &clusters, uint64_t &spc, uint64_t &bytes) {
  v = upper(v);
  struct geometry {
    const char *name;
    uint64_t clusters, spc;
  };
  static const geometry known[] = {
      {"1.44M", 2847, 1}, {"1440K", 2847, 1}, {"720K", 713, 2},
      {"1.2M", 2371, 1},  {"1200K", 2371, 1}, {"360K", 354, 2},
  };
  for (const auto &g : known)
    if (v == g.name) {
      clusters = g.clusters;
      spc = g.spc;
      bytes = clusters * spc * SECTOR;
      return true;
    }
  uint64_t mult = 1;
  if (!v.empty() && (v.back() == 'K' || v.back() == 'M')) {
    mult = v.back() == 'K' ? 1024 : 1024 * 1024;
    v.pop_back();
  }
  if (v.empty() || v.size() > 15) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  // A count that does not fit 64 bits once multiplied would wrap round to
  // some other size.
  if (__builtin_mul_overflow(std::stoull(v), mult, &bytes)) return false;
  clusters = bytes / SECTOR;
  spc = 1;
  return true;
}

std::string parsetable(const std::string &text) {
  for (auto &d : drives) d = drive{};
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.find_first_not_of(" \t") == std::string::npos) continue;
    if (entry.size() < 3 || entry[1] != '=' || !isalpha((unsigned char)entry[0]))
      return "entry '" + entry + "' is not L=/folder";
    int letter = toupper((unsigned char)entry[0]) - 'A';
    if (drives[letter].mapped)
      return "drive " + std::string(1, char('A' + letter)) + " is mapped twice";
    std::string rest = entry.substr(2);
    size_t comma = rest.find(',');
    drive d;
    d.mapped = true;
    d.root = rest.substr(0, comma);
    if (d.root.empty() || d.root[0] != '/')
      return "folder of drive " + std::string(1, char('A' + letter)) + " is not an absolute path";
    while (d.root.size() > 1 && d.root.back() == '/') d.root.pop_back();
    uint64_t cluster = 0;  // cluster= in bytes, 0 for the drive's own
    uint64_t capacity = 0; // the diskette's bytes before they are cut into clusters
    while (comma != std::string::npos) {
      size_t next = rest.find(',', comma + 1);
      std::string opt =
          rest.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
      comma = next;
      if (opt == "ro") {
        d.readonly = true;
      } else if (opt.rfind("size=", 0) == 0) {
        if (!parsesize(opt.substr(5), d.clusters, d.sectorspercluster, capacity) || d.clusters == 0)
          return "bad size '" + opt.substr(5) + "'";
        d.diskette = true;
      } else if (opt.rfind("cluster=", 0) == 0) {
        std::string v = opt.substr(8);
        if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos ||
            (cluster = std::stoull(v)) == 0)
          return "bad cluster size '" + v + "'";
      } else if (opt.rfind("part=", 0) == 0) {
        std::string v = opt.substr(5);
        if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
            (d.partition = std::stoi(v)) == 0)
          return "bad partition number '" + v + "'";
      } else if (opt.rfind("label=", 0) == 0) {
        d.label = opt.substr(6, 11);
      } else {
        return "unknown option '" + opt + "'";
      }
    }
    if (cluster) {
      // Small clusters let a diskette hold an exact number of free bytes.
      if (!d.diskette) return "cluster= needs size=";
      d.sectorspercluster = cluster % SECTOR == 0 ? cluster / SECTOR : 1;
      d.bytespersector = cluster % SECTOR == 0 ? SECTOR : cluster;
      d.clusters = capacity / cluster;
      if (d.clusters == 0) return "cluster larger than the diskette";
    }
    drives[letter] = d;
  }
  for (const auto &d : drives)
    if (d.mapped) return "";
  return "no drive is mapped";
}

// Whether host path p lies in folder root (component-wise).
static bool below(const std::string &p, const std::string &root, std::string &rest) {
  if (root == "/") {
    rest = p.size() > 1 ? p.substr(1) : "";
    return true;
  }
  if (p.compare(0, root.size(), root) != 0) return false;
  if (p.size() == root.size()) {
    rest.clear();
    return true;
  }
  if (p[root.size()] != '/') return false;
  rest = p.substr(root.size() + 1);
  return true;
}

// The folder names near the current directory are looked up from: its host
// path ("" when none), how many of its last components were entered one at
// a time from the folder above as folders of their own (".." from there
// leads back up), and a descriptor open on it (AT_FDCWD while it is the
// process's own working directory, as at the start).  The process itself
// never moves: a walk changes no process-wide state per folder.
static std::string workhost;
static size_t workentered = 0;
static int workfd = AT_FDCWD;
// The folders the shortcut was entered from, the nearest last, kept open so
// that a walk going back up takes the one above without a lookup of "..".
// Only the nearest few are kept: a tree of any depth holds few descriptors.
static std::vector<int> workabove;
constexpr size_t keptabove = 32;

void fromworkingdir() {
  // The process may have been moved by other means since.
  forgetwork();
  forgetlisting();
  char buf[PATH_MAX];
  bool known = getcwd(buf, sizeof buf) != nullptr; // not when it was removed
  std::string wd = known ? buf : "/";
  int best = -1;
  size_t bestlen = 0;
  std::string bestrest;
  for (int i = 0; i < 26; i++) {
    if (!drives[i].mapped) continue;
    std::string root = realroot(i);
    std::string rest;
    if (below(wd, root, rest) && (best < 0 || root.size() > bestlen)) {
      best = i;
      bestlen = root.size();
      bestrest = rest;
    }
  }
  bool inside = best >= 0;
  if (!inside) {
    // Outside every drive: start on C (or the first drive) at its root.
    best = drives[2].mapped ? 2 : 0;
    while (!drives[best].mapped) best++;
    bestrest.clear();
  }
  curdrive = best;
  drives[best].cwd.clear();
  size_t s = 0;
  while (s < bestrest.size()) {
    size_t e = bestrest.find('/', s);
    if (e == std::string::npos) e = bestrest.size();
    if (e > s) drives[best].cwd.push_back(bestrest.substr(s, e - s));
    s = e + 1;
  }
  // The process is in the current directory already: names near it are
  // looked up from there.
  if (inside && known) workhost = hostof(best, drives[best].cwd);
}

static unsigned long workgen = 0;

void forgetwork() {
  if (workfd >= 0) close(workfd);
  for (int fd : workabove) close(fd);
  workabove.clear();
  workfd = AT_FDCWD;
  workhost.clear();
  workentered = 0;
  workgen++;
}

unsigned long workgeneration() {
  return workgen;
}

int workdir() {
  return workfd;
}

bool searchable(int fd, struct stat &st) {
  // A lookup of "." in the folder asks for the right to pass through it,
  // as changing into it did.
  return fstatat(fd, ".", &st, 0) == 0;
}

// How many folders entered one at a time lie below the working directory's
// top after it moves by way (as near() gave it): down by one folder seen to
// be one of its own adds one, up by k takes k off, and anything else (an
// absolute path among them) is known no further than the folder itself.
static size_t enteredafter(std::string_view way, bool entered) {
  if (way.empty() || way[0] == '/') return 0;
  if (way.find('/') == std::string_view::npos && way != "..") return entered ? workentered + 1 : 0;
  size_t ups = 0;
  while (way == ".." || way.substr(0, 3) == "../") {
    ups++;
    way.remove_prefix(std::min<size_t>(3, way.size()));
  }
  return way.empty() ? workentered - ups : 0;
}

// Makes fd, open on host, the folder names near it are looked up from.
static void settle(const std::string &host, int fd, size_t entries) {
  forgetwork();
  workfd = fd;
  workhost = host;
  workentered = entries;
}

int changework(const std::string &host, bool entered) {
  std::string way = near(host);
  if (way == ".") return 0; // there already
  size_t entries = enteredafter(way, entered);
  // Back up the way a walk came down, to a folder still open.
  size_t ups = 0;
  for (size_t at = 0; at < way.size() && way.compare(at, 2, "..") == 0; at += 3)
    if (at + 2 == way.size() || way[at + 2] == '/') ups++;
  if (ups * 3 == way.size() + 1 && ups <= workabove.size() && ups <= workentered) {
    close(workfd);
    for (size_t k = 1; k < ups; k++) {
      close(workabove.back());
      workabove.pop_back();
    }
    workfd = workabove.back();
    workabove.pop_back();
    workhost = host;
    workentered = entries;
    workgen++;
    return 0;
  }
  // A path descriptor needs no right to read the folder, as entering it
  // never did: only to pass through it.
  int fd = openat(workfd, way.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || !searchable(fd, st)) {
    int e = errno;
    if (fd >= 0) close(fd);
    forgetwork();
    return e;
  }
  settle(host, fd, entries);
  return 0;
}

void syncworkingdir(bool entered) {
  const drive &d = drives[curdrive];
  if (changework(hostof(curdrive, d.cwd), entered) != 0) {
    // The folder is gone (a diskette taken out); DOS keeps the name anyway.
  }
}

void enterwork(const std::string &host, int fd) {
  size_t entries = enteredafter(near(host), true);
  if (entries == 0) {
    settle(host, fd, entries);
    return;
  }
  // The folder left stays open for the way back up.
  if (workabove.size() == keptabove) {
    close(workabove.front());
    workabove.erase(workabove.begin());
  }
  if (workfd >= 0) {
    workabove.push_back(workfd);
  } else {
    int here = openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) {
      settle(host, fd, entries);
      return;
    }
    workabove.push_back(here);
  }
  workfd = fd;
  workhost = host;
  workentered = entries;
  workgen++;
}

std::string near(const std::string &host) {
  if (workhost.empty()) return host;
  size_t n = workhost.size();
  bool rooted = n == 1; // the working directory is "/"
  if (host.compare(0, n, workhost) == 0) {
    if (host.size() == n) return ".";
    if (rooted) return host.substr(1);
    if (host[n] == '/') return host.substr(n + 1);
  }
  // Up through the folders entered by name, as far as host leaves the way.
  std::string ups;
  size_t cut = n;
  for (size_t k = 1; k <= workentered; k++) {
    cut = workhost.rfind('/', cut - 1);
    if (cut == std::string::npos) break;
    ups += k == 1 ? ".." : "/..";
    size_t keep = cut == 0 ? 1 : cut; // the folder above, "/" kept whole
    if (host.compare(0, keep, workhost, 0, keep) != 0) continue;
    if (host.size() == keep) return ups;
    if (keep == 1) return ups + host;
    if (host[keep] == '/') return ups + host.substr(keep);
  }
  return host;
}

std::string hostof(int d, const std::vector<std::string> &comps) {
  const std::string &root = drives[d].root;
  if (comps.empty()) return root.empty() ? "/" : root;
  size_t n = root.size();
  for (const auto &c : comps) n += 1 + c.size();
  std::string h;
  h.reserve(n);
  if (root != "/") h = root;
  for (const auto &c : comps) {
    h += '/';
    h += c;
  }
  return h;
}

int checkdrive(int d) {
  if (d < 0 || d >= 26 || !drives[d].mapped) return ERR_BADDRIVE;
  struct stat st;
  if (stat(drives[d].root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERR_NOTREADY;
  return 0;
}

int checkwritable(int d) {
  if (drives[d].readonly) return ERR_WRITEPROTECT;
  if (drives[d].diskette) {
    struct stat st;
    if (stat(drives[d].root.c_str(), &st) != 0) return ERR_NOTREADY;
    if (!(st.st_mode & S_IWUSR)) return ERR_WRITEPROTECT;
    durable::diskettechanged(drives[d].root, st);
  }
  return 0;
}

int doserror(int err) {
  platform::noteerrno(err);
  switch (err) {
  case 0:
    return 0;
  case ENOENT:
    return ERR_FILENOTFOUND;
  case ENOTDIR:
    return ERR_PATHNOTFOUND;
  case ENAMETOOLONG:
    return ERR_PATHNOTFOUND;
  case EMFILE:
  case ENFILE:
    return ERR_TOOMANYFILES;
  case EACCES:
  case EPERM:
  case EEXIST:
  case ENOTEMPTY:
  case EISDIR:
  case EBUSY:
  // A folder moved into itself: DOS refuses it as access denied.
  case EINVAL:
    return ERR_ACCESS;
  case EROFS:
    return ERR_WRITEPROTECT;
  case EXDEV:
    return ERR_NOTSAMEDEVICE;
  case ENOSPC:
  case EDQUOT:
    return ERR_SHORTWRITE;
  case EBADF:
    return ERR_BADHANDLE;
  case ENOMEM:
    return ERR_NOMEMORY;
  default:
    return ERR_GENERAL;
  }
}

int splitname(std::string_view name, int &d, std::vector<std::string> &comps, std::string &typed) {
  comps.clear();
  typed.clear();
  // No name names nothing, not the current directory.
  if (name.empty()) return ERR_PATHNOTFOUND;
  d = curdrive;
  if (name.size() >= 2 && name[1] == ':' && isalpha((unsigned char)name[0])) {
    d = toupper((unsigned char)name[0]) - 'A';
    name.remove_prefix(2);
    if (!drives[d].mapped) return ERR_PATHNOTFOUND;
  }
  if (d < 0 || d >= 26 || !drives[d].mapped) return ERR_PATHNOTFOUND;
  if (!name.empty() && issep(name[0]))
    name.remove_prefix(1);
  else
    comps = drives[d].cwd;
  size_t s = 0;
  while (s <= name.size()) {
    size_t e = s;
    while (e < name.size() && !issep(name[e])) e++;
    std::string part(name.substr(s, e - s));
    s = e + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      if (part == ".." && !comps.empty()) comps.pop_back();
      typed.clear();
      continue;
    }
    if (part.find('\0') != std::string::npos) return ERR_PATHNOTFOUND;
    // DOS ignores trailing dots: "NOTES." names NOTES.  Dots alone ("...")
    // are no name at all; dropping them would leave ".", the folder itself.
    while (part.size() > 1 && part.back() == '.') part.pop_back();
    if (part == ".") return ERR_PATHNOTFOUND;
    comps.push_back(part);
    typed = part;
  }
  return 0;
}

int resolve(std::string_view name, resolved &r, bool tomake) {
  r = resolved{};
  int d = 0;
  std::vector<std::string> comps;
  if (int e = splitname(name, d, comps, r.typed)) return e;
  r.drive = d;
  // The common case: the name exists exactly as typed.  An entry found
  // below the root shows the drive is there; the root itself must be a
  // folder.
  std::string host = hostof(d, comps);
  struct stat st;
  bool there = false, missing = true;
  if (!tomake || comps.size() < 2) {
    there = fstatat(workfd, near(host).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    missing = !there && errno == ENOENT;
  }
  if (there && (!comps.empty() || S_ISDIR(st.st_mode))) {
    r.comps = std::move(comps);
    r.host = std::move(host);
    r.exists = true;
    r.isdir = S_ISDIR(st.st_mode);
    if (r.isdir) r.st = st;
    r.seen = true;
    r.lst = st;
    return 0;
  }
  std::string at = hostof(d, {});
  size_t from = 0;
  // A name still to be made: its folder, found as typed, is not walked
  // again from the root, and shows the drive is there.
  struct stat ps;
  if (comps.size() > 1 && missing) {
    std::string parent = hostof(d, {comps.begin(), comps.end() - 1});
    if (fstatat(workfd, near(parent).c_str(), &ps, 0) == 0 && S_ISDIR(ps.st_mode)) {
      at = parent;
      from = comps.size() - 1;
    }
  }
  if (from == 0)
    if (int e = checkdrive(d)) return e == ERR_BADDRIVE ? ERR_PATHNOTFOUND : e;
  for (size_t i = from; i < comps.size(); i++) {
    std::string cand = (at == "/" ? "" : at) + "/" + comps[i];
    bool last = i + 1 == comps.size();
    // The whole name was looked for as typed already, or is to be made:
    // the folder's record holds it in every case, as typed too.
    bool gone = i == from && from > 0;
    if (gone || lstat(cand.c_str(), &st) != 0) {
      if (!gone && errno != ENOENT)
        return doserror(errno) == ERR_FILENOTFOUND ? ERR_PATHNOTFOUND : doserror(errno);
      std::string match = findcase(at, comps[i], gone ? &ps : nullptr);
      if (match.empty()) {
        if (!last) return ERR_PATHNOTFOUND;
        r.comps = comps;
        r.host = cand;
        r.exists = false;
        return 0;
      }
      comps[i] = match;
      cand = (at == "/" ? "" : at) + "/" + match;
    }
    if (!last) {
      struct stat ts;
      if (stat(cand.c_str(), &ts) != 0 || !S_ISDIR(ts.st_mode)) return ERR_PATHNOTFOUND;
    }
    at = cand;
  }
  r.comps = std::move(comps);
  r.host = std::move(at);
  r.exists = true;
  return 0;
}

std::string realroot(int d) {
  char real[PATH_MAX];
  return realpath(drives[d].root.c_str(), real) ? real : drives[d].root;
}

uint64_t usedclusters(int d) {
  uint64_t cb = drives[d].clusterbytes();
  return (diskusage(realroot(d), cb) + cb - 1) / cb;
}

uint64_t diskusage(const std::string &folder, uint64_t clusterbytes) {
  // An explicit stack: a diskette folder may hold any depth of directories.
  uint64_t used = 0;
  std::vector<std::string> todo{folder};
  std::set<std::pair<dev_t, ino_t>> seen;
  while (!todo.empty()) {
    std::string dir = todo.back();
    todo.pop_back();
    DIR *d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent *e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      std::string p = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
        used += clusterbytes;
        todo.push_back(p);
      } else if (S_ISREG(st.st_mode)) {
        used += (uint64_t(st.st_size) + clusterbytes - 1) / clusterbytes * clusterbytes;
      }
    }
    closedir(d);
  }
  return used;
}

uint8_t linkattributes(std::string_view name) {
  return uint8_t(FA_ARCH | (name.size() > 1 && name[0] == '.' && name != ".." ? FA_HIDDEN : 0));
}

// File systems that refuse user attributes refuse them for every entry, so
// once one has said so its entries are not asked again.
static std::set<dev_t> refusing;

void fetchattributes(const std::string &host, dev_t dev, xattrread &got) {
  fetchattributesat(workfd, near(host), dev, got);
}

void fetchattributesat(int dirfd, const std::string &path, dev_t dev, xattrread &got) {
  got.asked = !refusing.count(dev);
  if (got.asked) got.err = dosattrib::fetchat(dirfd, path, got.value);
}

uint8_t entryattributes(const std::string &host, const struct stat &lst, const struct stat &st,
                        dev_t parentdev, std::string_view name, const xattrread *pre) {
  // A link to a file shows nothing of its target's: read-only there would
  // make a program clear it, which changes a file the user never named.
  if (S_ISLNK(lst.st_mode) && !S_ISDIR(st.st_mode)) return linkattributes(name);
  uint8_t a = attributes(host, st, name, pre);
  if (S_ISDIR(st.st_mode) && (S_ISLNK(lst.st_mode) || (st.st_dev != parentdev && virtualfs(host))))
    a |= FA_SYSTEM;
  return a;
}

uint8_t attributes(const std::string &host, const struct stat &st, std::string_view name,
                   const xattrread *pre) {
  uint8_t a = S_ISDIR(st.st_mode) ? FA_DIREC : FA_ARCH;
  uint8_t stored = 0;
  if (!refusing.count(st.st_dev)) {
    xattrread own;
    if (!pre || !pre->asked) fetchattributes(host, st.st_dev, own);
    const xattrread &got = pre && pre->asked ? *pre : own;
    errno = 0;
    if (dosattrib::finish(host, got.err, got.value, stored))
      a = stored;
    else if (errno == ENOTSUP)
      refusing.insert(st.st_dev);
  }
  a &= uint8_t(~(FA_DIREC | FA_LABEL));
  if (S_ISDIR(st.st_mode)) a |= FA_DIREC;
  if (!S_ISDIR(st.st_mode)) {
    if (st.st_mode & S_IWUSR)
      a &= uint8_t(~FA_RDONLY);
    else
      a |= FA_RDONLY;
  }
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FA_HIDDEN;
  return a;
}

} // namespace hostfs
