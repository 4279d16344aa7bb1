// DOWNSHIFT: turns the capital letters A-Z of a text file into small
// letters.  The converted lines go to a new file beside the input, under a
// name no other entry has, and to the console; only when that file is
// complete does it take the input's place, by a rename over it, so the input
// is never missing and no other file is ever touched.

#include "bytes16.h"
#include "console.h"
#include "dos.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr size_t blocksize = 1 << 20;    // one read, one write
constexpr size_t consolebatch = 1 << 18; // console text gathered before it is shown

std::string inname;        // the argument as typed
dosfile input = -1;        // the text being converted
dosfile temp = -1;         // the converted text, beside the input
uint8_t inbuf[blocksize];  // one block of the input
uint8_t outbuf[blocksize]; // converted text waiting for the temporary file
size_t outlen = 0;         // bytes in outbuf
std::string context;       // converted text waiting for the console
bool linestarted = false;  // characters of an unfinished line are out
bool aftercr = false;      // a CR ended the last line: a LF right after it is its part

// Lines are shown as they come, but many at a time: one console write per
// line would cost more than the conversion on a text of short lines.  A
// line longer than the batch is shown in pieces, never cut inside a UTF-8
// character of a host name.
void showtext(bool all) {
  if (context.empty()) return;
  size_t n = context.size();
  if (!all) {
    size_t nl = context.rfind('\n');
    if (nl != std::string::npos) {
      n = nl + 1;
    } else {
      size_t k = n;
      while (n - k < 3 && k > 0 && ((uint8_t)context[k - 1] & 0xC0) == 0x80) k--;
      uint8_t lead = k > 0 ? (uint8_t)context[k - 1] : 0;
      size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
      if (need > n - k + 1) n = k - 1;
    }
  }
  conwrite(std::string_view(context).substr(0, n));
  context.erase(0, n);
}

// A converted block for the console without copying it: the line the
// text before it left open is completed from the block and shown with it,
// then the block's whole lines, and what follows its last line end waits.
// Every piece ends at a line end, so none cuts a UTF-8 character.
void showblock(const uint8_t *p, size_t n) {
  std::string_view block((const char *)p, n);
  size_t last = block.rfind('\n');
  if (last == std::string_view::npos) {
    context.append(block);
    if (context.size() >= consolebatch) showtext(false);
    return;
  }
  size_t first = block.find('\n');
  context.append(block.substr(0, first + 1));
  showtext(true);
  if (last > first) conwrite(block.substr(first + 1, last - first));
  context.assign(block.substr(last + 1));
}

// Ends the run on a failed file operation.  The input is still the user's
// text, as it was, so nothing of the conversion is left behind.
[[noreturn]] void fail(int code, loc where = loc::current()) {
  showtext(true);
  if (temp >= 0) filediscard(temp);
  if (input >= 0) fileclose(input);
  runerror(code, where);
}

void check(int code, loc where = loc::current()) {
  if (code != 0) fail(code, where);
}

void put(const uint8_t *p, size_t n) {
  // A span as large as the buffer goes out as it is, after what waits.
  if (n >= blocksize) {
    if (outlen) check(filewrite(temp, outbuf, outlen));
    outlen = 0;
    check(filewrite(temp, p, n));
    return;
  }
  while (n > 0) {
    size_t k = blocksize - outlen < n ? blocksize - outlen : n;
    memcpy(outbuf + outlen, p, k);
    outlen += k, p += k, n -= k;
    if (outlen == blocksize) {
      check(filewrite(temp, outbuf, outlen));
      outlen = 0;
    }
  }
}

// Every line, also a last one without a line end, ends in CR LF.
void endline() {
  static const uint8_t crlf[2] = {'\r', '\n'};
  put(crlf, 2);
  context += "\r\n";
  linestarted = false;
  if (context.size() >= consolebatch) showtext(false);
}

