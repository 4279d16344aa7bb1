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

extern char **environ;

namespace testkit {

std::string shellquote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

namespace {

using steadyclock = std::chrono::steady_clock;

constexpr int rows = 25, cols = 80;
constexpr auto logpoll = std::chrono::milliseconds(3);
constexpr auto tmuxpoll = std::chrono::milliseconds(10);

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("testkit: " + what);
}

[[noreturn]] void failerrno(const std::string &what) {
  fail(what + ": " + std::strerror(errno));
}

// Code points, not bytes: a cell's glyph takes up to three bytes.
size_t glyphs(std::string_view s) {
  return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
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

} // namespace

fs::path bindir() {
  const char *dir = std::getenv("DOSKIT_BIN_DIR");
  if (dir && *dir) return dir;
  return DOSKIT_BIN_DIR;
}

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

// ---- process ---------------------------------------------------------------

process::process(process &&o) noexcept {
  *this = std::move(o);
}

process &process::operator=(process &&o) noexcept {
  if (this == &o) return *this;
  stop();
  pid_ = std::exchange(o.pid_, -1);
  stdin_ = std::exchange(o.stdin_, -1);
  ended_ = o.ended_;
  status_ = o.status_;
  outfile_ = std::move(o.outfile_);
  errfile_ = std::move(o.errfile_);
  logfile_ = std::move(o.logfile_);
  logoffset_ = o.logoffset_;
  logpending_ = std::move(o.logpending_);
  snapshots_ = std::move(o.snapshots_);
  waits_ = o.waits_;
  return *this;
}

process::~process() {
  stop();
}

void process::stop() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
  if (pid_ > 0 && !ended_) {
    // The program leads its own session; its group takes any helpers along.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }
  pid_ = -1;
}

bool process::reap() {
  if (pid_ > 0 && !ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return ended_;
}

void process::readlog() const {
  std::string more = readfrom(logfile_, logoffset_);
  logoffset_ += more.size();
  logpending_ += more;
  std::vector<screen> fresh;
  logpending_.erase(0, parsesome(logpending_, fresh));
  for (auto &s : fresh) {
    if (s.kind != "exit") ++waits_;
    snapshots_.push_back(std::move(s));
  }
}

bool process::waitfor(int n, int timeout_ms) {
  auto deadline = steadyclock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Reaped first, read second: once the program is gone its log is final.
    bool ended = reap();
    readlog();
    if (waits_ >= n) return true;
    if (ended || steadyclock::now() >= deadline) return false;
    std::this_thread::sleep_for(logpoll);
  }
}

int process::waits() const {
  readlog();
  return waits_;
}

screen process::current() const {
  readlog();
  if (snapshots_.empty()) throw std::runtime_error("testkit: no screen snapshot yet");
  return snapshots_.back();
}

void process::keys(const std::string &script) {
  if (stdin_ < 0) throw std::logic_error("testkit: keys sent to a program already finished");
  writeall(stdin_, script.data(), script.size());
}

result process::finish(int timeout_ms) {
  if (pid_ < 0) throw std::logic_error("testkit: finish on a program not running");
  close(stdin_);
  stdin_ = -1;
  auto deadline = steadyclock::now() + std::chrono::milliseconds(timeout_ms);
  bool late = false;
  while (!reap()) {
    if (steadyclock::now() >= deadline) {
      late = true;
      stop();
      break;
    }
    std::this_thread::sleep_for(logpoll);
  }
  pid_ = -1;
  result r;
  r.code = late ? -1 : decodestatus(status_);
  r.out = readfrom(outfile_, 0);
  r.err = readfrom(errfile_, 0);
  if (late) r.err += "testkit: killed after " + std::to_string(timeout_ms) + " ms without an end\n";
  r.screens = parselog(readfrom(logfile_, 0));
  return r;
}

// ---- sandbox ---------------------------------------------------------------

sandbox::sandbox() {
  root_ = maketempdir("doskit-");
  fs::create_directory(root_ / "C");
  fs::create_directory(root_ / "disks");
  fs::create_directory(root_ / ".run");
  table_['C'] = (root_ / "C").string();
}

sandbox::~sandbox() {
  std::error_code ec;
  unprotect(root_);
  fs::remove_all(root_, ec);
}

fs::path sandbox::drive(char letter, const std::string &options) {
  char l = driveletter(letter);
  fs::path dir = root_ / std::string(1, l);
  fs::create_directories(dir);
  table_[l] = dir.string() + (options.empty() ? "" : "," + options);
  return dir;
}

void sandbox::diskettedrive(char letter, const std::string &options) {
  char l = driveletter(letter);
  fs::path link = root_ / std::string(1, l);
  pointlink(link, disk(".none"));
  table_[l] = link.string() + (options.empty() ? "" : "," + options);
}

fs::path sandbox::insert(char letter, const std::string &name) {
  fs::path d = disk(name);
  fs::create_directories(d);
  pointlink(root_ / std::string(1, driveletter(letter)), d);
  return d;
}

void sandbox::eject(char letter) {
  pointlink(root_ / std::string(1, driveletter(letter)), disk(".none"));
}

void sandbox::protect(const std::string &name, bool on) {
  fs::permissions(disk(name), on ? fs::perms(0555) : fs::perms(0755));
}

fs::path sandbox::host(char letter) const {
  char l = driveletter(letter);
  if (!table_.count(l))
    throw std::invalid_argument("testkit: drive " + std::string(1, l) + " is not mapped");
  return root_ / std::string(1, l);
}

void sandbox::writefile(const fs::path &p, const std::string &data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) fail("cannot write " + p.string());
}

