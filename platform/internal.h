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

// The current directory's host path, for the shell hand-over at exit.
std::string currenthostdir();

// Answers --help or --version given as the only argument and ends the run;
// returns on anything else.
void standardoption(const char *argv0, const char *arg);

} // namespace platform
