#!/usr/bin/env python3
"""Draws the desktop programs' icons, cursor and bitmaps.

    make_art.py OUTDIR

writes pressmap.ico, banner.bmp, lavalamp.ico, lavalamp.cur and tiles.bmp.
Everything is drawn here from a few shapes, so the pictures belong to the
project and change with this file.
"""
import math
import struct
import sys
from pathlib import Path

# The 16 colours of the classic VGA palette, as (r, g, b).
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, MAROON, GREY, DARK_GREY, RED, YELLOW, BLUE, CYAN, WHITE = 0, 1, 7, 8, 9, 11, 12, 14, 15
NAVY, TEAL, PURPLE, MAGENTA = 4, 6, 5, 13


def bmp_4bit(pixels):
    """A 16-colour BMP file from rows of palette indices, top row first."""
    h, w = len(pixels), len(pixels[0])
    stride = ((w + 1) // 2 + 3) & ~3
    data = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for x in range(0, w, 2):
            lo = row[x + 1] if x + 1 < w else 0
            line.append(row[x] << 4 | lo)
        data += line + bytes(stride - len(line))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(data), 2835, 2835, 16, 16)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + palette + bytes(data)


def icon_file(kind, pixels, hotspot=(0, 0)):
    """An icon (kind 1) or cursor (kind 2) file holding one 32-bit image.

    pixels are rows of (r, g, b) or None for transparent, top row first."""
    h, w = len(pixels), len(pixels[0])
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((w + 31) // 32) * 4
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p is None:
                colour += b"\0\0\0\0"
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                colour += bytes((p[2], p[1], p[0], 255))
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = info + colour + mask
    planes, bits = (1, 32) if kind == 1 else hotspot
    entry = struct.pack("<BBBBHHII", w, h, 0, 0, planes, bits, len(image), 6 + 16)
    return struct.pack("<HHH", 0, kind, 1) + entry + image


def keyboard_icon():
    px = [[None] * 32 for _ in range(32)]
    for y in range(8, 26):
        for x in range(1, 31):
            edge = y in (8, 25) or x in (1, 30)
            px[y][x] = VGA[BLACK] if edge else VGA[GREY]
    for ky, kx0, keys in ((10, 3, 9), (14, 4, 9), (18, 5, 8)):
        for k in range(keys):
            for y in range(ky, ky + 3):
                for x in range(kx0 + 3 * k, kx0 + 3 * k + 2):
                    px[y][x] = VGA[WHITE]
    for y in range(22, 24):
        for x in range(8, 24):
            px[y][x] = VGA[WHITE]
    return px


def banner():
    """An 8 by 8 pattern: a diagonal weave in teal and navy."""
    return [[TEAL if (x + y) % 8 < 4 else NAVY for x in range(8)] for y in range(8)]


def tile(frame, warm):
    """A 32 by 32 blob; the four frames of a phase swell and shrink."""
    radius = (9, 12, 14, 12)[frame]
    core, rim, glow = (YELLOW, RED, MAROON) if warm else (CYAN, BLUE, PURPLE)
    rows = []
    for y in range(32):
        row = []
        for x in range(32):
            d = math.hypot(x - 15.5, y - 15.5 + (frame - 1.5))
            row.append(core if d < radius * 0.45 else rim if d < radius * 0.8
                       else glow if d < radius else BLACK)
        rows.append(row)
    return rows


def tiles():
    strip = [[] for _ in range(32)]
    for k in range(8):
        t = tile(k % 4, k < 4)
        for y in range(32):
            strip[y] += t[y]
    return strip


def lamp_icon():
    px = [[None] * 32 for _ in range(32)]
    for y in range(2, 30):
        half = 4 + int(6 * math.sin(math.pi * (y - 2) / 27))
        for x in range(16 - half, 16 + half):
            px[y][x] = VGA[MAGENTA] if y < 26 else VGA[DARK_GREY]
    for cx, cy, r in ((15, 10, 3), (17, 18, 4)):
        for y in range(32):
            for x in range(32):
                if math.hypot(x - cx, y - cy) < r:
                    px[y][x] = VGA[YELLOW]
    return px


def lamp_cursor():
    px = [[None] * 32 for _ in range(32)]
    for y in range(32):
        for x in range(32):
            d = math.hypot(x - 15.5, y - 15.5)
            if 5 <= d < 7:
                px[y][x] = VGA[WHITE]
            elif 7 <= d < 8:
                px[y][x] = VGA[BLACK]
    return px


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "pressmap.ico").write_bytes(icon_file(1, keyboard_icon()))
    (out / "banner.bmp").write_bytes(bmp_4bit(banner()))
    (out / "tiles.bmp").write_bytes(bmp_4bit(tiles()))
    (out / "lavalamp.ico").write_bytes(icon_file(1, lamp_icon()))
    (out / "lavalamp.cur").write_bytes(icon_file(2, lamp_cursor(), hotspot=(16, 16)))


if __name__ == "__main__":
    main()
