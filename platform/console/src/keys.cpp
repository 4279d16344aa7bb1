// Scan codes of the PC keyboard.
#include "keys.h"

#include <cstring>
#include <string>

#include "internal.h"
#include "termkeys.h"

namespace keys {

namespace {

// Each entry pairs a name with its key; names are matched exactly after upper-casing, so entries
// are written in capitals.
struct named {
  const char *name;
  uint16_t key;
};
// F11 and F12 are listed here because the F-number parse below accepts only F1 to F10.
const named names[] = {
    {"ENTER", PC_ENTER}, {"ESC", PC_ESC},   {"TAB", PC_TAB},     {"BKSP", PC_BKSP},
    {"UP", PC_UP},       {"DOWN", PC_DOWN}, {"LEFT", PC_LEFT},   {"RIGHT", PC_RIGHT},
    {"HOME", PC_HOME},   {"END", PC_END},   {"PGUP", PC_PGUP},   {"PGDN", PC_PGDN},
    {"INS", PC_INS},     {"DEL", PC_DEL},   {"SPACE", PC_SPACE}, {"CTRL-BREAK", PC_CTRLBREAK},
    {"F11", fkey(11)},   {"F12", fkey(12)},
};

} // namespace

uint16_t ofascii(unsigned char c) {
  return uint16_t(terminal::plainkey(c));
}

// On a match, stores the key and returns true. If no form matches, returns false and leaves key
// untouched.
bool ofname(std::string_view name, uint16_t &key) {
  std::string n = platform::upper(name);
  for (const auto &k : names)
    if (n == k.name) {
      key = k.key;
      return true;
    }
  // For "F7", atoi gives 7. For "F1X", atoi gives 1, but the digit check rejects it.
  if (n.size() >= 2 && n[0] == 'F' && n.size() <= 3) {
    int f = atoi(n.c_str() + 1);
    if (f >= 1 && f <= 10 && n.find_first_not_of("0123456789", 1) == std::string::npos) {
      key = uint16_t(fkey(f));
      return true;
    }
  }
  if (n.size() == 5 && (n.rfind("ALT-", 0) == 0)) {
    char c = n[4];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      key = uint16_t(terminal::altkey(uint8_t(c)));
      return true;
    }
  }
  // For "CTRL-C", the key has the high byte of ofascii('C') and low byte 3.
  if (n.size() == 6 && n.rfind("CTRL-", 0) == 0 && n[5] >= 'A' && n[5] <= 'Z') {
    // The letter's own key, so Ctrl-H is not Backspace nor Ctrl-M Enter.
    key = uint16_t((ofascii(uint8_t(n[5])) & 0xFF00) | (n[5] - 'A' + 1));
    return true;
  }
  // For "0X1B", c is 0x1B. If ofascii maps it to a different low byte, the raw code is used, with
  // a zero high byte.
  if (n.size() == 4 && n.rfind("0X", 0) == 0 && isxdigit((unsigned char)n[2]) &&
      isxdigit((unsigned char)n[3])) {
    unsigned c = unsigned(std::stoul(n.substr(2), nullptr, 16));
    key = ofascii(uint8_t(c));
    if ((key & 0xFF) != c) key = uint16_t(c);
    return true;
  }
  return false;
}

// Returns one key from the peeked characters and sets used to the count consumed, including
// skipped line breaks. Returns -1 if input ends before a key.
int ofscript(const std::function<int(size_t)> &peek, size_t &used) {
  used = 0;
  for (;;) {
    int c = peek(used);
    if (c < 0) return -1;
    used++;
    if (c == '\n' || c == '\r') continue;
    if (c == '<') {
      // A name is short: a "<" with no known name closing it is the key "<".
      std::string name;
      // The name is consumed only when ofname accepts it. For "<foo>", only '<' is taken and
      // "foo>" follows as plain keys.
      for (size_t i = 0; i < 15; i++) {
        int d = peek(used + i);
        if (d < 0 || d == '\n' || d == '<') break;
        if (d == '>') {
          uint16_t k;
          if (ofname(name, k)) {
            used += i + 1;
            return k;
          }
          break;
        }
        name += char(d);
      }
    }
    return ofascii(uint8_t(c));
  }
}

} // namespace keys
