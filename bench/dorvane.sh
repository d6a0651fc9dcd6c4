#!/bin/sh
# Times whole dorvane conversions in both directions on a large monochrome picture
# (4000 x 4000) and a large 16-colour picture (4000 x 3000), side by side with ImageMagick
# converting the same PCX file to PCX, netpbm's pcxtoppm | ppmtopcx on it, and a plain cp
# of it, and prints the ratios (goal: at least 10 times faster than either tool, within 3
# times of the copy). Then, where Pillow is installed, a photo-like PNG of 4000 x 3000
# (smooth gradients and grain) made into a colour background and the colour background
# made into a PNG, beside ImageMagick doing the same jobs (goal: at least 5 times faster).
# Last it shows that the peak memory stays the same for pictures of 4000 x 30000 (the tall
# photo made monochrome: in colour its grain would not fit a background's blocks).
# Usage: bench/dorvane.sh <build dir>
set -e
build=${1:-build}
dorvane=$(cd "$build/bin" && pwd)/dorvane
maker=$(cd "$build/samples" && pwd)/make_background
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

echo "dorvane benchmark: making the pictures in $work ..."
"$maker" --mono --size 4000x4000 "$work/MONO.000"
"$maker" --size 4000x3000 "$work/COLOUR.000"
"$maker" --mono --size 4000x30000 "$work/TALL.000"
(cd "$work" && "$dorvane" MONO.000 MONO.PCX && "$dorvane" COLOUR.000 COLOUR.PCX &&
    "$dorvane" TALL.000 TALL.PCX)

cd "$work"
DORVANE=$dorvane "$python" - <<'EOF'
import os, shutil, subprocess, sys, time

dorvane = os.environ["DORVANE"]
runs = 21
have_im = os.path.exists("/usr/bin/convert")
have_netpbm = shutil.which("pcxtoppm") is not None and shutil.which("ppmtopcx") is not None

