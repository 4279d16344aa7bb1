#!/usr/bin/env bash
# Measures the programs against the tools people use instead, side by side,
# and their peak memory on 1 GiB inputs; writes bench/RESULTS.md.
#
#   bench/run.sh              full sizes (needs about 8 GB in $BENCH_DIR)
#   BENCH_SCALE=16 bench/run.sh   every input 16 times smaller, for a quick look
#   BENCH_MILLION=1 bench/run.sh  the scaling table up to 1,000,000 files too
#   BENCH_ONLY="trees images" bench/run.sh   only those parts (big, copy,
#       downshift, trees, images, hexwell, scaling, flickview), the table on
#       standard output and bench/RESULTS.md left alone
#
# The walkers run on a tmpfs (/dev/shm) and on the disk's own file system
# ($BENCH_DISK, default /tmp/doskit-disk: ext4 here), each on a tree made
# just before (fresh) and on one made by an earlier run and written back
# (old).  The old trees and the scaling trees are kept in $BENCH_TREES
# (default /dev/shm/doskit-trees) and $BENCH_DISK/trees for the next run;
# remove them to have them made again.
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
command -v mcopy >/dev/null || need+=(mtools)
command -v mkfs.fat >/dev/null || [ -x /usr/sbin/mkfs.fat ] || need+=(dosfstools)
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
printf '%0200d' 0 | tr 0 x >keys
export DOSKIT_KEYS=$B/keys
unset DOSKIT_SCREENLOG DOSKIT_FRAMES DISPLAY WAYLAND_DISPLAY
mib=$((1024 / scale)) # MiB in "1 GiB"

rows=()   # markdown rows of the ratio table
mems=()   # markdown rows of the memory table
scal=()   # markdown rows of the scaling table
only=${BENCH_ONLY:-}
# want PART: whether this run measures that part.
want() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }
export PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1

# compare NAME AIM OURS PEER [PREPARE]: the two in turn (paired.py), the
# median of each, of the pairs' ratios and their spread.  SPREAD set: pairs
# are added until the spread is below it.
compare() {
  local name=$1 aim=$2 ours=$3 peer=$4 prep=${5:-true}
  local line
  line=$(python3 "$top/bench/paired.py" "$runs" "$prep" "$ours" "$peer" ${SPREAD:+"$SPREAD"})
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

# maketree DIR FILES: folders of 20 files, eight folders under each, a few
# levels deep; sizes without data (sparse).
maketree() {
  python3 - "$1" "$(($2 / 20))" <<'PY'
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
        os.ftruncate(fd, (d * 20 + f) % 100000 + 1)
        os.close(fd)
PY
}

# oldtree DIR FILES: the tree kept from an earlier run, made (and written
# back) now when there is none.
oldtree() {
  if [ ! -e "$1/.made" ]; then
    echo "making $1" >&2
    rm -rf "$1"
    maketree "$1" "$2"
    sync
    touch "$1/.made"
  fi
}

# walker NAME: our command line, the peer's, and the peer's for peak memory.
walker() {
  case $1 in
  bulkseek)
    ours="$bin/bulkseek /t:20"
    peer="bash -c \"find . -type f -printf '%s %p\\\\n' | sort -n | tail -n 20\""
    peerm=(find . -type f -printf '%s %p\n')
    oursm=("$bin/bulkseek" /t:20) ;;
  findhop)
    ours="$bin/findhop NOSUCH.FIL"
    peer="find . -iname NOSUCH.FIL"
    peerm=(find . -iname NOSUCH.FIL)
    oursm=("$bin/findhop" NOSUCH.FIL) ;;
  treesweep)
    ours="$bin/treesweep '*.ZZZ'"
    peer="find . -iname '*.ZZZ' -delete"
    peerm=(find . -iname '*.ZZZ' -delete)
    oursm=("$bin/treesweep" '*.ZZZ') ;;
  esac
}

T=${BENCH_TREES:-/dev/shm/doskit-trees}
D=${BENCH_DISK:-/tmp/doskit-disk}
fstype() { df --output=fstype "$1" | tail -n 1; }

echo "generating inputs in $B" >&2
if want big || want copy || want downshift || want images; then
  head -c $((mib << 20)) /dev/urandom >big.bin
  sync
