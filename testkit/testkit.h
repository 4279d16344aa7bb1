// Sandboxes for end-to-end tests: temporary folders mapped as drives,
// diskette drives behind a symbolic link, and the real programs run headless
// with a key script on standard input and the screen log read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

// Where the built programs are.
fs::path bindir();

// One snapshot from the screen log.
struct screen {
  std::string kind;               // "key wait", "line wait" or "exit"
  int number = 0;                 // the wait's number, counted from 1; 0 for exit
  int cursorx = 0, cursory = 0;   // 1-based
  std::vector<std::string> text;  // 25 rows of 80 glyphs, UTF-8
  std::vector<std::string> attrs; // 25 rows of 160 hex digits
  std::string row(int y) const;   // text row y (1-based), trailing blanks removed
  int attr(int x, int y) const;   // attribute of the cell (1-based)
  bool contains(const std::string &s) const;
  std::string str() const; // the 25 text rows, one line each, for failure messages
};

struct result {
  int code = -1;   // exit code; 128 + n for signal n
  std::string out; // standard output
  std::string err; // standard error
  std::vector<screen> screens;
  const screen &last() const; // the final snapshot
};

class sandbox;

// A program started in a sandbox and still running.
class process {
public:
  process(process &&) noexcept;
  process &operator=(process &&) noexcept;
  ~process(); // kills a program still running

  // Waits until the program has reached its n-th key or line wait (counted
  // from 1 over the whole run), or has ended.  True when the wait was seen.
  bool waitfor(int n, int timeout_ms = 60000);

  // Number of waits the program has reached so far.
  int waits() const;

  // The latest snapshot in the screen log.
  screen current() const;

  // Sends keys (key script text such as "y<Enter>") to the program.
  void keys(const std::string &script);

  // Closes standard input and waits for the end of the run.
  result finish(int timeout_ms = 120000);

private:
  friend class sandbox;
  process() = default;
  bool reap();          // notices the end of the run without blocking
  void readlog() const; // takes in the snapshots appended since the last look
  void stop();          // kills and reaps a program still running

  int pid_ = -1;
  int stdin_ = -1;
  bool ended_ = false; // reaped; status_ holds its wait status
  int status_ = 0;
  fs::path outfile_, errfile_, logfile_;
  mutable std::uintmax_t logoffset_ = 0;  // bytes of the log read so far
  mutable std::string logpending_;        // read but not yet a whole snapshot
  mutable std::vector<screen> snapshots_; // whole snapshots seen so far
  mutable int waits_ = 0;                 // key and line waits among them
};

class sandbox {
public:
  sandbox();  // a fresh temporary folder; drive C: is its folder "C"
  ~sandbox(); // removes it (write protection lifted first)
  sandbox(const sandbox &) = delete;
  sandbox &operator=(const sandbox &) = delete;

  const fs::path &root() const { return root_; }

  // Maps letter to a new folder root()/letter with options ("label=X", "ro").
  fs::path drive(char letter, const std::string &options = "");

  // Maps letter to a diskette drive (options such as "size=1.44M") whose
  // folder is the link root()/letter, pointing at the diskette inserted.
  void diskettedrive(char letter, const std::string &options);

  // Points the diskette drive's link at the diskette called name (a folder
  // root()/disks/name, made when new) and returns the diskette's folder.
  fs::path insert(char letter, const std::string &name);

  // Leaves the diskette drive empty (the link points at nothing).
  void eject(char letter);

  // Write protection of a diskette (its folder's write permission).
  void protect(const std::string &disk, bool on);
  fs::path disk(const std::string &name) const { return root_ / "disks" / name; }

  // The host folder of a drive.
  fs::path host(char letter) const;

  // File helpers relative to the host.
  static void writefile(const fs::path &p, const std::string &data);
  static std::string readfile(const fs::path &p);
  static std::string pattern(size_t size, unsigned seed = 1); // reproducible bytes
  // Whether iconv takes text as UTF-8 from end to end (it goes through a
  // file in root()).
  bool isutf8(const std::string &text) const;

