// The controlling terminal, for the platform's own use: raw key input decoded
// into PC keys, output bytes, and the promise that the terminal is put back
// as it was on every way out of the process.  Programs never include this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// Opens /dev/tty when the run has a terminal (one of the standard streams is
// a terminal and /dev/tty opens), reads its terminfo entry and switches it to
// key-at-a-time input without echo.  False for a headless run.
bool open();

// Whether open() found a terminal.
bool active();

// Output to the terminal, buffered until flush() (or a key read).
void write(std::string_view bytes);
void flush();

// A terminfo string capability ("smcup", "civis", ...), "" when absent;
// padding ($<5>) taken out, since nothing here counts baud.
std::string_view cap(const char *name);

// The next key as the BIOS gives it: scan code << 8 | ASCII code; extended
// keys have ASCII 0.  Blocks up to timeout_ms (-1 for ever); -1 when nothing
// came in time, when the run was stopped and continued meanwhile
// (resumed()) or when the terminal's size changed (resized()); -2 when the terminal is gone.  A
// break (Ctrl-C as a signal) comes as the key Ctrl-C, 2E03h, and is no longer pending after it.
int readkey(int timeout_ms = -1);

// Whether a key (or a part of one) is waiting.
bool keywaiting();

// Ctrl-C as a signal (true) or as the key 03h (false).
void breaksignal(bool on);

// Set by SIGINT; the console acts on it at its next call.
bool breakpending();
void clearbreak();

// Whether the run was stopped (Ctrl-Z) and continued since the last call.
// The terminal was put back as it was meanwhile, so the screen must be
// drawn anew.
bool resumed();

// Whether the terminal's size changed since the last call (SIGWINCH).  A
// key wait is broken off by it as by a continue: readkey() gives -1.
bool resized();

// Sleeps up to ms; false when a break or a resize came first (and at once
// when one is pending).  Works without a terminal too.
bool pause(int ms);

// A capability with one parameter filled in ("cuu", "setaf"), "" when absent.
std::string capparm(const char *name, int a);
// The same with two parameters ("cup": row, then column, both 0-based).
std::string capparm(const char *name, int a, int b);

// The number of colours the terminal shows; -1 or 0 when it has none.
int colours();

// The terminal's cursor row and column (1-based), asked with a status
// report; false when it does not answer.
bool cursorpos(int &row, int &col);

// The terminal's width and height.
void size(int &cols, int &rows);

// Extra bytes that restore() writes before putting the modes back (leaving
// the alternate screen, showing the cursor, resetting colours).  Kept in a
// fixed buffer so that a signal handler can write them.
void setrestore(std::string_view bytes);

// Puts the terminal back as it was; safe to call more than once and from a
// signal handler.
void restore();

} // namespace terminal
