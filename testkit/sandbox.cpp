// The sandbox: drives in a temporary folder, files in and out of them.
#include "detail.h"

namespace testkit {

using namespace detail;

// ---- sandbox ---------------------------------------------------------------

sandbox::sandbox() {
  // Canonical, so drive roots match the paths programs get from getcwd(); drive C is mapped to the
  // C folder from the start.
  root_ = maketempdir("doskit-");
  fs::create_directory(root_ / "C");
  fs::create_directory(root_ / "disks");
  fs::create_directory(root_ / ".run");
  table_['C'] = (root_ / "C").string();
}

sandbox::~sandbox() {
  std::error_code ec;
  // Protected disks (mode 0555) would stop remove_all; errors go into ec, so failures here go
  // unreported.
  unprotect(root_);
  fs::remove_all(root_, ec);
}

fs::path sandbox::drive(char letter, const std::string &options) {
  char l = driveletter(letter);
  fs::path dir = root_ / std::string(1, l);
  fs::create_directories(dir);
  // An entry is the folder, then a comma and the options when there are any: drive('d', "x") gives
  // "<root>/D,x".
  table_[l] = dir.string() + (options.empty() ? "" : "," + options);
  return dir;
}

void sandbox::diskettedrive(char letter, const std::string &options) {
  char l = driveletter(letter);
  fs::path link = root_ / std::string(1, l);
  // The drive is a link at root/letter that starts at the .none disk; insert and eject repoint it.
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
  // 0555 takes write away from everyone; the destructor's unprotect gives the owner it back.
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

bool sandbox::isutf8(const std::string &text) const {
  fs::path copy = root_ / "utf8check.txt";
  writefile(copy, text);
  // iconv converting UTF-8 to itself fails on an invalid byte sequence; the check file is
  // overwritten on each call.
  return sh("iconv -f utf-8 -t utf-8 " + shellquote(copy.string()) + " >/dev/null").code == 0;
}

std::string sandbox::pattern(size_t size, unsigned seed) {
  // xorshift64 from a scrambled seed: the same bytes on every host.
  std::uint64_t x = (seed + 1) * 0x9E3779B97F4A7C15ull;
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // One xorshift step per 8 bytes, taken low byte first: i 0 steps and takes bits 0-7, i 7 takes
    // bits 56-63, i 8 steps again.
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
  // Each start gets a fresh number, so the first run writes 1.out, 1.err and 1.log and later runs
  // never overwrite them.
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
  // Entries of env are set after the defaults, so a test can override DOSKIT_DRIVES or
  // DOSKIT_SCREENLOG.
  for (const auto &[k, v] : env) set[k] = v;
  for (const auto &[k, v] : set) envs.push_back(k + "=" + v);
  // Everything the child needs, messages included, is built before fork, so the child only calls
  // async-signal-safe functions.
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
  // errno is saved because close may change it before failerrno reads it.
  if (out < 0 || err < 0) {
    int e = errno;
    closeall();
    errno = e;
    failerrno("cannot make the output files in " + run.string());
  }
  // Before fork, so a key write to a program that died fails with EPIPE instead of killing the
  // test.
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
    // Leaves only 0, 1 and 2 open in the program, dropping any descriptor the test holds without
    // O_CLOEXEC.
    close_range(3, ~0U, 0);
    resetsignals();
    if (chdir(dir.c_str()) != 0) {
      writeall(2, cdfail.data(), cdfail.size());
      // 127 with a message in the .err file marks a start that failed before the program ran.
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
  // Only the write end stays open here, so finish's close gives the program end of input.
  p.stdin_ = in[1];
  return p;
}

result sandbox::run(const std::string &prog, const std::vector<std::string> &args,
                    const std::string &keys) {
  process p = start(prog, args);
  if (!keys.empty()) p.keys(keys);
  return p.finish();
}

} // namespace testkit
