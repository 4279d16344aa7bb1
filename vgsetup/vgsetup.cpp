// VGSETUP: writes VGCONFIG.DAT, the video mode numbers the picture viewer
// Vistaglow uses for its four 256-colour resolutions.  320x200 is always
// mode 13h; the user names the other three, Trident TVGA numbers offered.

#include "console.h"
#include "dos.h"

#include <cstdint>
#include <string>

namespace {

const char *const configname = "VGCONFIG.DAT";
constexpr size_t linelimit = 65536; // the longest answer line read whole

std::string answer; // the line the number is read from

// Every answer reaches the disk as it is given, so a run ended at a later
// question, however it ends, leaves the answers given so far.
void appendbyte(uint8_t b) {
  dosfile f = -1;
  if (int e = fileopen(configname, filemode::write, f)) runerror(e);
  xseek(f, xfilesize(f));
  xwrite(f, &b, 1);
  xclose(f);
}

// Reads one whole number: blank lines and leading blanks are passed over,
// the number ends at a blank or the line's end, the rest of its line goes.
// The end of input before a number gives 0.
int32_t readnumber() {
  size_t i = 0;
  for (;;) {
    if (!readline(answer, linelimit)) return 0;
    i = answer.find_first_not_of(" \t");
    if (i != std::string::npos) break;
  }
  size_t end = answer.find_first_of(" \t", i);
  if (end == std::string::npos) end = answer.size();
  std::string_view t = std::string_view(answer).substr(i, end - i);

  bool negative = false;
  if (t[0] == '+' || t[0] == '-') negative = t[0] == '-', t.remove_prefix(1);
  unsigned base = 10;
  if (!t.empty() && t[0] == '$') base = 16, t.remove_prefix(1);
  if (t.empty()) runerror(ERR_BADNUMBER);
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t v = 0;
  for (char c : t) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else
      runerror(ERR_BADNUMBER);
    v = v * base + d;
    if (v > limit) runerror(ERR_BADNUMBER);
  }
  return negative ? int32_t(-int64_t(v)) : int32_t(v);
}

// Asks for the mode of one resolution; 0 (also 256, 512...) means the default.
void askmode(int width, int height, int def) {
  stdwritef("Enter mode for %dx%d (TVGA: %d): ", width, height, def);
  uint8_t mode = uint8_t(uint32_t(readnumber()) & 0xFF);
  if (mode == 0) mode = uint8_t(def);
  appendbyte(mode);
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  stdwrite("Setup Vistaglow v1.1\n");
  stdwrite("Video modes for the Vistaglow picture viewer\n");
  stdwrite("Terminal edition for Linux\n");

  dosfile f = -1;
  if (int e = filecreate(configname, f)) runerror(e);
  const uint8_t mode320 = 0x13;
  xwrite(f, &mode320, 1);
  xclose(f);

  askmode(640, 400, 92);
  askmode(640, 480, 93);
  askmode(800, 600, 94);
  halt(0);
}
