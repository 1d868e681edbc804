#!/usr/bin/env python3
"""Draws the program's two window icons as 512 x 512 RGBA PNG files (8 bits a channel).

The default icon is a blue disc with a white chevron; the "night-city" icon is a skyline with
lit windows under a dark sky. Both are drawn from fixed numbers, so the output is the same on
every run; a tEXt "Comment" chunk pads each file to its fixed length.

Usage: make_app_icons.py OUTPUT_FOLDER
"""
import random
import struct
import sys
import zlib

SIZE = 512
DEFAULT_LENGTH = 5061
NIGHT_CITY_LENGTH = 76203


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows, length):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    idat = chunk(b"IDAT", zlib.compress(raw, 9))
    end = chunk(b"IEND", b"")
    pad = length - len(head) - len(idat) - len(end) - 12 - len(b"Comment\x00")
    if pad < 0:
        raise SystemExit("image data too large for the fixed length by %d bytes" % -pad)
    text = chunk(b"tEXt", b"Comment\x00" + b"The Vexil"[:pad].ljust(pad, b" "))
    return head + text + idat + end


def default_icon():
    rows = []
    centre = (SIZE - 1) / 2
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            dx, dy = x - centre, y - centre
            if dx * dx + dy * dy > 240 * 240:
                row += b"\x00\x00\x00\x00"
                continue
            # A "V": two bands meeting at the bottom centre.
            on_v = 120 <= y <= 400 and abs(abs(dx) - (400 - y) * 0.45) < 28
            row += b"\xff\xff\xff\xff" if on_v else bytes((32, 96, 200, 255))
        rows.append(row)
    return rows


def night_city_icon():
    rng = random.Random(20251)
    heights = []
    x = 0
    while x < SIZE:
        width = rng.randint(28, 70)
        heights.append((x, min(SIZE, x + width), rng.randint(140, 430)))
        x += width
    rows = []
    for y in range(SIZE):
        sky = (10 + y // 24, 12 + y // 20, 40 + y // 8, 255)
        row = bytearray()
        for x in range(SIZE):
            pixel = sky
            for left, right, height in heights:
                if left <= x < right and y >= SIZE - height:
                    lit = (x - left) % 9 in (3, 4, 5) and y % 11 in (4, 5, 6) and rng.random() < 0.55
                    pixel = (250, 214, 90, 255) if lit else (22, 22, 34, 255)
                    break
            else:
                if rng.random() < 0.004:
                    pixel = (255, 255, 255, 255)
            row += bytes(pixel)
        rows.append(row)
    return rows


def main():
    out = sys.argv[1]
    with open(out + "/default.png", "wb") as f:
        f.write(png(default_icon(), DEFAULT_LENGTH))
    with open(out + "/night-city.png", "wb") as f:
        f.write(png(night_city_icon(), NIGHT_CITY_LENGTH))


if __name__ == "__main__":
    main()
