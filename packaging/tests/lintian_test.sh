#!/bin/sh
# lintian, Debian's own judge of packages, on the package cpack makes from
# the build folder: no error, no warning, no informational or pedantic tag
# (the overrides the package carries are the only exceptions, and one no
# longer needed is itself a tag), bar a misspelt word made by chance bytes.  Skipped (77) without lintian or dpkg-deb.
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

# lintian reads every byte of a program for misspelt words, so the random
# bytes of a build id or of machine code make one now and then ("Whe(").
# Only a word among the program's texts (its read-only data) is a finding.
dpkg-deb -x "$deb" "$work/root"
chance=""
for tag in $(printf '%s\n' "$tags" | grep '^I: doskit: spelling-error-in-binary ' | tr ' ' '|'); do
  word=$(printf '%s\n' "$tag" | cut -d'|' -f4)
  file=$(printf '%s\n' "$tag" | sed -n 's/.*|\[\(.*\)\]$/\1/p')
  objcopy -O binary --only-section=.rodata "$work/root/$file" "$work/rodata" ||
    { echo "FAIL: no read-only data in $file"; exit 1; }
  if ! strings -a "$work/rodata" | grep -qw -- "$word"; then
    chance="$chance$(printf '%s\n' "$tag" | tr '|' ' ')
"
  fi
done
if [ -n "$chance" ]; then
  echo "not among the programs' texts, so taken as chance bytes:"
  printf '%s' "$chance"
  tags=$(printf '%s\n' "$tags" | grep -vxF -- "$(printf '%s' "$chance")")
fi
if [ -n "$tags" ] || [ "$status" -ne 0 ]; then
  echo "FAIL: lintian (status $status) reports:"
  printf '%s\n' "$tags"
  exit 1
fi
grep -q '^O: ' "$work/lintian.log" || { echo "FAIL: the package's overrides were not read"; exit 1; }
echo "lintian: no findings on $(basename "$deb")"
