#!/bin/sh
# Installs the Debian packages the suite needs (only those missing), builds
# every program into build/bin and shows one of them at work.
set -e
cd "$(dirname "$0")"

packages="g++ cmake make libgtest-dev libncurses-dev libsdl2-dev libpng-dev tmux"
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
  echo
  echo "build/bin holds: $(ls build/bin | grep -v _test | tr '\n' ' ')"
  echo "\$ diskslice"
  ./build/bin/diskslice </dev/null
fi
