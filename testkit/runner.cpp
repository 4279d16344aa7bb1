// A program started in a sandbox: its streams, its screen log, its end.
#include "detail.h"

namespace testkit {

using namespace detail;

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
  if (pid_ > 0 && !ended_) {
    // Killed before its input closes: an end of input could otherwise reach
    // a line wait first and let the program go on as if answered.  The
    // program leads its own session; its group takes any helpers along.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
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

} // namespace testkit