def run(cmd):
    """Wall time in seconds and peak resident memory in KB of one run."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, shell=isinstance(cmd, str), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("failed: %s" % cmd)
    return elapsed, usage.ru_maxrss

def best(cmd):
    times = [run(cmd)[0] for _ in range(runs)]
    return min(times)

def best_interleaved(cmds):
    """Best times of commands run in turn, so that a busy moment of the machine falls on
    all of them alike instead of on one."""
    times = [[] for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            times[i].append(run(cmd)[0])
    return [min(t) for t in times]

def ms(t):
    return "%8.1f ms" % (t * 1000)

for name, size in (("MONO", "4000 x 4000 monochrome"), ("COLOUR", "4000 x 3000 16-colour")):
    pcx = name + ".PCX"
    print("\n%s picture (%s: %d bytes, PCX: %d bytes), best of %d runs:" %
          (size, name + ".000", os.path.getsize(name + ".000"), os.path.getsize(pcx), runs))
    to_pcx, to_bg, copy = best_interleaved([[dorvane, name + ".000", "OUT.PCX"],
                                            [dorvane, pcx, "OUT.000"],
                                            ["cp", pcx, "COPY.PCX"]])
    rows = [("dorvane background to PCX", to_pcx), ("dorvane PCX to background", to_bg),
            ("cp of the PCX file", copy)]
    tools = []
    if have_im:
        tools.append(("ImageMagick PCX to PCX", best(["/usr/bin/convert", pcx, "IM.PCX"])))
    if have_netpbm:
        tools.append(("netpbm pcxtoppm | ppmtopcx",
                      best("pcxtoppm %s | ppmtopcx > NETPBM.PCX" % pcx)))
    for label, t in rows + tools:
        print("  %-30s %s" % (label, ms(t)))
    slowest = max(to_pcx, to_bg)
    for label, t in tools:
        print("  %-30s %6.1f x faster (to PCX), %6.1f x (to background)" %
              ("vs " + label, t / to_pcx, t / to_bg))
    print("  %-30s %6.1f x the copy (to PCX), %6.1f x (to background)" %
          ("vs cp", to_pcx / copy, to_bg / copy))
    if not tools:
        print("  (ImageMagick and netpbm are not installed: no comparison)")

# A photo-like PNG: three gradients with grain, of the size given.
def make_photo(name, width, height):
    from PIL import Image, ImageChops
    grain = Image.effect_noise((width, height), 24)  # grey noise around 128
    channels = []
    for angle in (0, 90, 45):
        g = Image.linear_gradient("L").rotate(angle, expand=False).resize((width, height))
        channels.append(ImageChops.add(g, grain, 1.0, -128))
    Image.merge("RGB", channels).save(name)

try:
    import PIL.Image
    have_pillow = True
except ImportError:
    have_pillow = False
im6 = shutil.which("convert-im6.q16") or ("/usr/bin/convert" if have_im else None)
if have_pillow:
    make_photo("PHOTO.PNG", 4000, 3000)
    make_photo("TALL.PNG", 4000, 30000)
    palette = PIL.Image.new("RGB", (16, 1))
    palette.putdata([(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0),
                     (170, 0, 170), (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255),
                     (85, 255, 85), (85, 255, 255), (255, 85, 85), (255, 85, 255),
                     (255, 255, 85), (255, 255, 255)])
    palette.save("PALETTE.PNG")
    png_runs = 5
    print("\nPNG: a 4000 x 3000 photo (%d bytes) to a colour background, and the 4000 x 3000"
          " colour background to PNG, best of %d runs:" % (os.path.getsize("PHOTO.PNG"), png_runs))
    def best_of(cmd, n=png_runs):
        return min(run(cmd)[0] for _ in range(n))
    photo_bg = best_of([dorvane, "PHOTO.PNG", "PHOTO.000"])
    nearest_bg = best_of([dorvane, "--nearest", "PHOTO.PNG", "NEAR.000"])
    bg_png = best_of([dorvane, "COLOUR.000", "OUT.PNG"])
    print("  %-36s %s" % ("dorvane photo to background", ms(photo_bg)))
    print("  %-36s %s" % ("dorvane --nearest photo to background", ms(nearest_bg)))
    print("  %-36s %s" % ("dorvane background to PNG", ms(bg_png)))
    if im6:
        im_photo = best_of([im6, "PHOTO.PNG", "-dither", "FloydSteinberg", "-remap",
                            "PALETTE.PNG", "IM.PCX"])
        im_png = best_of([im6, "COLOUR.PCX", "IM.PNG"])
        print("  %-36s %s" % ("ImageMagick photo, dithered, to PCX", ms(im_photo)))
        print("  %-36s %s" % ("ImageMagick PCX to PNG", ms(im_png)))
        print("  %-36s %6.1f x faster (photo), %6.1f x (to PNG)" %
              ("vs ImageMagick", im_photo / photo_bg, im_png / bg_png))
else:
    print("\nPNG: Pillow (python3-pil) is not installed: no photo to convert")

# Peak memory through GNU time: a child forked from this script would count its memory.
gnu_time = "/usr/bin/time"
if not os.path.exists(gnu_time):
    print("\nPeak memory: GNU time (/usr/bin/time, Debian package time) is not installed")
    sys.exit(0)

def peak(cmd):
    r = subprocess.run([gnu_time, "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    return int(r.stderr.strip().splitlines()[-1])

print("\nPeak memory (resident KB) of one conversion; /bin/true takes %d KB:" % peak(["/bin/true"]))
for label, cmd in (("4000 x 4000 mono to PCX", [dorvane, "MONO.000", "OUT.PCX"]),
                   ("4000 x 4000 mono to background", [dorvane, "MONO.PCX", "OUT.000"]),
                   ("4000 x 3000 colour to PCX", [dorvane, "COLOUR.000", "OUT.PCX"]),
                   ("4000 x 3000 colour to background", [dorvane, "COLOUR.PCX", "OUT.000"]),
                   ("4000 x 30000 mono to PCX", [dorvane, "TALL.000", "OUT.PCX"]),
                   ("4000 x 30000 mono to background", [dorvane, "TALL.PCX", "OUT.000"])) + ((
                   ("4000 x 3000 photo to background", [dorvane, "PHOTO.PNG", "OUT.000"]),
                   # A colour background of so much grain would not fit its blocks.
                   ("4000 x 30000 photo to mono background",
                    [dorvane, "--mono", "TALL.PNG", "TALLP.000"]),
                   ("4000 x 3000 colour to PNG", [dorvane, "COLOUR.000", "OUT.PNG"]),
                   ("4000 x 30000 mono to PNG", [dorvane, "TALL.000", "OUT.PNG"]))
                   if have_pillow else ()):
    print("  %-38s %8d KB" % (label, max(peak(cmd) for _ in range(3))))
EOF
