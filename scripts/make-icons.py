#!/usr/bin/env python3
"""Draws the application icon and writes it in every size the program needs.

The picture: a green bed seen from the side with a pale blue pillow at its
left end, and a round dark-green badge with a short bar across it at the
lower right. Shapes are given on a 32-unit canvas and rasterised with
supersampling, so every size is drawn from the same geometry.

usage: make-icons.py [OUTPUT_DIR]   (default: desktop-icons/ beside scripts/)
Writes 32x32.png, 48x48.png, 64x64.png, 128x128.png, 128x128@2x.png,
icon.png, icon.ico and 32x32.rgba (the raw window icon compiled into the
program).
"""
import os
import struct
import sys
import zlib

GREEN = (46, 160, 67)
LIGHT_GREEN = (110, 196, 120)
PALE_BLUE = (184, 220, 255)
DARK_GREEN = (22, 84, 38)
BAR = (236, 248, 238)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


# Painted in order; a later shape covers an earlier one.
SHAPES = [
    (rounded_rect(2.0, 8.0, 5.0, 27.0, 1.0), GREEN),         # headboard and its leg
    (rounded_rect(26.5, 13.5, 29.5, 27.0, 1.0), GREEN),      # footboard and its leg
    (rounded_rect(2.0, 18.0, 29.5, 22.0, 0.8), GREEN),       # frame
    (rounded_rect(5.0, 15.0, 26.5, 18.5, 1.2), LIGHT_GREEN),  # mattress
    (rounded_rect(6.0, 11.0, 12.5, 15.5, 2.0), PALE_BLUE),   # pillow
    (circle(24.5, 24.5, 6.5), DARK_GREEN),                   # badge
    (rounded_rect(21.0, 23.4, 28.0, 25.6, 0.6), BAR),        # bar across the badge
]


def render(size, samples=4):
    scale = 32.0 / size
    out = bytearray()
    n = samples * samples
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for inside, c in SHAPES:
                        if inside(x, y):
                            colour = c
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            if a:
                out += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                out += b"\0\0\0\0"
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO container whose entries are PNG images (sizes up to 256)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "desktop-icons")
    os.makedirs(out_dir, exist_ok=True)
    cache = {}

    def pixels(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    def write(name, data):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)

    write("32x32.rgba", pixels(32))
    write("32x32.png", png(32, pixels(32)))
    # The icon theme asks every application for a 48 px icon; 64 px fills
    # the gap up to 128 px for docks and launchers.
    write("48x48.png", png(48, pixels(48)))
    write("64x64.png", png(64, pixels(64)))
    write("128x128.png", png(128, pixels(128)))
    write("128x128@2x.png", png(256, pixels(256)))
    write("icon.png", png(512, pixels(512)))
    write("icon.ico", ico([(s, png(s, pixels(s))) for s in (16, 24, 32, 48, 64, 256)]))
    clear = sum(1 for i in range(3, len(pixels(32)), 4) if pixels(32)[i] == 0)
    print(f"32x32: {clear} of 1024 pixels fully transparent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
