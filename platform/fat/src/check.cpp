// The check of an image's cluster chains, made before the first change of a
// run: which clusters a change must leave alone because two entries own
// them, or because the chain they lie in is not what its entry says.  Every
// cluster is followed at most once and every folder read once, so a loop,
// however made, ends the check rather than the program.
#include "fatimage.h"
#include "fatmedia.h"

#include <cstring>
#include <deque>
#include <limits>

namespace fatimage {

namespace {

constexpr size_t SLOT = 32;
constexpr uint32_t NOBODY = std::numeric_limits<uint32_t>::max();

struct owner {
  std::string name; // "\SUB\A.TXT"
  bool bad = false;
};

std::string nameof(const uint8_t *raw) {
  std::string base(reinterpret_cast<const char *>(raw), 8),
      ext(reinterpret_cast<const char *>(raw + 8), 3);
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  if (!base.empty() && uint8_t(base[0]) == 0x05) base[0] = char(0xE5);
  return ext.empty() ? base : base + "." + ext;
}

} // namespace

int checkchains(volume &v, chaincheck &out) {
  out = chaincheck{};
  if (!v.isopen()) return v.fail(ERR_NOTREADY, "no image is open");
  const uint32_t last = v.geom_.totalclusters + 1;
  const uint32_t cb = v.clusterbytes();
  std::vector<uint32_t> by(size_t(last) + 1, NOBODY); // the owner of each cluster
  std::vector<owner> owners;
  out.damaged.assign(size_t(last) + 1, false);

  auto fault = [&](uint32_t who, const std::string &what) {
    owners[who].bad = true;
    out.faults.push_back(owners[who].name + ": " + what);
  };
  // Claims the chain from first for owner who; its clusters in order.
  auto follow = [&](uint32_t who, uint32_t first, std::vector<uint32_t> &got) {
    got.clear();
    for (uint32_t c = first;;) {
      if (c < 2 || c > last) {
        fault(who, "its chain leaves the data area at cluster " + std::to_string(c));
        return;
      }
      if (by[c] != NOBODY) {
        if (by[c] == who) {
          fault(who, "its chain loops at cluster " + std::to_string(c));
        } else {
          owners[by[c]].bad = true;
          fault(who, "shares cluster " + std::to_string(c) + " with " + owners[by[c]].name);
        }
        return;
      }
      by[c] = who;
      got.push_back(c);
      uint32_t n = v.next(c);
      if (v.isend(n)) return;
      if (n == 0) {
        fault(who, "its chain runs into free cluster " + std::to_string(c));
        return;
      }
      if (n < 2 || n > last) {
        fault(who, "its chain runs into reserved cluster " + std::to_string(c));
        return;
      }
      c = n;
    }
  };

  struct folder {
    std::string name; // "" for the root, "\SUB" below
    std::vector<uint32_t> clusters;
  };
  std::deque<folder> todo;
  if (v.rootcluster_) {
    // FAT32's root is a chain like a folder's, owned by the root.
    owners.push_back({"\\"});
    std::vector<uint32_t> got;
    follow(0, v.rootcluster_, got);
    todo.push_back({"", std::move(got)});
  } else {
    todo.push_back({});
  }
  std::vector<uint8_t> bytes;
  int result = 0;
  while (!todo.empty() && result == 0) {
    folder f = std::move(todo.front());
    todo.pop_front();
    if (f.name.empty() && !v.rootcluster_) {
      bytes.resize(size_t(v.rootentries_) * SLOT);
      result = v.readbytes(v.rootstart_, bytes.data(), bytes.size());
    } else {
      bytes.resize(f.clusters.size() * cb);
      for (size_t k = 0; k < f.clusters.size() && result == 0; k++)
        result = v.readbytes(v.clusteroff(f.clusters[k]), bytes.data() + k * cb, cb);
    }
    for (size_t i = 0; result == 0 && i + SLOT <= bytes.size(); i += SLOT) {
      const uint8_t *e = bytes.data() + i;
      if (e[0] == 0) break;
      if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & FA_LABEL)) continue;
      if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) continue;
      uint32_t first = v.firstcluster(e);
      uint32_t size = uint32_t(e[28] | e[29] << 8 | e[30] << 16 | uint32_t(e[31]) << 24);
      bool dir = e[11] & FA_DIREC;
      uint32_t who = uint32_t(owners.size());
      owners.push_back({f.name + "\\" + nameof(e)});
      if (first == 0) {
        if (dir)
          fault(who, "a folder without a cluster of its own (it leads back to the root)");
        else if (size != 0)
          fault(who, "its size of " + std::to_string(size) + " bytes has no chain");
        continue;
      }
      std::vector<uint32_t> got;
      follow(who, first, got);
      if (owners[who].bad) continue;
      if (dir) {
        todo.push_back({owners[who].name, std::move(got)});
      } else {
        uint64_t need = (uint64_t(size) + cb - 1) / cb;
        if (got.size() < need)
          fault(who, "its size of " + std::to_string(size) + " bytes is beyond its chain of " +
                         std::to_string(got.size()) + " clusters");
        else if (got.size() > need)
          fault(who, "its chain of " + std::to_string(got.size()) +
                         " clusters is beyond its size of " + std::to_string(size) + " bytes");
      }
    }
  }
  for (uint32_t c = 2; c <= last; c++)
    if (by[c] != NOBODY && owners[by[c]].bad) out.damaged[c] = true;
  return result;
}

} // namespace fatimage
