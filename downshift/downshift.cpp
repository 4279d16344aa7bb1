// DOWNSHIFT: turns the capital letters A-Z of a text file into small
// letters.  The converted lines go to a new file beside the input, under a
// name no other entry has, and to the console; only when that file is
// complete does it take the input's place, by a rename over it, so the input
// is never missing and no other file is ever touched.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr size_t blocksize = 32768;    // one read, one write
constexpr size_t consolebatch = 32768; // console text gathered before it is shown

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

// Converts one block; false once the end-of-file mark 1Ah is met.  The
// letters of the whole block are changed first, then the block is cut at
// its line ends: two simple sweeps instead of one that decides per byte.
bool convert(uint8_t *p, size_t n) {
  for (size_t k = 0; k < n; k++) p[k] = uint8_t(unsigned(p[k] - 'A') < 26u ? p[k] + 0x20 : p[k]);
  size_t i = 0;
  while (i < n) {
    if (aftercr) {
      aftercr = false;
      if (p[i] == '\n') {
        i++;
        continue;
      }
    }
    // The run of line text up to the next line end or end mark: the next LF,
    // unless a CR or 1Ah comes before it.
    const uint8_t *from = p + i, *end = p + n;
    auto *q = static_cast<const uint8_t *>(memchr(from, '\n', size_t(end - from)));
    if (!q) q = end;
    if (auto *cr = static_cast<const uint8_t *>(memchr(from, '\r', size_t(q - from)))) q = cr;
    if (auto *z = static_cast<const uint8_t *>(memchr(from, 0x1A, size_t(q - from)))) q = z;
    size_t j = size_t(q - p);
    if (j > i) {
      put(p + i, j - i);
      context.append((const char *)p + i, j - i);
      linestarted = true;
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
    halt(0);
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
