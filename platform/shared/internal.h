// What the platform's own parts share; programs never include this.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Console set-up and the last snapshot and terminal restore at the end.
void consoleinit();
void consoleexit();

// The run's start and exit sequence (dosinit, halt, runerror) belong to the
// file library, which must not link the console: the console hooks its
// set-up and its end in here when it is part of the program (a static
// initialiser in console.cpp), so the call circle between them is gone.
extern void (*consolestart)();
extern void (*consolestop)();

// What the console asks of mode 13h while a program draws.  The graphics
// library fills it in at its first mode switch; null until then, and always
// in a program that does not link graphics, so that the console never pulls
// in SDL2 to learn that the screen is text.
struct videoside {
  int (*mode)();                         // the current video mode
  void (*leave)();                       // back to mode 03h (for a break)
  bool (*windowactive)();                // the SDL window is open
  int (*windowwaitkey)(bool (*other)()); // see sdlview::waitkey
  bool (*windowkeywaiting)();
  bool (*windowtakebreak)();
  bool (*termactive)(); // the picture is on the terminal
  void (*termshow)();
  void (*termredraw)();
};
extern const videoside *video;

// The console's side of a mode switch: mode 03h, a blank text screen in
// light grey on black, the window the whole screen; on the terminal the text
// goes on from a fresh line.
void textmode();

// Flushes and closes every open file and syncs what was written as
// flushfiles does; the first error, 0 when all went well.
int closeall();

// Flushes standard output; a failure ends the run (stdoutfailed).
void flushstdout();

// A write to standard output failed with errno err: a closed pipe ends the
// run quietly, anything else with the runtime error report of it.
[[noreturn]] void stdoutfailed(int err);

// Hands every write still gathered in a buffer to the kernel and syncs the
// images and diskette folders written since the last wait: before each key
// or line wait, so that nothing the user saved waits on the next key and a
// diskette taken out at a prompt holds it all.
void flushfiles();

// The same from a signal handler (hangup, terminate): no allocation, only
// the writes themselves.
void flushonsignal();

// The current directory's host path.
std::string currenthostdir();
// The current directory as the shell is handed it at exit (DOSKIT_CDFILE):
// a host folder's path, or the DOS path of a directory inside an image.
std::string handoverdir();

// Upper-cases ASCII letters only: names are bytes (hostfs.cpp).
std::string upper(std::string_view s);

// Answers --help or --version given as the only argument and ends the run;
// returns on anything else.
void standardoption(const char *argv0, const char *arg);

} // namespace platform
