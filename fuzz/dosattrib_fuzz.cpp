// user.DOSATTRIB comes from whoever wrote the file's extended attributes (a
// Samba or ksmbd server, Wine, another tool): no value may crash the reader,
// a value read as a blob must pack back to a blob that reads the same, and
// an attribute written into any value must read back as written.
#include "dosattrib.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view value(reinterpret_cast<const char *>(data), size);
  uint8_t attr = 0;
  dosattrib::decode(value, attr);

  dosattrib::blob b;
  if (dosattrib::parse(value, b)) {
    std::string packed = dosattrib::pack(b);
    dosattrib::blob again;
    if (!dosattrib::parse(packed, again)) abort();
    if (again.hex != b.hex || again.version != b.version || again.info != b.info ||
        again.trailing != b.trailing)
      abort();
  }

  uint8_t want = size > 0 ? uint8_t(data[size - 1] & 0x37) : 0x20;
  std::string written = dosattrib::encode(value, want);
  uint8_t got = 0xFF;
  if (!dosattrib::decode(written, got) || got != want) abort();
  dosattrib::blob after;
  if (dosattrib::parse(value, b)) {
    // Only the attribute (and valid_flags, the hex text) may change.
    if (!dosattrib::parse(written, after) || after.version != b.version ||
        after.info.size() != b.info.size() || after.trailing != b.trailing)
      abort();
    size_t at = b.version == 1 ? 0 : 4;
    for (size_t i = 0; i < b.info.size(); i++) {
      bool attribute = i >= at && i < at + 4;
      bool flags = b.version >= 3 && i < 4;
      if (!attribute && !flags && after.info[i] != b.info[i]) abort();
    }
  }
  return 0;
}
