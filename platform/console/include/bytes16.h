// Text sixteen bytes at a time, as the processor's vector registers hold
// them (SSE2 on amd64, NEON on arm64, plain code elsewhere): GCC's vector
// extensions, for the passes over text that look at every byte.  A
// comparison gives FFh in each byte where it holds, 0 where not.
#pragma once

#include <cstdint>
#include <cstring>

typedef uint8_t bytes16 __attribute__((vector_size(16)));

// The sixteen bytes from p on, wherever p lies.
inline bytes16 load16(const void *p) {
  bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store16(void *p, bytes16 v) {
  std::memcpy(p, &v, sizeof v);
}

// Whether any byte of v is not 0.
inline bool anyset(bytes16 v) {
  uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return (half[0] | half[1]) != 0;
}

// The place of the first byte of v that is not 0; 16 when none is.
inline int firstset(bytes16 v) {
  uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  if (half[0]) return __builtin_ctzll(half[0]) / 8;
  if (half[1]) return 8 + __builtin_ctzll(half[1]) / 8;
  return 16;
}
