// A real terminal: a tmux session of 80 x 25 per test.
#include "detail.h"

namespace testkit {

using namespace detail;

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

std::string tmuxsession::capturecolours() const {
  std::string out;
  if (tmux({"-L", name_, "capture-pane", "-p", "-e", "-t", name_}, &out, true) != 0) return {};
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