fi

# DISKSLICE then DISKMEND through one host drive; split then cat.  The
# runs that write a gigabyte start after a sync, so that no run pays for
# writing back what the run before it left dirty; the disk's own spread
# asks for more pairs than the quick rows (up to 15).
if want big; then
  mkdir -p sl out sp
  SPREAD=0.10 PAIRS_MAX=15 compare "DISKSLICE + DISKMEND, $mib MiB" "<= 1.0x" \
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
  SPREAD=0.10 PAIRS_MAX=15 compare "TACKON 8 x $((mib / 8)) MiB" "<= 1.0x" \
    "bash -c '$bin/tackon joined <names'" \
    "bash -c 'cat part1 part2 part3 part4 part5 part6 part7 part8 >joined'" \
    "sh -c 'rm -f joined; sync'"
  peak "TACKON, $mib MiB" bash -c "$bin/tackon joined <names"
  rm -f part? joined
fi

# BRIMFUL to a host drive; cp keeping the files' dates, as BRIMFUL does.
if want copy; then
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
  SPREAD=0.10 PAIRS_MAX=15 compare "BRIMFUL $files files, $mib MiB" "<= 1.0x" \
    "$bin/brimful 'src/*.*' dst" "bash -c 'cp --preserve=timestamps src/* dst/'" "sh -c 'rm -rf dst; mkdir dst; sync'"
  rm -rf src dst
  mkdir -p src dst
  cp big.bin src/ONE.BIN
  peak "BRIMFUL, one $mib MiB file" "$bin/brimful" 'src\ONE.BIN' dst
  rm -rf src dst
fi

# BRIMFUL and DISKSLICE onto a box of blank 1.44M images; mkfs.fat and
# mcopy of the same files onto as many images, each image synced once it
# is full, as ours are before the next disk is asked for.
if want images; then
  mkdir -p isrc
  python3 - <<'PY'
import os
data = open("big.bin", "rb").read(400000)
for i in range(40):
    with open(f"isrc/F{i:03d}.DAT", "wb") as f:
        f.write(data[:60000 + (i * 37000) % 300000])
PY
  head -c 8000000 big.bin >islice.bin
  cat >mcopyshort.sh <<'SH'
#!/bin/sh
# mcopyshort.sh GROUPS: a blank 1.44M image per line of GROUPS in pbox, the
# files of isrc the line names copied onto it.
n=0
while read -r names; do
  n=$((n + 1))
  img=pbox/disk$n.img
  mkfs.fat -C "$img" 1440 >/dev/null || exit 1
  set --
  for f in $names; do set -- "$@" "isrc/$f"; done
  mcopy -i "$img" "$@" :: || exit 1
  sync "$img" || exit 1
done <"$1"
SH
  cat >mcopyslice.sh <<'SH'
#!/bin/sh
# mcopyslice.sh FILE: FILE in pieces of a 1.44M diskette's room, each piece
# as BIG.SLC on a blank image of its own in pbox.
size=$(stat -c %s "$1") piece=1457664 n=0 at=0
while [ "$at" -lt "$size" ]; do
  n=$((n + 1))
  img=pbox/disk$n.img
  mkfs.fat -C "$img" 1440 >/dev/null || exit 1
  dd if="$1" bs=64K iflag=skip_bytes,count_bytes skip=$at count=$piece status=none |
    mcopy -i "$img" - ::BIG.SLC || exit 1
  sync "$img" || exit 1
  at=$((at + piece))
