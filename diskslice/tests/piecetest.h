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

// The header in front of a piece's data: 9 bytes with room for three
// extension characters, or for a longer extension its length, its
// characters and the size.
inline std::string header(int disk, const std::string &ext, int64_t total) {
  std::string h(1, char(disk & 0xFF));
  h += char(ext.size());
  h += ext.size() <= 3 ? ext + std::string(3 - ext.size(), '\0') : ext;
  uint32_t v = uint32_t(total);
  for (int i = 0; i < 4; i++) h += char((v >> (8 * i)) & 0xFF);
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