  // Environment additions and the directory (relative to drive C's folder) the
  // program starts in.
  std::map<std::string, std::string> env;
  std::string cwd;

  // Starts prog (a name in bindir()) with args; keys are sent only as the
  // test calls process::keys.
  process start(const std::string &prog, const std::vector<std::string> &args);

  // Runs prog to its end with the whole key script given up front.
  result run(const std::string &prog, const std::vector<std::string> &args,
             const std::string &keys = "");

  // The DOSKIT_DRIVES value built so far.
  std::string drives() const;

private:
  fs::path root_;
  std::map<char, std::string> table_; // letter -> "path[,options]"
  int runs_ = 0;
};

// A small tmpfs mounted over a folder for the length of a test, for real
// full and read-only disks.  Mounting needs root: ok() is false elsewhere,
// and the test skips.
class hostmount {
public:
  hostmount(const fs::path &where, const std::string &size); // size such as "64k"
  ~hostmount();                                              // unmounts
  hostmount(const hostmount &) = delete;
  hostmount &operator=(const hostmount &) = delete;
  bool ok() const { return mounted_; }
  bool readonly(); // remounts it read-only; false when that fails
  bool unmount();  // before the end of the test; false when that fails

private:
  fs::path where_;
  bool mounted_ = false;
};

// How often what occurs in text.
int count(const std::string &text, const std::string &what);

// The DOS attributes an entry keeps in its extended attribute, as Samba and
// Wine keep them ("0x22"); "" when it has none.  Setting is false where the
// file system keeps no extended attributes.
std::string dosattrib(const fs::path &p);
bool setdosattrib(const fs::path &p, const std::string &value);

// A uuencoded file of data under name, made here so tests need no encoder.
std::string uuencode(const std::string &name, const std::string &data);

// A word for the shell, quoted so that nothing in it is special.
std::string shellquote(const std::string &s);

// A shell command run to its end: its exit status (-1 when it did not exit)
// and its standard output and error together.
struct shellresult {
  int code = -1;
  std::string out;
};
shellresult sh(const std::string &command);

// Asks cond every few milliseconds until it holds or timeout_ms have passed;
// whether it held.  Tests wait with it for what they expect instead of
// sleeping a fixed time.
bool eventually(const std::function<bool()> &cond, int timeout_ms = 30000);

// The lines of a tmux pane, trailing blanks removed.
std::vector<std::string> panelines(const std::string &pane);

// The lines of a program's text output, a CR before the line end dropped.
std::vector<std::string> textlines(const std::string &text);

// Every entry below top as find(1) lists it, one sorted line each: path,
// type, mode, size, link target, modification and change time.  A deletion,
// a chmod or a changed attribute of any entry changes the listing.
std::string findlist(const fs::path &top);

// Reads a screen log file into its snapshots.
std::vector<screen> parselog(const std::string &text);

// tmux: a real terminal for tests that check what a person sees.
bool hastmux();

class tmuxsession {
public:
  // Starts command (a shell command line) in a detached 80 x 25 session.
  explicit tmuxsession(const std::string &command,
                       const std::map<std::string, std::string> &env = {});
  ~tmuxsession();
  void send(const std::string &keys); // tmux send-keys arguments, e.g. "Enter" or "-l text"
  std::string capture() const;        // the visible pane as text
  std::string capturecolours() const; // the same with the SGR sequences of its colours
  // Waits until the pane shows text; false on timeout.
  bool waitfor(const std::string &text, int timeout_ms = 30000);
  // Waits until the command has ended; its exit code, -1 on timeout.
  int waitexit(int timeout_ms = 60000);
  // Gives the window a new size, as a person dragging its edge does: the
  // program in it gets SIGWINCH.
  void resize(int cols, int rows);
  // The pane's size as tmux has it, "COLSxROWS".
  std::string size() const;

private:
  std::string name_;
  std::string statusfile_;
  fs::path dir_; // holds the status file and the session's configuration
};

} // namespace testkit
