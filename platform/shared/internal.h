// What the platform's own parts share; programs never include this.
#pragma once

#include <string>

namespace platform {

// Console set-up and the last snapshot and terminal restore at the end.
void consoleinit();
void consoleexit();

// Flushes and closes every open file; the first error, 0 when all went well.
int closeall();

// Flushes standard output; a failure ends the run (stdoutfailed).
void flushstdout();

// A write to standard output failed with errno err: a closed pipe ends the
// run quietly, anything else with the runtime error report of it.
[[noreturn]] void stdoutfailed(int err);

// Hands every write still gathered in a buffer to the kernel: before each
// key or line wait, so that nothing the user saved waits on the next key.
void flushfiles();

// The same from a signal handler (hangup, terminate): no allocation, only
// the writes themselves.
void flushonsignal();

// The current directory's host path, for the shell hand-over at exit.
std::string currenthostdir();

// Answers --help or --version given as the only argument and ends the run;
// returns on anything else.
void standardoption(const char *argv0, const char *arg);

} // namespace platform
