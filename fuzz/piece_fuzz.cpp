// The header of a piece file comes from a diskette: whatever its length byte
// says, the joiner must read no further than the piece holds, and an
// extension it accepts must come back from the splitter's encoding the same
// and name a file in the destination folder itself.
#include "hostfs.h"
#include "pieceheader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

static std::string root;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (root.empty()) {
    char tmpl[] = "/tmp/doskit-piecefuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    root = tmpl;
    // The folder goes at the end: a harness leaves nothing behind.
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    mkdir((root + "/DEST").c_str(), 0755);
    if (!hostfs::parsetable("C=" + root).empty()) abort();
    hostfs::curdrive = 2;
  }
  if (size < 2) return 0;
  uint8_t length = data[1];
  if (!headerfits(length, int64_t(size) - 2)) return 0;
  size_t room = extensionroom(length);
  if (size < 2 + room + totalsizelen) return 0; // a classic header cut short: a failed read
  if (headerlength(length) != 2 + room + totalsizelen) abort();
  std::string ext = decodeextension(length, data + 2);
  int32_t total = decodesize(data + 2 + room);
  if (!extensionok(ext)) return 0;

  uint8_t again[maxheaderlen];
  size_t n = encodeheader(again, data[0], ext, total);
  if (n != headerlength(ext.size())) abort();
  if (again[1] != length || decodeextension(again[1], again + 2) != ext ||
      decodesize(again + 2 + room) != total)
    abort();
  // The extended form has no padding: it comes back byte for byte.
  if (length > shortextension && std::memcmp(again, data, n) != 0) abort();

  std::string name = "C:\\DEST\\DATA" + (ext.empty() ? std::string() : "." + ext);
  hostfs::resolved r;
  // Only a name longer than the host takes may fail; the joiner then cannot
  // create it and says so.
  if (hostfs::resolve(name, r) != 0) {
    if (ext.size() + 5 <= 255) abort();
    return 0;
  }
  if (r.comps.size() != 2 || r.comps[0] != "DEST") abort();
  return 0;
}
