// Turns the bytes a terminal sends for key presses into PC keys as the BIOS
// reports them: scan code << 8 | ASCII code, ASCII 0 for extended keys.
// Kept apart from the terminal itself so that the decoding can be driven
// byte by byte, without a terminal, by the tests.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace terminal {

// How long the rest of an escape sequence may take before the bytes are
// taken on their own (a lone Esc, Alt with a key).
constexpr int ESCWAIT_MS = 50;

class keydecoder {
public:
  // Knows the common xterm, VT220, rxvt and Linux console key sequences.
  keydecoder();

  // The key a terminal sends as seq (a terminfo key string); it takes
  // precedence over a built-in sequence of the same bytes.
  void bind(std::string_view seq, int key);

  // Bytes as they came from the terminal, any number at a time.
  void feed(std::string_view bytes);

  // The next complete key, or -1 when the bytes held so far make none: either
  // there are none, or they are the start of a sequence that may go on.
  int next();

  // The wait for the rest of a sequence ran out: the held bytes are decoded
  // as they stand (a lone Esc, Alt with a key) or dropped.  -1 when dropped.
  int expire();

  // Whether no bytes are held.
  bool empty() const { return held.empty(); }

private:
  int step(bool final);
  int escape(bool final);

  std::map<std::string, int, std::less<>> seqs; // key strings and their keys
  size_t longest = 0;                           // length of the longest of them
  std::string held;                             // bytes not decoded yet
};

// The key for one byte typed on its own (a letter, a control code).
int plainkey(unsigned char c);

// The key for Alt held with the key that types c; -1 when there is none.
int altkey(unsigned char c);

} // namespace terminal
