// Helpers shared by the splitter's and the joiner's tests: piece headers
// spelt out byte by byte (not through the programs' own header code, so a
// layout mistake there cannot hide behind a matching one here) and a driver
// that changes diskettes while a program waits for its key.
#pragma once

#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace piecetest {

using testkit::sandbox;

// The 9 bytes in front of a piece's data.
inline std::string header(int disk, const std::string &ext, int64_t total) {
  std::string h(9, '\0');
  h[0] = char(disk & 0xFF);
  h[1] = char(ext.size());
  for (size_t i = 0; i < ext.size() && i < 3; i++) h[2 + i] = ext[i];
  uint32_t v = uint32_t(total);
  for (int i = 0; i < 4; i++) h[5 + i] = char((v >> (8 * i)) & 0xFF);
  return h;
}

// What the user does at one prompt: put a diskette in (an empty name leaves
// the drive empty) and press a key.
struct step {
  std::string disk;
  std::string key = "x";
};

// Runs prog and answers its prompts in turn; the drive is changed only once
// the program waits, as a user would.  A program that ends early simply gets
// no more answers; one that asks for more ends with "no more keys".
inline testkit::result answer(sandbox &sb, const std::string &prog,
                              const std::vector<std::string> &args, const std::vector<step> &steps,
                              char letter = 'A') {
  testkit::process p = sb.start(prog, args);
  for (size_t i = 0; i < steps.size(); i++) {
    if (!p.waitfor(int(i) + 1)) break;
    if (steps[i].disk.empty())
      sb.eject(letter);
    else
      sb.insert(letter, steps[i].disk);
    p.keys(steps[i].key);
  }
  return p.finish();
}

// Fresh diskettes named prefix1, prefix2, ... for n prompts.
inline std::vector<step> diskettes(int n, const std::string &prefix = "d") {
  std::vector<step> s;
  for (int i = 1; i <= n; i++) s.push_back({prefix + std::to_string(i)});
  return s;
}

using testkit::count;

using testkit::shellquote;

using testkit::panelines;

// The screen's rows below the two banner lines, up to the last written one.
inline std::vector<std::string> body(const testkit::screen &s) {
  std::vector<std::string> rows;
  for (int y = 3; y <= 25; y++) rows.push_back(s.row(y));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

} // namespace piecetest