done
SH
  chmod +x mcopyshort.sh mcopyslice.sh
  # The files each of our images took, for mcopy to copy the same.
  rm -rf box pbox
  mkdir box pbox
  env DOSKIT_DRIVES="C=$B;A=$B/box/disk#.img" "$bin/brimful" 'isrc\*.*' A: >/dev/null 2>&1
  for img in $(ls box/disk*.img | sort -V); do
    mdir -b -i "$img" | sed 's|^::/||' | tr '\n' ' '
    echo
  done >shortgroups
  disks=$(wc -l <shortgroups)
  compare "BRIMFUL 40 files onto $disks 1.44M images" "<= 1.0x" \
    "env DOSKIT_DRIVES='C=$B;A=$B/box/disk#.img' $bin/brimful 'isrc\\*.*' A:" \
    "./mcopyshort.sh shortgroups" "sh -c 'rm -rf box pbox; mkdir box pbox'"
  compare "DISKSLICE 8 MB onto 6 1.44M images" "<= 1.0x" \
    "env DOSKIT_DRIVES='C=$B;A=$B/box/disk#.img' $bin/diskslice islice.bin A:" \
    "./mcopyslice.sh islice.bin" "sh -c 'rm -rf box pbox; mkdir box pbox'"
  rm -rf isrc islice.bin box pbox shortgroups mcopyshort.sh mcopyslice.sh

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
  sync "mbox/disk$n.img" || exit 1
done
SH
  compare "BRIMFUL 200 files with long names onto 1.44M images" "<= 1.0x" \
    "env DOSKIT_DRIVES='C=/;A=$B/box/disk#.img,size=1.44M' $bin/brimful 'lsrc/*.jpg' A:" \
    "sh mcopybox.sh" "sh -c 'rm -rf box mbox; mkdir box mbox; sync'"
  rm -rf lsrc box mbox groups mcopybox.sh
fi

# REKNIT; uudecode.
if want big; then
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
fi

# DOWNSHIFT; tr with the same rename of the result over the input, its
# result synced first: DOWNSHIFT's replacement is durable, so the peer's is
# too.  Pairs are added until their spread is under 10%.
if want downshift; then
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
  SPREAD=0.10 compare "DOWNSHIFT, $(((200) / scale)) MB, $(fstype .)" "<= 1.0x" \
    "bash -c '$bin/downshift text >/dev/null 2>&1'" \
    "bash -c 'tr A-Z a-z <text >text.tmp && sync text.tmp && mv text.tmp text'" \
    "sh -c 'cp text.orig text && sync'"
  # The same on a tmpfs, where a sync costs nothing: the conversion alone,
  # without the disk's own spread.
  mkdir -p /dev/shm/doskit-downshift
  cp text.orig /dev/shm/doskit-downshift/text.orig
  cd /dev/shm/doskit-downshift
  SPREAD=0.10 compare "DOWNSHIFT, $(((200) / scale)) MB, tmpfs" "<= 1.0x" \
    "bash -c '$bin/downshift text >/dev/null 2>&1'" \
    "bash -c 'tr A-Z a-z <text >text.tmp && sync text.tmp && mv text.tmp text'" \
    "cp text.orig text"
  cd "$B"
  rm -rf /dev/shm/doskit-downshift
  while [ "$(stat -c %s text.orig)" -lt $((mib << 20)) ]; do cat text.orig text.orig >t2 && mv t2 text.orig; done
  cp text.orig text
  peak "DOWNSHIFT, $(du -m text | cut -f1) MiB" "$bin/downshift" text
  rm -f text text.orig text.tmp tempfile.tmp
fi

# The tree walkers against find with the same work, on a tmpfs and on the
# disk's file system, on a tree made just before each walker's pairs and on
# one made and written back by an earlier run.
if want trees; then
  files=$((100000 / scale))
  for where in "$T" "$D/trees"; do
    mkdir -p "$where"
    fs=$(fstype "$where")
    old=$where/t$files
    oldtree "$old" "$files"
    for w in bulkseek findhop treesweep; do
      walker $w
      for age in fresh old; do
        tree=$old
        if [ $age = fresh ]; then
          tree=$where/fresh
          rm -rf "$tree"
          maketree "$tree" "$files"
        fi
        cd "$tree"
        export DOSKIT_DRIVES="C=$tree"
        compare "${w^^}, $files files, $fs, $age tree" "<= 1.0x" "$ours" "$peer"
        unset DOSKIT_DRIVES
        cd "$B"
      done
    done
    rm -rf "$where/fresh"
  done
fi

