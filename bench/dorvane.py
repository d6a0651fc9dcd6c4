#!/usr/bin/env python3
"""Times whole dorvane conversions on the pictures that cost it most, side by side with a
plain cp, ImageMagick and netpbm, and prints the ratios against the goals.

The pictures are made here from a seed (build/bench/make_bench_picture) and never stored:
photo-like ones (dithered gradients and grain: PackBits gains nothing, PCX runs average
about 1.2 bytes) from 4000 x 3000 up to the largest a background holds, monochrome and
colour; flat ones (long runs) of 65535 pixels a side; and the sunset sample of
samples/make_background. Each picture is converted PCX -> background and background -> PCX,
but for the flat colour picture of 65535 x 65535: its background needs blocks larger than
the 4 KB dorvane writes (the maker writes it with blocks of 16 KB), so dorvane only reads it;
the flat colour picture converted both ways is the tallest of that width that fits.
All commands run in one interleaved loop, round after round, so that a busy moment of the
machine falls on all of them alike; the median of the rounds is taken. Before each, the
disk is synced (untimed), so that none waits for what the ones before it wrote.

Goals checked:
  - each direction within 2 x the time of cp of the larger of the picture's two files (and,
    beside it, the ratio against that cp followed by a sync of the copy and its folder, the
    guarantee dorvane's save gives);
  - at least 20 x faster than the faster of ImageMagick (convert PCX to PCX) and netpbm
    (pcxtoppm | ppmtopcx), and 10 x faster reading than pcxtoppm alone, at 4000 x 3000 and up;
  - a photo PNG made into a colour background at least 5 x faster than ImageMagick's
    dithered remap to the 16 colours, and a colour background made into a PNG at least 5 x
    faster than ImageMagick's PCX to PNG;
  - peak memory the same at every height.
With valgrind installed, instructions per output byte (callgrind) stand beside the times: a
figure that does not move with the load of the machine. Flat pictures are counted on a slice
of 65535 x 4096.

Usage: bench/dorvane.py <build dir> [--quick] [--rounds N] [--no-tools] [--no-callgrind]
                        [--instructions] [--baseline BUILD] [--seed N]
  --quick         only the 4000 x 3000 pictures and the PNG jobs (the memory check then
                  has one height only)
  --instructions  only the instruction counts, which take a minute and do not depend on
                  the load of the machine
  --baseline      times the dorvane of another build (BUILD/bin/dorvane, for example one
                  of an earlier revision) in the same interleaved rounds, and prints how
                  many times faster this one is
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The 16 colours of the text mode: the palette a colour background is reduced to.
TEXT_PALETTE = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
                (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
                (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]

# ImageMagick's packaged policy refuses pictures above 128 megapixels or 256 MB of memory;
# this one lets it convert what the comparison needs (with the threads the machine allows).
IM_POLICY = """<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="width" value="128KP"/>
  <policy domain="resource" name="height" value="128KP"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="0"/>
  <policy domain="resource" name="thread" value="4"/>
</policymap>
"""

# Above this many pixels the other tools are not run: ImageMagick would need tens of GB and
# netpbm's ppmtopcx holds the whole picture.
TOOLS_MAX_PIXELS = 400_000_000


class Failed(Exception):
    pass


def sync_file(name):
    """Flushes a file and the folder that names it to the disk, as a save that must survive
    the machine's dying does before it is done."""
    for path, flags in ((name, os.O_RDONLY), (os.path.dirname(os.path.abspath(name)),
                                              os.O_RDONLY | os.O_DIRECTORY)):
        fd = os.open(path, flags)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def run(cmd, env=None, synced=None):
    """Wall time in seconds of one run, which must succeed; with `synced`, the time includes
    flushing that file (and its folder) to the disk after the command."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, shell=isinstance(cmd, str), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=env)
    err = p.stderr.read()
    status = p.wait()
    if synced and status == 0:
        sync_file(synced)
    elapsed = time.perf_counter() - start
    p.stderr.close()
    if status != 0:
        lines = err.decode(errors="replace").strip().splitlines()
        raise Failed("%s: %s" % (cmd if isinstance(cmd, str) else " ".join(cmd),
                                 lines[-1] if lines else "exit code %d" % status))
    return elapsed


def peak(cmd, env=None):
    """Peak resident memory in KB of one run, through GNU time: the resource usage of a child
    forked from this script would count the script's own memory."""
    with tempfile.NamedTemporaryFile("r", dir=".") as f:
        run([GNU_TIME, "-f", "%M", "-o", f.name] + cmd, env)
        return int(f.read().split()[-1])


