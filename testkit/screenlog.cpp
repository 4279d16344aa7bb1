// The screen log: snapshots of the 80 x 25 screen as a headless run wrote them.
#include "detail.h"

namespace testkit {

using namespace detail;

// ---- screen ----------------------------------------------------------------

std::string screen::row(int y) const {
  std::string r = text.at(static_cast<size_t>(y - 1));
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

int screen::attr(int x, int y) const {
  const std::string &a = attrs.at(static_cast<size_t>(y - 1));
  if (x < 1 || x > cols) throw std::out_of_range("testkit: no column " + std::to_string(x));
  size_t i = static_cast<size_t>(x - 1) * 2;
  return hexdigit(a.at(i)) * 16 + hexdigit(a.at(i + 1));
}

bool screen::contains(const std::string &s) const {
  return str().find(s) != std::string::npos;
}

std::string screen::str() const {
  std::string all;
  for (const auto &t : text) all += t + '\n';
  return all;
}

const screen &result::last() const {
  if (screens.empty()) throw std::runtime_error("testkit: the run left no screen snapshot");
  return screens.back();
}

// A program killed while writing leaves its last snapshot torn; the whole
// ones before it still count.
std::vector<screen> parselog(const std::string &text) {
  std::vector<screen> out;
  parsesome(text, out);
  return out;
}

} // namespace testkit
