#!/bin/sh
# Only the player draws graphics: every other program runs without SDL2,
# libpng and the sound and display libraries they bring along, so a machine
# without a desktop needs none of them.  Usage: linkage_test.sh BINDIR
set -u
fail=0
for prog in diskslice diskmend brimful hexwell bulkseek volstat treesweep datepurge reknit \
  tackon downshift movefold hide findhop runlist vgsetup; do
  libs=$(ldd "$1/$prog") || { echo "FAIL: ldd $prog"; fail=1; continue; }
  bad=$(printf '%s\n' "$libs" | grep -iE 'SDL|libpng|X11|xcb|wayland|pulse|asound' | awk '{print $1}' | tr '\n' ' ')
  [ -z "$bad" ] || { echo "FAIL: $prog loads $bad"; fail=1; }
done
ldd "$1/flickview" | grep -q 'libSDL2' || { echo "FAIL: flickview without SDL2"; fail=1; }
[ "$fail" -eq 0 ] && echo "only flickview links graphics"
exit "$fail"
