// Text and attribute helpers for the checks.
#include "detail.h"

#include <cstdio>

namespace testkit {

using namespace detail;

// ---- text ----------------------------------------------------------------------

int count(const std::string &text, const std::string &what) {
  // Searching again from one past each match counts overlapping matches: count("aaa", "aa") is 2.
  // An empty what matches at every position, size + 1 times.
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::string dosattrib(const fs::path &p) {
  char buf[4096]; // room for a file server's blob, not only "0x22"
  ssize_t n = getxattr(p.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  // Returns "" whenever getxattr fails, which includes an entry without the attribute and a file
  // system that has no extended attributes.
  return n < 0 ? "" : std::string(buf, size_t(n));
}

bool setdosattrib(const fs::path &p, const std::string &value) {
  return setxattr(p.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
}

std::string uuencode(const std::string &name, const std::string &data) {
  // Maps a 6-bit value to the character 32 + v, except that 0 becomes '`' instead of a blank.
  auto enc = [](unsigned v) { return char(v ? (v & 63) + 32 : '`'); };
  std::string out = "begin 644 " + name + "\n";
  // Each line holds up to 45 bytes and starts with its byte count as a character: 45 gives 'M'.
  for (size_t i = 0; i < data.size(); i += 45) {
    std::string chunk = data.substr(i, 45);
    out += enc(unsigned(chunk.size()));
    while (chunk.size() % 3) chunk += '\0';
    for (size_t j = 0; j < chunk.size(); j += 3) {
      unsigned v = (unsigned char)chunk[j] << 16 | (unsigned char)chunk[j + 1] << 8 |
                   (unsigned char)chunk[j + 2];
      for (int s = 18; s >= 0; s -= 6) out += enc((v >> s) & 63);
    }
    out += "\n";
  }
  return out + "`\nend\n";
}

std::vector<std::string> panelines(const std::string &pane) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = pane.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = pane.substr(at, nl - at);
    // For an all-blank line, find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
    // is "". Text after the last newline is dropped.
    lines.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
  }
  return lines;
}

std::vector<std::string> textlines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::string findlist(const fs::path &top) {
  // %P is the path relative to top. LC_ALL=C sorts by bytes, so the order does not depend on the
  // locale.
  std::string command = "find " + shellquote(top.string()) +
                        " -mindepth 1 -printf '%P %y %m %s %l %T@ %C@\\n' | LC_ALL=C sort";
  std::string out;
  if (FILE *f = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    // A failing pipeline leaves a marker, so that its listing cannot pass for an unchanged one.
    if (pclose(f) != 0) out += "(find failed)";
  }
  return out;
}

} // namespace testkit
