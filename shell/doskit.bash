# bash completion for the doskit programs.  Installed under every program's
# name in bash-completion's completions folder, or sourced by hand:
#
#     . /path/to/doskit/shell/doskit.bash
#
# The words are bash's own (quotes respected, so a name with blanks is one
# word, as the programs take it), with a drive letter's colon joined back to
# the pieces bash split it from.

# The drive letters of DOSKIT_DRIVES, each with its colon (C: without it).
_doskit_drives() {
  local table=${DOSKIT_DRIVES:-C=/} entry letter
  local IFS=';'
  for entry in $table; do
    entry=${entry#"${entry%%[![:space:]]*}"}
    letter=${entry:0:1}
    [[ $entry == [A-Za-z]=* ]] && printf '%s:\n' "${letter^^}"
  done
}

# Candidates from words (one a line) that start with cur, case ignored.
_doskit_match() {
  local cur=$1 w
  while IFS= read -r w; do
    [[ -n $w && ${w,,} == "${cur,,}"* ]] && printf '%s\n' "$w"
  done
}

# words: COMP_WORDS up to the cursor, a word split at a colon joined again
# where nothing stood between its pieces on the line.
_doskit_words() {
  local line=${COMP_LINE-} i w at=0 start end=-1
  [[ -n $line ]] && line=${line:0:${COMP_POINT:-${#line}}}
  for ((i = 0; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++)); do
    w=${COMP_WORDS[i]}
    if [[ -n $line ]]; then
      local before=${line:at}
      before=${before%%"$w"*}
      start=$((at + ${#before}))
      at=$((start + ${#w}))
    else
      start=-2 # no line: pieces around a colon are taken as one word
    fi
    if ((i > 0)) && [[ $w == :* || ${words[-1]} == *: ]] && ((start == end || start == -2)); then
      words[-1]+=$w
    else
      words+=("$w")
    fi
    end=$at
  done
  ((${#words[@]})) || words=("")
}

_doskit() {
  local words=() cur cmd arg
  _doskit_words
  cur=${words[-1]}
  # An opening quote is bash's to keep; the name itself is what matches.
  [[ $cur == [\'\"]* ]] && cur=${cur:1}
  cmd=${words[0]##*/}
  arg=$((${#words[@]} - 1)) # 1 for the first argument

  local -a found=()
  local files=0 dirs=0 drives=0 kpx=0 extra=""
  case $cmd in
  diskslice | diskmend | brimful)
    if ((arg == 1)); then files=1; else dirs=1; fi
    drives=1
    ;;
  bulkseek)
    # One path and one option, in either order; a word that begins with a
    # slash and is no option is a host path.
    local w haspath=0 hasoption=0
    for w in "${words[@]:1:arg-1}"; do
      if [[ $w == /[aAtT] || $w == /[aAtT]:* || $w == '/?' ]]; then
        hasoption=1
      else
        haspath=1
      fi
    done
    if ((haspath && hasoption)); then
      :
    elif [[ $cur == /* ]]; then
      ((hasoption)) || extra=$'/a:\n/t:\n/?'
      ((haspath)) || dirs=1
    else
      dirs=1 drives=1
    fi
    ;;
  volstat) ((arg == 1)) && drives=1 ;;
  runlist) ((arg == 1)) && dirs=1 drives=1 ;;
  movefold) ((arg <= 2)) && dirs=1 drives=1 ;;
  datepurge)
    # --dry-run first, then the same three arguments.
    local n=$arg
    [[ ${words[1]} == --dry-run ]] && ((arg > 1)) && n=$((arg - 1))
    case $n in
    1) [[ $arg == 1 && $cur == -* ]] && extra='--dry-run' ;;
    2) files=1 drives=1 ;;
    3) extra=$'A\nB\nO' ;;
    esac
    ;;
  flickview)
    if ((arg == 1)); then
      kpx=1 dirs=1
    elif ((arg == 2)); then
      extra='/I'
    fi
    ;;
  findhop | hide) ((arg == 1)) && files=1 drives=1 ;;
  treesweep) # names only: no drive, no folder
    if ((arg == 1)) && [[ $cur == -* ]]; then extra='--dry-run'; else files=1; fi
    ;;
  hexwell | reknit | downshift | tackon) ((arg == 1)) && files=1 ;;
  vgsetup) ;;
  esac

  local c
  if ((files)); then
    while IFS= read -r c; do found+=("$c"); done < <(compgen -f -- "$cur")
  elif ((dirs)); then
    while IFS= read -r c; do found+=("$c"); done < <(compgen -d -- "$cur")
  fi
  if ((kpx)); then
    while IFS= read -r c; do
      [[ ${c,,} == *.kpx ]] && found+=("$c")
    done < <(compgen -f -- "$cur")
  fi
  if ((drives)); then
    while IFS= read -r c; do found+=("$c"); done < <(_doskit_drives | _doskit_match "$cur")
  fi
  if [[ -n $extra ]]; then
    while IFS= read -r c; do found+=("$c"); done < <(_doskit_match "$cur" <<<"$extra")
  fi

  # bash replaces only the text after the last colon of the word when the
  # colon breaks words for it: the part in front is taken off every
  # candidate, and a candidate that is all of it adds nothing.
  local lead=""
  [[ ${COMP_WORDBREAKS-} == *:* && $cur == *:* ]] && lead=${cur%"${cur##*:}"}
  COMPREPLY=()
  local colons=0
  for c in "${found[@]}"; do
    [[ $c == *: ]] && colons=1
    c=${c:${#lead}}
    [[ -n $c ]] && COMPREPLY+=("$c")
  done
  # A drive or an option ending in a colon is continued, not ended with a
  # blank; file names get bash's quoting and a slash after folders.
  if ((colons)); then
    compopt -o nospace 2>/dev/null
  elif ((files || dirs || kpx)); then
    compopt -o filenames 2>/dev/null
  fi
  return 0
}

complete -F _doskit diskslice diskmend brimful hexwell bulkseek volstat treesweep datepurge \
  reknit flickview tackon downshift movefold hide findhop runlist vgsetup
