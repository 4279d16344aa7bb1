// REKNIT: turns the uuencoded section of a text file (a "begin" line, data
// lines, an "end" line) back into the file it came from; a base64 section
// ("begin-base64", base64 lines, "====") as uuencode -m writes it too.  A status box over
// the top five rows of the screen shows what is being decoded; the rows
// under it are put back however the run ends.

#include "bytes16.h"
#include "console.h"
#include "dos.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr size_t blocksize = 65536;    // one read of the input
constexpr size_t savedsize = 800;      // five rows of 80 cells, character and attribute
constexpr uint8_t boxattr = 0x17;      // light grey on blue
constexpr int32_t refreshlines = 1024; // decoded lines between two redraws of the counts

const uint8_t bitmask[8] = {1, 2, 4, 8, 16, 32, 64, 128}; // mask of bit number k at k - 1

uint8_t savedscreen[savedsize]; // the rows the box covers
std::string line;               // the last line read, at most 255 characters
dosfile infile = -1;            // the encoded text
dosfile outfile = -1;           // the decoded file, once created
std::string outname;            // the name it is decoded to
bool replacing = false;         // outfile is a new file beside an existing one of that name
bool base64 = false;            // the section is base64, not uuencoded
uint32_t quad = 0;              // base64: the bits of the group being read
int quadlen = 0;                // base64: characters of that group read so far
bool padded = false;            // base64: a '=' has ended the data
uint8_t inbuf[blocksize];       // the block of input being split into lines
size_t inpos = 0;               // next unread byte of inbuf
size_t inlen = 0;               // bytes held in inbuf
bool inend = false;             // the input has no more bytes
int32_t decoded = 0;            // data lines decoded
int32_t rejected = 0;           // lines after the begin line that were no data
uint8_t position = 0;           // data character being read, 0 for the one after the length
uint8_t bitcounter = 6;         // bits of that character still to be read
uint8_t outline[64];            // the bytes of the current data line
size_t outlen = 0;              // bytes of outline not yet written
size_t shownlength = 0;         // length of the counts text on the screen
int32_t shownrejected = -1;     // the rejected count it shows

// Cells outside the five saved rows are never touched: a long name that
// runs on past the box must not leave marks on the screen it gave back.
void putcell(uint8_t column, uint8_t row, char c) {
  size_t offset = size_t(column) * 2 + size_t(row) * 160;
  if (offset < savedsize) vidmem[offset] = uint8_t(c);
}

void writeat(uint8_t column, uint8_t row, std::string_view text) {
  for (size_t k = 0; k < text.size(); k++) putcell(uint8_t(column + k), row, text[k]);
}

// Halves round up, so an odd-length text sits one cell to the left.
void writecentred(uint8_t column, uint8_t row, std::string_view text) {
  size_t h = (text.size() + 1) / 2;
  writeat(uint8_t(column - h + 1), row, text);
}

