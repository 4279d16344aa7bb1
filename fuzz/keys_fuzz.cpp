// Terminal bytes and key scripts come from outside: the decoder must
// take any bytes, always make progress, and give only keys a BIOS could.
#include "keys.h"
#include "termkeys.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  // As a key script: every key takes at least one byte, and the script is
  // read to its end.
  size_t at = 0, used = 0;
  for (int k; (k = keys::ofscript([&](size_t i) { return at + i < size ? int(data[at + i]) : -1; },
                                  used)) != -1;) {
    if (used == 0 || at + used > size || k < 0 || k > 0xffff) abort();
    at += used;
  }
  if (at + used != size) abort();

  // The bytes arrive in two reads split where the first byte says.
  static terminal::keydecoder dec;
  dec = terminal::keydecoder();
  size_t cut = size ? data[0] % (size + 1) : 0;
  dec.feed(in.substr(0, cut));
  size_t keys = 0;
  auto drain = [&] {
    for (int k; (k = dec.next()) != -1;) {
      if (k < 0 || k > 0xffff) abort();
      if (++keys > size + 1) abort(); // more keys than bytes: no progress
    }
  };
  drain();
  dec.feed(in.substr(cut));
  drain();
  for (int rounds = 0; !dec.empty(); rounds++) {
    if (rounds > int(size) + 1) abort(); // expiring must use the held bytes up
    int k = dec.expire();
    if (k != -1 && (k < 0 || k > 0xffff)) abort();
    drain();
  }
  return 0;
}
