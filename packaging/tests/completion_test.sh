#!/bin/bash
# The bash completion, sourced in a non-interactive bash and called as bash
# calls it, with COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set; the
# zsh completion at least parses.  Usage: completion_test.sh SHELLDIR
set -u
shelldir=$(cd "$1" && pwd)
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p Reports/old reports2 data
touch INTRO.KPX demo.kpx notes.txt Readme.TXT data/x.bin

# shellcheck source=/dev/null
. "$shelldir/doskit.bash" || { echo "FAIL: sourcing doskit.bash"; exit 1; }

# complete_line LINE: the candidates for the end of LINE, sorted, joined by
# blanks.  COMP_WORDS is split as bash splits it, at blanks and at colons.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  local spaced=${line//:/ : }
  read -r -a COMP_WORDS <<<"$spaced"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _doskit
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

check() { # drives line expected
  local got
  got=$(DOSKIT_DRIVES=$1 complete_line "$2")
  if [[ $got != "$3" ]]; then
    echo "FAIL: [$2] with DOSKIT_DRIVES='$1': got [$got], expected [$3]"
    fail=1
  fi
}

# hostdirs PREFIX [WORD...]: the host folders that begin with PREFIX and the
# words, as check expects them: sorted, joined by blanks.
hostdirs() {
  local prefix=$1
  shift
  { compgen -d -- "$prefix"; (($#)) && printf '%s\n' "$@"; } | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

table='A=/tmp,size=1.44M;c=/;Q=/srv'
while IFS='|' read -r drives line expected; do
  [[ -z $line ]] && continue
  check "$drives" "$line" "$expected"
done <<EOF_CASES
|bulkseek /t|$(hostdirs /t /t:)
|bulkseek /|$(hostdirs / /? /a: /t:)
|bulkseek /A|$(hostdirs /A /a:)
|bulkseek Rep|Reports
|bulkseek Reports /t:3 |
|bulkseek Reports /|/? /a: /t:
|bulkseek $work/Rep|$work/Reports
|bulkseek $work/Reports /a:1 |
|bulkseek /t:3 $work/d|$work/data
|bulkseek $work/Reports /|/? /a: /t:
|bulkseek /a:1 /|$(hostdirs /)
$table|bulkseek |A: C: Q: Reports data reports2
$table|volstat |A: C: Q:
$table|volstat q|Q:
|volstat |C:
$table|volstat A: |
|datepurge 1/1/2020 *.TXT |A B O
|datepurge 1/1/2020 *.TXT o|O
|datepurge |
|flickview |INTRO.KPX Reports data demo.kpx reports2
|flickview INTRO.KPX |/I
|flickview INTRO.KPX /i|/I
|movefold R|Reports
|movefold Reports r|reports2
|runlist d|data
|hexwell no|notes.txt
|hexwell notes.txt |
|tackon R|Readme.TXT Reports
|diskslice notes.txt |C: Reports data reports2
|diskslice notes.txt d|data
|vgsetup |
|findhop Re|Readme.TXT Reports
$table|findhop |A: C: INTRO.KPX Q: Readme.TXT Reports data demo.kpx notes.txt reports2
|findhop x |
$table|treesweep *.BAK |INTRO.KPX Readme.TXT Reports data demo.kpx notes.txt reports2
|treesweep -|--dry-run
|treesweep --d|--dry-run
|treesweep --dry-run R|Readme.TXT Reports
|treesweep *.BAK -|
|datepurge -|--dry-run
|datepurge --dry-run |
|datepurge --dry-run 1/1/2020 no|notes.txt
|datepurge --dry-run 1/1/2020 *.TXT |A B O
|datepurge --dry-run 1/1/2020 *.TXT b|B
|datepurge 1/1/2020 -|
EOF_CASES

# bash replaces only the text after a colon: candidates lose what is in
# front of it, and a word already whole gets nothing more.
complete_at() { # line expected
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=(${1//:/ : })
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _doskit
  [[ ${COMPREPLY[*]} == "$2" ]] || { echo "FAIL: after a colon [$1]: [${COMPREPLY[*]}]"; fail=1; }
}
complete_at 'bulkseek /t:' ''
complete_at 'volstat C:' ''
DOSKIT_DRIVES='A=/tmp' complete_at 'diskslice notes.txt a:' ''
COMP_WORDBREAKS=' ' complete_at 'volstat C:' 'C:'

# Without COMP_LINE (words as a caller gives them) the same answers come.
unset COMP_LINE COMP_POINT
COMP_WORDS=(bulkseek /t)
COMP_CWORD=1
_doskit
[[ " ${COMPREPLY[*]} " == *" /t: "* ]] || { echo "FAIL: from COMP_WORDS alone: [${COMPREPLY[*]}]"; fail=1; }

# A name with blanks is one argument to the programs: a quoted word that
# bash keeps whole completes to the file, and the next word is the second
# argument (a folder for diskslice), not the rest of the name.
touch 'my notes.txt'
COMP_LINE="hexwell 'my no"
COMP_POINT=${#COMP_LINE}
COMP_WORDS=(hexwell "'my no")
COMP_CWORD=1
_doskit
[[ ${COMPREPLY[*]} == "my notes.txt" ]] || { echo "FAIL: quoted name: [${COMPREPLY[*]}]"; fail=1; }
COMP_LINE="diskslice 'my notes.txt' rep"
COMP_POINT=${#COMP_LINE}
COMP_WORDS=(diskslice "'my notes.txt'" rep)
COMP_CWORD=2
_doskit
[[ ${COMPREPLY[*]} == "reports2" ]] || { echo "FAIL: after a quoted name: [${COMPREPLY[*]}]"; fail=1; }

# Every program is registered.
for prog in diskslice diskmend brimful hexwell bulkseek volstat treesweep datepurge reknit \
  flickview tackon downshift movefold hide findhop runlist vgsetup; do
  complete -p "$prog" 2>/dev/null | grep -q -- '-F _doskit' || { echo "FAIL: $prog not registered"; fail=1; }
done

if command -v zsh >/dev/null; then
  zsh -n "$shelldir/_doskit" || { echo "FAIL: _doskit does not parse"; fail=1; }
fi
[[ $fail -eq 0 ]] && echo "completion checked"
exit $fail
