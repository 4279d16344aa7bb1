// The number conversion of the date fields: leading blanks, an optional sign,
// then decimal digits or "$" and hexadecimal digits, and nothing after them.
#pragma once

#include <cstdint>
#include <string_view>

// False when nothing is left after the blanks and the sign, when any other
// character follows, or when the value does not fit in 32 signed bits.
inline bool valnum(std::string_view s, int32_t &value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') i++;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    i++;
  }
  if (i == s.size()) return false;
  // The magnitude may reach 2^31 only for a negative number.
  const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
  int64_t v = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    v = v * base + d;
    if (v > limit) return false;
  }
  value = int32_t(negative ? -v : v);
  return true;
}
