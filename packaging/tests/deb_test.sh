#!/bin/sh
# cpack -G DEB from the build folder's configuration: the package's name,
# its control file (maintainer, description, Depends from the binaries, no
# homepage) and its contents (the programs, gzipped man pages, completion,
# the shell functions, nothing of the tests).  Skipped (77) without
# dpkg-deb or dpkg-shlibdeps.  Usage: deb_test.sh BUILDDIR VERSION PROGRAM...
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
grep -q '_test\|testkit\|\.1$\|\.7$' "$work/contents" && bad "tests or uncompressed man pages in the package"
[ "$(grep -c ' \./usr/bin/.' "$work/contents")" -eq "$#" ] || bad "other files in /usr/bin"

[ "$fail" -eq 0 ] && echo "package checked: $(basename "$deb")"
exit "$fail"