// Only a to z change; bytes of host names beyond ASCII stay as they are.
std::string upcase(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

void savevideo() {
  memcpy(savedscreen, vidmem, savedsize);
}

void restorevideo() {
  memcpy(vidmem, savedscreen, savedsize);
  refresh();
}

void drawbox() {
  for (size_t i = 0; i < savedsize; i += 2) vidmem[i] = ' ', vidmem[i + 1] = boxattr;
  putcell(0, 0, '\xC9');
  putcell(79, 0, '\xBB');
  writecentred(39, 0, "Reknit");
  for (uint8_t c = 1; c <= 33; c++) putcell(c, 0, '\xCD');
  for (uint8_t c = 45; c <= 78; c++) putcell(c, 0, '\xCD');
  for (uint8_t r = 1; r <= 3; r++) putcell(0, r, '\xBA'), putcell(79, r, '\xBA');
  putcell(0, 4, '\xC8');
  putcell(79, 4, '\xBC');
  for (uint8_t c = 1; c <= 78; c++) putcell(c, 4, '\xCD');
}

// Ends the run with a message.  A new file of a name that had none keeps
// the bytes decoded before the failure, those of a data line that ran short
// included, and is closed first so that a disk that fills up on the last
// bytes still ends the run with its error.  A file that was there already
// stays as it was: only a whole decoded file takes its place.
[[noreturn]] void fail(const char *message) {
  bool kept = replacing && outfile >= 0;
  if (kept) {
    filediscard(outfile);
    outfile = -1;
  }
  if (outfile >= 0) {
    if (outlen > 0) xwrite(outfile, outline, outlen);
    outlen = 0;
    xclose(outfile);
    outfile = -1;
  }
  restorevideo();
  conwriteln(message);
  if (kept) conwriteln(outname + " is left as it was: the encoded text is not complete");
  halt(1);
}

// Whether input bytes remain, reading the next block when this one is used up.
bool morebytes() {
  if (inpos < inlen) return true;
  if (inend) return false;
  inlen = xread(infile, inbuf, blocksize);
  inpos = 0;
  if (inlen == 0) inend = true;
  return inlen > 0;
}

// A Ctrl-Z ends text as it does on DOS.
bool ateof() {
  return !morebytes() || inbuf[inpos] == 0x1A;
}

// The first CR, LF or Ctrl-Z from p on, end where there is none: one pass
// over a line, where a search for each would make three.
const uint8_t *linebreak(const uint8_t *p, const uint8_t *end) {
  for (; end - p >= 16; p += 16) {
    bytes16 v = load16(p);
    int at = firstset((bytes16)((v == '\n') | (v == '\r') | (v == 0x1A)));
    if (at < 16) return p + at;
  }
  while (p < end && *p != '\n' && *p != '\r' && *p != 0x1A) p++;
  return p;
}

// The next line, ended by CR, LF or CR LF, so files from DOS and from Unix
// read alike; what lies beyond 255 characters is skipped.
void readln() {
  line.clear();
  while (morebytes()) {
    const uint8_t *p = inbuf + inpos, *end = inbuf + inlen;
    const uint8_t *q = linebreak(p, end);
    size_t take = size_t(q - p);
    if (take > 255 - line.size()) take = 255 - line.size();
    line.append(reinterpret_cast<const char *>(p), take);
    inpos = size_t(q - inbuf);
    if (q == end) continue;
    if (*q == 0x1A) return;
    inpos++;
    if (*q == '\r' && morebytes() && inbuf[inpos] == '\n') inpos++;
    return;
  }
}

// Only characters from '!' to '`' carry data; anything else, a space
// included, marks text such as mail headers or a signature.
bool isdataline() {
  if (line.empty()) return false;
  // Moved down by 21h, the range is 0 to 3Fh: any other value has one of
  // the top two bits.  One sweep with no early way out is the quickest,
  // sixteen characters at a time; the last sixteen end the line, over
  // some already seen.
  const char *p = line.data();
  size_t n = line.size();
  if (n < 16) {
    uint8_t outside = 0;
    for (size_t i = 0; i < n; i++) outside |= uint8_t(uint8_t(p[i]) - 0x21) & 0xC0;
    return outside == 0;
  }
  bytes16 wide = {};
  for (size_t i = 0; i + 16 <= n; i += 16) wide |= (bytes16)(load16(p + i) - 0x21) & 0xC0;
  wide |= (bytes16)(load16(p + n - 16) - 0x21) & 0xC0;
  return !anyset(wide);
}

// The next n bits of the line, top bit first, all from the current
// character: a byte takes its bits from at most two characters, so it is
// read in two steps instead of bit by bit.  The bits of the character not
// yet read are its low bitcounter ones.
uint8_t readbit(uint8_t n) {
  if (position + 2 > int(line.size())) fail("Unexpected EOL");
  uint8_t c = uint8_t((uint8_t(line[position + 1]) - 32) & 63);
  uint8_t bits = uint8_t((c & (bitmask[bitcounter] - 1)) >> (bitcounter - n));
  bitcounter = uint8_t(bitcounter - n);
  if (bitcounter == 0) {
    bitcounter = 6;
    position++;
  }
  return bits;
}

// Eight bits, top bit first: what is left of the current character, then
// the rest from the next one.
uint8_t readbyte() {
  uint8_t first = bitcounter;
  uint8_t high = readbit(first);
  return uint8_t(high << (8 - first) | readbit(uint8_t(8 - first)));
}

// A grave accent stands for a space: both give 0 in the six bits that
// carry data, so masking with 63 is all the replacement needs.  Bytes come
// three from four characters while the line holds them; the rest go one by
// one through readbyte, which notices a line that ends short.
void decodeline() {
  const uint8_t *s = reinterpret_cast<const uint8_t *>(line.data()) + 1;
  size_t len = line.size();
  uint8_t count = uint8_t((uint8_t(line[0]) - 32) & 63);
  position = 0;
  bitcounter = 6;
  size_t groups = std::min(size_t(count / 3), (len - 1) / 4);
  uint8_t *out = outline;
  const uint8_t *g = s, *last = s + groups * 4;
  // Two groups at a time in one 64-bit word: the eight sextets are joined
  // in pairs into 12 bits, the pairs into the two groups' 24 bits, and
  // each group's three bytes stored top byte first.  The characters are
  // data characters ('!' to '`'), so taking 20h from each byte borrows
  // from none.
  for (; last - g >= 8; g += 8, out += 6) {
    uint64_t x;
    memcpy(&x, g, 8);
    uint64_t v = (x - 0x2020202020202020u) & 0x3F3F3F3F3F3F3F3Fu;
    uint64_t pairs = (v & 0x003F003F003F003Fu) << 6 | ((v >> 8) & 0x003F003F003F003Fu);
    uint64_t both = (pairs & 0x00000FFF00000FFFu) << 12 | ((pairs >> 16) & 0x00000FFF00000FFFu);
    for (int k = 0; k < 2; k++) {
      uint32_t group = uint32_t(both >> (32 * k));
      out[3 * k] = uint8_t(group >> 16);
      out[3 * k + 1] = uint8_t(group >> 8);
      out[3 * k + 2] = uint8_t(group);
    }
  }
  for (; g < last; g += 4, out += 3) {
    uint32_t v = uint32_t((g[0] - 32) & 63) << 18 | uint32_t((g[1] - 32) & 63) << 12 |
                 uint32_t((g[2] - 32) & 63) << 6 | uint32_t((g[3] - 32) & 63);
    out[0] = uint8_t(v >> 16);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v);
  }
  outlen = groups * 3;
  position = uint8_t(groups * 4);
  while (outlen < count) outline[outlen++] = readbyte();
  if (outlen > 0) xwrite(outfile, outline, outlen);
  outlen = 0;
}

