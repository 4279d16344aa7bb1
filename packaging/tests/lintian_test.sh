#!/bin/sh
# lintian, Debian's own judge of packages, on the package cpack makes from
# the build folder: no error, no warning, no informational or pedantic tag
# (the overrides the package carries are the only exceptions, and one no
# longer needed is itself a tag).  Skipped (77) without lintian or dpkg-deb.
# Usage: lintian_test.sh BUILDDIR
set -u
build=$1
for tool in lintian dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/doskit_*.deb)
# Experimental tags too; only the classification lines (C:, facts about the
# package such as its compression) are not judgements.
lintian --info --display-info --pedantic --display-experimental --show-overrides \
  "$deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
tags=$(grep -E '^[EWIPX]: ' "$work/lintian.log")
if [ -n "$tags" ] || [ "$status" -ne 0 ]; then
  echo "FAIL: lintian (status $status) reports:"
  printf '%s\n' "$tags"
  exit 1
fi
grep -q '^O: ' "$work/lintian.log" || { echo "FAIL: the package's overrides were not read"; exit 1; }
echo "lintian: no tags on $(basename "$deb")"
