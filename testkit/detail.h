// What the testkit's parts share among themselves; tests never include this.
#pragma once

#include "testkit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <utility>

// Walked by inheritedenv to copy the test's own environment for the children it starts.
extern char **environ;

namespace testkit::detail {

using steadyclock = std::chrono::steady_clock;
// A snapshot in the log is one header line, then rows lines of text cols glyphs wide, then rows
// lines of 2 * cols hex digits: 51 lines in all.
constexpr int rows = 25, cols = 80;
// The sleep between reaping and reading the log while a process waits for a snapshot or for its
// end.
constexpr auto logpoll = std::chrono::milliseconds(3);
constexpr auto tmuxpoll = std::chrono::milliseconds(10);

[[noreturn]] void fail(const std::string &what);
[[noreturn]] void failerrno(const std::string &what);
size_t glyphs(std::string_view s); // the columns a terminal gives UTF-8 text
bool ishex(std::string_view s);
int hexdigit(char c);
bool parseheader(const std::string &line, screen &s);
size_t parsesome(std::string_view text, std::vector<screen> &out);
int decodestatus(int status);
std::string readfrom(const fs::path &p, std::uintmax_t offset);
fs::path maketempdir(const std::string &prefix);
std::vector<std::string> inheritedenv(bool (*drop)(std::string_view name));
// Pointers into strings plus a closing null, as execve wants; the strings must stay unchanged
// while the pointers are used.
std::vector<char *> pointers(std::vector<std::string> &strings);
void ignoresigpipe();
void resetsignals();
void writeall(int fd, const char *p, size_t n);
char driveletter(char letter);
void pointlink(const fs::path &link, const fs::path &target);
void unprotect(const fs::path &dir);
// Returns the decoded exit status, or 127 when fork fails.
int tmux(const std::vector<std::string> &args, std::string *out = nullptr, bool quiet = false);

} // namespace testkit::detail
