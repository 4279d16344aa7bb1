// DOWNSHIFT: turns the capital letters A-Z of a text file into small
// letters.  The converted lines go to "tempfile.tmp" in the current
// directory and to the console; only when that file is complete does it take
// the input's place.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <cstring>
#include <string>

constexpr size_t blocksize = 32768;    // one read, one write
constexpr size_t consolebatch = 32768; // console text gathered before it is shown
const char *const tempname = "tempfile.tmp";

std::string inname;        // the argument as typed
dosfile input = -1;        // the text being converted
dosfile temp = -1;         // "tempfile.tmp", the converted text
uint8_t inbuf[blocksize];  // one block of the input
uint8_t outbuf[blocksize]; // converted text waiting for the temporary file
size_t outlen = 0;         // bytes in outbuf
std::string context;       // converted text waiting for the console
bool linestarted = false;  // characters of an unfinished line are out
bool aftercr = false;      // a CR ended the last line: a LF right after it is its part
std::string stagename;     // the copy beside an input on another drive, "" for none
bool tempdone = false;     // tempfile.tmp holds the whole converted text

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

// Ends the run on a failed file operation.  Up to the moment the input is
// deleted the input is the user's text, so nothing of the conversion is left
// behind; after it, the converted text in tempfile.tmp is kept.
[[noreturn]] void fail(int code, loc where = loc::current()) {
  showtext(true);
  if (temp >= 0) fileclose(temp);
  if (input >= 0) fileclose(input);
  if (!stagename.empty()) erasefile(stagename);
  if (!tempdone) erasefile(tempname);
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

// Writes the temporary file's text under name, which is created or emptied.
// On failure the partial copy is removed.
int copytemp(const std::string &name) {
  dosfile from = -1, to = -1;
  if (int e = fileopen(tempname, filemode::read, from)) return e;
  int e = filecreate(name, to);
  size_t got = blocksize;
  while (e == 0 && got == blocksize) {
    e = fileread(from, inbuf, blocksize, got);
    if (e == 0) e = filewrite(to, inbuf, got);
  }
  int closeto = to >= 0 ? fileclose(to) : 0;
  fileclose(from);
  if (e == 0) e = closeto;
  if (e != 0 && to >= 0) erasefile(name);
  return e;
}

// The folder part of a name, with its separator or drive colon.
std::string folderof(const std::string &name) {
  size_t i = name.size();
  while (i > 0 && name[i - 1] != '\\' && name[i - 1] != '/' && name[i - 1] != ':') i--;
  return name.substr(0, i);
}

// The input's name with its last part spelt as the entry is: a host folder
// tells case, and the converted file keeps the name the input had.
std::string keptname() {
  std::string folder = folderof(inname), last = inname.substr(folder.size());
  ffblk f;
  if (findfirst(inname, f, FA_HIDDEN | FA_SYSTEM) != 0) return inname;
  std::string found = f.ff_name;
  if (found.size() != last.size()) return inname;
  for (size_t i = 0; i < last.size(); i++) {
    char a = last[i], b = found[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return inname;
  }
  return folder + found;
}

// The input gives way to the converted text.  Beside the input, in its own
// folder, a rename always reaches; so when the input lies elsewhere the
// converted text is first brought next to it under the temporary name, by
// a rename where one reaches and by a copy where none does (another drive,
// another host file system under one letter).  Only then is the input
// deleted, so a full disk there leaves the input as it was.  A file of that
// name beside the input is the user's and is not overwritten: the text then
// takes the input's place after the delete, as it does from the current
// directory.
void replace() {
  std::string target = keptname();
  std::string stage = folderof(inname) + tempname;
  std::string stagehost, temphost;
  uint8_t attr;
  if (hostpath(stage, stagehost) == 0 && hostpath(tempname, temphost) == 0 &&
      stagehost != temphost && getattr(stage, attr) == ERR_FILENOTFOUND) {
    stagename = stage;
    bool moved = renameentry(tempname, stage) == 0;
    if (!moved) check(copytemp(stage));
    check(erasefile(inname));
    // From here the text lives only in the copies made; they are kept.
    stagename.clear();
    tempdone = true;
    check(renameentry(stage, target));
    if (!moved) check(erasefile(tempname));
    return;
  }
  check(erasefile(inname));
  tempdone = true;
  if (renameentry(tempname, target) == 0) return;
  check(copytemp(target));
  check(erasefile(tempname));
}

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwriteln("Downshift - small letters for a whole text file - terminal edition for Linux");
  if (paramcount() != 1) {
    conwriteln("Syntax: DOWNSHIFT [File]");
    halt(0);
  }
  inname = paramstr(1);

  if (int e = fileopen(inname, filemode::read, input)) runerror(e);
  // Creating the temporary file would empty this input before it is read.
  std::string inhost, temphost;
  if (hostpath(inname, inhost) == 0 && hostpath(tempname, temphost) == 0 && inhost == temphost) {
    conwriteln("The file to convert cannot be tempfile.tmp, the temporary file");
    halt(0);
  }
  if (int e = filecreate(tempname, temp)) {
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
  e = fileclose(temp);
  temp = -1;
  check(e);

  replace();
  halt(0);
}
