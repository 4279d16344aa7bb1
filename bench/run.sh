#!/usr/bin/env bash
# Measures the programs against the tools people use instead, side by side,
# and their peak memory on 1 GiB inputs; writes bench/RESULTS.md.
#
#   bench/run.sh              full sizes (needs about 8 GB in $BENCH_DIR)
#   BENCH_SCALE=16 bench/run.sh   every input 16 times smaller, for a quick look
#
# The scaling trees (10,000 to 1,000,000 files) are made once in
# $BENCH_TREES (default /dev/shm/doskit-trees, a tmpfs) and kept for the
# next run; remove that folder to have them made again.
#
# Inputs are generated into $BENCH_DIR (default /tmp/doskit-bench) and removed
# at the end.  Programs come from build/bin (build them first with ./build.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$top/build/bin
B=${BENCH_DIR:-/tmp/doskit-bench}
scale=${BENCH_SCALE:-1}
runs=${BENCH_RUNS:-5}
results=$top/bench/RESULTS.md

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v uuencode >/dev/null || need+=(sharutils)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y "${need[@]}" >/dev/null
fi
for p in diskslice diskmend tackon brimful reknit downshift bulkseek findhop treesweep flickview hexwell; do
  [ -x "$bin/$p" ] || { echo "$bin/$p is missing: run ./build.sh first" >&2; exit 1; }
done

rm -rf "$B"
mkdir -p "$B"
trap 'rm -rf "$B"' EXIT
cd "$B"
printf 'xxxxxxxxxxxxxxxx' >keys
export DOSKIT_KEYS=$B/keys
unset DOSKIT_SCREENLOG DOSKIT_FRAMES DISPLAY WAYLAND_DISPLAY
mib=$((1024 / scale)) # MiB in "1 GiB"

rows=()   # markdown rows of the ratio table
mems=()   # markdown rows of the memory table
scal=()   # markdown rows of the scaling table

# compare NAME AIM OURS PEER [PREPARE]: the two in turn (paired.py), the
# median of each and of the pairs' ratios.
compare() {
  local name=$1 aim=$2 ours=$3 peer=$4 prep=${5:-true}
  local line
  line=$(python3 "$top/bench/paired.py" "$runs" "$prep" "$ours" "$peer")
  rows+=("| $name | $line | $aim |")
  echo "$name: $line" >&2
}

# peak NAME COMMAND...: peak resident memory in MiB.
peak() {
  local name=$1
  shift
  /usr/bin/time -f '%M' -o "$B/mem" "$@" >/dev/null 2>&1 </dev/null || true
  local kb
  kb=$(tail -n 1 "$B/mem")
  mems+=("| $name | $((kb / 1024)).$(((kb % 1024) * 10 / 1024)) MiB |")
  echo "$name: $kb KiB" >&2
}

echo "generating inputs in $B" >&2
head -c $((mib << 20)) /dev/urandom >big.bin
sync

# DISKSLICE then DISKMEND through one host drive; split then cat.  The
# runs that write a gigabyte start after a sync, so that no run pays for
# writing back what the run before it left dirty.
mkdir -p sl out sp
compare "DISKSLICE + DISKMEND, $mib MiB" "<= 1.0x" \
  "bash -c '$bin/diskslice big.bin sl && $bin/diskmend sl/big.SLC out'" \
  "bash -c 'split -b $((mib << 20)) big.bin sp/p && cat sp/p* >sp/out'" \
  "sh -c 'rm -rf sl out sp; mkdir sl out sp; sync'"
peak "DISKSLICE, $mib MiB" "$bin/diskslice" big.bin sl
peak "DISKMEND, $mib MiB" "$bin/diskmend" sl/big.SLC out
rm -rf sl out sp

# TACKON of 8 files; cat.
for i in 1 2 3 4 5 6 7 8; do head -c $(((mib / 8) << 20)) big.bin >part$i; done
printf 'part%s\n' 1 2 3 4 5 6 7 8 >names
echo >>names
compare "TACKON 8 x $((mib / 8)) MiB" "<= 1.0x" \
  "bash -c '$bin/tackon joined <names'" \
  "bash -c 'cat part1 part2 part3 part4 part5 part6 part7 part8 >joined'"
peak "TACKON, $mib MiB" bash -c "$bin/tackon joined <names"
rm -f part? joined

