#!/bin/sh
# Builds the KPX reader's fuzzer with clang's libFuzzer and the address and
# undefined-behaviour sanitizers.  Run it on a copy of the seed corpus so
# that the seeds stay small:
#   fuzz/build.sh && mkdir -p fuzz/corpus-run && cp fuzz/corpus/kpx/* fuzz/corpus-run/
#   build-fuzz/kpx_fuzz -max_total_time=600 -max_len=200000 -len_control=0 fuzz/corpus-run
# (-len_control=0 lets inputs grow at once past two full frames of 64000 bytes).
# Inputs that crashed or hung go to fuzz/regressions/, which the flickview
# tests replay.
set -e
cd "$(dirname "$0")/.."
mkdir -p build-fuzz
${CXX:-clang++} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -Iflickview \
  fuzz/kpx_fuzz.cpp flickview/kpx.cpp -o build-fuzz/kpx_fuzz
echo "build-fuzz/kpx_fuzz"
