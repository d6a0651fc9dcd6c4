#!/bin/sh
# tessgen: builds a launcher for a DOS program from prepared answers, as a user piping
# them in would. Arguments: <build dir> <demo dir>
set -e
build=$1
demo=$2
work="$demo/tessgen"
mkdir -p "$work"
rm -f "$work/EDITOR.GEO"
cp "$build/bin/TESSGEN.DAT" "$work/"
tessgen=$(cd "$build/bin" && pwd)/tessgen
# Name, icon name, icon number, description, program path; then Y, which is taken as a
# single key, directly followed by the DOS name EDITOR.
(cd "$work" && printf '%s\n' 'Text Editor' 'EDIT' '7' 'Editor' 'C:\DOS\EDIT.COM' 'YEDITOR' |
    "$tessgen")
[ -f "$work/EDITOR.GEO" ] || { echo "tessgen wrote no launcher" >&2; exit 1; }
echo "tessgen wrote the launcher $work/EDITOR.GEO ($(wc -c <"$work/EDITOR.GEO") bytes)"
