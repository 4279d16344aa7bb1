#!/bin/sh
# cpack -G DEB from the build folder's configuration: the package's name,
# its control file (maintainer, description, Depends from the binaries, no
# homepage), its contents (the programs, gzipped man pages, completion,
# the shell functions, the licence and changelog, nothing of the tests) and
# how the programs are linked.  Skipped (77) without dpkg-deb or
# dpkg-shlibdeps.  Usage: deb_test.sh BUILDDIR VERSION PROGRAM...
set -u
build=$1
version=$2
shift 2
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
done
fail=0
bad() { echo "FAIL: $*"; fail=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A folder of its own, so that a parallel cpack in the build folder is not
# disturbed.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/doskit_${version}_$arch.deb
[ -f "$deb" ] || { ls "$work"; echo "FAIL: no doskit_${version}_$arch.deb"; exit 1; }

dpkg-deb --info "$deb"
control=$(dpkg-deb --field "$deb")
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libtinfo libsdl2 libpng16; do
  printf '%s\n' "$depends" | grep -q "$lib" || bad "Depends lacks $lib"
done
printf '%s\n' "$control" | grep -q '^Maintainer: .*<.*@.*>' || bad "no Maintainer with an address"
printf '%s\n' "$control" | grep -qi '^Homepage:' && bad "a Homepage field"
[ "$(dpkg-deb --field "$deb" Package)" = doskit ] || bad "package name"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || bad "version"
# A synopsis and one paragraph, each continuation line indented.
desc=$(dpkg-deb --field "$deb" Description)
[ "$(printf '%s\n' "$desc" | wc -l)" -ge 3 ] || bad "description too short: $desc"
printf '%s\n' "$desc" | sed 1d | grep -qv '^ ' && bad "description paragraph not indented"

dpkg-deb --contents "$deb" >"$work/contents"
cat "$work/contents"
has() { grep -q " \./usr/$1\$" "$work/contents" || grep -q " \./usr/$1 ->" "$work/contents" || bad "package lacks /usr/$1"; }
for prog in "$@"; do
  has "bin/$prog"
  has "share/man/man1/$prog.1.gz"
  has "share/bash-completion/completions/$prog"
done
has share/man/man7/doskit.7.gz
has share/zsh/vendor-completions/_doskit
has share/doskit/doskit.sh
has share/doskit/doskit.fish
has share/doc/doskit/copyright
has share/doc/doskit/changelog.gz
grep -q '_test\|testkit\|\.1$\|\.7$' "$work/contents" && bad "tests or uncompressed man pages in the package"
[ "$(grep -c ' \./usr/bin/.' "$work/contents")" -eq "$#" ] || bad "other files in /usr/bin"

# The licence in Debian's machine-readable form, the changelog compressed
# as Debian does it (gzip -9n: no name, no time, best compression) and
# beginning with this version.
dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/doskit
copyright=$doc/copyright
if [ -f "$copyright" ]; then
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    bad "copyright is not in the machine-readable format"
  grep -qx 'Copyright: 2026 The doskit developers' "$copyright" || bad "copyright lacks the holder"
  grep -qx 'License: Expat' "$copyright" || bad "copyright lacks License: Expat"
  grep -q 'Permission is hereby granted, free of charge' "$copyright" || bad "copyright lacks the licence text"
else
  bad "no /usr/share/doc/doskit/copyright"
fi
changelog=$doc/changelog.gz
if [ -f "$changelog" ]; then
  header=$(od -An -tu1 -N10 "$changelog" | tr -s ' ' | sed 's/^ //')
  # Magic, deflate, no flags (no name), time 0, best compression.
  [ "$header" = "31 139 8 0 0 0 0 0 2 3" ] || bad "changelog.gz not made with gzip -9n: header [$header]"
  first=$(gzip -dc "$changelog" | head -n 1)
  [ "$first" = "doskit ($version) unstable; urgency=medium" ] || bad "changelog begins [$first]"
  gzip -dc "$changelog" | grep -q '^ -- .* <.*@.*>  [A-Z][a-z][a-z], ' || bad "changelog has no trailer line"
else
  bad "no /usr/share/doc/doskit/changelog.gz"
fi

# Every program hardened as Debian builds them: a position independent
# executable, its relocations read-only and bound at start; and with the
# system's C++ runtime unless the build asked for the static one.
for prog in "$@"; do
  exe=$work/root/usr/bin/$prog
  [ -f "$exe" ] || continue
  dyn=$(readelf -d "$exe")
  if [ "${DOSKIT_HARDENING:-ON}" = ON ]; then
    printf '%s\n' "$dyn" | grep -q 'BIND_NOW' || bad "$prog: no BIND_NOW"
    readelf -lW "$exe" | grep -q 'GNU_RELRO' || bad "$prog: no RELRO"
    readelf -h "$exe" | grep -q 'Type: *DYN' || bad "$prog: not position independent"
    readelf -W --dyn-syms "$exe" | grep -q ' __stack_chk_fail@' || bad "$prog: no stack protector"
  fi
  if [ "${DOSKIT_STATIC_RUNTIME:-OFF}" = OFF ]; then
    printf '%s\n' "$dyn" | grep -q 'NEEDED.*libstdc++\.so' || bad "$prog: no shared libstdc++"
  fi
done

[ "$fail" -eq 0 ] && echo "package checked: $(basename "$deb")"
exit "$fail"
