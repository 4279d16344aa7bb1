#!/bin/sh
# cmake --install into a temporary prefix, and into a DESTDIR, and a look at
# the tree a user gets: the programs and nothing else in bin/, each running
# from there, every man page gzipped and rendering, the completion files
# and the shell function, which takes the shell where findhop ended.
# Usage: install_test.sh BUILDDIR VERSION PROGRAM...
set -u
build=$1
version=$2
shift 2
fail=0
bad() { echo "FAIL: $*"; fail=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

# bin/ holds the programs and nothing else: no test, no helper.
expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
actual=$(ls "$prefix/bin" | LC_ALL=C sort)
[ "$expected" = "$actual" ] || bad "bin/ holds [$actual]"

for prog in "$@"; do
  exe=$prefix/bin/$prog
  [ -x "$exe" ] || { bad "$prog not installed"; continue; }
  # Nothing points back into the build tree.
  readelf -d "$exe" | grep -q 'RPATH\|RUNPATH' && bad "$prog keeps a run path"
  out=$("$exe" --version) || bad "$prog --version exit status $?"
  [ "$out" = "$prog (doskit) $version" ] || bad "$prog --version says [$out]"
  out=$("$exe" --help) || bad "$prog --help exit status $?"
  [ -z "$("$exe" --help 2>&1 >/dev/null)" ] || bad "$prog --help writes to standard error"
  printf '%s\n' "$out" | head -n 1 | grep -q "^Usage: $prog" || bad "$prog --help begins [$out]"
  printf '%s\n' "$out" | grep -q -- '--version' || bad "$prog --help lacks --version"

  page=$prefix/share/man/man1/$prog.1.gz
  [ -f "$page" ] || { bad "no $page"; continue; }
  gzip -t "$page" || bad "$page is no gzip file"
  err=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null) || bad "man -l $prog failed"
  [ -z "$err" ] || bad "man -l $prog warned: $err"
  MANPATH=$prefix/share/man man -w "$prog" >/dev/null 2>&1 || bad "man does not find $prog"

  [ -f "$prefix/share/bash-completion/completions/$prog" ] || bad "no bash completion for $prog"
done
# What a user must know before a run, said alike by --help and the man
# page: the deleters' dry run, the sweep's start at the drive's root and how
# to give the drive a smaller one, DOWNSHIFT's text model.
while IFS='|' read -r prog text; do
  "$prefix/bin/$prog" --help | grep -qF -- "$text" || bad "$prog --help does not say [$text]"
  MANWIDTH=1000 man -l "$prefix/share/man/man1/$prog.1.gz" 2>/dev/null | grep -qF -- "$text" ||
    bad "man $prog does not say [$text]"
done <<'EOF_TEXTS'
treesweep|--dry-run
treesweep|whole file system
treesweep|DOSKIT_DRIVES="C=$HOME"
datepurge|--dry-run
downshift|first 1Ah byte
downshift|CR LF
downshift|every other byte
EOF_TEXTS

page=$prefix/share/man/man7/doskit.7.gz
[ -f "$page" ] && MANWIDTH=80 man -l "$page" >/dev/null 2>&1 || bad "no readable doskit.7.gz"
[ -f "$prefix/share/zsh/vendor-completions/_doskit" ] || bad "no zsh completion"
[ -f "$prefix/share/doskit/doskit.fish" ] || bad "no fish function"
[ -f "$prefix/share/doc/doskit/copyright" ] || bad "no copyright file"
gzip -t "$prefix/share/doc/doskit/changelog.gz" 2>/dev/null || bad "no changelog.gz"

# Only alone are they answered: with another argument the program runs as
# ever, here to its syntax line and status 1.
out=$(cd "$work" && "$prefix/bin/volstat" --help A: 2>&1)
[ $? -eq 1 ] && printf '%s\n' "$out" | grep -q '^Syntax: VOLSTAT' || bad "volstat --help A: gave [$out]"

# The programs work from the prefix: a real job, run from a folder that is
# not the build tree.
mkdir "$work/job"
printf 'HELLO World\n' >"$work/job/T.TXT"
(cd "$work/job" && "$prefix/bin/downshift" T.TXT) >/dev/null 2>&1 || bad "downshift from the prefix failed"
[ "$(cat "$work/job/T.TXT")" = "$(printf 'hello world\r')" ] || bad "downshift from the prefix: [$(cat "$work/job/T.TXT")]"

# Completion as bash-completion loads it, by the program's name.
out=$(bash --norc --noprofile -c '
  . "$1/share/bash-completion/completions/bulkseek"
  COMP_LINE="bulkseek /t"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(bulkseek /t); COMP_CWORD=1
  _doskit; echo "${COMPREPLY[*]}"' sh "$prefix")
# The option, beside the host folders that begin with /t.
case " $out " in *" /t: "*) ;; *) bad "installed completion gives [$out]" ;; esac

# The shell function from share/doskit in a new bash, with the installed
# findhop on PATH: the shell ends in the folder that holds the file.
mkdir -p "$work/drive/a/b/deep"
touch "$work/drive/a/b/deep/TARGET.TXT"
out=$(cd "$work/drive" && PATH="$prefix/bin:$PATH" DOSKIT_DRIVES="C=$work/drive" bash --norc --noprofile -c '
  . "$1/share/doskit/doskit.sh"
  findhop target.txt >/dev/null && pwd -P' sh "$prefix")
[ "$out" = "$(cd "$work/drive/a/b/deep" && pwd -P)" ] || bad "findhop through doskit.sh ended in [$out]"

# The same in fish, with the fish version of the function.
if command -v fish >/dev/null; then
  out=$(cd "$work/drive" && PATH="$prefix/bin:$PATH" DOSKIT_DRIVES="C=$work/drive" fish --no-config -c '
    source $argv[1]/share/doskit/doskit.fish
    findhop target.txt >/dev/null; and pwd -P' "$prefix")
  [ "$out" = "$(cd "$work/drive/a/b/deep" && pwd -P)" ] || bad "findhop through doskit.fish ended in [$out]"
fi

# DESTDIR is honoured: everything goes under it, the prefix inside.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
  bad "cmake --install with DESTDIR"
for f in bin/$1 share/man/man7/doskit.7.gz share/doskit/doskit.sh share/zsh/vendor-completions/_doskit; do
  [ -f "$work/stage/usr/local/$f" ] || bad "DESTDIR install lacks $f"
done

[ "$fail" -eq 0 ] && echo "install tree checked: $# programs"
exit "$fail"
