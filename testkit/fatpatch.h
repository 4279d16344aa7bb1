// Damage made to order in a FAT12/FAT16 image that mkfs.fat and mtools
// made: entries found by path and their first cluster, size or name bytes
// patched, FAT entries set in every copy.  Small and separate from the code
// under test, so that the damaged images are what the tests say they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testkit {

class fatpatch {
public:
  explicit fatpatch(const std::filesystem::path &image) : image_(image) {
    std::ifstream in(image, std::ios::binary);
    b_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bps_ = u16(11), spc_ = uint8_t(b_[13]), reserved_ = u16(14), nfats_ = uint8_t(b_[16]);
    rootents_ = u16(17), fatsz_ = u16(22);
    uint32_t total = u16(19) ? u16(19) : u32(32);
    rootstart_ = uint64_t(reserved_ + nfats_ * fatsz_) * bps_;
    datastart_ = rootstart_ + (uint64_t(rootents_) * 32 + bps_ - 1) / bps_ * bps_;
    clusters_ = uint32_t((total - datastart_ / bps_) / spc_);
    bits_ = clusters_ < 4085 ? 12 : 16;
  }
  void save() const {
    std::ofstream out(image_, std::ios::binary | std::ios::trunc);
    out.write(b_.data(), std::streamsize(b_.size()));
  }

  uint32_t clusterbytes() const { return bps_ * spc_; }
  uint32_t endmark() const { return bits_ == 12 ? 0xFFF : 0xFFFF; }

  uint32_t fat(uint32_t c) const {
    uint64_t f = uint64_t(reserved_) * bps_;
    if (bits_ == 16) return u16(f + c * 2);
    uint32_t v = u16(f + c + c / 2);
    return c & 1 ? v >> 4 : v & 0xFFF;
  }
  void setfat(uint32_t c, uint32_t v) {
    for (uint32_t k = 0; k < nfats_; k++) {
      uint64_t f = uint64_t(reserved_ + k * fatsz_) * bps_;
      if (bits_ == 16) {
        put16(f + c * 2, v);
      } else {
        uint64_t off = f + c + c / 2;
        uint32_t old = u16(off);
        put16(off, c & 1 ? (old & 0x000F) | v << 4 : (old & 0xF000) | (v & 0xFFF));
      }
    }
  }
  std::vector<uint32_t> chain(uint32_t first) const {
    std::vector<uint32_t> out;
    for (uint32_t c = first; c >= 2 && c < clusters_ + 2 && out.size() <= clusters_; c = fat(c))
      out.push_back(c);
    return out;
  }

  // The byte offset of the entry a path such as "SUB/DEEP" names; entries
  // after an end mark are found too, so that ghosts can be made and read.
  uint64_t slot(const std::string &path) const {
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string p; std::getline(ss, p, '/');) parts.push_back(p);
    std::vector<uint64_t> slots = folder(0, true);
    for (size_t k = 0; k < parts.size(); k++) {
      uint64_t found = 0;
      for (uint64_t s : slots)
        if (b_[s] != 0 && uint8_t(b_[s]) != 0xE5 && b_[s + 11] != 0x0F &&
            b_.compare(s, 11, pack(parts[k])) == 0) {
          found = s;
          break;
        }
      if (!found) throw std::runtime_error("fatpatch: no " + path);
      if (k + 1 == parts.size()) return found;
      slots = folder(u16(found + 26), false);
    }
    throw std::runtime_error("fatpatch: empty path");
  }
  uint32_t cluster(const std::string &path) const { return u16(slot(path) + 26); }
  uint32_t size(const std::string &path) const { return u32(slot(path) + 28); }
  void setcluster(const std::string &path, uint32_t c) { put16(slot(path) + 26, c); }
  void setsize(const std::string &path, uint32_t n) {
    uint64_t s = slot(path);
    put16(s + 28, n & 0xFFFF);
    put16(s + 30, n >> 16);
  }
  void setbyte(uint64_t off, uint8_t v) { b_[off] = char(v); }
  uint8_t byte(uint64_t off) const { return uint8_t(b_[off]); }

  // The slots of a folder (cluster 0: the root).
  std::vector<uint64_t> folder(uint32_t first, bool root) const {
    std::vector<uint64_t> out;
    if (root) {
      for (uint32_t i = 0; i < rootents_; i++) out.push_back(rootstart_ + i * 32);
      return out;
    }
    for (uint32_t c : chain(first))
      for (uint32_t i = 0; i < clusterbytes() / 32; i++)
        out.push_back(datastart_ + uint64_t(c - 2) * clusterbytes() + i * 32);
    return out;
  }

  static std::string pack(const std::string &name) {
    std::string out(11, ' ');
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot),
                ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    out.replace(0, base.size(), base);
    out.replace(8, ext.size(), ext);
    return out;
  }

