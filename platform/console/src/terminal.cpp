// The controlling terminal: its modes, its terminfo entry, keys decoded into
// PC keys, and the restore that every way out of the process goes through.
#include "terminal.h"
#include "internal.h"
#include "keys.h"
#include "termkeys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// ncurses' terminfo interface; its macros come last, after every header of ours.
#include <term.h>

namespace terminal {

// ---- key decoding --------------------------------------------------------------

namespace {

constexpr int WAIT = -1;    // the held bytes may be the start of a longer sequence
constexpr int DROPPED = -3; // bytes were thrown away; decoding goes on

using namespace keys; // the PC key codes

// PC scan codes of the keys that type each ASCII code on a US keyboard.  The
// control codes carry the letter they are typed with, except the four that
// have keys of their own (BS, Tab, LF and CR as Enter).
// clang-format off
const unsigned char scancode[128] = {
    // NUL, Ctrl-A to Ctrl-Z, Esc, Ctrl-\ ] ^ _
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x0E, 0x0F, 0x1C, 0x25, 0x26, 0x1C, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B, 0x07, 0x0C,
    // space ! " # $ % & ' ( ) * + , - . /  0 to 9  : ; < = > ?
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // @ A to Z [ \ ] ^ _
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // ` a to z { | } ~ DEL
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,
};
// clang-format on

struct seqkey {
  const char *seq;
  int key;
};

// What xterm and its descendants send in either cursor-key mode, the VT220
// editing keys, rxvt's Home and End, the Linux console's F1 to F5, and the
// keypad in application mode (which smkx may switch on).
const seqkey builtinkeys[] = {
    {"\x1b[A", PC_UP},      {"\x1b[B", PC_DOWN},   {"\x1b[C", PC_RIGHT},   {"\x1b[D", PC_LEFT},
    {"\x1b[H", PC_HOME},    {"\x1b[F", PC_END},    {"\x1b[Z", PC_BACKTAB}, {"\x1bOA", PC_UP},
    {"\x1bOB", PC_DOWN},    {"\x1bOC", PC_RIGHT},  {"\x1bOD", PC_LEFT},    {"\x1bOH", PC_HOME},
    {"\x1bOF", PC_END},     {"\x1bOP", fkey(1)},   {"\x1bOQ", fkey(2)},    {"\x1bOR", fkey(3)},
    {"\x1bOS", fkey(4)},    {"\x1b[1~", PC_HOME},  {"\x1b[2~", PC_INS},    {"\x1b[3~", PC_DEL},
    {"\x1b[4~", PC_END},    {"\x1b[5~", PC_PGUP},  {"\x1b[6~", PC_PGDN},   {"\x1b[7~", PC_HOME},
    {"\x1b[8~", PC_END},    {"\x1b[11~", fkey(1)}, {"\x1b[12~", fkey(2)},  {"\x1b[13~", fkey(3)},
    {"\x1b[14~", fkey(4)},  {"\x1b[15~", fkey(5)}, {"\x1b[17~", fkey(6)},  {"\x1b[18~", fkey(7)},
    {"\x1b[19~", fkey(8)},  {"\x1b[20~", fkey(9)}, {"\x1b[21~", fkey(10)}, {"\x1b[23~", fkey(11)},
    {"\x1b[24~", fkey(12)}, {"\x1b[[A", fkey(1)},  {"\x1b[[B", fkey(2)},   {"\x1b[[C", fkey(3)},
    {"\x1b[[D", fkey(4)},   {"\x1b[[E", fkey(5)},  {"\x1bOM", PC_ENTER},   {"\x1bOj", 0x372A},
    {"\x1bOk", 0x4E2B},     {"\x1bOm", 0x4A2D},    {"\x1bOn", 0x532E},     {"\x1bOo", 0x352F},
    {"\x1bOp", 0x5230},     {"\x1bOq", 0x4F31},    {"\x1bOr", 0x5032},     {"\x1bOs", 0x5133},
    {"\x1bOt", 0x4B34},     {"\x1bOu", 0x4C35},    {"\x1bOv", 0x4D36},     {"\x1bOw", 0x4737},
    {"\x1bOx", 0x4838},     {"\x1bOy", 0x4939},
};

} // namespace

int plainkey(unsigned char c) {
  if (c >= 0x80) return c; // no PC key types it; the program gets the byte alone
  if (c == '\n') return PC_ENTER;
  if (c == 0x7F) return PC_BKSP;
  return scancode[c] << 8 | c;
}

int altkey(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return -1;
  int scan = scancode[c];
  // The digit row from 1 to = has Alt codes of its own, 78h to 83h.
  if (scan >= 0x02 && scan <= 0x0D) return (scan + 0x76) << 8;
  return scan << 8;
}

keydecoder::keydecoder() {
  for (const seqkey &b : builtinkeys) bind(b.seq, b.key);
}

void keydecoder::bind(std::string_view seq, int key) {
  if (seq.empty()) return;
  seqs.insert_or_assign(std::string(seq), key);
  longest = std::max(longest, seq.size());
}

void keydecoder::feed(std::string_view bytes) {
  held.append(bytes);
}

int keydecoder::next() {
  while (!held.empty()) {
    int k = step(false);
    if (k != DROPPED) return k;
  }
  return -1;
}

int keydecoder::expire() {
  while (!held.empty()) {
    int k = step(true);
    if (k != DROPPED) return k;
  }
  return -1;
}

// One key from the front of the held bytes, WAIT or DROPPED.  final: no more
// bytes are coming for what is held.
int keydecoder::step(bool final) {
  auto c = static_cast<unsigned char>(held[0]);

  // Greedy: hold back while the bytes so far could still grow into a longer
  // sequence; otherwise take the longest one they begin with.
  if (!final)
    for (auto it = seqs.lower_bound(held); it != seqs.end() && it->first.starts_with(held); ++it)
      if (it->first.size() > held.size()) return WAIT;
  for (size_t n = std::min(held.size(), longest); n > 0; --n) {
    auto it = seqs.find(std::string_view(held).substr(0, n));
    if (it != seqs.end()) {
      held.erase(0, n);
      return it->second;
    }
  }

  if (c == 0x1B) return escape(final);
  // Every byte of a UTF-8 character comes through, so a typed host name
  // reaches the program whole.
  held.erase(0, 1);
  return plainkey(c);
}

// An escape that no known sequence matched: a lone Esc, Alt with a key, a
// modified or unknown CSI or SS3 sequence.
int keydecoder::escape(bool final) {
  if (held.size() == 1) {
    if (!final) return WAIT;
    held.erase(0, 1);
    return PC_ESC;
  }
  auto intro = static_cast<unsigned char>(held[1]);
  if (intro != '[' && intro != 'O') {
    int k = altkey(intro);
    if (k < 0) { // Esc, then a control code or a second Esc on its own
      held.erase(0, 1);
      return PC_ESC;
    }
    held.erase(0, 2);
    return k;
  }

  // CSI carries parameter bytes before its final byte; SS3 may carry a
  // modifier in digits before its letter.
  size_t i = 2;
  if (intro == '[')
    while (i < held.size() && held[i] >= 0x20 && held[i] <= 0x3F) ++i;
  else
    while (i < held.size() && ((held[i] >= '0' && held[i] <= '9') || held[i] == ';')) ++i;
  if (i == held.size()) {
    if (!final) return WAIT;
    if (i == 2) { // Alt-[ or Alt-O typed on its own
      held.erase(0, 2);
      return altkey(intro);
    }
    held.erase(0, i);
    return DROPPED;
  }
  auto fin = static_cast<unsigned char>(held[i]);
  if (fin < 0x40 || fin > 0x7E) { // broken off by another code, which is kept
    held.erase(0, i);
    return DROPPED;
  }
  std::string params = held.substr(2, i - 2);
  held.erase(0, i + 1);

  // A key with Shift, Ctrl or Alt (ESC [ 1;5A, ESC [ 15;2~, rxvt's ESC [ 5^)
  // counts as the plain key; anything else unknown is dropped whole.
  std::string plain;
  std::string first = params.substr(0, params.find(';'));
  if (intro == 'O')
    plain = std::string("\x1bO") + char(fin);
  else if (fin == '~' || fin == '^' || fin == '$' || fin == '@')
    plain = "\x1b[" + first + "~";
  else if (first.empty() || first == "1")
    plain = std::string(fin >= 'P' && fin <= 'S' ? "\x1bO" : "\x1b[") + char(fin);
  auto it = seqs.find(plain);
  return it != seqs.end() ? it->second : DROPPED;
}

// ---- the terminal --------------------------------------------------------------

namespace {

int ttyfd = -1;                        // /dev/tty; -1 for a headless run
termios saved;                         // the modes found at open()
termios rawmodes;                      // the modes while the program runs
bool terminfo = false;                 // setupterm() found an entry
bool xtermlike = false;                // no entry, but TERM says xterm: its own strings
volatile sig_atomic_t restored = 1;    // the saved modes are in force
volatile sig_atomic_t breakflag = 0;   // SIGINT came
volatile sig_atomic_t resumedflag = 0; // stopped and continued
volatile sig_atomic_t resizedflag = 0; // the terminal's size changed
char outbuf[65536];                    // output not yet written
volatile sig_atomic_t outlen = 0;      // bytes in outbuf
char restorebytes[256];                // setrestore(); short by design
volatile sig_atomic_t restorelen = 0;  // bytes in restorebytes
char kxon[64], kxoff[64];              // smkx and rmkx
size_t kxonlen = 0, kxofflen = 0;      // their lengths
keydecoder keys;                       // bytes read ahead, decoded

struct capstr {
  const char *name;
  const char *value;
};

// xterm's own strings, for a terminal whose entry cannot be read.
const capstr xtermcaps[] = {
    {"bel", "\a"},
    {"blink", "\x1b[5m"},
    {"bold", "\x1b[1m"},
    {"civis", "\x1b[?25l"},
    {"clear", "\x1b[H\x1b[2J"},
    {"cnorm", "\x1b[?12l\x1b[?25h"},
    {"cr", "\r"},
    {"cub", "\x1b[%p1%dD"},
    {"cub1", "\b"},
    {"cud", "\x1b[%p1%dB"},
    {"cud1", "\n"},
    {"cuf", "\x1b[%p1%dC"},
    {"cuf1", "\x1b[C"},
    {"cup", "\x1b[%i%p1%d;%p2%dH"},
    {"cuu", "\x1b[%p1%dA"},
    {"cuu1", "\x1b[A"},
    {"dim", "\x1b[2m"},
    {"ech", "\x1b[%p1%dX"},
    {"ed", "\x1b[J"},
    {"el", "\x1b[K"},
    {"home", "\x1b[H"},
    {"hpa", "\x1b[%i%p1%dG"},
    {"ind", "\n"},
    {"op", "\x1b[39;49m"},
    {"rev", "\x1b[7m"},
    {"rmcup", "\x1b[?1049l\x1b[23;0;0t"},
    {"rmkx", "\x1b[?1l\x1b>"},
    {"setab", "\x1b[4%p1%dm"},
    {"setaf", "\x1b[3%p1%dm"},
    {"sgr0", "\x1b(B\x1b[m"},
    {"smcup", "\x1b[?1049h\x1b[22;0;0t"},
    {"smkx", "\x1b[?1h\x1b="},
    {"u7", "\x1b[6n"},
    {"vpa", "\x1b[%i%p1%dd"},
};

// The terminfo key strings that name PC keys.
const struct {
  const char *name;
  int key;
} terminfokeys[] = {
    {"kf1", fkey(1)},     {"kf2", fkey(2)},   {"kf3", fkey(3)},   {"kf4", fkey(4)},
    {"kf5", fkey(5)},     {"kf6", fkey(6)},   {"kf7", fkey(7)},   {"kf8", fkey(8)},
    {"kf9", fkey(9)},     {"kf10", fkey(10)}, {"kf11", fkey(11)}, {"kf12", fkey(12)},
    {"khome", PC_HOME},   {"kend", PC_END},   {"kpp", PC_PGUP},   {"knp", PC_PGDN},
    {"kcuu1", PC_UP},     {"kcud1", PC_DOWN}, {"kcub1", PC_LEFT}, {"kcuf1", PC_RIGHT},
    {"kich1", PC_INS},    {"kdch1", PC_DEL},  {"kbs", PC_BKSP},   {"kent", PC_ENTER},
    {"kcbt", PC_BACKTAB},
};

// Writes all of it, as far as the terminal takes it; safe in a signal handler.
void writeall(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(ttyfd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Puts the program's modes in force (at open and after a stop).
void enter() {
  restored = 0;
  tcsetattr(ttyfd, TCSANOW, &rawmodes);
  writeall(kxon, kxonlen);
}

void onbreak(int) {
  breakflag = 1;
}

// Installed with SA_RESETHAND and SA_NODEFER: the raise ends the process
// with the signal's own default action, so the exit status tells it.
void onfatal(int sig) {
  if (sig == SIGHUP || sig == SIGTERM) platform::flushonsignal();
  restore();
  raise(sig);
}

void catchsignal(int sig, void (*handler)(int), unsigned flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = static_cast<int>(flags);
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the shell gets its terminal back as it was while we are stopped,
// and the program's modes return when we are continued.
void onstop(int) {
  int e = errno;
  restore();
  catchsignal(SIGTSTP, SIG_DFL, 0);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  catchsignal(SIGTSTP, onstop, SA_RESTART);
  enter();
  resumedflag = 1;
  errno = e;
}

// SIGWINCH: the console draws its screen again at the new size.
void onresize(int) {
  resizedflag = 1;
}

// Signals whose default is to end the process (or stop it) are caught, but
// one that the parent made us ignore (nohup, a background job) stays ignored.
void catchsignals() {
  static bool done = false;
  if (done) return;
  done = true;
  std::atexit(restore);
  struct {
    int sig;
    void (*handler)(int);
    unsigned flags;
  } const table[] = {
      {SIGINT, onbreak, SA_RESTART},
      {SIGTSTP, onstop, SA_RESTART},
      {SIGWINCH, onresize, SA_RESTART},
      {SIGTERM, onfatal, SA_RESETHAND | SA_NODEFER},
      {SIGHUP, onfatal, SA_RESETHAND | SA_NODEFER},
      {SIGQUIT, onfatal, SA_RESETHAND | SA_NODEFER},
      {SIGSEGV, onfatal, SA_RESETHAND | SA_NODEFER},
      {SIGABRT, onfatal, SA_RESETHAND | SA_NODEFER},
      {SIGBUS, onfatal, SA_RESETHAND | SA_NODEFER},
      {SIGFPE, onfatal, SA_RESETHAND | SA_NODEFER},
  };
  for (const auto &t : table) {
    struct sigaction old {};
    if (sigaction(t.sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    catchsignal(t.sig, t.handler, t.flags);
  }
}

// Copies a capability into a fixed buffer for the signal handlers.
size_t keepcap(const char *name, char *buf, size_t cap) {
  std::string_view s = terminal::cap(name);
  if (s.size() > cap) return 0;
  std::memcpy(buf, s.data(), s.size());
  return s.size();
}

// The terminal's entry and the keys it names.  An xterm-like terminal the
// database does not know (or a system without the database) gets xterm's
// strings; any other unknown terminal gets none, and so plain text, as
// TERM=dumb does: sequences it may not understand would show as litter.
void readterminfo(int fd) {
  int err = 0;
  const char *name = std::getenv("TERM");
  terminfo = name && *name && setupterm(name, fd, &err) == 0;
  xtermlike = !terminfo && name && std::strncmp(name, "xterm", 5) == 0;
  if (xtermlike) terminfo = setupterm("xterm", fd, &err) == 0;
  if (terminfo)
    for (const auto &k : terminfokeys) {
      std::string_view s = terminal::cap(k.name);
      // One beginning with a printable character would take that character
      // away from typing; no sane entry has one.
      auto lead = static_cast<unsigned char>(s.empty() ? ' ' : s[0]);
      if (lead < 0x20 || lead >= 0x7F) keys.bind(s, k.key);
    }
  kxonlen = keepcap("smkx", kxon, sizeof kxon);
  kxofflen = keepcap("rmkx", kxoff, sizeof kxoff);
}

// Waits up to ms (-1 for ever) for bytes and hands them to the decoder: 1
// when some came, 0 when none did, -1 when a signal broke the wait or a break
// is pending, -2 when the terminal is gone.
int fill(int ms) {
  sigset_t intr, old;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  sigaddset(&intr, SIGTSTP);
  sigaddset(&intr, SIGWINCH);
  // SIGINT, SIGTSTP and SIGWINCH are let in only inside ppoll, so that a
  // break, a stop or a resize arriving just before the wait cannot be missed.
  sigprocmask(SIG_BLOCK, &intr, &old);
  int r = -1;
  int err = EINTR;
  if (!breakflag && !resumedflag && !resizedflag) {
    pollfd p{ttyfd, POLLIN, 0};
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    r = ppoll(&p, 1, ms < 0 ? nullptr : &ts, &old);
    err = errno;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (r < 0) return err == EINTR ? -1 : -2;
  if (r == 0) return 0;
  char buf[512];
  ssize_t n = ::read(ttyfd, buf, sizeof buf);
  if (n > 0) {
    keys.feed(std::string_view(buf, size_t(n)));
    return 1;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  return -2;
}

// Finds the status report ESC [ row ; col R in got; the bytes around it are
// keys typed meanwhile and go to the decoder in the order they came.
bool takereport(const std::string &got, int &row, int &col) {
  for (size_t at = got.find("\x1b["); at != std::string::npos; at = got.find("\x1b[", at + 1)) {
    size_t i = at + 2;
    int num[2] = {0, 0};
    bool ok = true;
    for (int f = 0; f < 2 && ok; ++f) {
      size_t start = i;
      while (i < got.size() && got[i] >= '0' && got[i] <= '9' && i - start < 6)
        num[f] = num[f] * 10 + (got[i++] - '0');
      ok = i > start && i < got.size() && got[i] == (f == 0 ? ';' : 'R');
      ++i;
    }
    if (!ok) continue;
    keys.feed(std::string_view(got).substr(0, at));
    keys.feed(std::string_view(got).substr(i));
    row = num[0];
    col = num[1];
    return true;
  }
  return false;
}

// A capability without its padding specifications: $< then a number (with
// one decimal at most), * and / in any order, then >.
std::string droppadding(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      size_t j = i + 2;
      while (j < s.size() &&
             ((s[j] >= '0' && s[j] <= '9') || s[j] == '.' || s[j] == '*' || s[j] == '/'))
        j++;
      if (j < s.size() && s[j] == '>' && j > i + 2) {
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

int msleft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return int(std::max<long long>(0, left.count()));
}

} // namespace

bool open() {
  if (ttyfd >= 0) return true;
  // A key script means a scripted run, even when started from a terminal.
  if (std::getenv("DOSKIT_KEYS")) return false;
  if (!isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO) && !isatty(STDERR_FILENO)) return false;
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return false;
  }
  ttyfd = fd;
  readterminfo(fd);
  rawmodes = saved;
  rawmodes.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  rawmodes.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
  rawmodes.c_lflag |= ISIG;
  rawmodes.c_cc[VMIN] = 1;
  rawmodes.c_cc[VTIME] = 0;
  catchsignals();
  enter();
  return true;
}

bool active() {
  return ttyfd >= 0;
}

void write(std::string_view bytes) {
  if (ttyfd < 0) return;
  if (size_t(outlen) + bytes.size() > sizeof outbuf) flush();
  if (bytes.size() > sizeof outbuf) {
    writeall(bytes.data(), bytes.size());
    return;
  }
  std::memcpy(outbuf + outlen, bytes.data(), bytes.size());
  outlen = sig_atomic_t(outlen + bytes.size());
}

void flush() {
  if (ttyfd < 0 || outlen == 0) return;
  // Taken out of the buffer first: a stop while they are on their way must
  // not send them a second time.
  size_t n = size_t(outlen);
  outlen = 0;
  writeall(outbuf, n);
}

std::string_view cap(const char *name) {
  if (terminfo) {
    const char *s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char *>(-1)) return {};
    if (!std::strstr(s, "$<")) return s;
    // Padding ($<5>) is a delay for hardware terminals long gone; sent as it
    // stands it shows as text.  The string without it is kept for good.
    static std::map<std::string, std::string, std::less<>> unpadded;
    auto it = unpadded.find(name);
    if (it == unpadded.end()) it = unpadded.emplace(name, droppadding(s)).first;
    return it->second;
  }
  if (ttyfd < 0 || !xtermlike) return {};
  for (const capstr &c : xtermcaps)
    if (std::strcmp(c.name, name) == 0) return c.value;
  return {};
}

std::string capparm(const char *name, int a) {
  std::string_view s = cap(name);
  if (s.empty()) return {};
  std::string str(s);
  const char *out = tiparm(str.c_str(), a);
  return out ? out : "";
}

std::string capparm(const char *name, int a, int b) {
  std::string_view s = cap(name);
  if (s.empty()) return {};
  std::string str(s);
  const char *out = tiparm(str.c_str(), a, b);
  return out ? out : "";
}

int colours() {
  if (terminfo) return tigetnum("colors");
  return ttyfd < 0 || !xtermlike ? -1 : 8;
}

int readkey(int timeout_ms) {
  if (ttyfd < 0) return -2;
  flush();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int k = keys.next();
    if (k >= 0) return k;
    // Once part of a key has come, the rest gets its short wait even when
    // the caller asked for no wait at all.
    bool partial = !keys.empty();
    int wait = partial ? ESCWAIT_MS : timeout_ms < 0 ? -1 : msleft(deadline);
    switch (fill(wait)) {
    case 1:
      continue;
    case 0:
      if (!partial) return -1;
      if ((k = keys.expire()) >= 0) return k;
      continue;
    case -1:
      if (breakflag) {
        breakflag = 0;
        return PC_CTRLC;
      }
      if (resumedflag || resizedflag) return -1;
      continue;
    default:
      if (keys.empty()) return -2;
      if ((k = keys.expire()) >= 0) return k;
      continue;
    }
  }
}

bool keywaiting() {
  if (ttyfd < 0) return false;
  if (!keys.empty()) return true;
  pollfd p{ttyfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void breaksignal(bool on) {
  if (ttyfd < 0) return;
  if (on)
    rawmodes.c_lflag |= ISIG;
  else
    rawmodes.c_lflag &= ~tcflag_t(ISIG);
  if (!restored) tcsetattr(ttyfd, TCSANOW, &rawmodes);
}

bool breakpending() {
  return breakflag != 0;
}

void clearbreak() {
  breakflag = 0;
}

bool resumed() {
  bool r = resumedflag != 0;
  resumedflag = 0;
  return r;
}

bool resized() {
  bool r = resizedflag != 0;
  resizedflag = 0;
  return r;
}

bool pause(int ms) {
  sigset_t intr, old;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  sigaddset(&intr, SIGWINCH);
  sigprocmask(SIG_BLOCK, &intr, &old);
  bool whole = false;
  if (!breakflag && !resizedflag) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    whole = ppoll(nullptr, 0, &ts, &old) == 0;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return whole;
}

bool cursorpos(int &row, int &col) {
  if (ttyfd < 0) return false;
  write("\x1b[6n");
  flush();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  std::string got;
  for (;;) {
    if (takereport(got, row, col)) return true;
    int left = msleft(deadline);
    if (left == 0) break;
    pollfd p{ttyfd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    ssize_t n = ::read(ttyfd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  keys.feed(got);
  return false;
}

void size(int &cols, int &rows) {
  cols = 80;
  rows = 25;
  winsize w{};
  if (ttyfd >= 0 && ioctl(ttyfd, TIOCGWINSZ, &w) == 0) {
    if (w.ws_col > 0) cols = w.ws_col;
    if (w.ws_row > 0) rows = w.ws_row;
  }
}

void setrestore(std::string_view bytes) {
  size_t n = std::min(bytes.size(), sizeof restorebytes);
  restorelen = 0; // a signal meanwhile writes nothing rather than half
  std::memcpy(restorebytes, bytes.data(), n);
  restorelen = sig_atomic_t(n);
}

void restore() {
  if (ttyfd < 0) return;
  int e = errno;
  if (outlen > 0) {
    writeall(outbuf, size_t(outlen));
    outlen = 0;
  }
  if (!restored) {
    restored = 1;
    writeall(restorebytes, size_t(restorelen));
    writeall(kxoff, kxofflen);
    // From a background job tcsetattr would stop us with SIGTTOU; blocked,
    // the change goes through.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(ttyfd, TCSANOW, &saved);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  errno = e;
}

} // namespace terminal
