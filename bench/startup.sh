#!/usr/bin/env bash
# Start-up of a short run with the C++ runtime linked into the program
# (-DDOSKIT_STATIC_RUNTIME=ON) and with the system's shared libstdc++ (the
# default), both hardened as the package is; writes the "Start-up" section
# at the end of bench/RESULTS.md, replacing the one there.
#
#   bench/startup.sh          (bench/run.sh calls it last)
#
# Both builds go to $BENCH_DIR/startup (default /tmp/doskit-bench/startup)
# and are removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
B=${BENCH_DIR:-/tmp/doskit-bench}/startup
runs=${BENCH_STARTUP_RUNS:-300}
results=$top/bench/RESULTS.md
progs=(findhop volstat treesweep)

command -v hyperfine >/dev/null || {
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y hyperfine >/dev/null
}
rm -rf "$B"
mkdir -p "$B"
trap 'rm -rf "$B"' EXIT

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
for rt in static shared; do
  on=OFF
  [ $rt = static ] && on=ON
  echo "building the $rt runtime variant" >&2
  cmake -S "$top" -B "$B/$rt" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DDOSKIT_STATIC_RUNTIME=$on "${launcher[@]}" >/dev/null
  cmake --build "$B/$rt" -j "$(nproc)" --target "${progs[@]}" >/dev/null
  # As packaged: stripped.
  for p in "${progs[@]}"; do strip --remove-section=.comment "$B/$rt/bin/$p"; done
done

# A small drive: a name looked up in a few folders, a report, a sweep that
# finds nothing.  The work is tiny, so the runtime's loading is what differs.
mkdir -p "$B/drive/a/b/c"
for i in 1 2 3 4 5; do touch "$B/drive/a/F$i.TXT" "$B/drive/a/b/G$i.TXT"; done
export DOSKIT_DRIVES="C=$B/drive"
cd "$B/drive"

rows=()
for cmd in "findhop NOSUCH.FIL" "volstat" "treesweep *.ZZZ"; do
  prog=${cmd%% *}
  args=${cmd#"$prog"}
  # FINDHOP ends with 1 when it finds nothing: that is the run measured.
  hyperfine -N -i --style basic --warmup 20 --runs "$runs" --export-json "$B/h.json" \
    "$B/static/bin/$prog$args" "$B/shared/bin/$prog$args" >&2
  line=$(python3 - "$B/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
s, d = r[0]["median"] * 1000, r[1]["median"] * 1000
print(f"{s:.2f} ms | {d:.2f} ms | {d - s:+.2f} ms | {d / s:.2f}x")
PY
)
  size_s=$(stat -c %s "$B/static/bin/$prog")
  size_d=$(stat -c %s "$B/shared/bin/$prog")
  rows+=("| \`${cmd}\` | $line | $((size_s / 1024)) KiB | $((size_d / 1024)) KiB |")
done

section=$(
  echo "## Start-up: static or shared C++ runtime"
  echo
  echo "Command: \`bench/startup.sh\`; hyperfine without a shell, $runs runs after 20 warm-ups,"
  echo "medians; both builds hardened (BIND_NOW, so the shared runtime is bound in full at start),"
  echo "programs stripped. Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "| short run | static | shared | shared - static | ratio | static size | shared size |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "The static runtime saves the fourth column on every run and costs each program the"
  echo "difference in size; the default build, and the package, use the shared one."
)
# Everything before an earlier section of this kind stays as it was.
if [ -f "$results" ]; then
  awk '/^## Start-up: /{exit} {print}' "$results" >"$B/results"
  # One blank line between the tables before and this section.
  sed -i -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$B/results"
  echo >>"$B/results"
else
  : >"$B/results"
fi
printf '%s\n' "$section" >>"$B/results"
cp "$B/results" "$results"
printf '%s\n' "$section"
