#!/bin/sh
# Times whole dorvane conversions, both directions, on photo-like pictures from 4000 x 3000
# up to the largest a background holds, on flat pictures of 65535 pixels a side and on the
# sunset sample, side by side with cp, ImageMagick and netpbm, and the PNG jobs beside
# ImageMagick; prints the ratios against the goals, the peak memory at every height and,
# with valgrind, the instructions per output byte. bench/dorvane.py says more.
# Usage: bench/dorvane.sh <build dir> [--quick] [--rounds N] [--no-tools] [--no-callgrind]
set -e
here=$(dirname "$0")
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$here/dorvane.py" "$@"
