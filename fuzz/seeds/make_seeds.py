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


def edit_history():
    # Steps: 0 paints (count, then x, y as words and a value each), 2 undo, 3 redo, 4 a
    # type, 5 a change left open, 6 a new icon (kind, large from 0xF8 on, width word,
    # height), 7 end or
    # clear.
    def paint(*pixels):
        out = bytes([0, len(pixels)])
        for x, y, v in pixels:
            out += struct.pack("<HHB", x, y, v)
        return out
    write("edit_history", "paint-undo-redo",
          paint((0, 0, 5), (3, 4, 9)) + paint() + bytes([2, 2, 3]) + paint((7, 7, 1)) +
          bytes([3, 2, 3]))
    write("edit_history", "open-change-then-undo",
          bytes([5, 1]) + struct.pack("<HHB", 10, 10, 3) + bytes([2, 3, 4, 2, 4, 2, 2, 3]))
    write("edit_history", "new-icons-and-clear",
          bytes([6, 1]) + struct.pack("<H", 100) + bytes([1]) + paint((50, 20, 0)) +
          bytes([6, 2]) + struct.pack("<H", 47) + bytes([0, 2, 7, 0, 3]))
    # More than 1000 steps: the oldest are forgotten.
    write("edit_history", "thousand-steps",
          b"".join(bytes([4, 1 + i % 2]) for i in range(1100)) + bytes([2] * 20))
    # Large icons: more than 32 MiB of copies.
    write("edit_history", "large-icons",
          b"".join(bytes([6, 0xF8]) + struct.pack("<H", 16000 + i) + bytes([255])
                   for i in range(10)) + bytes([2] * 6 + [3] * 3))


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, depth, colour, rows, interlace=0, extra=b""):
    """A PNG of the given scan lines (each already packed, filter byte 0 put in front)."""
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra +
            png_chunk(b"IDAT", zlib.compress(data)) + png_chunk(b"IEND", b""))


def icon_import():
    # The first byte chooses the icon kind (byte % 3) and a format for the second import.
    def rgba_rows(width, height, pixel):
        return [b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)]
    text = lambda x, y: list(TEXT_MODE[3 * ((x + y) % 16):3 * ((x + y) % 16) + 3]) + \
        [0 if (x * y) % 7 == 0 else 255]
    write("icon_import", "vga-48x30-text-colours",
          bytes([0]) + png(48, 30, 8, 6, rgba_rows(48, 30, text)))
    photo = lambda x, y: [x * 25, y * 40, (x * y * 9) % 256]
    write("icon_import", "rgb-odd-size", bytes([4]) + png(9, 5, 8, 2, [
        b"".join(bytes(photo(x, y)) for x in range(9)) for y in range(5)]))
    write("icon_import", "cga-grey-1bit", bytes([2]) + png(48, 14, 1, 0, [
        bytes([0xF0 ^ (y * 17 % 256)] * 6) for y in range(14)]))
    palette = png_chunk(b"PLTE", bytes(TEXT_MODE[:12])) + png_chunk(b"tRNS", bytes([255, 0, 200]))
    write("icon_import", "indexed-4bit-trns", bytes([1]) + png(5, 3, 4, 3, [
        bytes([0x01, 0x23, 0x10]), bytes([0x32, 0x10, 0x20]), bytes([0x00, 0x11, 0x30])],
        extra=palette))
    write("icon_import", "grey-alpha-16bit", bytes([7]) + png(3, 1, 16, 4, [
        bytes([0, 0, 255, 255, 200, 0, 127, 255, 40, 1, 130, 0])]))
    # 2 x 2 interlaced: pass 1 holds pixel (0, 0), pass 6 pixel (1, 0), pass 7 the second
    # row; the other passes are empty.
    px = [bytes([255, 0, 0, 255]), bytes([0, 0, 170, 255]), bytes([9, 9, 9, 100]),
          bytes([255, 255, 255, 255])]
    os.remove(os.path.join(CORPUS, "icon_import", "interlaced-rgba")) if os.path.exists(
        os.path.join(CORPUS, "icon_import", "interlaced-rgba")) else None
    write("icon_import", "interlaced-2x2", bytes([5]) + png(2, 2, 8, 6,
          [px[0], px[1], px[2] + px[3]], interlace=1))
    broken = bytearray(png(4, 4, 8, 2, [bytes(12)] * 4))
    broken[29] ^= 1  # the header's CRC
    write("icon_import", "bad-crc", bytes([0]) + bytes(broken))
    write("icon_import", "large-header-little-data", bytes([3]) + png(4000, 3000, 1, 0, [b""]))


if __name__ == "__main__":
    colour_reduction()
    name_mapping()
    edit_history()
    icon_import()
