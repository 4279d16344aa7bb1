// Where keys come from without a terminal: the key script named by
// DOSKIT_KEYS, or standard input; byte streams read ahead as far as a key's
// name needs.
#pragma once

#include <cstddef>
#include <string>

namespace keyscript {

// A byte stream with look-ahead: standard input or the key script file.
struct reader {
  int fd = -1;
  std::string buf;
  size_t at = 0;
  bool eof = false;
  // Makes n bytes available if the stream has them; false at its end.
  bool fill(size_t n, bool block = true);
  int peek(size_t i, bool block = true) {
    return fill(i + 1, block) ? (unsigned char)buf[at + i] : -1;
  }
  void skip(size_t n) { at += n; }
};

extern reader stdinreader;  // standard input, also for line input
extern reader scriptreader; // the key script file
extern reader *keysource;   // the one keys are taken from

// The next key of the script; -1 at its end.
int scriptkey(bool block);

} // namespace keyscript
