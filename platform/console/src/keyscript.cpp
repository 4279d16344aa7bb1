// The key script reader.
#include "keyscript.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "keys.h"

namespace keyscript {

reader stdinreader{0, {}, 0, false};
reader scriptreader;
reader *keysource = nullptr;

// Reads until n unread bytes are buffered or the input ends, and reports whether n are available.
// Without block, a zero-timeout poll returns false as soon as no data waits.
bool reader::fill(size_t n, bool block) {
  while (buf.size() - at < n && !eof) {
    if (!block) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      if (poll(&p, 1, 0) <= 0) return false;
    }
    char tmp[4096];
    ssize_t r = read(fd, tmp, sizeof tmp);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      eof = true;
      break;
    }
    // Drops consumed bytes once more than 64 KiB have been read past.
    if (at > 65536) buf.erase(0, at), at = 0;
    buf.append(tmp, size_t(r));
  }
  return buf.size() - at >= n;
}

// Decodes one key from keysource, which must be set, and then skips exactly the bytes that key
// used.
int scriptkey(bool block) {
  size_t used;
  int k = keys::ofscript([block](size_t i) { return keysource->peek(i, block); }, used);
  keysource->skip(used);
  return k;
}

} // namespace keyscript