// Each byte's small letter, and the bytes that need a decision: the line
// ends and the end-of-file mark.
struct tables {
  uint8_t lower[256];
  bool stop[256];
  constexpr tables() : lower(), stop() {
    for (int c = 0; c < 256; c++) {
      lower[c] = uint8_t(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
      stop[c] = c == '\r' || c == '\n' || c == 0x1A;
    }
  }
};
constexpr tables table;

constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;

// Whether one of the eight bytes of v is b.
constexpr uint64_t hasbyte(uint64_t v, uint8_t b) {
  uint64_t x = v ^ (ones * b);
  return (x - ones) & ~x & highs;
}

// The eight bytes of v with A-Z made small, others as they are: the high
// bit of a byte is set where its low seven bits are A-Z and its own high
// bit is clear, and moved down onto the 20h bit.
constexpr uint64_t lower8(uint64_t v) {
  uint64_t low = v & ~highs;
  uint64_t upper = ((low + ones * (0x80 - 'A')) ^ (low + ones * (0x80 - 'Z' - 1))) & ~v & highs;
  return v | (upper >> 2);
}
static_assert(lower8(0x405A41615B7A80C1u) == 0x407A61615B7A80C1u);

// The common block: lines that all end in CR LF, no end-of-file mark, and
// no line end cut by the block's edges.  Such a block needs no decision per
// line, so it is tested and lowered in two plain passes the compiler turns
// into vector code; false, the block unchanged, when it is not one.
bool wholelines(uint8_t *p, size_t n) {
  if (aftercr || n < 17 || p[0] == '\n' || p[0] == 0x1A || p[n - 1] == '\r') return false;
  // A byte that is a LF exactly where the byte before is a CR pairs up;
  // any other CR or LF, or the mark, ends the quick path.
  bytes16 odd = {};
  size_t i = 1;
  for (; i + 16 <= n; i += 16) {
    bytes16 v = load16(p + i), before = load16(p + i - 1);
    odd |= (bytes16)((before == '\r') ^ (v == '\n')) | (bytes16)(v == 0x1A);
  }
  if (anyset(odd)) return false;
  for (; i < n; i++)
    if ((p[i - 1] == '\r') != (p[i] == '\n') || p[i] == 0x1A) return false;
  for (i = 0; i + 16 <= n; i += 16) {
    bytes16 v = load16(p + i);
    store16(p + i, v + ((bytes16)((bytes16)(v - 'A') < 26) & 0x20));
  }
  for (; i < n; i++) p[i] = table.lower[p[i]];
  return true;
}

// Converts one block; false once the end-of-file mark 1Ah is met.  One pass
// changes the letters and runs on over lines that already end in CR LF, so
// a text of such lines goes out in whole blocks; a lone CR or LF ends its
// line with CR LF.
bool convert(uint8_t *p, size_t n) {
  if (wholelines(p, n)) {
    put(p, n);
    showblock(p, n);
    linestarted = p[n - 1] != '\n';
    return true;
  }
  size_t i = 0;
  while (i < n) {
    if (aftercr) {
      aftercr = false;
      if (p[i] == '\n') {
        i++;
        continue;
      }
    }
    // Eight bytes at a time: their letters made small (line ends and the
    // mark are no letters), then on past the first line end or mark among
    // them when it is a CR LF.
    size_t j = i;
    for (;;) {
      if (j + 8 <= n) {
        uint64_t v;
        memcpy(&v, p + j, 8);
        uint64_t lowered = lower8(v);
        memcpy(p + j, &lowered, 8);
        uint64_t stops = hasbyte(v, '\r') | hasbyte(v, '\n') | hasbyte(v, 0x1A);
        if (!stops) {
          j += 8;
          continue;
        }
        j += size_t(__builtin_ctzll(stops)) / 8;
      } else {
        while (j < n && !table.stop[p[j]]) p[j] = table.lower[p[j]], j++;
        if (j == n) break;
      }
      if (p[j] == '\r' && j + 1 < n && p[j + 1] == '\n') {
        j += 2;
        continue;
      }
      break;
    }
    if (j > i) {
      put(p + i, j - i);
      context.append((const char *)p + i, j - i);
      linestarted = p[j - 1] != '\n';
    }
    if (j == n) break;
    uint8_t c = p[j];
    i = j + 1;
    if (c == 0x1A) return false;
    aftercr = c == '\r';
    endline();
  }
  if (context.size() >= consolebatch) showtext(false);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwriteln("Downshift - small letters for a whole text file - terminal edition for Linux");
  if (paramcount() != 1) {
    conwriteln("Syntax: DOWNSHIFT [File]");
    halt(1);
  }
  inname = paramstr(1);

  if (int e = fileopen(inname, filemode::read, input)) runerror(e);
  // Beside the file a name leads to (a symbolic link's target), so that the
  // rename reaches it and the link stays a link.
  if (int e = filecreatebeside(inname, temp)) {
    fileclose(input);
    runerror(e);
  }

  size_t got = 0;
  do {
    check(fileread(input, inbuf, blocksize, got));
    if (!convert(inbuf, got)) break;
  } while (got > 0);
  if (linestarted) endline();
  aftercr = false;

  check(filewrite(temp, outbuf, outlen));
  outlen = 0;
  showtext(true);
  int e = fileclose(input);
  input = -1;
  check(e);
  // The converted text takes the input's place with the input's mode,
  // owner and group, whichever spelling of its name stands beside it.
  e = filereplace(temp, inname);
  temp = -1;
  if (e) runerror(e);
  halt(0);
}
