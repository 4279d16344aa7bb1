// Real small disks (tmpfs mounts) for fault tests.
#include "detail.h"

namespace testkit {

using namespace detail;

// ---- mounts -------------------------------------------------------------------

static bool quietly(const std::string &command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

hostmount::hostmount(const fs::path &where, const std::string &size) : where_(where) {
  fs::create_directories(where);
  mounted_ = quietly("mount -t tmpfs -o size=" + size + " tmpfs " + shellquote(where.string()));
}

hostmount::~hostmount() {
  // Lazily, so that a program still holding a file there cannot keep the
  // mount behind the sandbox's removal.
  if (mounted_) quietly("umount -l " + shellquote(where_.string()));
}

bool hostmount::unmount() {
  if (!mounted_) return false;
  mounted_ = false;
  return quietly("umount " + shellquote(where_.string()));
}

bool hostmount::readonly() {
  return mounted_ && quietly("mount -o remount,ro " + shellquote(where_.string()));
}

} // namespace testkit