GNU_TIME = "/usr/bin/time"


class Job:
    """One command timed over several rounds."""

    def __init__(self, cmd, rounds, env=None, synced=None):
        self.cmd, self.rounds, self.env, self.synced = cmd, rounds, env, synced
        self.times, self.peak, self.error = [], None, None

    def step(self):
        if self.error or len(self.times) >= self.rounds:
            return
        # Each command starts with nothing of the earlier ones left to write: the disk would
        # still be writing their hundreds of MB, and a command that syncs its file would
        # wait for that.
        os.sync()
        try:
            self.times.append(run(self.cmd, self.env, self.synced))
        except Failed as e:
            self.error = str(e)

    @property
    def median(self):
        return statistics.median(self.times) if self.times and not self.error else None

    @property
    def best(self):
        """The fastest round: on a shared machine, the one least slowed by others."""
        return min(self.times) if self.times and not self.error else None


class Picture:
    def __init__(self, name, kind, size, mono, rounds, tool_rounds, fill=4096):
        self.name, self.kind, self.size, self.mono = name, kind, size, mono
        self.rounds, self.tool_rounds = rounds, tool_rounds
        # Blocks of the background; dorvane writes 4096 bytes a block, so a background of
        # larger blocks, which dorvane reads, is converted to PCX only.
        self.fill = fill
        self.directions = ("to PCX", "to background") if fill == 4096 else ("to PCX",)
        self.width = self.height = 0
        self.jobs = {}
        self.instructions = {}

    @property
    def pcx(self):
        return self.name + ".PCX"

    @property
    def background(self):
        return self.name + ".000"

    @property
    def label(self):
        return "%s %dx%d %s" % (self.kind, self.width, self.height,
                                "mono" if self.mono else "colour")


def make_pictures(args, pictures, maker, sunset, dorvane):
    for p in pictures:
        if p.kind == "sunset":
            w, h = p.size.split("x")
            subprocess.run([sunset] + (["--mono"] if p.mono else []) + ["--size", p.size,
                           p.background], check=True)
            subprocess.run([dorvane, p.background, p.pcx], check=True,
                           stdout=subprocess.DEVNULL)
            p.width, p.height = int(w), int(h)
            continue
        # The maker writes both files, the same bytes as dorvane would make of each other.
        out = subprocess.run([maker] + (["--mono"] if p.mono else []) +
                             ["--seed", str(args.seed), "--pcx", p.pcx, "--background",
                              p.background, "--block-fill", str(p.fill), p.kind, p.size],
                             check=True, capture_output=True, text=True).stdout
        p.width, p.height = (int(v) for v in out.split()[0].split("x"))


def ms(t):
    return "%9.1f" % (t * 1000) if t is not None else "        -"


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_ratio(r, goal, at_least):
    if r is None:
        return "      -     "
    ok = r >= goal if at_least else r <= goal
    return "%7.2f %-4s" % (r, "ok" if ok else "MISS")


