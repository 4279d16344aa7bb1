# doskit shell integration for fish.  Source it from
# ~/.config/fish/config.fish:
#
#     source /path/to/doskit/shell/doskit.fish
#
# findhop writes the directory it ends in to the file named by
# DOSKIT_CDFILE; the function takes the shell there, as DOS would have left
# the prompt in the directory where the file was found.  Inside a disk image,
# which no shell can enter, it sets DOSKIT_CD to the DOS path instead, and
# the programs started from the shell begin there.

function findhop --description 'findhop, then go to the directory it found'
    set -l cdfile (mktemp (set -q TMPDIR; and echo $TMPDIR; or echo /tmp)/doskit-cd.XXXXXX)
    or return 1
    DOSKIT_CDFILE=$cdfile command findhop $argv
    set -l result $status
    # The program ends the name with one line end; a name may hold others.
    set -l dir (string collect < $cdfile)
    command rm -f -- $cdfile
    if string match -q -- '/*' "$dir"
        # A folder: the shell goes there and the next program starts there.
        set -e DOSKIT_CD
        if test -d "$dir"; and test "$dir" != (pwd -P)
            if not builtin cd -- $dir; and test $result -eq 0
                set result 1
            end
        end
    else if string match -qr '^[A-Za-z]:' -- "$dir"
        # Inside a disk image, which no shell can enter: programs begin there.
        set -gx DOSKIT_CD $dir
    end
    return $result
end
