// The host's mount table, read once from /proc/self/mountinfo.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "hostfs.h"

namespace hostfs {

// Mount points of virtual file systems, which no walk may enter.
bool virtualfs(const std::string &host) {
  // Mount points mapped to their file system type, filled on the first call and kept for the run,
  // so a later mount or unmount is not seen.
  static std::map<std::string, std::string> mounts;
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string id, parent, devno, root, point, opts, f;
      ls >> id >> parent >> devno >> root >> point >> opts;
      // The optional fields vary in number; a lone "-" ends them and the file system type follows.
      while (ls >> f && f != "-") {
      }
      std::string type;
      ls >> type;
      // mountinfo escapes blanks and backslashes as octal
      std::string p;
      for (size_t i = 0; i < point.size(); i++) {
        // A backslash and three octal digits make one byte: "\040" gives 0*64+4*8+0 = 32, a blank.
        if (point[i] == '\\' && i + 3 < point.size()) {
          p += char((point[i + 1] - '0') * 64 + (point[i + 2] - '0') * 8 + (point[i + 3] - '0'));
          i += 3;
        } else {
          p += point[i];
        }
      }
      // A later line for the same point replaces an earlier one.
      mounts[p] = type;
    }
  }
  char real[4096];
  // Resolved through links, so another name for a mount point still matches; a path that cannot be
  // resolved is looked up as given.
  std::string key = realpath(host.c_str(), real) ? real : host;
  auto it = mounts.find(key);
  if (it == mounts.end()) return false;
  static const char *const kinds[] = {
      "proc",    "sysfs",     "devtmpfs",    "devpts", "cgroup",   "cgroup2",
      "debugfs", "tracefs",   "securityfs",  "pstore", "bpf",      "configfs",
      "mqueue",  "hugetlbfs", "binfmt_misc", "autofs", "efivarfs", "fusectl"};
  // Only a mount point itself matches, not a folder inside it.
  for (const char *k : kinds)
    if (it->second == k) return true;
  return false;
}

} // namespace hostfs