# BRIMFUL to a host drive; cp.
files=$((2000 / scale))
mkdir -p src dst
python3 - "$files" "$((mib << 20))" <<'PY'
import os, sys
n, total = int(sys.argv[1]), int(sys.argv[2])
data = open("big.bin", "rb").read(2 * total // n + 1)
for i in range(n):
    size = total // n + (i % 7 - 3) * (total // n // 8)
    with open(f"src/F{i:05d}.DAT", "wb") as f:
        f.write(data[:size])
PY
compare "BRIMFUL $files files, $mib MiB" "<= 1.0x" \
  "$bin/brimful 'src/*.*' dst" "bash -c 'cp src/* dst/'" "sh -c 'rm -rf dst; mkdir dst; sync'"
rm -rf src dst
mkdir -p src dst
cp big.bin src/ONE.BIN
peak "BRIMFUL, one $mib MiB file" "$bin/brimful" 'src\ONE.BIN' dst
rm -rf src dst

# BRIMFUL of 200 files with long names onto a box of 1.44M images it makes;
# mcopy of the same files onto as many images, made by mkfs.fat, in groups
# made beforehand (root slots and clusters counted).
mkdir -p lsrc box mbox groups
python3 - "$(((4 << 20) / scale))" <<'PY'
import sys
total, n = int(sys.argv[1]), 200
data = open("big.bin", "rb").read(2 * total // n + 1)
groups, cur, room, slots = [], [], 2847 * 512, 224
for i in range(n):
    size = total // n + (i % 7 - 3) * (total // n // 8)
    name = f"holiday picture {i:03d} of the summer.jpg"  # three long-name slots
    with open(f"lsrc/{name}", "wb") as f:
        f.write(data[:size])
    need = -(-size // 512) * 512
    if need >= room or slots < 4:
        groups.append(cur)
        cur, room, slots = [], 2847 * 512, 224
    cur.append(name)
    room, slots = room - need, slots - 4
for k, g in enumerate(groups + [cur]):
    with open(f"groups/{k + 1}", "w") as f:
        f.write("\n".join(g) + "\n")
PY
cat >mcopybox.sh <<'SH'
#!/bin/sh
export MTOOLS_SKIP_CHECK=1
for g in groups/*; do
  n=${g#groups/}
  mkfs.fat -C "mbox/disk$n.img" 1440 >/dev/null || exit 1
  (cd lsrc && tr '\n' '\0' <"../$g" | xargs -0 sh -c 'mcopy -i "$0" "$@" ::' "../mbox/disk$n.img") || exit 1
done
SH
compare "BRIMFUL 200 files with long names onto 1.44M images" "<= 1.0x" \
  "env DOSKIT_DRIVES='C=/;A=$B/box/disk#.img,size=1.44M' $bin/brimful 'lsrc/*.jpg' A:" \
  "sh mcopybox.sh" "sh -c 'rm -rf box mbox; mkdir box mbox; sync'"
rm -rf lsrc box mbox groups mcopybox.sh

# REKNIT; uudecode.
mkdir -p uu
head -c $(((50 << 20) / scale)) big.bin >uu/data.bin
(cd uu && uuencode data.bin data.bin >data.uue && rm data.bin)
compare "REKNIT, $((50 / scale)) MB of data" "<= 1.0x" \
  "bash -c 'cd uu && $bin/reknit data.uue'" "bash -c 'cd uu && uudecode data.uue'" \
  "rm -f uu/data.bin"
(cd uu && rm -f data.uue && head -c $(((mib * 3 / 4) << 20)) ../big.bin >data.bin &&
  uuencode data.bin data.bin >data.uue && rm data.bin)
peak "REKNIT, $(du -m uu/data.uue | cut -f1) MiB encoded" bash -c "cd uu && $bin/reknit data.uue"
rm -rf uu

# DOWNSHIFT; tr (with the same rename of the result over the input).
python3 - $(((200 << 20) / scale)) <<'PY'
import random, sys
random.seed(1)
words = ["Alpha", "BRAVO", "charlie", "Delta", "ECHO", "foxtrot", "GOLF", "Hotel", "12345"]
out, size = [], 0
while size < int(sys.argv[1]):
    line = " ".join(random.choice(words) for _ in range(random.randint(1, 14))) + "\r\n"
    out.append(line); size += len(line)
open("text.orig", "w", newline="").write("".join(out))
PY
compare "DOWNSHIFT, $(((200) / scale)) MB" "<= 1.0x" \
  "bash -c '$bin/downshift text >/dev/null 2>&1'" "bash -c 'tr A-Z a-z <text >text.tmp && mv text.tmp text'" \
  "cp text.orig text"
while [ "$(stat -c %s text.orig)" -lt $((mib << 20)) ]; do cat text.orig text.orig >t2 && mv t2 text.orig; done
cp text.orig text
peak "DOWNSHIFT, $(du -m text | cut -f1) MiB" "$bin/downshift" text
rm -f text text.orig text.tmp tempfile.tmp

# The tree walkers; find with the same work.
dirs=$((5000 / scale))
python3 - "$dirs" <<'PY'
import os, sys
dirs = int(sys.argv[1])
made = ["tree"]
os.mkdir("tree")
for d in range(1, dirs):
    parent = made[(d - 1) // 8]  # eight folders under each, a few levels deep
    path = f"{parent}/D{d:05d}"
    os.mkdir(path); made.append(path)
for d, path in enumerate(made):
    for f in range(20):
        with open(f"{path}/F{f:02d}.TXT", "wb") as fp:
            fp.write(b"x" * ((d * 20 + f) % 4096 + 1))
PY
# Written back before the first run: neither side should share the
# processors with the kernel writing out a tree it has just been given.
sync
export DOSKIT_DRIVES="C=$B/tree"
cd tree
compare "BULKSEEK /t:20, $((dirs * 20)) files" "<= 1.0x" \
  "$bin/bulkseek /t:20" "bash -c \"find . -type f -printf '%s %p\\\\n' | sort -n | tail -n 20\""
compare "FINDHOP, no match" "<= 1.0x" \
  "$bin/findhop NOSUCH.FIL" "find . -iname NOSUCH.FIL"
compare "TREESWEEP, no match" "<= 1.0x" \
  "$bin/treesweep '*.ZZZ'" "find . -iname '*.ZZZ' -delete"
cd ..
unset DOSKIT_DRIVES
rm -rf tree

# HEXWELL ALT-S on a sparse file with the only match in its last 8 bytes; a
# memory-mapped search (Python's mmap.find) over the same file.
huge=$((4096 / scale)) # MiB
python3 - "$huge" <<'PY2'
import sys
with open("huge.bin", "wb") as f:
    f.truncate(int(sys.argv[1]) << 20)
    f.seek((int(sys.argv[1]) << 20) - 8)
    f.write(b"NEEDLE!!")
PY2
printf '<Alt-S>NEEDLE!!<Enter><Alt-X>' >hexfind.keys
printf '<Alt-S>NOWHERE<Enter><Alt-X>' >hexmiss.keys
printf '<Alt-X>' >hexquit.keys
compare "HEXWELL ALT-S, $huge MiB sparse, match in its last 8 bytes" "<= 1.0x" \
  "env DOSKIT_KEYS=$B/hexfind.keys $bin/hexwell huge.bin" \
  "python3 -c \"import mmap; f = open('huge.bin', 'rb'); print(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ).find(b'NEEDLE!!'))\""
peak "HEXWELL ALT-S, $huge MiB sparse" env DOSKIT_KEYS=$B/hexfind.keys "$bin/hexwell" huge.bin

# Scaling: the walkers over ever larger trees against find, time and peak
# memory; HEXWELL's first screen and its last page on the sparse file.
T=${BENCH_TREES:-/dev/shm/doskit-trees}
mkdir -p "$T"
# seconds NAME COMMAND: median of hyperfine runs
seconds() {
  local r=$1
  shift
  hyperfine --style basic --runs "$r" --warmup 1 --export-json "$B/s.json" -n x "$1" >&2
  python3 -c "import json; print(f'{json.load(open(\"$B/s.json\"))[\"results\"][0][\"median\"]:.3f}')"
}
# kib COMMAND...: peak resident memory in KiB
kib() {
  /usr/bin/time -f '%M' -o "$B/mem" "$@" >/dev/null 2>&1 </dev/null || true
  tail -n 1 "$B/mem"
}
mem() { echo "$(($1 / 1024)).$((($1 % 1024) * 10 / 1024)) MiB"; }
for files in 10000 100000 1000000; do
  files=$((files / scale))
  tree=$T/t$files
  if [ ! -e "$tree/.made" ]; then
    echo "making $tree" >&2
    rm -rf "$tree"
    python3 - "$tree" "$((files / 20))" <<'PY2'
import os, sys
top, dirs = sys.argv[1], int(sys.argv[2])
made = [top]
os.makedirs(top)
for d in range(1, dirs):
    path = f"{made[(d - 1) // 8]}/D{d:06d}"  # eight folders under each
    os.mkdir(path)
    made.append(path)
for d, path in enumerate(made):
    for f in range(20):
        fd = os.open(f"{path}/F{f:02d}.TXT", os.O_CREAT | os.O_WRONLY, 0o644)
        os.ftruncate(fd, (d * 20 + f) % 100000 + 1)  # sizes without data: sparse
        os.close(fd)
PY2
    touch "$tree/.made"
  fi
  r=$runs
  [ "$files" -ge 1000000 ] && r=3
  cd "$tree"
  export DOSKIT_DRIVES="C=$tree"
  for w in bulkseek findhop treesweep; do
    case $w in
    bulkseek)
      ours="$bin/bulkseek /t:20"
      peer="bash -c \"find . -type f -printf '%s %p\\\\n' | sort -n | tail -n 20\""
      peerm=(find . -type f -printf '%s %p\n') ;;
    findhop)
      ours="$bin/findhop NOSUCH.FIL"
      peer="find . -iname NOSUCH.FIL"
      peerm=(find . -iname NOSUCH.FIL) ;;
    treesweep)
      ours="$bin/treesweep '*.ZZZ'"
      peer="find . -iname '*.ZZZ' -delete"
      peerm=(find . -iname '*.ZZZ' -delete) ;;
    esac
    t=$(python3 "$top/bench/paired.py" "$r" true "$ours" "$peer")
    mp=$(kib "${peerm[@]}")
    [ "$w" = bulkseek ] && mo=$(kib "$bin/bulkseek" /t:20)
    [ "$w" = findhop ] && mo=$(kib "$bin/findhop" NOSUCH.FIL)
    [ "$w" = treesweep ] && mo=$(kib "$bin/treesweep" '*.ZZZ')
    scal+=("| ${w^^}, $files files | $t | $(mem "$mo") | $(mem "$mp") |")
    echo "${w^^} $files: $t, $mo KiB, find $mp KiB" >&2
  done
  unset DOSKIT_DRIVES
  cd "$B"
done
first=$(seconds "$runs" "env DOSKIT_KEYS=$B/hexquit.keys $bin/hexwell huge.bin")
last=$(seconds "$runs" "env DOSKIT_KEYS=$B/hexmiss.keys $bin/hexwell huge.bin")
scal+=("| HEXWELL, $huge MiB sparse: start to first full screen (and out) | $first s | | | $(mem "$(kib env DOSKIT_KEYS=$B/hexquit.keys "$bin/hexwell" huge.bin)") | |")
scal+=("| HEXWELL, $huge MiB sparse: to its last page (a search that misses) | $last s | | | $(mem "$(kib env DOSKIT_KEYS=$B/hexmiss.keys "$bin/hexwell" huge.bin)") | |")
rm -f huge.bin

# FLICKVIEW without a display: frames per second with no delay.
frames=$((2000 / scale))
python3 - "$frames" <<'PY'
import sys
n = int(sys.argv[1])
with open("anim.kpx", "wb") as f:
    f.write(b"KPXV\x40\x80\x00\x00")
    for i in range(n):
        f.write(bytes([(i + x) & 255 for x in range(256)]) * 250)
PY
hyperfine --style basic --runs "$runs" --warmup 1 --export-json "$B/h.json" -n ours "$bin/flickview anim.kpx" >&2
fps=$(python3 -c "import json,sys; print(f'{$frames / json.load(open(\"$B/h.json\"))[\"results\"][0][\"median\"]:.0f}')")
rows+=("| FLICKVIEW, $frames full raw frames, delay 0 | $fps frames/s | | | >= 2000 frames/s |")
rm -f anim.kpx

{
  echo "# Benchmark results"
  echo
  echo "Command: \`bench/run.sh\`${BENCH_SCALE:+ with BENCH_SCALE=$BENCH_SCALE}; ours and the peer in turn,"
  echo "at least $runs pairs (as many as fill 3 s for quick ones); medians, and the median of the"
  echo "pairs' ratios."
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"
  echo "$(free -g | awk '/Mem:/ {print $2}') GiB memory, $(uname -sr). Date: $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "| benchmark | ours | peer | ratio | aim |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Peak resident memory (aim: under 16 MB whatever the input):"
  echo
  echo "| program | peak |"
  echo "|---|---|"
  printf '%s\n' "${mems[@]}"
  echo
  echo "Scaling: folders of 20 files, eight folders under each, in a tmpfs; medians, and peak"
  echo "resident memory of one run:"
  echo
  echo "| run | ours | find | ratio | our peak | find's peak |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${scal[@]}"
} >"$results"
{
  echo
  echo "## Image drives"
  echo
  echo "Command: \`bench/images.sh\`: a search over one image folder that changes every"
  echo "entry it finds (Hide), and BRIMFUL onto a box of diskette images; medians."
  echo
  "$top/bench/images.sh"
} >>"$results"
cat "$results"

# Start-up with the C++ runtime static or shared, as a section of its own.
"$top/bench/startup.sh"
