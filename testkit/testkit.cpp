// The helpers every part of the testkit uses.
#include "detail.h"

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <sys/wait.h>
#include <wchar.h>

namespace testkit {

using namespace detail;

std::string shellquote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

shellresult sh(const std::string &command) {
  shellresult r;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool eventually(const std::function<bool()> &cond, int timeout_ms) {
  auto deadline = steadyclock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (steadyclock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace detail {

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("testkit: " + what);
}

[[noreturn]] void failerrno(const std::string &what) {
  fail(what + ": " + std::strerror(errno));
}

// Code points, not bytes: a cell's glyph takes up to three bytes.
size_t glyphs(std::string_view s) {
  // Columns as a terminal counts them: host names in the log take the cells
  // of their characters, two for a wide one, none for a combining mark.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  locale_t old = uselocale(utf8);
  size_t n = 0;
  mbstate_t st{};
  for (size_t i = 0; i < s.size();) {
    wchar_t wc = 0;
    size_t len = mbrtowc(&wc, s.data() + i, s.size() - i, &st);
    if (len == 0 || len > s.size() - i) {
      st = mbstate_t{};
      len = 1, wc = L'?';
    }
    int w = wcwidth(wc);
    n += size_t(w < 0 ? 1 : w);
    i += len;
  }
  uselocale(old);
  return n;
}

bool ishex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::toupper((unsigned char)c) - 'A') + 10;
}

bool parseheader(const std::string &line, screen &s) {
  static const std::regex wait(R"(== (key wait|line wait) (\d+) \(cursor (\d+),(\d+)\) ==)");
  static const std::regex end(R"(== exit \(cursor (\d+),(\d+)\) ==)");
  std::smatch m;
  if (std::regex_match(line, m, wait)) {
    s.kind = m[1];
    s.number = std::stoi(m[2]);
    s.cursorx = std::stoi(m[3]);
    s.cursory = std::stoi(m[4]);
    return true;
  }
  if (std::regex_match(line, m, end)) {
    s.kind = "exit";
    s.number = 0;
    s.cursorx = std::stoi(m[1]);
    s.cursory = std::stoi(m[2]);
    return true;
  }
  return false;
}

// Takes whole snapshots from the front of text and returns how many bytes
// they span; a snapshot still being written is left for the next look.  Any
// line that breaks the format is reported at once, since a test reading a
// misshapen screen would only fail later and more obscurely.
size_t parsesome(std::string_view text, std::vector<screen> &out) {
  size_t done = 0;
  while (done < text.size()) {
    std::vector<std::string> lines;
    size_t pos = done;
    while (lines.size() < 1 + 2 * rows) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) break;
      lines.emplace_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    screen s;
    if (!lines.empty() && !parseheader(lines[0], s))
      fail("screen log: expected a snapshot header, found \"" + lines[0] + "\"");
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string &l = lines[i];
      if (i <= rows ? glyphs(l) != cols : l.size() != 2 * cols || !ishex(l))
        fail("screen log: line " + std::to_string(i) + " of snapshot \"" + lines[0] +
             "\" is malformed: \"" + l + "\"");
    }
    if (lines.size() < 1 + 2 * rows) break;
    s.text.assign(lines.begin() + 1, lines.begin() + 1 + rows);
    s.attrs.assign(lines.begin() + 1 + rows, lines.end());
    out.push_back(std::move(s));
    done = pos;
  }
  return done;
}

int decodestatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Bytes of a file from offset on; empty when it does not exist yet.
std::string readfrom(const fs::path &p, std::uintmax_t offset) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  auto end = static_cast<std::uintmax_t>(in.tellg());
  if (end <= offset) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  std::string data(end - offset, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

fs::path maketempdir(const std::string &prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) failerrno("cannot make a temporary folder " + tmpl);
  // Programs find their drive from getcwd(), which resolves links such as a
  // linked /tmp; drive roots must be spelt the same way.
  return fs::canonical(tmpl);
}

// The parent's environment minus the names that drop() selects.
std::vector<std::string> inheritedenv(bool (*drop)(std::string_view name)) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!drop(entry.substr(0, entry.find('=')))) env.emplace_back(entry);
  }
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> p;
  for (auto &s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A program that is gone must not take the test down with SIGPIPE when keys
// are written to it; the failed write is enough.
void ignoresigpipe() {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Restores what the child must not inherit from the test: our ignored
// SIGPIPE and any blocked signals.  Async-signal-safe only.
void resetsignals() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void writeall(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

char driveletter(char letter) {
  char l = static_cast<char>(std::toupper((unsigned char)letter));
  if (l < 'A' || l > 'Z')
    throw std::invalid_argument("testkit: no drive letter: " + std::string(1, letter));
  return l;
}

// Replaces the link at path in one step, so a program never sees it missing.
void pointlink(const fs::path &link, const fs::path &target) {
  fs::path tmp = link.parent_path() / ("." + link.filename().string() + ".relink");
  std::error_code ec;
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp);
  if (std::rename(tmp.c_str(), link.c_str()) != 0) failerrno("cannot repoint " + link.string());
}

// Gives the owner full access throughout, without following links, so that
// write-protected diskettes and read-only folders can be removed.
void unprotect(const fs::path &dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                  ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) unprotect(it->path());
}

// Runs tmux with args; its standard output goes to *out when given.  Outside
// any tmux the test may itself run in, so no nesting check gets in the way.
int tmux(const std::vector<std::string> &args, std::string *out, bool quiet) {
  std::vector<std::string> argv{"tmux"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs =
      inheritedenv([](std::string_view name) { return name == "TMUX"; });
  std::vector<char *> argvp = pointers(argv), envp = pointers(envs);

  int pipefd[2] = {-1, -1};
  if (out && pipe2(pipefd, O_CLOEXEC) != 0) failerrno("pipe");
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {pipefd[0], pipefd[1], null})
      if (fd >= 0) close(fd);
    return 127;
  }
  if (pid == 0) {
    dup2(null, 0);
    dup2(out ? pipefd[1] : null, 1);
    if (quiet) dup2(null, 2);
    resetsignals();
    execvpe("tmux", argvp.data(), envp.data());
    _exit(127);
  }
  close(null);
  if (out) {
    close(pipefd[1]);
    out->clear();
    char buf[4096];
    for (;;) {
      ssize_t r = read(pipefd[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out->append(buf, static_cast<size_t>(r));
    }
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decodestatus(status);
}

} // namespace detail

fs::path bindir() {
  const char *dir = std::getenv("DOSKIT_BIN_DIR");
  if (dir && *dir) return dir;
  return DOSKIT_BIN_DIR;
}

} // namespace testkit