private:
  uint32_t u16(uint64_t o) const { return uint8_t(b_[o]) | uint32_t(uint8_t(b_[o + 1])) << 8; }
  uint32_t u32(uint64_t o) const { return u16(o) | u16(o + 2) << 16; }
  void put16(uint64_t o, uint32_t v) {
    b_[o] = char(v & 0xFF);
    b_[o + 1] = char(v >> 8 & 0xFF);
  }

  std::filesystem::path image_;
  std::string b_;
  uint32_t bps_ = 0, spc_ = 0, reserved_ = 0, nfats_ = 0, rootents_ = 0, fatsz_ = 0;
  uint64_t rootstart_ = 0, datastart_ = 0;
  uint32_t clusters_ = 0;
  int bits_ = 12;
};

} // namespace testkit

namespace testkit {

// The damaged images of the tests, each made from one 1.44M image that
// mkfs.fat and mtools made:
//   A.TXT, B.TXT (3000 bytes each), KEEP.TXT, SUB\C.TXT, SUB\MID\D.TXT,
//   OTHER\E.TXT, GH\ (empty), SPACE\IN.TXT
// and then patched as kind says.  The files a damage names are in hurt;
// every other file must read the same after anything the programs do.
struct damage {
  const char *kind;
  std::vector<std::string> hurt;
};

inline const std::vector<damage> &damages() {
  static const std::vector<damage> all = {
      {"loop to itself", {"SUB/SELF"}},           {"loop to the parent", {"SUB/MID/UP"}},
      {"loop to the root", {"SUB/ROOTY"}},        {"cross-linked pair", {"A.TXT", "B.TXT"}},
      {"ghost after the end mark", {"GH/G.TXT"}}, {"leading blank", {"SPACE/IN.TXT"}},
      {"size beyond chain", {"A.TXT"}},           {"chain beyond size", {"A.TXT"}},
  };
  return all;
}

// The files of the base image with their sizes, paths with '/'.
inline const std::vector<std::pair<std::string, size_t>> &damagedfiles() {
  static const std::vector<std::pair<std::string, size_t>> all = {
      {"A.TXT", 3000},        {"B.TXT", 3000},      {"KEEP.TXT", 1000},    {"SUB/C.TXT", 700},
      {"SUB/MID/D.TXT", 600}, {"OTHER/E.TXT", 500}, {"SPACE/IN.TXT", 400},
  };
  return all;
}

// Makes image (replacing it, kib KiB) with the damage of kind; "" for none.  The
// commands run through std::system; false when one failed.
inline bool makedamaged(const std::filesystem::path &image, const std::string &kind,
                        int kib = 1440) {
  namespace fs = std::filesystem;
  fs::path work = image.parent_path() / "damage-parts";
  fs::remove(image);
  fs::create_directories(work);
  auto q = [](const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  auto run = [&](const std::string &cmd) {
    return std::system(("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1").c_str()) == 0;
  };
  std::string i = " -i " + q(image.string()) + " ";
  if (!run("mkfs.fat -C " + q(image.string()) + " " + std::to_string(kib))) return false;
  for (const char *d : {"SUB", "SUB/MID", "OTHER", "GH", "SPACE"})
    if (!run("mmd" + i + "::" + d)) return false;
  unsigned seed = 1;
  for (const auto &[name, size] : damagedfiles()) {
    std::string bytes(size, '\0');
    for (auto &c : bytes) c = char('a' + (seed = seed * 1103515245 + 12345) / 65536 % 26);
    fs::path part = work / "part";
    std::ofstream(part, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    if (!run("mcopy" + i + q(part.string()) + " ::" + name)) return false;
  }
  std::string k = kind;
  if (k == "loop to itself" && !run("mmd" + i + "::SUB/SELF")) return false;
  if (k == "loop to the parent" && !run("mmd" + i + "::SUB/MID/UP")) return false;
  if (k == "loop to the root" && !run("mmd" + i + "::SUB/ROOTY")) return false;
  if (k == "ghost after the end mark") {
    fs::path part = work / "part";
    std::ofstream(part, std::ios::binary) << std::string(900, 'g');
    if (!run("mcopy" + i + q(part.string()) + " ::GH/X.TXT")) return false;
    if (!run("mcopy" + i + q(part.string()) + " ::GH/G.TXT")) return false;
  }
  fs::remove_all(work);
  fatpatch p(image);
  if (k == "loop to itself") p.setcluster("SUB/SELF", p.cluster("SUB"));
  if (k == "loop to the parent") p.setcluster("SUB/MID/UP", p.cluster("SUB"));
  if (k == "loop to the root") p.setcluster("SUB/ROOTY", 0);
  if (k == "cross-linked pair") p.setcluster("B.TXT", p.cluster("A.TXT"));
  if (k == "size beyond chain") p.setsize("A.TXT", 9000);
  if (k == "chain beyond size") p.setsize("A.TXT", 100);
  if (k == "leading blank") p.setbyte(p.slot("SPACE"), ' ');
  if (k == "ghost after the end mark") {
    // An old entry after the end: G.TXT deleted long ago (its clusters
    // free), then the entry before it made the end of the folder.
    uint64_t x = p.slot("GH/X.TXT"), g = p.slot("GH/G.TXT");
    for (uint32_t c : p.chain(p.cluster("GH/G.TXT"))) p.setfat(c, 0);
    for (uint32_t c : p.chain(p.cluster("GH/X.TXT"))) p.setfat(c, 0);
    p.setbyte(x, 0);
    (void)g;
  }
  p.save();
  return true;
}

} // namespace testkit
