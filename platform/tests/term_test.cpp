// The key decoder fed the bytes terminals send, and the terminal module and
// the console run on a pseudo-terminal in a child that has it as its
// controlling terminal.
#include "console.h"
#include "dos.h"
#include "internal.h"
#include "terminal.h"
#include "termkeys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include <wchar.h>

namespace {

// ---- the decoder ---------------------------------------------------------------

struct decodecase {
  const char *name;
  std::vector<std::string> chunks; // bytes as separate reads delivered them
  bool waitran;                    // the short wait after the last chunk ran out
  std::vector<int> keys;
};

// Feeds each chunk and takes every key it completes, as readkey() does; then,
// if the wait ran out, what the held bytes mean on their own.
std::vector<int> decode(terminal::keydecoder &d, const decodecase &c) {
  std::vector<int> got;
  auto drain = [&] {
    for (int k; (k = d.next()) >= 0;) got.push_back(k);
  };
  for (const std::string &chunk : c.chunks) {
    d.feed(chunk);
    drain();
  }
  while (c.waitran && !d.empty()) {
    if (int k = d.expire(); k >= 0) got.push_back(k);
    drain();
  }
  return got;
}

std::string hexkeys(const std::vector<int> &keys) {
  std::string s;
  char buf[16];
  for (int k : keys) {
    snprintf(buf, sizeof buf, "%s%04X", s.empty() ? "" : " ", k);
    s += buf;
  }
  return s;
}

const decodecase decodecases[] = {
    {"arrows CSI", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, false, {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"arrows SS3", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, false, {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"F1 SS3 and VT", {"\x1bOP\x1b[11~"}, false, {0x3B00, 0x3B00}},
    {"F5 F10 F11 F12",
     {"\x1b[15~\x1b[21~\x1b[23~\x1b[24~"},
     false,
     {0x3F00, 0x4400, 0x8500, 0x8600}},
    {"F1 Linux console", {"\x1b[[A"}, false, {0x3B00}},
    {"Home four ways", {"\x1b[H\x1bOH\x1b[1~\x1b[7~"}, false, {0x4700, 0x4700, 0x4700, 0x4700}},
    {"End four ways", {"\x1b[F\x1bOF\x1b[4~\x1b[8~"}, false, {0x4F00, 0x4F00, 0x4F00, 0x4F00}},
    {"PgUp PgDn Ins Del",
     {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~"},
     false,
     {0x4900, 0x5100, 0x5200, 0x5300}},
    {"modified keys as plain",
     {"\x1b[1;5A\x1b[5;5~\x1b[1;2P\x1b[15;2~"},
     false,
     {0x4800, 0x4900, 0x3B00, 0x3F00}},
    {"keypad in application mode", {"\x1bOp\x1bOy\x1bOM"}, false, {0x5230, 0x4939, 0x1C0D}},
    {"lone Esc once the wait ran out", {"\x1b"}, true, {0x011B}},
    {"lone Esc not before", {"\x1b"}, false, {}},
    {"two Esc", {"\x1b\x1b"}, true, {0x011B, 0x011B}},
    {"Esc then Enter", {"\x1b\r"}, false, {0x011B, 0x1C0D}},
    {"Alt-S Alt-F Alt-X",
     {"\x1bs\x1b"
      "f\x1bX"},
     false,
     {0x1F00, 0x2100, 0x2D00}},
    {"Alt-1 Alt-0 Alt-=",
     {"\x1b"
      "1\x1b"
      "0\x1b="},
     false,
     {0x7800, 0x8100, 0x8300}},
    {"Alt-O on its own", {"\x1bO"}, true, {0x1800}},
    {"Alt-[ on its own", {"\x1b["}, true, {0x1A00}},
    {"Enter as CR and LF", {"\r\n"}, false, {0x1C0D, 0x1C0D}},
    {"Backspace as DEL and BS", {"\x7f\x08"}, false, {0x0E08, 0x0E08}},
    {"Tab, Ctrl-C, Ctrl-A, Ctrl-Z", {"\t\x03\x01\x1a"}, false, {0x0F09, 0x2E03, 0x1E01, 0x2C1A}},
    {"letters digits space", {"aA1 "}, false, {0x1E61, 0x1E41, 0x0231, 0x3920}},
    {"punctuation", {"~/?-"}, false, {0x297E, 0x352F, 0x353F, 0x0C2D}},
    {"several keys in one read",
     {"q\x1b[Aw\x1bOP\r"},
     false,
     {0x1071, 0x4800, 0x1177, 0x3B00, 0x1C0D}},
    {"sequence split over reads", {"\x1b[", "2", "4~"}, false, {0x8600}},
    {"Esc split from its sequence", {"\x1b", "OA"}, false, {0x4800}},
    {"unknown sequence dropped", {"\x1b[200~x\x1b[?1;2cq"}, false, {0x2D78, 0x1071}},
    {"stray cursor report dropped", {"\x1b[12;40Rz"}, false, {0x2C7A}},
    {"unfinished sequence dropped", {"\x1b[1;5"}, true, {}},
    {"sequence broken by a code", {"\x1b[\r"}, false, {0x1C0D}},
    {"UTF-8 byte by byte",
     {"\xc3\xa9"
      "a"},
     false,
     {0x00C3, 0x00A9, 0x1E61}},
    {"UTF-8 split over reads",
     {"\xe2\x82", "\xac"
                  "b"},
     false,
     {0x00E2, 0x0082, 0x00AC, 0x3062}},
};

void PrintTo(const decodecase &c, std::ostream *os) {
  *os << c.name;
}

class DecodeBytes : public testing::TestWithParam<decodecase> {};

TEST_P(DecodeBytes, GivesTheKeys) {
  terminal::keydecoder d;
  EXPECT_EQ(hexkeys(decode(d, GetParam())), hexkeys(GetParam().keys));
}

INSTANTIATE_TEST_SUITE_P(Terminals, DecodeBytes, testing::ValuesIn(decodecases),
                         [](const auto &info) {
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p)
                             n += isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

TEST(Decoder, WaitsForTheRestOfASequence) {
  terminal::keydecoder d;
  d.feed("\x1b[1");
  EXPECT_EQ(d.next(), -1);
  EXPECT_FALSE(d.empty());
  d.feed("5~");
  EXPECT_EQ(d.next(), 0x3F00);
  EXPECT_TRUE(d.empty());
}

TEST(Decoder, TerminalStringTakesPrecedence) {
  terminal::keydecoder d;
  d.feed("\x1b[E");
  EXPECT_EQ(d.next(), -1) << "unknown before it is bound";
  EXPECT_TRUE(d.empty());
  d.bind("\x1b[E", 0x4C00);
  d.bind("\x1bOP", 0x5400);
  d.feed("\x1b[E\x1bOP");
  EXPECT_EQ(d.next(), 0x4C00);
  EXPECT_EQ(d.next(), 0x5400);
}

TEST(PlainKey, EveryPrintableCharacterHasItsKey) {
  for (int c = 0x20; c < 0x7F; ++c) {
    int k = terminal::plainkey((unsigned char)c);
    EXPECT_EQ(k & 0xFF, c) << char(c);
    EXPECT_NE(k >> 8, 0) << char(c);
    if (c >= 'a' && c <= 'z') {
      EXPECT_EQ(k >> 8, terminal::plainkey((unsigned char)(c - 32)) >> 8) << char(c);
    }
  }
}

// ---- the terminal on a pseudo-terminal ------------------------------------------

// A child in a session of its own whose controlling terminal and standard
// streams are the slave side of a pty.  It reports lines through a pipe; the
// test plays the user on the master side.
class ptychild {
public:
  explicit ptychild(const std::function<void(ptychild &)> &body) {
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(slave, &initial);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      reportfd = fds[1];
      ::close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      unsetenv("DOSKIT_KEYS");
      setenv("TERM", "xterm", 1);
      body(*this);
      _exit(0);
    }
    ::close(fds[1]);
    reportfd = fds[0];
  }

  ~ptychild() {
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {master, slave, reportfd})
      if (fd >= 0) ::close(fd);
  }

  bool started() const { return pid > 0; }

  // In the child: one line for the test.
  void say(const std::string &line) {
    std::string l = line + "\n";
    if (::write(reportfd, l.data(), l.size()) < 0) _exit(3);
  }

  // In the test: the child's next line, "" when it ended first.  The
  // generous bound only keeps a broken build from hanging the run.
  std::string hear() {
    std::string line;
    char c;
    pollfd p{reportfd, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && ::read(reportfd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // In the test: the user types.
  void type(const std::string &bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // In the test: what the child wrote to the terminal until it showed
  // `until` (or until nothing more is there, when `until` is empty).
  std::string screen(const std::string &until = {}) {
    std::string out;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while ((until.empty() || out.find(until) == std::string::npos) &&
           poll(&p, 1, until.empty() ? 0 : 10000) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }

  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    reaped = true;
    return status;
  }

  int master = -1, slave = -1;
  termios initial{}; // the pty's modes before the child ran
  int reportfd = -1;

private:
  pid_t pid = -1;
  bool reaped = false;
};

std::string modes(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  std::string s;
  s += t.c_lflag & ICANON ? "icanon " : "-icanon ";
  s += t.c_lflag & ECHO ? "echo " : "-echo ";
  s += t.c_lflag & ISIG ? "isig " : "-isig ";
  s += t.c_iflag & IXON ? "ixon" : "-ixon";
  return s;
}

bool samemodes(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(Terminal, ReadsKeysAndPutsTheModesBack) {
  ptychild child([](ptychild &c) {
    termios before{};
    tcgetattr(0, &before);
    c.say(terminal::open() ? "open" : "headless");
    c.say(modes(0));
    int cols = 0, rows = 0;
    terminal::size(cols, rows);
    c.say(std::to_string(cols) + "x" + std::to_string(rows));
    c.say("ready");
    char buf[16];
    snprintf(buf, sizeof buf, "%04X", terminal::readkey(10000));
    c.say(buf);
    snprintf(buf, sizeof buf, "%04X", terminal::readkey(10000));
    c.say(buf);
    terminal::restore();
    termios after{};
    tcgetattr(0, &after);
    c.say(samemodes(before, after) ? "restored" : "not restored: " + modes(0));
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.hear(), "open");
  EXPECT_EQ(child.hear(), "-icanon -echo isig -ixon");
  EXPECT_EQ(child.hear(), "100x30");
  ASSERT_EQ(child.hear(), "ready");
  child.type("\x1b[A");
  child.type("q");
  EXPECT_EQ(child.hear(), "4800");
  EXPECT_EQ(child.hear(), "1071");
  EXPECT_EQ(child.hear(), "restored");
  EXPECT_EQ(child.wait(), 0);
  std::string out = child.screen();
  EXPECT_NE(out.find("\x1b[?1h\x1b="), std::string::npos) << "keypad transmit on";
  EXPECT_NE(out.find("\x1b[?1l\x1b>"), std::string::npos) << "keypad transmit off";
}

TEST(Terminal, HeadlessWithAKeyScript) {
  ptychild child([](ptychild &c) {
    setenv("DOSKIT_KEYS", "/dev/null", 1);
    c.say(terminal::open() ? "open" : "headless");
    c.say(std::to_string(terminal::readkey(0)));
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.hear(), "headless");
  EXPECT_EQ(child.hear(), "-2");
  EXPECT_EQ(child.wait(), 0);
}

TEST(Terminal, FatalSignalPutsTheTerminalBack) {
  ptychild child([](ptychild &c) {
    terminal::open();
    terminal::setrestore("\x1b[?1049l");
    terminal::write("pending");
    c.say("ready");
    raise(SIGTERM);
    c.say("survived");
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.hear(), "ready");
  int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  termios now{};
  tcgetattr(child.slave, &now);
  EXPECT_TRUE(samemodes(now, child.initial)) << modes(child.slave);
  std::string out = child.screen();
  size_t pending = out.find("pending"), leave = out.find("\x1b[?1049l");
  ASSERT_NE(pending, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(pending, leave) << "the program's output goes out before the restore bytes";
}

TEST(Terminal, BreakAsSignalOrAsKey) {
  ptychild child([](ptychild &c) {
    terminal::open();
    sigset_t intr, old;
    sigemptyset(&intr);
    sigaddset(&intr, SIGINT);
    sigprocmask(SIG_BLOCK, &intr, &old);
    c.say("ready");
    while (!terminal::breakpending()) sigsuspend(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    char buf[16];
    snprintf(buf, sizeof buf, "%04X", terminal::readkey(0));
    c.say(std::string("signal ") + buf + (terminal::breakpending() ? " pending" : ""));
    terminal::breaksignal(false);
    c.say(modes(0));
    snprintf(buf, sizeof buf, "%04X", terminal::readkey(10000));
    c.say(std::string("key ") + buf + (terminal::breakpending() ? " pending" : ""));
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.hear(), "ready");
  child.type("\x03");
  EXPECT_EQ(child.hear(), "signal 2E03");
  EXPECT_EQ(child.hear(), "-icanon -echo -isig -ixon");
  child.type("\x03");
  EXPECT_EQ(child.hear(), "key 2E03");
  EXPECT_EQ(child.wait(), 0);
}

TEST(Terminal, CursorReportKeepsKeysTypedMeanwhile) {
  ptychild child([](ptychild &c) {
    terminal::open();
    int row = 0, col = 0;
    bool ok = terminal::cursorpos(row, col);
    c.say(ok ? std::to_string(row) + "," + std::to_string(col) : "no answer");
    char buf[16];
    snprintf(buf, sizeof buf, "%04X", terminal::readkey(10000));
    c.say(buf);
    snprintf(buf, sizeof buf, "%04X", terminal::readkey(10000));
    c.say(buf);
  });
  ASSERT_TRUE(child.started());
  child.screen("\x1b[6n");
  child.type("x\x1b[5;17Ry");
  EXPECT_EQ(child.hear(), "5,17");
  EXPECT_EQ(child.hear(), "2D78");
  EXPECT_EQ(child.hear(), "1579");
  EXPECT_EQ(child.wait(), 0);
}

TEST(Terminal, GoneWhenTheMasterCloses) {
  ptychild child([](ptychild &c) {
    terminal::open();
    signal(SIGHUP, SIG_IGN); // to see what a read makes of the hang-up
    c.say("ready");
    c.say(std::to_string(terminal::readkey(10000)));
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.hear(), "ready");
  ::close(child.master);
  child.master = -1;
  EXPECT_EQ(child.hear(), "-2");
  EXPECT_EQ(child.wait(), 0);
}

// ---- the console on a pseudo-terminal -------------------------------------------

// What a terminal shows for the bytes it was sent: characters by their width
// (a combining mark joins the one before it), CR, LF, BS, the relative cursor
// moves and SGR; other sequences change nothing read here.  Row 0 is the row
// the cursor stood on at the start.
class termview {
public:
  void feed(std::string_view b) {
    for (size_t i = 0; i < b.size();) {
      auto c = static_cast<unsigned char>(b[i]);
      if (c == 0x1b) {
        i = escape(b, i);
        continue;
      }
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (c == '\r')
        x = 0;
      else if (c == '\n')
        ++y;
      else if (c == '\b')
        x = std::max(0, x - 1);
      else if (c >= 0x20)
        put(std::string(b.substr(i, n)));
      i += n;
    }
  }

  // The rows written, trailing blanks and blank rows at the end dropped.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto &r : cells) {
      std::string s;
      for (const auto &cell : r) s += cell;
      out.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

  bool defaultcolours() const { return sgr.empty() || sgr == "0"; }

private:
  static constexpr int cols = 100; // the pseudo-terminal's width

  size_t escape(std::string_view b, size_t i) {
    if (i + 1 < b.size() && (b[i + 1] == '(' || b[i + 1] == ')')) return i + 3; // a charset
    if (i + 1 >= b.size() || b[i + 1] != '[') return i + 2; // ESC = and the like
    size_t j = i + 2;
    while (j < b.size() && (b[j] < 0x40 || b[j] > 0x7E)) ++j;
    std::string params(b.substr(i + 2, j - i - 2));
    int n = params.empty() ? 1 : std::atoi(params.c_str());
    switch (j < b.size() ? b[j] : 0) {
    case 'A':
      y = std::max(0, y - n);
      break;
    case 'B':
      y += n;
      break;
    case 'C':
      x = std::min(cols - 1, x + n);
      break;
    case 'D':
      x = std::max(0, x - n);
      break;
    case 'm':
      sgr = params;
      break;
    }
    return j + 1;
  }

  void put(const std::string &ch) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    wchar_t wc = 0;
    locale_t old = uselocale(utf8);
    mbtowc(&wc, ch.data(), ch.size());
    int w = wcwidth(wc);
    uselocale(old);
    if (w < 0) w = 1;
    if (x + w > cols) x = 0, ++y;
    if (cells.size() <= size_t(y)) cells.resize(size_t(y) + 1);
    auto &row = cells[size_t(y)];
    if (w == 0) {
      if (x > 0 && size_t(x) <= row.size()) row[size_t(x) - 1] += ch;
      return;
    }
    if (row.size() < size_t(x + w)) row.resize(size_t(x + w), " ");
    row[size_t(x)] = ch;
    if (w == 2) row[size_t(x) + 1] = "";
    x += w;
  }

  std::vector<std::vector<std::string>> cells{1};
  int x = 0, y = 0;
  std::string sgr; // parameters of the last SGR sequence
};

// Host names in UTF-8 show as their characters, nothing added inside them;
// what the next write puts on the row, and what a move puts there, stands in
// the columns the screen has it in.
TEST(ConsoleOnTerminal, HostNamesKeepTheirCharactersAndTheColumns) {
  struct testcase {
    std::string name, shown;
    int columns; // that the name takes on the terminal
  };
  static const testcase cases[] = {
      {"caf\xC3\xA9.TXT", "caf\xC3\xA9.TXT", 8},
      {"\xE6\x97\xA5\xE6\x9C\xAC.TXT", "\xE6\x97\xA5\xE6\x9C\xAC.TXT", 8},
      {"e\xCC\x81t\xC3\xA9.TXT", "e\xCC\x81t\xC3\xA9.TXT", 7},
      {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", 3},
  };
  ptychild child([](ptychild &c) {
    platform::consoleinit();
    for (const auto &k : cases) {
      conwrite(k.name);
      conwrite("|");
      gotoxy(20, wherey());
      conwrite("|");
      conwriteln();
    }
    platform::consoleexit();
    c.say("done");
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.hear(), "done");
  termview v;
  v.feed(child.screen());
  std::vector<std::string> want;
  for (const auto &k : cases) {
    // Text written next follows the name at once; a move along the row makes
    // up the cells the name's bytes fill on the screen.
    want.push_back(k.shown + "|" + std::string(size_t(18 - k.columns), ' ') + "|");
  }
  EXPECT_EQ(v.rows(), want);
}

// A run that a signal ends leaves the terminal in its own colours.
TEST(ConsoleOnTerminal, SignalLeavesTheUsersColours) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ptychild child([sig](ptychild &c) {
      platform::consoleinit();
      textattr(0x1E);
      conwrite("coloured");
      refresh();
      c.say("ready");
      raise(sig);
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.hear(), "ready");
    int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    termview v;
    v.feed(child.screen());
    EXPECT_EQ(v.rows(), std::vector<std::string>{"coloured"});
    EXPECT_TRUE(v.defaultcolours());
  }
}

// Ctrl-Z gives the shell its terminal in its own colours; when the run goes
// on, the prompt it waits at is shown again where the cursor now is.  (The
// child leads an orphaned process group, so the stop itself is skipped and
// the run goes on at once, as after fg.)
TEST(ConsoleOnTerminal, StopAndContinueShowThePromptAgain) {
  const std::string prompt = "Insert disk 1 and press any key to continue...";
  ptychild child([&prompt](ptychild &c) {
    platform::consoleinit();
    textattr(0x1E);
    conwriteln(prompt);
    readkey();
    textattr(0x07);
    conwriteln("after");
    platform::consoleexit();
    c.say("done");
  });
  ASSERT_TRUE(child.started());
  termview v;
  v.feed(child.screen(prompt));
  child.type("\x1a");
  std::string again = child.screen(prompt);
  size_t back = again.find("\x1b[?1h\x1b="); // the program's modes in force again
  ASSERT_NE(back, std::string::npos) << again;
  v.feed(again.substr(0, back));
  EXPECT_TRUE(v.defaultcolours()) << "while stopped";
  v.feed(again.substr(back));
  child.type("x");
  ASSERT_EQ(child.hear(), "done");
  v.feed(child.screen());
  EXPECT_EQ(v.rows(), (std::vector<std::string>{prompt, prompt, "after"}));
}

// What the shell writes after the run starts a line of its own, below the
// last one the program wrote.
TEST(ConsoleOnTerminal, ExitLeavesTheShellAFreshLine) {
  struct testcase {
    const char *what;
    void (*draw)();
    std::vector<std::string> rows;
  };
  const testcase cases[] = {
      {"line left open", [] { conwrite("Done: 5 bytes of 5"); }, {"Done: 5 bytes of 5", "$"}},
      {"cursor back at column 1",
       [] {
         conwrite("abc");
         gotoxy(1, wherey());
       },
       {"abc", "$"}},
      {"line ended", [] { conwriteln("ok"); }, {"ok", "$"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ptychild child([&k](ptychild &c) {
      platform::consoleinit();
      k.draw();
      platform::consoleexit();
      if (::write(1, "$", 1) != 1) _exit(3);
      c.say("done");
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.hear(), "done");
    termview v;
    v.feed(child.screen());
    EXPECT_EQ(v.rows(), k.rows);
  }
}

// A break or a runtime error with the cursor back up inside a block of rows
// the run drew: "^C", the report and the shell's prompt come below the block,
// which stays as it was.
TEST(ConsoleOnTerminal, WayOutLeavesTheBlockWhole) {
  struct testcase {
    const char *what;
    void (*out)();
    int status; // the wait status of the child
    std::vector<std::string> rows;
  };
  const testcase cases[] = {
      {"break",
       [] {
         raise(SIGINT);
         conwrite("X");
       },
       255 << 8,
       {"Disk: 30%", "File: 70%", "Files: 1 of 2", "^C", "$"}},
      {"runtime error",
       [] { runerror(101); },
       101 << 8,
       {"Disk: 30%", "File: 70%", "Files: 1 of 2", "Runtime error 101 at ",
        "term_test: No space left on device", "$"}},
      {"exit", [] { halt(0); }, 0, {"Disk: 30%", "File: 70%", "Files: 1 of 2", "$"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ptychild child([&k](ptychild &c) {
      platform::consoleinit();
      conwriteln("Disk: 10%");
      conwriteln("File: 20%");
      conwriteln("Files: 1 of 2");
      conwriteln();
      // Back into the block to update its bars.
      gotoxy(7, wherey() - 4);
      conwrite("30%");
      gotoxy(7, wherey() + 1);
      conwrite("70%");
      c.say("drawn");
      // The shell's prompt, once the run has ended.
      std::atexit([] {
        if (::write(1, "$", 1) != 1) _exit(3);
      });
      k.out();
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.hear(), "drawn");
    EXPECT_EQ(child.wait(), k.status);
    termview v;
    v.feed(child.screen());
    std::vector<std::string> rows = v.rows();
    // The report's segment and offset are the call's own.
    if (rows.size() > 3 && rows[3].starts_with("Runtime error 101 at ")) rows[3].resize(21);
    EXPECT_EQ(rows, k.rows);
  }
}

// ---- full-screen presentation ---------------------------------------------------

// What a terminal shows for the bytes it was sent, with its alternate
// screen: there, absolute cursor moves (cup, home), clearing and SGR colours
// per cell; the bytes sent while the normal screen is in force are kept
// apart, for a termview.
class altview {
public:
  void feed(std::string_view b) {
    for (size_t i = 0; i < b.size();) {
      auto c = static_cast<unsigned char>(b[i]);
      if (c == 0x1b) {
        size_t end = escape(b, i);
        if (!alt && !switched) normal.append(b.substr(i, end - i));
        switched = false;
        i = end;
        continue;
      }
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (!alt) {
        normal.append(b.substr(i, n));
      } else if (c == '\r') {
        x = 0;
      } else if (c == '\n') {
        y++;
      } else if (c >= 0x20 && y < rows && x < cols) {
        grid[size_t(y)][size_t(x)] = {std::string(b.substr(i, n)), fg >= 0 && bold ? fg | 8 : fg,
                                      bg};
        x++;
      }
      i += n;
    }
  }

  struct cell {
    std::string ch = " ";
    int fg = -1, bg = -1; // ANSI colour numbers (8 to 15 bright or bold), -1 the terminal's own
  };
  const cell &at(int col, int row) const { return grid[size_t(row - 1)][size_t(col - 1)]; }
  std::string row(int r) const {
    std::string s;
    for (const cell &c : grid[size_t(r - 1)]) s += c.ch;
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  bool alt = false;
  int x = 0, y = 0;   // the cursor, 0-based, on the alternate screen
  int entered = 0;    // times the alternate screen was entered
  std::string normal; // what went to the normal screen

private:
  static constexpr int rows = 30, cols = 100;

  size_t escape(std::string_view b, size_t i) {
    if (i + 1 < b.size() && (b[i + 1] == '(' || b[i + 1] == ')')) return i + 3;
    if (i + 1 >= b.size() || b[i + 1] != '[') return i + 2;
    size_t j = i + 2;
    while (j < b.size() && (b[j] < 0x40 || b[j] > 0x7E)) ++j;
    std::string params(b.substr(i + 2, j - i - 2));
    char fin = j < b.size() ? b[j] : 0;
    if (params == "?1049" && (fin == 'h' || fin == 'l')) {
      alt = fin == 'h';
      switched = true;
      if (alt) entered++, clear();
    } else if (alt && fin == 'H') {
      int r = 1, c = 1;
      sscanf(params.c_str(), "%d;%d", &r, &c);
      y = r - 1, x = c - 1;
    } else if (alt && fin == 'J' && params == "2") {
      clear();
    } else if (alt && fin == 'm') {
      std::string p = params;
      if (p.empty()) fg = bg = -1, bold = false;
      for (size_t at = 0; at <= p.size();) {
        size_t semi = p.find(';', at);
        int v = std::atoi(p.substr(at, semi - at).c_str());
        if (v == 0) fg = bg = -1, bold = false;
        if (v == 1) bold = true;
        if (v >= 30 && v <= 37) fg = v - 30;
        if (v >= 90 && v <= 97) fg = v - 90 + 8;
        if (v >= 40 && v <= 47) bg = v - 40;
        if (semi == std::string::npos) break;
        at = semi + 1;
      }
    }
    return j + 1;
  }
  void clear() {
    grid.assign(rows, std::vector<cell>(cols));
    x = y = 0;
  }

  std::vector<std::vector<cell>> grid =
      std::vector<std::vector<cell>>(rows, std::vector<cell>(cols));
  int fg = -1, bg = -1;
  bool bold = false;
  bool switched = false;
};

// The last thing a run sends to the terminal on its way out.
const std::string keypadoff = "\x1b[?1l\x1b>";

void putcell(int x, int y, uint8_t ch, uint8_t attr) {
  vidmem[((y - 1) * SCREENCOLS + x - 1) * 2] = ch;
  vidmem[((y - 1) * SCREENCOLS + x - 1) * 2 + 1] = attr;
}

// A program that writes screen memory is shown on the alternate screen,
// glyphs and colours from the cells; a later refresh sends only what
// changed; at the end the user's screen is back and what the program wrote
// after its last key wait is there, below the lines it wrote before.
TEST(FullScreen, ImageKeptInStepAndLeftAtTheEnd) {
  ptychild child([](ptychild &c) {
    platform::consoleinit();
    conwriteln("before");
    refresh();
    putcell(1, 1, 0x01, 0x1E);
    putcell(80, 25, 0xB1, 0x4F);
    putcell(3, 2, 0xC3, 0x07); // a byte of its own, never a host character
    putcell(4, 2, 0xA9, 0x07);
    gotoxy(1, 3);
    conwrite("caf\xC3\xA9|\xE6\x97\xA5|"); // a host name: each character in the cells it takes
    gotoxy(10, 5);
    refresh();
    c.say("drawn");
    readkey();
    putcell(40, 12, 'Z', 0x70);
    refresh();
    c.say("changed");
    readkey();
    window(1, 1, SCREENCOLS, SCREENROWS);
    textattr(0x07);
    clrscr();
    conwriteln("banner one");
    stdwrite("banner two");
    platform::consoleexit();
    c.say("done");
  });
  ASSERT_TRUE(child.started());
  altview v;
  // A refresh ends with the cursor put where the image has it.
  const std::string cursorat = "\x1b[5;10H";
  ASSERT_EQ(child.hear(), "drawn");
  v.feed(child.screen(cursorat));
  ASSERT_TRUE(v.alt);
  EXPECT_EQ(v.at(1, 1).ch, "☺");
  EXPECT_EQ(v.at(1, 1).fg, 11); // yellow
  EXPECT_EQ(v.at(1, 1).bg, 4);  // on blue
  EXPECT_EQ(v.at(80, 25).ch, "▒");
  EXPECT_EQ(v.at(80, 25).fg, 15); // white
  EXPECT_EQ(v.at(80, 25).bg, 1);  // on red
  EXPECT_EQ(v.row(2), "  ├⌐");
  EXPECT_EQ(v.row(3), "café|日|");
  EXPECT_EQ(v.row(24), "before") << "the image's own lines are on it too";
  EXPECT_EQ(std::make_pair(v.x, v.y), std::make_pair(9, 4));
  child.type("x");
  ASSERT_EQ(child.hear(), "changed");
  std::string second = child.screen(cursorat);
  v.feed(second);
  EXPECT_EQ(v.at(40, 12).ch, "Z");
  EXPECT_EQ(v.at(40, 12).bg, 7);
  EXPECT_EQ(v.at(40, 12).fg, 0);
  EXPECT_EQ(v.at(1, 1).ch, "☺");
  EXPECT_EQ(second.find("☺"), std::string::npos) << "only the changed cell is sent";
  EXPECT_LT(second.size(), 40u);
  child.type("x");
  ASSERT_EQ(child.hear(), "done");
  v.feed(child.screen(keypadoff));
  EXPECT_FALSE(v.alt);
  EXPECT_EQ(v.entered, 1);
  termview normal;
  normal.feed(v.normal);
  EXPECT_EQ(normal.rows(), (std::vector<std::string>{"before", "banner one", "banner two"}));
  EXPECT_TRUE(normal.defaultcolours());
}

// Clearing the whole screen or setting a window goes full screen; clearing
// a window, lines and cursor moves do not.
TEST(FullScreen, WhatGoesFullScreen) {
  struct testcase {
    const char *what;
    void (*draw)();
    bool full;
  };
  const testcase cases[] = {
      {"clear all", [] { clrscr(); }, true},
      {"window", [] { window(1, 2, 80, 24); }, true},
      {"screen memory", [] { vidmem[0] = 'x'; }, true},
      {"lines and moves",
       [] {
         conwriteln("one");
         gotoxy(5, wherey());
         clreol();
         window(1, 1, 80, 25);
       },
       false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ptychild child([&k](ptychild &c) {
      platform::consoleinit();
      k.draw();
      refresh();
      c.say("drawn");
      readkey();
      platform::consoleexit();
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.hear(), "drawn");
    child.type("x");
    child.wait();
    altview v;
    v.feed(child.screen(keypadoff));
    EXPECT_EQ(v.entered, k.full ? 1 : 0);
    EXPECT_FALSE(v.alt);
  }
}

// Every way out gives the user's screen back: the runtime error report, a
// break, a fatal signal; a stop leaves it for the shell and the screen is
// drawn again when the run goes on.
TEST(FullScreen, EveryWayOutLeavesIt) {
  struct testcase {
    const char *what;
    std::string keys;
    void (*after)();
    std::string report; // on the normal screen
  };
  const testcase cases[] = {
      {"runtime error", "x", [] { runerror(101); }, "Runtime error 101 at "},
      {"break", "\x03", [] { readkey(); }, "^C"},
      {"signal", "x", [] { raise(SIGTERM); }, ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ptychild child([&k](ptychild &c) {
      platform::consoleinit();
      clrscr();
      conwrite("drawn");
      // On the alternate screen before the key can come: a break that
      // arrived first would end the run before anything was shown.
      refresh();
      c.say("ready");
      readkey();
      k.after();
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.hear(), "ready");
    child.type(k.keys);
    child.wait();
    termios now{};
    tcgetattr(child.slave, &now);
    EXPECT_TRUE(samemodes(now, child.initial)) << modes(child.slave);
    altview v;
    v.feed(child.screen(k.report.empty() ? keypadoff : k.report));
    EXPECT_EQ(v.entered, 1);
    EXPECT_FALSE(v.alt);
    EXPECT_NE(v.normal.find(k.report), std::string::npos) << v.normal;
    // What the user saw before the wait stays on the alternate screen; the
    // break's ^C goes on the row it is written to.
    if (k.report != "^C") {
      EXPECT_EQ(v.normal.find("drawn"), std::string::npos) << v.normal;
    }
  }

  ptychild child([](ptychild &c) {
    platform::consoleinit();
    clrscr();
    conwrite("drawn");
    c.say("ready");
    readkey();
    platform::consoleexit();
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.hear(), "ready");
  altview v;
  v.feed(child.screen("drawn"));
  child.type("\x1a");
  std::string again = child.screen("drawn");
  v.feed(again);
  EXPECT_EQ(v.entered, 2) << again;
  EXPECT_EQ(v.row(1), "drawn");
  child.type("x");
  child.wait();
  v.feed(child.screen(keypadoff));
  EXPECT_FALSE(v.alt);
}

} // namespace

// Line input on the terminal: a typed host character reaches the program as
// all its bytes and is echoed once whole; Backspace takes it back whole.
TEST(ConsoleOnTerminal, ReadlineKeepsTypedHostCharacters) {
  ptychild child([](ptychild &c) {
    platform::consoleinit();
    c.say("ready");
    std::string line;
    bool got = readline(line);
    platform::consoleexit();
    std::string hex;
    for (unsigned char b : line) {
      char buf[4];
      snprintf(buf, sizeof buf, "%02X", b);
      hex += buf;
    }
    c.say(got ? hex : "none");
  });
  ASSERT_TRUE(child.started());
  // Typed only once the terminal takes keys one by one, or its own line
  // editing would take the Backspace.
  ASSERT_EQ(child.hear(), "ready");
  child.type("caf\xc3\xa9\x7f\xc3\xa8s\r");
  EXPECT_EQ(child.hear(), "636166C3A873");
  termview v;
  v.feed(child.screen());
  ASSERT_FALSE(v.rows().empty());
  EXPECT_EQ(v.rows()[0], "cafès");
}