def callgrind(dorvane, src, dst, env=None):
    """Instructions of one conversion under callgrind, per byte of its output."""
    out = "callgrind.out"  # in the run's own temporary folder
    try:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, dorvane,
                        src, dst], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1]) / max(1, os.path.getsize(dst))
    finally:
        if os.path.exists(out):
            os.remove(out)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--rounds", type=int, default=0, help="rounds of every picture")
    ap.add_argument("--no-tools", action="store_true")
    ap.add_argument("--no-callgrind", action="store_true")
    ap.add_argument("--seed", type=int, default=18)
    ap.add_argument("--baseline", metavar="BUILD",
                    help="also time the dorvane of another build in the same rounds")
    ap.add_argument("--instructions", action="store_true",
                    help="only the instruction counts: no timing, no other tools")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    dorvane = os.path.join(build, "bin", "dorvane")
    maker = os.path.join(build, "bench", "make_bench_picture")
    sunset = os.path.join(build, "samples", "make_background")
    for tool in (dorvane, maker, sunset):
        if not os.access(tool, os.X_OK):
            sys.exit("bench/dorvane.py: %s is not built" % tool)
    im = shutil.which("convert-im6.q16") or shutil.which("convert")
    have_netpbm = shutil.which("pcxtoppm") and shutil.which("ppmtopcx")
    if args.instructions and not shutil.which("valgrind"):
        sys.exit("bench/dorvane.py: --instructions needs valgrind")
    if args.no_tools or args.instructions:
        im, have_netpbm = None, None
    use_callgrind = shutil.which("valgrind") and not args.no_callgrind
    baseline = None
    if args.baseline:
        baseline = os.path.join(os.path.abspath(args.baseline), "bin", "dorvane")
        if not os.access(baseline, os.X_OK):
            sys.exit("bench/dorvane.py: %s is not built" % baseline)

    def r(n):
        return 0 if args.instructions else args.rounds or n

    # name, kind, size, mono, rounds of dorvane and cp, rounds of the other tools
    table = [("SUNMONO", "sunset", "4000x4000", True, r(9), r(3)),
             ("SUNSET", "sunset", "4000x3000", False, r(9), r(3)),
             ("PHOTOM", "photo", "4000x3000", True, r(9), r(3)),
             ("PHOTO", "photo", "4000x3000", False, r(9), r(3))]
    if not args.quick:
        table += [("TALLM", "photo", "4000x16000", True, r(7), r(1)),
                  ("TALL", "photo", "4000x16000", False, r(7), r(1)),
                  ("HIGHM", "photo", "4000xmax", True, r(5), r(1)),
                  ("HIGH", "photo", "4000xmax", False, r(5), r(1)),
                  ("WIDEM", "photo", "65535xmax", True, r(3), r(1)),
                  ("WIDE", "photo", "65535xmax", False, r(3), r(1)),
                  ("FLATM", "flat", "65535x65535", True, r(5), 0),
                  ("FLAT", "flat", "65535xmax", False, r(5), 0),
                  ("FLATBIG", "flat", "65535x65535", False, r(3), 0, 16384)]
    if args.instructions:
        # The taller photos are too slow under callgrind; the 4000 x 3000 ones stand for them.
        table = [row for row in table if row[1] != "photo" or row[2] == "4000x3000"]
    pictures = [Picture(*row) for row in table]

    work = tempfile.mkdtemp(prefix="dorvane-bench.")
    os.chdir(work)
    try:
        print("dorvane benchmark: making the pictures in %s ..." % work, flush=True)
        start = time.perf_counter()
        make_pictures(args, pictures, maker, sunset, dorvane)
        print("  made in %.1f s" % (time.perf_counter() - start))
        with open("policy.xml", "w") as f:
            f.write(IM_POLICY)
        im_env = dict(os.environ, MAGICK_CONFIGURE_PATH=work)

        for p in pictures:
            bigger = p.pcx if os.path.getsize(p.pcx) >= os.path.getsize(p.background) else \
                p.background
            # Each picture's commands write names of their own: each replaces, round after
            # round, what it wrote itself, and none pays inside its time for freeing the
            # file of another picture, of another size.
            out = p.name + "-"
            p.jobs["to PCX"] = Job([dorvane, p.background, out + "OUT.PCX"], p.rounds)
            if "to background" in p.directions:
                p.jobs["to background"] = Job([dorvane, p.pcx, out + "OUT.000"], p.rounds)
            if baseline:
                p.jobs["baseline to PCX"] = Job([baseline, p.background, out + "BASE.PCX"],
                                                p.rounds)
                if "to background" in p.directions:
                    p.jobs["baseline to background"] = Job([baseline, p.pcx, out + "BASE.000"],
                                                           p.rounds)
            p.jobs["cp"] = Job(["cp", bigger, out + "COPY"], p.rounds)
            # dorvane's save survives a crash: it syncs the new file and its folder before
            # it is done. This copy does the same, for the figure beside the goal's.
            p.jobs["synced cp"] = Job(["cp", bigger, out + "SYNCED"], p.rounds,
                                      synced=out + "SYNCED")
            big = p.width * p.height > TOOLS_MAX_PIXELS
            if im and p.tool_rounds and not big:
                p.jobs["ImageMagick"] = Job([im, p.pcx, out + "IM.PCX"], p.tool_rounds, im_env)
            if have_netpbm and p.tool_rounds and not big:
                p.jobs["netpbm"] = Job("pcxtoppm %s | ppmtopcx > %sNETPBM.PCX 2>/dev/null" %
                                       (p.pcx, out),
                                       p.tool_rounds)
                p.jobs["pcxtoppm"] = Job("pcxtoppm %s > /dev/null" % p.pcx, p.tool_rounds)

        # The PNG jobs: a 4000 x 3000 photo to a colour background, the colour photo's
        # background to PNG, and ImageMagick doing the same.
        png_jobs = {}
        sizes = ["4000x3000"] + ([] if args.quick else ["4000x16000"])
        if args.instructions:
            sizes = []
        for size in sizes:
            subprocess.run([maker, "--seed", str(args.seed), "--png", "P%s.PNG" % size,
                            "photo", size], check=True, stdout=subprocess.DEVNULL)
        if sizes:
            with open("PALETTE.PPM", "wb") as f:
                f.write(b"P6\n16 1\n255\n" + bytes(c for rgb in TEXT_PALETTE for c in rgb))
            photo = next(p for p in pictures if p.name == "PHOTO")
            png_jobs["photo to background"] = Job([dorvane, "P4000x3000.PNG", "PNG.000"], r(5))
            png_jobs["background to PNG"] = Job([dorvane, photo.background, "OUT.PNG"], r(5))
            if baseline:
                png_jobs["baseline photo to background"] = Job(
                    [baseline, "P4000x3000.PNG", "BASE.000"], r(5))
                png_jobs["baseline background to PNG"] = Job(
                    [baseline, photo.background, "BASE.PNG"], r(5))
            if im:
                png_jobs["ImageMagick photo, dithered"] = Job(
                    [im, "P4000x3000.PNG", "-dither", "FloydSteinberg", "-remap", "PALETTE.PPM",
                     "IM.PCX"], r(2), im_env)
                png_jobs["ImageMagick PCX to PNG"] = Job([im, photo.pcx, "IM.PNG"], r(2), im_env)
            # The taller ones are not timed, only their peak memory taken.
            for size in sizes[1:]:
                png_jobs["photo to background " + size] = Job(
                    [dorvane, "P%s.PNG" % size, "PNG.000"], 0)
                tall = next(p for p in pictures if p.name == "TALL")
                png_jobs["background to PNG " + size] = Job([dorvane, tall.background, "OUT.PNG"],
                                                            0)

        jobs = [j for p in pictures for j in p.jobs.values()] + list(png_jobs.values())
        total = max(j.rounds for j in jobs)
        print("timing: %d rounds at most, interleaved ..." % total, flush=True)
        start = time.perf_counter()
        for _ in range(total):
            for j in jobs:
                j.step()
        print("  timed in %.1f s" % (time.perf_counter() - start))
        if args.instructions:
            pass
        elif os.access(GNU_TIME, os.X_OK):
            for p in pictures:
                for direction in p.directions:
                    if not p.jobs[direction].error:
                        p.jobs[direction].peak = peak(p.jobs[direction].cmd)
            for name, job in png_jobs.items():
                if name.startswith(("photo", "background")) and not job.error:
                    job.peak = peak(job.cmd)
        else:
            print("  (no peak memory: GNU time, Debian package time, is not installed)")

        if use_callgrind:
            print("counting instructions under callgrind ...", flush=True)
            start = time.perf_counter()
            slices = {}
            for p in pictures:
                src = p
                if p.kind == "flat":
                    # A slice of the same width: the cost per byte is what counts.
                    key = (p.mono, p.width)
                    if key not in slices:
                        s = Picture("SLICE%d" % len(slices), "flat", "%dx4096" % p.width, p.mono,
                                    1, 0)
                        make_pictures(args, [s], maker, sunset, dorvane)
                        slices[key] = s
                    src = slices[key]
                elif p.width * p.height > 20_000_000:
                    continue  # too slow under callgrind; the 4000 x 3000 pictures stand for it
                p.instructions["to PCX"] = callgrind(dorvane, src.background, "CG.PCX")
                if "to background" in p.directions:
                    p.instructions["to background"] = callgrind(dorvane, src.pcx, "CG.000")
            print("  counted in %.1f s" % (time.perf_counter() - start))

        if args.instructions:
            report_instructions(pictures)
        else:
            report(pictures, png_jobs, use_callgrind)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


