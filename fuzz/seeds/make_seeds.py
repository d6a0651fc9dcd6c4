#!/usr/bin/env python3
"""Writes the small seed corpora of the newer fuzz targets from their input layouts alone:
fuzz/corpus/<target>/ for colour_reduction, name_mapping, edit_history and icon_import.
Run from anywhere; existing seeds of the same name are replaced."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus")

# The 16 text-mode colours, as a palette of 48 bytes.
TEXT_MODE = bytes([0, 0, 0, 0, 0, 170, 0, 170, 0, 0, 170, 170, 170, 0, 0, 170, 0, 170,
                   170, 85, 0, 170, 170, 170, 85, 85, 85, 85, 85, 255, 85, 255, 85, 85, 255,
                   255, 255, 85, 85, 255, 85, 255, 255, 255, 85, 255, 255, 255])


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def colour_reduction():
    # mode, width - 1, rows - 1, count - 1, palette, pixels.
    def seed(mode, width, rows, count, palette, pixels):
        return bytes([mode, width - 1, rows - 1, count - 1]) + palette + pixels
    gradient = bytes(b for i in range(64) for b in (i * 4, 255 - i * 4, i * 2, 255))
    write("colour_reduction", "nearest-gradient", seed(0, 16, 4, 16, TEXT_MODE, gradient))
    write("colour_reduction", "diffuse-gradient", seed(2, 16, 4, 16, TEXT_MODE, gradient))
    write("colour_reduction", "mono-diffuse-odd", seed(3, 7, 5, 1, TEXT_MODE, gradient))
    write("colour_reduction", "mono-nearest-one", seed(1, 1, 3, 1, TEXT_MODE, gradient[:12]))
    write("colour_reduction", "own-palette", seed(6, 9, 3, 5, TEXT_MODE, bytes(range(27))))
    translucent = bytes(b for i in range(20) for b in (200, 100, 50, i * 12))
    write("colour_reduction", "translucent-few", seed(2, 5, 4, 3, TEXT_MODE[::-1], translucent))


def name_mapping():
    cases = {
        "ascii-path": b"C:\\PICS\\SUNSET.PCX",
        "umlauts": "Grüße/Ärger.GEO".encode(),
        "lacking-euro": "dir/€.pcx".encode(),
        "lacking-folder": "€/ok.pcx".encode(),
        "glyph-of-control": "\u263a.txt".encode(),
        "overlong": b"a\xc0\xafb\xe0\x80\xaf",
        "surrogate": b"\xed\xa0\x80x",
        "truncated": b"abc\xe2\x82",
        "stray-continuation": b"\x80\xbfname",
        "above-10ffff": b"\xf4\x90\x80\x80\xf5\x80\x80\x80",
        "greek-and-box": "αßΣ╔═╗.DAT".encode(),
        "controls": b"\x01\x1f\x7f\x00tab\t",
    }
    for name, data in cases.items():
        write("name_mapping", name, data)


if __name__ == "__main__":
    colour_reduction()
    name_mapping()
