// The header of a piece file comes from a diskette: an extension it carries
// and the joiner accepts must name a file in the destination folder itself.
#include "diskslice/pieceheader.h"
#include "platform/hostfs.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

static std::string root;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (root.empty()) {
    char tmpl[] = "/tmp/doskit-piecefuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    root = tmpl;
    mkdir((root + "/DEST").c_str(), 0755);
    if (!hostfs::parsetable("C=" + root).empty()) abort();
    hostfs::curdrive = 2;
  }
  if (size < pieceheaderlen) return 0;
  std::string ext = decodeextension(data + 1);
  int32_t total = decodesize(data + 1 + extensionlen);
  uint8_t again[pieceheaderlen];
  if (!extensionok(ext)) return 0;
  encodeheader(again, data[0], ext, total);
  if (decodeextension(again + 1) != ext || decodesize(again + 1 + extensionlen) != total) abort();
  std::string name = "C:\\DEST\\DATA" + (ext.empty() ? std::string() : "." + ext);
  hostfs::resolved r;
  if (hostfs::resolve(name, r) != 0) abort();
  if (r.comps.size() != 2 || r.comps[0] != "DEST") abort();
  return 0;
}
