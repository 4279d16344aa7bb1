# doskit shell integration for bash and zsh.  Source it from ~/.bashrc or
# ~/.zshrc:
#
#     . /path/to/doskit/shell/doskit.sh
#
# A program cannot change the directory of the shell that started it, so
# findhop writes the directory it ends in to a file named by DOSKIT_CDFILE and
# this function takes the shell there, as DOS would have left the prompt in
# the directory where the file was found.  A directory inside a disk image
# cannot be entered by a shell: DOSKIT_CD is set to its DOS path instead
# ("A:\\DOCS"), and every program started from the shell begins there until
# findhop ends in a folder again (or DOSKIT_CD is unset).  Everything else
# (arguments, output, exit status) is the program's own.

findhop() {
  local __doskit_cdfile __doskit_status __doskit_dir
  __doskit_cdfile=$(mktemp "${TMPDIR:-/tmp}/doskit-cd.XXXXXX") || return 1
  DOSKIT_CDFILE=$__doskit_cdfile command findhop "$@"
  __doskit_status=$?
  # The x keeps a directory name that ends in a line end whole; only the
  # line end the program writes after it is taken off.
  __doskit_dir=$(cat -- "$__doskit_cdfile" 2>/dev/null; printf x)
  __doskit_dir=${__doskit_dir%x}
  __doskit_dir=${__doskit_dir%$'\n'}
  command rm -f -- "$__doskit_cdfile"
  case $__doskit_dir in
  /*)
    # A folder: the shell goes there, and its working directory is where the
    # next program starts.  A drive whose folder is missing leaves a
    # directory that cannot be entered.
    unset DOSKIT_CD
    if [ -d "$__doskit_dir" ] && [ "$__doskit_dir" != "$(pwd -P)" ]; then
      if ! builtin cd -- "$__doskit_dir" && [ "$__doskit_status" -eq 0 ]; then
        __doskit_status=1
      fi
    fi
    ;;
  ?:*)
    # A directory inside a disk image, which no shell can enter: the
    # programs started from this shell begin there instead.
    export DOSKIT_CD="$__doskit_dir"
    ;;
  esac
  return "$__doskit_status"
}