def report_instructions(pictures):
    print("\nInstructions per output byte (callgrind; flat pictures on a 4096-row slice):")
    for p in pictures:
        for direction in ("to PCX", "to background"):
            ir = p.instructions.get(direction)
            if ir is not None:
                print("  %-32s %-14s %8.2f" % (p.label, direction, ir))


def baseline_columns(base, t):
    """The other build's time and how many times faster this one is, when it was timed."""
    if not base:
        return ""
    if base.error:
        return "  baseline failed"
    return "  %s  %7.2f" % (ms(base.median), ratio(base.median, t) or 0)


def report(pictures, png_jobs, use_callgrind):
    print("\nMedian wall times in ms; ratios against the goals (ok or MISS); 'best x cp' is the"
          "\nfastest round against cp's fastest, the figure least moved by other work on a shared"
          "\nmachine; 'fastest tool' is the faster of ImageMagick and netpbm converting the PCX to"
          "\nPCX; Ir/B is callgrind's instructions per output byte (flat pictures: on a 4096-row"
          "\nslice); 'x synced cp' is against cp followed by a sync of the copy and its folder,"
          "\nwhich gives the copy the same guarantee as dorvane's save.")
    for p in pictures:
        j = p.jobs
        pcx_size, bg_size = os.path.getsize(p.pcx), os.path.getsize(p.background)
        print("\n%s: PCX %d bytes, background %d bytes%s, %d rounds" %
              (p.label, pcx_size, bg_size,
               "" if p.fill == 4096 else " in blocks of %d" % p.fill, p.rounds))
        cp = j["cp"].median
        tools = [(name, j[name].median) for name in ("ImageMagick", "netpbm") if name in j]
        for name in ("ImageMagick", "netpbm", "pcxtoppm"):
            if name in j:
                if j[name].error:
                    print("  %-14s could not: %s" % (name, j[name].error))
                else:
                    print("  %-14s %s ms (%d rounds)" % (name, ms(j[name].median),
                                                         len(j[name].times)))
        if p.width * p.height > TOOLS_MAX_PIXELS:
            print("  (ImageMagick and netpbm not run: ImageMagick would need tens of GB for %d"
                  " pixels, netpbm reads at most 32767 a side)" % (p.width * p.height))
        elif not tools:
            print("  (ImageMagick and netpbm not run)")
        fastest = min((t for _, t in tools if t is not None), default=None)
        reader = j["pcxtoppm"].median if "pcxtoppm" in j else None
        big = p.width * p.height >= 4000 * 3000
        synced = j["synced cp"].median
        print("  %-14s %9s %9s  %-12s %-12s %-12s %-12s %-12s %10s %8s%s" %
              ("dorvane", "ms", "cp ms", "x cp (<=2)", "best x cp", "x synced cp",
               "fastest tool", "pcxtoppm", "peak KB", "Ir/B",
               "  baseline ms  x faster" if "baseline to PCX" in j else ""))
        for direction in ("to PCX", "to background"):
            if direction not in p.directions:
                print("  %-14s (a picture so large fits only blocks larger than the 4 KB that "
                      "dorvane writes)" % direction)
                continue
            d = j[direction]
            if d.error:
                print("  %-14s failed: %s" % (direction, d.error))
                continue
            t = d.median
            ir = p.instructions.get(direction)
            print("  %-14s %s %s  %s %s %s %s %s %10d %8s" % (
                direction, ms(t), ms(cp), fmt_ratio(ratio(t, cp), 2, False),
                fmt_ratio(ratio(d.best, j["cp"].best), 2, False),
                fmt_ratio(ratio(t, synced), 2, False),
                fmt_ratio(ratio(fastest, t), 20, True) if big else "      -     ",
                fmt_ratio(ratio(reader, t), 10, True)
                if big and direction == "to background" else "      -     ",
                d.peak or 0, "%8.2f" % ir if ir is not None else "-") +
                  baseline_columns(j.get("baseline " + direction), t))

    if png_jobs:
        print("\nPNG (4000 x 3000 colour photo), median ms:")
        for name, job in png_jobs.items():
            if not job.rounds:
                continue
            if job.error:
                print("  %-36s failed: %s" % (name, job.error))
            else:
                mine = png_jobs.get(name[len("baseline "):]) if name.startswith("baseline ") \
                    else None
                print("  %-36s %s ms" % (name, ms(job.median)) +
                      ("  peak %8d KB" % job.peak if job.peak else "") +
                      ("  (this build %.2f x faster)" % ratio(job.median, mine.median)
                       if mine and mine.median and job.median else ""))
        im_photo = png_jobs.get("ImageMagick photo, dithered")
        im_png = png_jobs.get("ImageMagick PCX to PNG")
        if im_photo and im_png:
            print("  photo to background: %s x ImageMagick (goal >= 5)" %
                  fmt_ratio(ratio(im_photo.median, png_jobs["photo to background"].median), 5,
                            True).strip())
            print("  background to PNG:   %s x ImageMagick (goal >= 5)" %
                  fmt_ratio(ratio(im_png.median, png_jobs["background to PNG"].median), 5,
                            True).strip())

    # Peak memory against height: the photos of width 4000 at every height, and the PNG jobs.
    print("\nPeak memory (KB) with height, width 4000 photos (goal: the same at every height;"
          "\n'flat' compares the two taller ones, which take the same path: a background of 4 MB"
          "\nof rows or more is coded to PCX on several threads, a smaller one on one; a photo-like"
          "\nPCX of 2 MB of scan lines or more is made a background on several threads):")
    for mono in (True, False):
        row = [p for p in pictures if p.kind == "photo" and p.width == 4000 and p.mono == mono]
        for direction in ("to PCX", "to background"):
            peaks = [(p.height, p.jobs[direction].peak) for p in row
                     if direction in p.jobs and p.jobs[direction].peak]
            if not peaks:
                continue
            tall = peaks[-2:]
            spread = max(k for _, k in tall) - min(k for _, k in tall)
            flat = spread <= max(1024, min(k for _, k in tall) // 10)
            print("  %-6s %-14s %s  %s" % ("mono" if mono else "colour", direction,
                                          "  ".join("%d rows %d" % hp for hp in peaks),
                                          "flat" if flat else "GROWS"))
    tall = [(n, j.peak) for n, j in png_jobs.items() if " 4000x" in n and j.peak]
    for name, peak in tall:
        base = png_jobs[name.rsplit(" ", 1)[0]].peak or 0
        print("  PNG    %-30s 3000 rows %d  16000 rows %d  %s" %
              (name.rsplit(" ", 1)[0], base, peak,
               "flat" if peak - base <= max(1024, base // 10) else "GROWS"))


if __name__ == "__main__":
    main()