std::string sandbox::readfile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sandbox::pattern(size_t size, unsigned seed) {
  // xorshift64 from a scrambled seed: the same bytes on every host.
  std::uint64_t x = (seed + 1) * 0x9E3779B97F4A7C15ull;
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    out[i] = static_cast<char>(x >> (8 * (i % 8)));
  }
  return out;
}

std::string sandbox::drives() const {
  std::string t;
  for (const auto &[letter, entry] : table_) {
    if (!t.empty()) t += ';';
    t += std::string(1, letter) + "=" + entry;
  }
  return t;
}

process sandbox::start(const std::string &prog, const std::vector<std::string> &args) {
  fs::path exe = bindir() / prog;
  if (access(exe.c_str(), X_OK) != 0) fail(exe.string() + " is not built");
  fs::path dir = root_ / "C" / cwd;
  if (!fs::is_directory(dir)) fail("no folder " + dir.string() + " to start in");

  process p;
  int n = ++runs_;
  fs::path run = root_ / ".run";
  fs::create_directories(run);
  p.outfile_ = run / (std::to_string(n) + ".out");
  p.errfile_ = run / (std::to_string(n) + ".err");
  p.logfile_ = run / (std::to_string(n) + ".log");

  std::vector<std::string> argv{prog};
  argv.insert(argv.end(), args.begin(), args.end());
  // Our own DOSKIT_ settings (a key script, a drive table) must not leak in.
  std::vector<std::string> envs =
      inheritedenv([](std::string_view name) { return name.starts_with("DOSKIT_"); });
  std::map<std::string, std::string> set{{"DOSKIT_DRIVES", drives()},
                                         {"DOSKIT_SCREENLOG", p.logfile_.string()}};
  for (const auto &[k, v] : env) set[k] = v;
  for (const auto &[k, v] : set) envs.push_back(k + "=" + v);
  std::vector<char *> argvp = pointers(argv), envp = pointers(envs);
  std::string cdfail = "testkit: cannot enter " + dir.string() + "\n";
  std::string execfail = "testkit: cannot run " + exe.string() + "\n";

  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) failerrno("pipe");
  int out = open(p.outfile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(p.errfile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto closeall = [&] {
    for (int fd : {in[0], in[1], out, err})
      if (fd >= 0) close(fd);
  };
  if (out < 0 || err < 0) {
    int e = errno;
    closeall();
    errno = e;
    failerrno("cannot make the output files in " + run.string());
  }
  ignoresigpipe();

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    closeall();
    errno = e;
    failerrno("fork");
  }
  if (pid == 0) {
    // No controlling terminal: the program must take its headless paths.
    setsid();
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    resetsignals();
    if (chdir(dir.c_str()) != 0) {
      writeall(2, cdfail.data(), cdfail.size());
      _exit(127);
    }
    execve(exe.c_str(), argvp.data(), envp.data());
    writeall(2, execfail.data(), execfail.size());
    _exit(127);
  }
  close(in[0]);
  close(out);
  close(err);
  p.pid_ = pid;
  p.stdin_ = in[1];
  return p;
}

result sandbox::run(const std::string &prog, const std::vector<std::string> &args,
                    const std::string &keys) {
  process p = start(prog, args);
  if (!keys.empty()) p.keys(keys);
  return p.finish();
}

// ---- tmux ------------------------------------------------------------------

