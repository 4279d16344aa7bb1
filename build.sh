#!/bin/sh
# Installs the Debian packages the suite needs (only those missing), builds
# every program into build/bin and shows one of them at work.
set -e
cd "$(dirname "$0")"

packages="g++ cmake make libgtest-dev libncurses-dev libsdl2-dev libpng-dev tmux sharutils zsh xvfb x11-apps mandoc dpkg-dev fish dosfstools mtools fusefat python3-samba lintian fdisk qemu-utils strace"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

# Without a terminal the programs copy their screen to standard error, where
# a progress line is rewritten in place by carriage returns; a log or a pipe
# gets every state of it on a line of its own instead.
show() {
  if [ -t 1 ]; then
    "$@" 2>&1
  else
    "$@" 2>&1 | sed -e 's/ *\r$//' -e 's/ *\r/\n/g'
  fi
}

if [ "${1:-}" != "--no-demo" ]; then
  # A file split into pieces and joined again on the default drive table
  # (C: is /), with the key presses scripted.
  demo=$(mktemp -d)
  head -c 100000 /dev/urandom >"$demo/demo.bin"
  mkdir "$demo/pieces" "$demo/out"
  printf 'x' >"$demo/keys"
  export DOSKIT_KEYS="$demo/keys"
  echo
  echo "\$ diskslice $demo/demo.bin $demo/pieces"
  show ./build/bin/diskslice "$demo/demo.bin" "$demo/pieces"
  echo
  echo "\$ diskmend $demo/pieces/demo.SLC $demo/out"
  show ./build/bin/diskmend "$demo/pieces/demo.SLC" "$demo/out"
  echo
  cmp "$demo/demo.bin" "$demo/out/demo.bin" && echo "demo.bin came back byte for byte"
  rm -rf "$demo"
fi
