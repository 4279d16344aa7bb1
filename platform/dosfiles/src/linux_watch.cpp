// The record of each folder looked in for a name's case, kept up to date
// through Linux's inotify: our own changes are written into it, any other
// change the kernel reports drops it.
#include <algorithm>
#include <climits>
#include <dirent.h>
#include <linux/io_uring.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "hostfs.h"

namespace hostfs {

namespace {

// What a folder held when it was read: its entries by upper-cased name.  A
// record is trusted only while the kernel reports no change to the folder
// that this process did not make and write into the record itself; a
// folder's times are too coarse to tell a change made in the same tick.
struct listing {
  dev_t dev = 0;
  ino_t ino = 0;
  int watch = -1;
  std::unordered_map<std::string, std::vector<std::string>> names;
  std::vector<std::pair<uint32_t, std::string>> expected; // our own changes, not yet reported
};
std::unordered_map<std::string, listing> listings; // by host folder
// Folders read without a watch, by host folder, and how often: a watch is
// set up on the third look.  A run that looks into a folder once or twice
// (a name tried, then made) ends without one, and ending with a watch costs
// a wait for the kernel to free it (milliseconds, as long as such a run).
struct unwatched {
  dev_t dev;
  ino_t ino;
  int looks;
};
std::unordered_map<std::string, unwatched> lookedinto;
constexpr size_t maxlookedinto = 256;
constexpr int looksbeforewatch = 2;
int watcher = -2; // inotify descriptor; -1 when there is none
constexpr size_t maxlistings = 64;
constexpr uint32_t entrychanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

void forget(std::unordered_map<std::string, listing>::iterator it) {
  if (it->second.watch >= 0) {
    bool shared = false; // two names of one folder share its watch
    for (const auto &[dir, l] : listings)
      if (&l != &it->second && l.watch == it->second.watch) shared = true;
    if (!shared) inotify_rm_watch(watcher, it->second.watch);
  }
  listings.erase(it);
}

void forget(const std::string &dir) {
  auto it = listings.find(dir);
  if (it != listings.end()) forget(it);
}

// Takes in what the kernel has reported: an event we expected crosses off
// our own change; any other drops the records of that folder.
void drain() {
  if (watcher < 0) return;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(watcher, buf, sizeof buf);
    if (n <= 0) return;
    // The kernel hands over every event that fits: one that left room for
    // the largest event left none behind, and no second read is needed.
    bool emptied = size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf;
    for (char *p = buf; p < buf + n;) {
      auto *ev = reinterpret_cast<inotify_event *>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        while (!listings.empty()) forget(listings.begin());
        continue;
      }
      std::string name = ev->len ? ev->name : "";
      uint32_t kind = ev->mask & entrychanges;
      for (auto it = listings.begin(); it != listings.end();) {
        auto next = std::next(it);
        if (it->second.watch == ev->wd) {
          auto &exp = it->second.expected;
          auto mine = std::find(exp.begin(), exp.end(), std::make_pair(kind, name));
          if (mine != exp.end())
            exp.erase(mine);
          else if (kind)
            forget(it);
        }
        it = next;
      }
    }
    if (emptied) return;
  }
}

// A run that set a watch waits at its end while the kernel frees it (an
// SRCU grace period: 1 to 16 ms here, as long as copying hundreds of small
// files takes).  A ring of io_uring that holds the inotify descriptor as one of
// its files keeps the watches alive past our own close; the ring goes after
// the run has ended, in the kernel's worker, and the watches with it.  Where
// io_uring is refused (an old kernel, a sandbox), the end waits as before.
void freewatchesaftertherun() {
  static bool handed = false;
  if (handed || watcher < 0) return;
  handed = true;
  io_uring_params params{};
  int ring = int(syscall(__NR_io_uring_setup, 1, &params)); // close-on-exec
  if (ring < 0) return;
  int held[1] = {watcher};
  if (syscall(__NR_io_uring_register, ring, IORING_REGISTER_FILES, held, 1) != 0) close(ring);
}