// Screen memory follows every line; the terminal is brought up to date now
// and then, since a large file has hundreds of thousands of lines.  Mostly
// only the decoded number changes, and it is all that is rewritten then.
void showcounts() {
  char text[64];
  char *digits = std::to_chars(text, text + 12, decoded).ptr;
  char *p = std::copy_n(" lines decoded, ", 16, digits);
  p = std::to_chars(p, p + 12, rejected).ptr;
  p = std::copy_n(" lines rejected", 15, p);
  size_t length = size_t(p - text);
  if (length != shownlength || rejected != shownrejected) {
    writeat(2, 3, std::string_view(text, length));
    shownlength = length;
    shownrejected = rejected;
  } else {
    writeat(2, 3, std::string_view(text, size_t(digits - text)));
  }
  if (decoded % refreshlines == 1) refresh();
}

// Whether the line opens a section: the word "begin" or "begin-base64",
// alone or followed by a blank.  A line that only starts with the word
// ("beginning...") is text.
bool isbeginline() {
  for (std::string_view word : {"begin", "begin-base64"})
    if (line.starts_with(word) && (line.size() == word.size() || line[word.size()] == ' '))
      return true;
  return false;
}

// The output name follows the mode (octal digits) and one blank.  A begin
// line of any other form names no file, so nothing is made from it.  Only
// the name's last component is used, so that a file received from someone
// else writes nothing outside the current directory.
std::string takename() {
  base64 = line.starts_with("begin-base64");
  size_t i = base64 ? 13 : 6;
  size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') i++;
  if (i == digits || i >= line.size() || line[i] != ' ' || i + 1 >= line.size()) fail("Bad file");
  std::string name = line.substr(i + 1);
  // The last component first: a drive taken off before the cut would let
  // "x/A:NAME" or "C:D:NAME" name a file on another drive.
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.find(':') != std::string::npos) fail("Bad file");
  // A name of dots alone is a directory or nothing at all.
  if (name.find_first_not_of('.') == std::string::npos) fail("Bad file");
  // Writing the input over itself would destroy it before it is read.
  bool same = false;
  if (samefile(paramstr(1), name, same) == 0 && same) fail("Bad file");
  return name;
}

