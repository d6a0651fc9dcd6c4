#!/bin/sh
# pxmoor: makes the sample application files in the demo folder and opens the icon painter
# on one when the demo runs in a terminal. Arguments: <build dir> <demo dir>
set -e
build=$1
demo=$2
work="$demo/pxmoor"
mkdir -p "$work"
rm -f "$work/PALETTE.GEO" "$work/HEART.GEO"
"$build/samples/make_geodes" "$work"
pxmoor=$(cd "$build/bin" && pwd)/pxmoor
# A word as the shell takes it back: quoted when it holds anything but plain characters.
shell_word() {
    case $1 in
        *[!A-Za-z0-9_./:=@%+,-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf '%s' "$1" ;;
    esac
}
echo "pxmoor samples: $work/PALETTE.GEO (VGA, monochrome and CGA icons) and $work/HEART.GEO"
if [ -t 0 ] && [ -t 1 ]; then
    echo "Opening pxmoor on PALETTE.GEO (Esc, then Y ends it) ..."
    sleep 1
    (cd "$work" && "$pxmoor" PALETTE.GEO)
else
    echo "To paint the sample icon, run in a terminal of at least 80 x 42:"
    echo "    cd $(shell_word "$work") && $(shell_word "$pxmoor") PALETTE.GEO"
    echo "(inside tmux, 'set -sg escape-time 10' first, so that Esc and Alt keys are told apart)"
fi
