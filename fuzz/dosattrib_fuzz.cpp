// user.DOSATTRIB comes from whoever wrote the file's extended attributes (a
// Samba or ksmbd server, Wine, another tool): no value may crash the reader,
// a value read as a blob must pack back to a blob that reads the same, and
// an attribute written into any value must read back as written.
#include "dosattrib.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A value may be as long as the file system lets an extended attribute be
// (64 KiB): the fuzzer's inputs are let grow that far unless told otherwise.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static std::vector<char *> args;
  static char maxlen[] = "-max_len=65536";
  for (int i = 0; i < *argc; i++) {
    if (std::string_view((*argv)[i]).rfind("-max_len=", 0) == 0) return 0;
    args.push_back((*argv)[i]);
  }
  args.push_back(maxlen);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view value(reinterpret_cast<const char *>(data), size);
  uint8_t attr = 0;
  // A value read as neither form is one a change must leave alone.
  if (dosattrib::decode(value, attr) && !dosattrib::understood(value)) abort();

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
