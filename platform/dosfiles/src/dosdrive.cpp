// The drive table's side of the drives: which drive a name lies on, and
// what every kind shares.
#include "dosdrive.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "hostdrive.h"
#include "hostfs.h"
#include "imagedrive.h"

namespace dosdrive {

namespace {

std::vector<std::string> reasons; // media failures met, for the end of the run

} // namespace

int letter(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && isalpha((unsigned char)name[0]))
    return toupper((unsigned char)name[0]) - 'A';
  return hostfs::curdrive;
}

// The one place that tells the kinds apart.  A letter that is no image
// (unmapped ones too) is the host's, which answers for it as dos.h says.
drive &at(int d) {
  static hostdrive::drive host;
  static imagedrive::drive image;
  if (imagedrive::isimage(d)) return image;
  return host;
}

drive &of(std::string_view name) {
  return at(letter(name));
}

std::string tempname() {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::minstd_rand pick(std::random_device{}());
  std::string name = "~DK";
  for (int i = 0; i < 5; i++) name += letters[pick() % 36];
  return name + ".TMP";
}

std::string drive::handover(int d) {
  std::string dir;
  getcurdir(d + 1, dir);
  return dir;
}

int file::copyto(file &dst, size_t count, size_t &got) {
  std::vector<unsigned char> buf;
  while (got < count) {
    buf.resize(std::min<size_t>(count - got, 65536));
    size_t k = 0;
    if (int e = read(buf.data(), buf.size(), k)) return e;
    if (k == 0) break;
    if (int e = dst.write(buf.data(), k)) return e;
    got += k;
  }
  return 0;
}

void note(const std::string &line) {
  if (std::find(reasons.begin(), reasons.end(), line) == reasons.end()) reasons.push_back(line);
}

std::vector<std::string> failures() {
  return reasons;
}

} // namespace dosdrive
