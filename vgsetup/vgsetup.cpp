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

std::string answer;  // the line the number is read from
uint8_t config[4];   // the file's bytes, written once all are known
size_t answered = 0; // bytes of config filled so far

// The file is written whole after the last answer: a run ended at any
// question leaves the viewer the configuration it had, never a part of one.
// One there is replaced by a new file renamed into its place.
void writeconfig() {
  dosfile f = -1;
  uint8_t attr = 0;
  bool there = getattr(configname, attr) == 0;
  if (int e = there ? filecreatebeside(configname, f) : filecreate(configname, f)) runerror(e);
  if (int e = filewrite(f, config, sizeof config)) {
    if (there) filediscard(f);
    runerror(e);
  }
  if (there) {
    if (int e = filereplace(f, configname)) runerror(e);
  } else {
    xclose(f);
  }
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
  config[answered++] = mode;
}

} // namespace

int main(int argc, char **argv) {
  dosinit(argc, argv);
  stdwrite("Setup Vistaglow v1.1\n");
  stdwrite("Video modes for the Vistaglow picture viewer\n");
  stdwrite("Terminal edition for Linux\n");

  config[answered++] = 0x13; // 320x200 is always mode 13h
  askmode(640, 400, 92);
  askmode(640, 480, 93);
  askmode(800, 600, 94);
  writeconfig();
  halt(0);
}