// Base64 characters to their six bits, -1 for '=', -2 for any other.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return c == '=' ? -1 : -2;
}

// Whether the line is base64 data: not empty, nothing outside the alphabet.
bool isbase64line() {
  if (line.empty()) return false;
  for (char c : line)
    if (sextet(c) == -2) return false;
  return true;
}

// Four characters give three bytes; a group may run on into the next line.
// After a '=' the data is over and nothing more is written.
void decodebase64line() {
  outlen = 0;
  for (char c : line) {
    int v = sextet(c);
    if (padded) break;
    if (v < 0) {
      // "xx==" gives one byte, "xxx=" two.
      if (quadlen >= 2) outline[outlen++] = uint8_t(quad >> (quadlen * 6 - 8));
      if (quadlen == 3) outline[outlen++] = uint8_t(quad >> 2);
      padded = true;
      quad = 0, quadlen = 0;
      break;
    }
    quad = quad << 6 | uint32_t(v);
    if (++quadlen == 4) {
      outline[outlen++] = uint8_t(quad >> 16);
      outline[outlen++] = uint8_t(quad >> 8);
      outline[outlen++] = uint8_t(quad);
      quad = 0, quadlen = 0;
      if (outlen + 3 > sizeof outline) {
        xwrite(outfile, outline, outlen);
        outlen = 0;
      }
    }
  }
  if (outlen > 0) xwrite(outfile, outline, outlen);
  outlen = 0;
}

// Whether the line ends the section.
bool isendline() {
  return base64 ? line == "====" : line.starts_with("end");
}

// Finds the begin line, takes the name from it and decodes the data lines
// up to the end line into that file, which it closes.
void decode() {
  decoded = 0;
  if (fileopen(paramstr(1), filemode::read, infile) != 0) fail("File not found");
  do {
    readln();
    if (isbeginline()) break;
  } while (!ateof());
  if (ateof()) fail("Unexpected EOF");

  outname = takename();
  writeat(11, 2, upcase(outname));
  refresh();
  // A file already there is decoded beside and replaced only when the
  // section is whole.  A symbolic link under the name could lead anywhere,
  // outside every drive.
  uint8_t attr = 0;
  replacing = getattr(outname, attr) == 0;
  int e = replacing ? filecreatebeside(outname, outfile, createhow::nolink)
                    : filecreate(outname, outfile, createhow::nolink);
  if (e) {
    outfile = -1;
    replacing = false;
    if (e == ERR_FILEEXISTS) fail("A link is in the way of the output file; nothing written");
    runerror(e);
  }
  rejected = 0;

  do {
    readln();
    // "====" would read as base64 padding; "end" is never uuencoded data.
    if (base64 && isendline()) break;
    if (base64 ? isbase64line() : isdataline()) {
      decoded++;
      if (base64)
        decodebase64line();
      else
        decodeline();
      showcounts();
    } else {
      rejected++;
    }
    if (isendline()) break;
  } while (!ateof());
  if (!isendline()) fail("Unexpected EOF");

  if (replacing) {
    e = filereplace(outfile, outname);
    outfile = -1;
    if (e) runerror(e);
  } else {
    xclose(outfile);
  }
  outfile = -1;
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  conwriteln("Reknit - a file rebuilt from its uuencoded text");
  conwriteln("Terminal edition for Linux");
  if (paramcount() != 1) {
    conwriteln("Syntax: REKNIT [Filename.Ext]");
    halt(1);
  }

  savevideo();
  drawbox();
  writeat(2, 1, "Decoding file: " + upcase(paramstr(1)));
  writeat(2, 2, "To file: ");
  refresh();

  decode();
  restorevideo();
  halt(0);
}