# HEXWELL ALT-S on a sparse file with the only match in its last 8 bytes; a
# memory-mapped search (Python's mmap.find) over the same file.
huge=$((4096 / scale)) # MiB
if want hexwell || want scaling; then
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
fi
if want hexwell; then
  compare "HEXWELL ALT-S, $huge MiB sparse, match in its last 8 bytes" "<= 1.0x" \
    "env DOSKIT_KEYS=$B/hexfind.keys $bin/hexwell huge.bin" \
    "python3 -c \"import mmap; f = open('huge.bin', 'rb'); print(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ).find(b'NEEDLE!!'))\""
  peak "HEXWELL ALT-S, $huge MiB sparse" env DOSKIT_KEYS=$B/hexfind.keys "$bin/hexwell" huge.bin
fi

# Scaling: the walkers over ever larger trees (made once, kept) against
# find, on a tmpfs and on the disk, time and peak memory; HEXWELL's first
# screen and its last page on the sparse file.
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
if want scaling; then
  sizes="10000 100000"
  [ -n "${BENCH_MILLION:-}" ] && sizes="$sizes 1000000"
  for where in "$T" "$D/trees"; do
    mkdir -p "$where"
    fs=$(fstype "$where")
    for files in $sizes; do
      files=$((files / scale))
      tree=$where/t$files
      oldtree "$tree" "$files"
      r=$runs
      [ "$files" -ge 1000000 ] && r=3
      cd "$tree"
      export DOSKIT_DRIVES="C=$tree"
      for w in bulkseek findhop treesweep; do
        walker $w
        t=$(python3 "$top/bench/paired.py" "$r" true "$ours" "$peer")
        mp=$(kib "${peerm[@]}")
        mo=$(kib "${oursm[@]}")
        scal+=("| ${w^^}, $files files, $fs | $t | $(mem "$mo") | $(mem "$mp") |")
        echo "${w^^} $files $fs: $t, $mo KiB, find $mp KiB" >&2
      done
      unset DOSKIT_DRIVES
      cd "$B"
    done
  done
  first=$(seconds "$runs" "env DOSKIT_KEYS=$B/hexquit.keys $bin/hexwell huge.bin")
  last=$(seconds "$runs" "env DOSKIT_KEYS=$B/hexmiss.keys $bin/hexwell huge.bin")
  scal+=("| HEXWELL, $huge MiB sparse: start to first full screen (and out) | $first s | | | | | $(mem "$(kib env DOSKIT_KEYS=$B/hexquit.keys "$bin/hexwell" huge.bin)") | |")
  scal+=("| HEXWELL, $huge MiB sparse: to its last page (a search that misses) | $last s | | | | | $(mem "$(kib env DOSKIT_KEYS=$B/hexmiss.keys "$bin/hexwell" huge.bin)") | |")
fi
rm -f huge.bin

# FLICKVIEW without a display: frames per second with no delay.
if want flickview; then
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
  rows+=("| FLICKVIEW, $frames full raw frames, delay 0 | $fps frames/s | | | | | >= 2000 frames/s |")
  rm -f anim.kpx
fi

out=$results
[ -n "$only" ] && out=/dev/stdout
{
  echo "# Benchmark results"
  echo
  echo "Command: \`bench/run.sh\`${BENCH_SCALE:+ with BENCH_SCALE=$BENCH_SCALE}${BENCH_MILLION:+ with BENCH_MILLION=1}; ours and the peer in turn,"
  echo "at least $runs pairs (as many as fill 3 s for quick ones); medians, the median of the"
  echo "pairs' ratios, and their spread: the interquartile range of the ratios over their median;"
  echo "the processor time ratio is the median of the pairs' ratios of user and system time."
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"
  echo "$(free -g | awk '/Mem:/ {print $2}') GiB memory, $(uname -sr). Date: $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  echo "| benchmark | ours | peer | ratio | spread | processor time ratio | aim |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Peak resident memory (aim: under 16 MB whatever the input):"
  echo
  echo "| program | peak |"
  echo "|---|---|"
  printf '%s\n' "${mems[@]}"
  echo
  echo "Scaling: folders of 20 files, eight folders under each, made by an earlier run;"
  echo "medians, and peak resident memory of one run:"
  echo
  echo "| run | ours | find | ratio | spread | processor time ratio | our peak | find's peak |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${scal[@]}"
} >"$out"
if [ -z "$only" ]; then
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
fi
