// Runs a program of the suite in a sandbox with its standard input taken
// from a file, as a shell's "<" gives it: the programs that read names or
// numbers from standard input must behave the same on a file as on a pipe.
#pragma once

#include "testkit.h"

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace redirect {

namespace fs = std::filesystem;

// Standard input is the file input; the environment holds only the drive
// table and the sandbox's own additions, so nothing of the test's leaks in.
inline testkit::result runfrom(testkit::sandbox &sb, const std::string &prog,
                               const std::vector<std::string> &args, const fs::path &input) {
  static int runs = 0;
  fs::path base = sb.root() / ("redirect" + std::to_string(++runs));
  std::string cmd = "cd";
  auto word = [&cmd](const std::string &w) { cmd.append(" ").append(testkit::shellquote(w)); };
  word((sb.root() / "C" / sb.cwd).string());
  cmd += " && exec env -i";
  word("DOSKIT_DRIVES=" + sb.drives());
  for (const auto &[k, v] : sb.env) word(k + "=" + v);
  word((testkit::bindir() / prog).string());
  for (const auto &a : args) word(a);
  cmd.append(" <").append(testkit::shellquote(input.string()));
  cmd.append(" >").append(testkit::shellquote(base.string() + ".out"));
  cmd.append(" 2>").append(testkit::shellquote(base.string() + ".err"));
  int status = std::system(cmd.c_str());
  testkit::result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = testkit::sandbox::readfile(base.string() + ".out");
  r.err = testkit::sandbox::readfile(base.string() + ".err");
  return r;
}

using testkit::count;

} // namespace redirect