// The record of folder dir, read again when the folder has changed since.
// known: the folder's stat taken just now, if the caller has it.
const listing *record(const std::string &dir, const struct stat *known) {
  if (watcher == -2) watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  drain();
  struct stat st;
  if (known) {
    st = *known;
  } else if (fstatat(workdir(), near(dir).c_str(), &st, 0) != 0) {
    forget(dir);
    return nullptr;
  }
  auto it = listings.find(dir);
  // The same name may lead to another folder now (a diskette changed by
  // repointing a link).
  if (it != listings.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino)
    return &it->second;
  if (it != listings.end()) forget(it);
  static listing scratch; // a folder that cannot be watched is read every time
  listing *l = &scratch;
  auto seen = lookedinto.find(dir);
  if (seen == lookedinto.end() || seen->second.dev != st.st_dev || seen->second.ino != st.st_ino) {
    if (lookedinto.size() >= maxlookedinto) lookedinto.clear();
    seen = lookedinto.insert_or_assign(dir, unwatched{st.st_dev, st.st_ino, 0}).first;
  }
  bool watch = ++seen->second.looks > looksbeforewatch;
  if (watch) lookedinto.erase(seen);
  int wd = watch && watcher >= 0 ? inotify_add_watch(watcher, dir.c_str(), entrychanges) : -1;
  if (wd >= 0) {
    freewatchesaftertherun();
    if (listings.size() >= maxlistings)
      while (!listings.empty()) forget(listings.begin());
    l = &listings[dir];
    l->watch = wd;
  }
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  l->names.clear();
  l->expected.clear();
  DIR *d = opendir(dir.c_str());
  if (!d) {
    forget(dir);
    return nullptr;
  }
  while (dirent *e = readdir(d)) l->names[upper(e->d_name)].push_back(e->d_name);
  closedir(d);
  return l;
}

std::string parentof(const std::string &host) {
  size_t cut = host.rfind('/');
  return cut == 0 || cut == std::string::npos ? "/" : host.substr(0, cut);
}

} // namespace

// The entry of folder dir whose name equals name ignoring case; "" if none.
// The first in name order, so every run picks the same one.
std::string findcase(const std::string &dir, const std::string &name, const struct stat *dirst) {
  const listing *l = record(dir, dirst);
  if (!l) return "";
  auto it = l->names.find(upper(name));
  if (it == l->names.end() || it->second.empty()) return "";
  return *std::min_element(it->second.begin(), it->second.end());
}

folderchange::folderchange(const std::string &entryhost, bool moving)
    : folder_(parentof(entryhost)), name_(entryhost.substr(entryhost.rfind('/') + 1)),
      moving_(moving) {
  stalelisting();
  // Not drained here: another's change reported before ours still drops the
  // record at the next drain, which comes before any lookup trusts it.
  // Draining now only found it sooner, at a read per change.
  trusted_ = listings.count(folder_) > 0;
}

folderchange::~folderchange() {
  if (!done_) forget(folder_);
}

void folderchange::added() {
  apply(true);
}

void folderchange::removed() {
  apply(false);
}

// Writes our change into the record, and expects the kernel's report of it.
void folderchange::apply(bool add) {
  done_ = true;
  auto it = listings.find(folder_);
  if (it == listings.end()) return;
  if (!trusted_) {
    forget(it);
    return;
  }
  std::vector<std::string> &same = it->second.names[upper(name_)];
  if (add)
    same.push_back(name_);
  else
    same.erase(std::remove(same.begin(), same.end(), name_), same.end());
  uint32_t kind = moving_ ? (add ? IN_MOVED_TO : IN_MOVED_FROM) : (add ? IN_CREATE : IN_DELETE);
  it->second.expected.emplace_back(kind, name_);
}

} // namespace hostfs
