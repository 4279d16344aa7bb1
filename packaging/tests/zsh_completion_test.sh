#!/bin/sh
# The zsh completion as a user meets it: an interactive zsh in tmux with
# the completion folder on fpath, Tab pressed after each line, the screen
# read back.  Skipped (77) without zsh or tmux.
# Usage: zsh_completion_test.sh SHELLDIR
set -u
shelldir=$(cd "$1" && pwd)
for tool in zsh tmux; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
done
fail=0
work=$(mktemp -d)
sock=doskit-zsh-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/Reports" "$work/data"
touch "$work/INTRO.KPX" "$work/notes.txt"

tmux -L "$sock" -f /dev/null new-session -d -x 120 -y 30 \
  "env -i HOME=$work TERM=xterm PATH=/usr/bin:/bin DOSKIT_DRIVES='A=/tmp;C=/' zsh -f"

# Waits up to 30 seconds for text on the screen.
wait_for() {
  i=0
  while [ $i -lt 300 ]; do
    tmux -L "$sock" capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  echo "FAIL: [$1] never shown; the screen:"
  tmux -L "$sock" capture-pane -p | grep -v '^$'
  fail=1
  return 1
}

# Types a line, presses Tab and waits for what it should show; the line is
# cleared afterwards.
expect() { # typed shown
  tmux -L "$sock" send-keys "$1" Tab
  wait_for "$2"
  tmux -L "$sock" send-keys C-u C-l
}

# The shell is ready once it has printed what only running the line gives
# (the typed line holds the sum, not its value; a prompt's trailing blank
# is lost in the capture).
tmux -L "$sock" send-keys "fpath=($shelldir \$fpath); autoload -Uz compinit; compinit -u -D; cd $work; PS1='ready> '; print -r -- set-up-\$((40 + 2))" Enter
wait_for 'set-up-42' || exit 1
tmux -L "$sock" send-keys C-l
expect 'bulkseek /t' 'the N largest files'
expect 'bulkseek /u' 'ready> bulkseek /usr/'
expect 'bulkseek /a:1 /u' 'ready> bulkseek /a:1 /usr/'
expect 'bulkseek /' 'the N largest files'
expect 'volstat ' 'A:'
expect 'volstat c' 'ready> volstat C:'
expect 'datepurge 1/1/2020 x ' 'after the date'
expect 'datepurge --dry-run 1/1/2020 x ' 'after the date'
expect 'datepurge --d' 'ready> datepurge --dry-run'
expect 'treesweep --d' 'ready> treesweep --dry-run'
expect 'treesweep --dry-run no' 'ready> treesweep --dry-run notes.txt'
expect 'flickview I' 'ready> flickview INTRO.KPX'
expect 'flickview INTRO.KPX ' 'ready> flickview INTRO.KPX /I'
expect 'movefold R' 'ready> movefold Reports/'
expect 'hexwell no' 'ready> hexwell notes.txt'
expect 'findhop a' 'ready> findhop A:'
[ "$fail" -eq 0 ] && echo "zsh completion checked"
exit "$fail"
