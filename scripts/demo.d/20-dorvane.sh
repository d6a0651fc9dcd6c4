#!/bin/sh
# dorvane: makes the sample background (a sunset, in 16 colours and in black and white) in
# the demo folder, converts it to PCX and back, and tells what was made.
# Arguments: <build dir> <demo dir>
set -e
build=$1
demo=$2
work="$demo/dorvane"
files="SUNSET.000 SUNSET.PCX SUNBACK.000 SUNBACK.PCX SUNMONO.000 SUNMONO.PCX SUNINV.PCX"
mkdir -p "$work"
(cd "$work" && rm -f $files)
dorvane=$(cd "$build/bin" && pwd)/dorvane
maker=$(cd "$build/samples" && pwd)/make_background
# A word as the shell takes it back: quoted when it holds anything but plain characters.
shell_word() {
    case $1 in
        *[!A-Za-z0-9_./:=@%+,-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf '%s' "$1" ;;
    esac
}
"$maker" "$work/SUNSET.000"
"$maker" --mono "$work/SUNMONO.000"
# Run from the folder itself: the names stay short DOS names.
(
    cd "$work"
    "$dorvane" SUNSET.000 SUNSET.PCX
    "$dorvane" SUNSET.PCX SUNBACK.000
    "$dorvane" SUNBACK.000 SUNBACK.PCX
    "$dorvane" SUNMONO.000 SUNMONO.PCX
    "$dorvane" /I SUNMONO.000 SUNINV.PCX
)
echo "dorvane samples in $work:"
for f in $files; do
    printf '    %-12s %8s bytes\n' "$f" "$(wc -c <"$work/$f" | tr -d ' ')"
done
# The PCX writer is deterministic: equal PCX files mean the round trip kept every pixel.
if cmp -s "$work/SUNSET.PCX" "$work/SUNBACK.PCX"; then
    echo "SUNSET.000 -> SUNSET.PCX -> SUNBACK.000 kept every pixel (SUNBACK.PCX equals SUNSET.PCX)"
else
    echo "dorvane demo: the round trip changed the picture" >&2
    exit 1
fi
echo "SUNSET.PCX and SUNMONO.PCX open in any paint program; SUNINV.PCX is the /I (inverted) form."
echo "Convert a PCX back to a background with: $(shell_word "$dorvane") PICTURE.PCX PICTURE.000"
