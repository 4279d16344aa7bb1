#!/bin/sh
# Installs the Debian packages the suite needs (only those missing), builds
# every program into build/bin and shows one of them at work.
set -e
cd "$(dirname "$0")"

packages="g++ cmake make libgtest-dev libncurses-dev libsdl2-dev libpng-dev tmux sharutils zsh xvfb x11-apps dosfstools mtools"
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

if [ "${1:-}" != "--no-demo" ]; then
  # A file split into pieces and joined again on the default drive table
  # (C: is /), with the key presses scripted.
  demo=$(mktemp -d)
  head -c 100000 /dev/urandom >"$demo/demo.bin"
  mkdir "$demo/pieces" "$demo/out"
  printf 'x' >"$demo/keys"
  echo
  echo "\$ diskslice $demo/demo.bin $demo/pieces"
  DOSKIT_KEYS="$demo/keys" ./build/bin/diskslice "$demo/demo.bin" "$demo/pieces" 2>&1
  echo
  echo "\$ diskmend $demo/pieces/demo.SLC $demo/out"
  DOSKIT_KEYS="$demo/keys" ./build/bin/diskmend "$demo/pieces/demo.SLC" "$demo/out" 2>&1
  echo
  cmp "$demo/demo.bin" "$demo/out/demo.bin" && echo "demo.bin came back byte for byte"
  rm -rf "$demo"
fi
