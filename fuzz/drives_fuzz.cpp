// The drive table comes from the user's environment: any text must give
// either a table whose every drive is usable or a reason, never a crash.
#include "hostfs.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string why = hostfs::parsetable(text);
  if (!why.empty()) return 0;
  for (const auto &d : hostfs::drives) {
    if (!d.mapped) continue;
    if (d.root.empty() || d.root[0] != '/') abort();
    if (d.diskette && (d.clusters == 0 || d.clusterbytes() == 0)) abort();
    if (d.label.size() > 11) abort();
  }
  return 0;
}