namespace {

// Runs tmux with args; its standard output goes to *out when given.  Outside
// any tmux the test may itself run in, so no nesting check gets in the way.
int tmux(const std::vector<std::string> &args, std::string *out = nullptr, bool quiet = false) {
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

} // namespace

// ---- text ----------------------------------------------------------------------

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::string dosattrib(const fs::path &p) {
  char buf[4096]; // room for a file server's blob, not only "0x22"
  ssize_t n = getxattr(p.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  return n < 0 ? "" : std::string(buf, size_t(n));
}

bool setdosattrib(const fs::path &p, const std::string &value) {
  return setxattr(p.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
}

std::vector<std::string> panelines(const std::string &pane) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = pane.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = pane.substr(at, nl - at);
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

// ---- mounts -------------------------------------------------------------------

static bool quietly(const std::string &command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

hostmount::hostmount(const fs::path &where, const std::string &size) : where_(where) {
  fs::create_directories(where);
  mounted_ = quietly("mount -t tmpfs -o size=" + size + " tmpfs " + shellquote(where.string()));
}

hostmount::~hostmount() {
  // Lazily, so that a program still holding a file there cannot keep the
  // mount behind the sandbox's removal.
  if (mounted_) quietly("umount -l " + shellquote(where_.string()));
}

bool hostmount::unmount() {
  if (!mounted_) return false;
  mounted_ = false;
  return quietly("umount " + shellquote(where_.string()));
}

bool hostmount::readonly() {
  return mounted_ && quietly("mount -o remount,ro " + shellquote(where_.string()));
}

bool hastmux() {
  static const bool has = tmux({"-V"}, nullptr, true) == 0;
  return has;
}

tmuxsession::tmuxsession(const std::string &command,
                         const std::map<std::string, std::string> &env) {
  dir_ = maketempdir("doskit-tmux-");
  name_ = "doskit-" + dir_.filename().string().substr(std::string("doskit-tmux-").size());
  statusfile_ = (dir_ / "status").string();
  fs::path conf = dir_ / "tmux.conf";
  // No status line, so the pane is the whole 80 x 25; no user configuration.
  sandbox::writefile(conf, "set -g status off\n"
                           "set -g default-shell /bin/sh\n"
                           "set -g default-size 80x25\n");
  std::string line = "exec env";
  for (const auto &[k, v] : env) line += " " + shellquote(k + "=" + v);
  // The command runs in a subshell, so that one ending in exit still leaves
  // its status.  The pane lives on after it so that its last screen can be
  // read, but not after the test: a test that crashes leaves no server behind.
  line += " sh -c " + shellquote("(" + command + "\n)\necho $? > " + shellquote(statusfile_) +
                                 "\nwhile kill -0 " + std::to_string(getpid()) +
                                 " 2>/dev/null; do sleep 1; done");
  if (tmux({"-L", name_, "-f", conf.string(), "new-session", "-d", "-s", name_, "-x", "80", "-y",
            "25", line}) != 0) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fail("tmux cannot start a session for: " + command);
  }
}

tmuxsession::~tmuxsession() {
  tmux({"-L", name_, "kill-server"}, nullptr, true);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void tmuxsession::send(const std::string &keys) {
  std::vector<std::string> args{"-L", name_, "send-keys", "-t", name_};
  if (keys.starts_with("-l ")) {
    args.push_back("-l");
    args.push_back(keys.substr(3));
  } else {
    std::istringstream words(keys);
    for (std::string w; words >> w;) args.push_back(w);
  }
  if (tmux(args) != 0) fail("tmux send-keys " + keys + " failed");
}

std::string tmuxsession::capture() const {
  std::string out;
  if (tmux({"-L", name_, "capture-pane", "-p", "-t", name_}, &out, true) != 0) return {};
  return out;
}

bool tmuxsession::waitfor(const std::string &text, int timeout_ms) {
  auto deadline = steadyclock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (capture().find(text) != std::string::npos) return true;
    if (steadyclock::now() >= deadline) return false;
    std::this_thread::sleep_for(tmuxpoll);
  }
}

void tmuxsession::resize(int cols, int rows) {
  if (tmux({"-L", name_, "resize-window", "-t", name_, "-x", std::to_string(cols), "-y",
            std::to_string(rows)}) != 0)
    fail("tmux resize-window failed");
}

std::string tmuxsession::size() const {
  std::string out;
  tmux({"-L", name_, "display-message", "-p", "-t", name_, "#{pane_width}x#{pane_height}"}, &out,
       true);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int tmuxsession::waitexit(int timeout_ms) {
  auto deadline = steadyclock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::string s = readfrom(statusfile_, 0);
    if (!s.empty() && s.back() == '\n') return std::stoi(s);
    if (steadyclock::now() >= deadline) return -1;
    std::this_thread::sleep_for(tmuxpoll);
  }
}

} // namespace testkit
