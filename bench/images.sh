#!/usr/bin/env bash
# Image drives: a search over a big image folder that changes every entry
# it finds (Hide), and BRIMFUL filling a box of diskette images.  Prints
# the rows of the "Image drives" table of bench/RESULTS.md.
#
#   bench/images.sh                 programs from build/bin
#   BENCH_BEFORE=/path/bin bench/images.sh   also an older build, side by side
#
# Every run starts from a fresh copy of the image (not timed); medians of
# $BENCH_RUNS runs (default 5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$top/build/bin
before=${BENCH_BEFORE:-}
runs=${BENCH_RUNS:-5}
B=$(mktemp -d /tmp/doskit-bench-images.XXXXXX)
trap 'rm -rf "$B"' EXIT
cd "$B"
export MTOOLS_SKIP_CHECK=1
printf 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' >keys
export DOSKIT_KEYS=$B/keys
unset DOSKIT_SCREENLOG DOSKIT_FRAMES DISPLAY WAYLAND_DISPLAY

# median SECONDS... of runs of: prepare; command (only the command timed).
timed() {
  local prep=$1
  shift
  python3 - "$runs" "$prep" "$@" <<'PY'
import subprocess, sys, time
runs, prep, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
ts = []
for _ in range(runs):
    subprocess.run(prep, shell=True, check=True)
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    ts.append(time.perf_counter() - t)
ts.sort()
print("%.3f s" % ts[len(ts) // 2])
PY
}

row() { # NAME PROGRAM PREP ARGS...: with BENCH_BEFORE, the two builds in turn (paired.py)
  local name=$1 prog=$2 prep=$3
  shift 3
  local args
  args=$(printf ' %q' "$@")
  if [ -n "$before" ]; then
    echo "| $name | $(python3 "$top/bench/paired.py" "$runs" "$prep" "$bin/$prog$args" "$before/$prog$args") |"
  else
    echo "| $name | $(timed "$prep" "$bin/$prog" "$@") | | |"
  fi
}

echo "| run | now | before | ratio |"
echo "|---|---|---|---|"
mkdir -p C
for n in 2000 16000; do
  # A FAT16 image with one folder of n empty files, made by mtools.
  rm -rf src && mkdir -p src/BIG
  python3 -c "
import sys
for i in range(int(sys.argv[1])): open('src/BIG/F%05d.TXT' % i, 'w').close()" "$n"
  mkfs.fat -C -F 16 big$n.orig 65536 >/dev/null
  mcopy -s -i big$n.orig src/BIG ::
  export DOSKIT_DRIVES="A=$B/big$n.img;C=$B/C"
  row "Hide over an image folder of $n entries" hide "cp big$n.orig big$n.img" 'A:\BIG\*.*'
done
rm -rf src

# BRIMFUL of 400 files of 24 KiB onto a box of 1.44M images (7 of them).
rm -rf C && mkdir -p C/IN
python3 -c "
import os
for i in range(400): open('C/IN/F%03d.DAT' % i, 'wb').write(os.urandom(24576))"
export DOSKIT_DRIVES="A=$B/box/DISK#.IMG,size=1.44M;C=$B/C"
row "BRIMFUL 400 files of 24 KiB onto a box of 1.44M images" brimful \
  "rm -rf box && mkdir box" 'C:\IN\*.*' 'A:'
