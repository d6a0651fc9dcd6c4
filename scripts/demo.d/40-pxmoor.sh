#!/bin/sh
# pxmoor: puts copies of the sample application files into the demo folder and opens the
# icon painter on one when the demo runs in a terminal. Arguments: <build dir> <demo dir>
set -e
build=$1
demo=$2
work="$demo/pxmoor"
mkdir -p "$work"
if [ -f "$build/samples/PALETTE.GEO" ]; then
    cp "$build/samples/PALETTE.GEO" "$build/samples/HEART.GEO" "$work/"
else
    tool=""
    for t in "$build/bin/make_geodes" "$build/samples/make_geodes"; do
        [ -x "$t" ] && tool=$t && break
    done
    [ -n "$tool" ] || { echo "pxmoor demo: the sample tool make_geodes was not built" >&2; exit 1; }
    "$tool" "$work"
fi
pxmoor=$(cd "$build/bin" && pwd)/pxmoor
echo "pxmoor samples: $work/PALETTE.GEO (VGA, monochrome and CGA icons) and $work/HEART.GEO"
if [ -t 0 ] && [ -t 1 ]; then
    echo "Opening pxmoor on PALETTE.GEO (Esc, then Y ends it) ..."
    sleep 1
    (cd "$work" && "$pxmoor" PALETTE.GEO)
else
    echo "To paint the sample icon, run in a terminal of at least 80 x 42:"
    echo "    cd $work && $pxmoor PALETTE.GEO"
    echo "(inside tmux, 'set -sg escape-time 10' first, so that Esc and Alt keys are told apart)"
fi
