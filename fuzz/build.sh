#!/usr/bin/env bash
# Builds the fuzz harnesses with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/fuzz/.  Run one with its seeds:
#   build-fuzz/fuzz/path_fuzz -max_total_time=600 fuzz/corpus/path
# Run on a copy of the seeds so that they stay small; the KPX reader wants
# room for whole frames of 64,000 bytes:
#   cp -r fuzz/corpus/kpx /tmp/kpx && build-fuzz/fuzz/kpx_fuzz -max_len=200000 -len_control=0 /tmp/kpx
# An input that crashed or hung goes to fuzz/regressions/, which the tests
# replay.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang)" >&2; exit 1; }
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOSKIT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzzers
ls build-fuzz/fuzz
