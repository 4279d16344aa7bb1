#!/bin/sh
# Every man page passes mandoc's strictest lint and renders through man
# without a warning; each program has its page, with the sections a reader
# looks for.  Usage: manpages_test.sh MANDIR PROGRAM...
set -u
mandir=$1
shift
fail=0
bad() { echo "FAIL: $*"; fail=1; }

command -v mandoc >/dev/null || { echo "mandoc is missing"; exit 1; }
for prog in "$@"; do
  [ -f "$mandir/$prog.1" ] || bad "no man page for $prog"
done
[ -f "$mandir/doskit.7" ] || bad "no doskit.7"

n=0
for page in "$mandir"/*.[1-9]; do
  n=$((n + 1))
  name=$(basename "$page")
  out=$(mandoc -Tlint -Werror "$page" 2>&1) || bad "$name: mandoc -Tlint: $out"
  err=$(mktemp)
  text=$(MANWIDTH=80 man -l "$page" 2>"$err") || bad "$name: man -l failed"
  [ -s "$err" ] && bad "$name: man -l warned: $(cat "$err")"
  rm -f "$err"
  case $name in
  *.1) sections="NAME:SYNOPSIS:DESCRIPTION:OPTIONS:ENVIRONMENT:EXIT STATUS:EXAMPLES:SEE ALSO" ;;
  *) sections="NAME:DESCRIPTION:ENVIRONMENT:EXAMPLES:SEE ALSO" ;;
  esac
  old_ifs=$IFS
  IFS=:
  for s in $sections; do
    printf '%s\n' "$text" | grep -qx "$s" || bad "$name: no $s section"
  done
  IFS=$old_ifs
  case $name in
  *.1)
    printf '%s\n' "$text" | grep -q 'doskit(7)' || bad "$name: SEE ALSO lacks doskit(7)"
    printf '%s\n' "$text" | grep -q -- '--version' || bad "$name: --version not described"
    ;;
  esac
done
[ "$fail" -eq 0 ] && echo "$n pages checked"
exit "$fail"
