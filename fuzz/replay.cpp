// Runs a harness over every seed it was given, without libFuzzer, so that an
// ordinary build's tests replay the corpora: an input that once crashed a
// harness (kept in fuzz/regressions/) stays fixed.  Arguments are folders;
// a missing one counts as empty, but finding no seed at all fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; i++) {
    std::error_code ec;
    if (!fs::is_directory(argv[i], ec)) continue;
    for (const auto &e : fs::directory_iterator(argv[i]))
      if (e.is_regular_file()) seeds.push_back(e.path());
  }
  std::sort(seeds.begin(), seeds.end());
  for (const auto &p : seeds) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      fprintf(stderr, "cannot read %s\n", p.c_str());
      return 1;
    }
    // A crash names the seed that caused it.
    fprintf(stderr, "%s\n", p.c_str());
    if (LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) != 0)
      return 1;
  }
  printf("%zu seeds replayed\n", seeds.size());
  return seeds.empty() ? 1 : 0;
}
