// Helpers shared by the tests of the tree walkers: DOS attributes set on
// host files, the directory a run ended in, and trees deeper than the host
// can name by a single path.
#pragma once

#include "testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace treetest {

namespace fs = std::filesystem;
using testkit::sandbox;

// Gives a host file the DOS attribute byte, as the platform keeps it.
// False where the file system keeps no extended attributes.
inline bool setdosattr(const fs::path &p, unsigned attr) {
  std::string v = "0x" + (std::ostringstream() << std::hex << attr).str();
  return testkit::setdosattrib(p, v);
}

// The lines of a program's output, without the four banner lines.
inline std::vector<std::string> body(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  if (lines.size() >= 4) lines.erase(lines.begin(), lines.begin() + 4);
  return lines;
}

// Makes DOSKIT_CDFILE of the sandbox's runs a file in it and reads back the
// host directory the last run ended in.
struct cdfile {
  fs::path file;
  explicit cdfile(sandbox &sb) : file(sb.root() / "cdfile") {
    sb.env["DOSKIT_CDFILE"] = file.string();
  }
  std::string dir() const {
    std::string s = sandbox::readfile(file);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
};

// A chain of folders "d" depth levels deep below base, made and removed one
// level at a time through the working directory, since a path naming the
// deepest levels at once is longer than the host accepts.  The chain is
// removed before the sandbox is, whose removal goes by whole paths.
class deeptree {
public:
  deeptree(const fs::path &base, int depth, const std::string &bottomfile = "",
           const std::string &data = "")
      : base_(base), depth_(depth) {
    fs::path back = fs::current_path();
    fs::current_path(base_);
    for (int i = 0; i < depth_; i++) {
      fs::create_directory("d");
      fs::current_path("d");
    }
    if (!bottomfile.empty()) sandbox::writefile(bottomfile, data);
    fs::current_path(back);
  }
  ~deeptree() {
    std::error_code ec;
    fs::path back = fs::current_path(ec);
    fs::current_path(base_, ec);
    if (ec) return;
    int reached = 0;
    while (reached < depth_ && (fs::current_path("d", ec), !ec)) reached++;
    // Everything in the deepest level reached, then one level up at a time,
    // never above base.
    for (int i = reached; i > 0; i--) {
      for (const auto &e : fs::directory_iterator(".", ec)) fs::remove(e.path(), ec);
      fs::current_path("..", ec);
      if (ec) return;
    }
    fs::remove(base_ / "d", ec);
    fs::current_path(back, ec);
  }
  deeptree(const deeptree &) = delete;
  deeptree &operator=(const deeptree &) = delete;

  // DOS name of the deepest folder below a drive's root given as prefix ("C:\TREE").
  std::string dosname(const std::string &prefix, int depth) const {
    std::string s = prefix;
    for (int i = 0; i < depth; i++) s += "\\d";
    return s;
  }

private:
  fs::path base_;
  int depth_;
};

} // namespace treetest
