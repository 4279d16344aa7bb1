// The text console in the manner of the PC: an 80 x 25 screen of character
// and attribute cells that programs write through console calls or directly
// through vidmem, the keyboard, and the redirectable standard streams.
//
// On a terminal the screen is presented as it changes: inline, as lines in
// the scrollback, until the program clears the whole screen, sets a window
// or writes vidmem itself; from then on on the terminal's alternate screen,
// cell for cell, until the run ends.  Without a terminal, console output is
// copied to standard error as plain text, keys come from a key script and
// DOSKIT_SCREENLOG receives snapshots of the screen.  Mode 13h graphics is
// graphics.h, a library of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int SCREENCOLS = 80;
constexpr int SCREENROWS = 25;

// Colour text memory: two bytes per cell (character, attribute), 160 bytes
// a row.  A program that writes it directly calls refresh() to show it.
extern uint8_t *vidmem;

// ---- console output (not redirectable) -------------------------------------

// Text at the cursor with the TTY rules: CR, LF, BS and BEL act, every other
// code shows its glyph, the last column wraps, the bottom row scrolls.
void conwrite(std::string_view text);
void conwrite(char c);
void conwritenum(int64_t n, int width = 0); // right-aligned in width
void conwriteln(std::string_view text = {});

// The cells text takes on the screen: a character of a host name (UTF-8)
// as many as a terminal gives it (two for a wide one, none for a combining
// mark), every other byte one.  For laying out columns of names.
int textwidth(std::string_view text);

// ---- cursor, window and colours ---------------------------------------------

void gotoxy(int x, int y); // relative to the window; outside it is ignored
int wherex();
int wherey();
void window(int left, int top, int right, int bottom);
void clrscr();
void clreol();
void textcolor(int fg);
void textbackground(int bg);
void textattr(int attr);
int gettextattr();

// ---- standard output and input ----------------------------------------------

// Formatted output to standard output; "\n" is a line end.  On the terminal
// it appears on the screen at the cursor.
void stdwrite(std::string_view text);
void stdwritef(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// One line of standard input without its line end; false at end of input.
// On the terminal it is echoed and edited on the screen.
bool readline(std::string &line, size_t maxlen = 255);

// ---- keyboard ----------------------------------------------------------------

// One key without echo; an extended key gives 0, then its scan code.
int readkey();

// One key as the BIOS gives it: scan code << 8 | ASCII code (ASCII 0 for
// extended keys).
uint16_t biosreadkey();

// Whether a key is waiting (never blocks).
bool keypressed();

// Ctrl-C or Ctrl-Break during console input or output ends the run with 255
// when honoured (the default); otherwise Ctrl-C arrives as the key 03h.
void setbreak(bool honoured);

// ---- screen presentation -------------------------------------------------------

// Brings the terminal up to date with screen memory.
void refresh();

// Waits n milliseconds.
void delay(unsigned ms);
