# doskit shell integration for bash and zsh.  Source it from ~/.bashrc or
# ~/.zshrc:
#
#     . /path/to/doskit/shell/doskit.sh
#
# A program cannot change the directory of the shell that started it, so
# findhop writes the directory it ends in to a file named by DOSKIT_CDFILE and
# this function takes the shell there, as DOS would have left the prompt in
# the directory where the file was found.  Everything else (arguments, output,
# exit status) is the program's own.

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
  # A drive whose folder is missing leaves a directory that cannot be entered.
  if [ -d "$__doskit_dir" ] && [ "$__doskit_dir" != "$(pwd -P)" ]; then
    if ! builtin cd -- "$__doskit_dir" && [ "$__doskit_status" -eq 0 ]; then
      __doskit_status=1
    fi
  fi
  return "$__doskit_status"
}
