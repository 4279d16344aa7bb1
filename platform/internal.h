// What the platform's own parts share; programs never include this.
#pragma once

#include <string>

namespace platform {

// Console set-up and the last snapshot and terminal restore at the end.
void consoleinit();
void consoleexit();

// Flushes and closes every open file; the first error, 0 when all went well.
int closeall();

// Hands every write still gathered in a buffer to the kernel: before each
// key or line wait, so that nothing the user saved waits on the next key.
void flushfiles();

// The same from a signal handler (hangup, terminate): no allocation, only
// the writes themselves.
void flushonsignal();

// The current directory's host path, for the shell hand-over at exit.
std::string currenthostdir();

} // namespace platform
