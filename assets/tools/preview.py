#!/usr/bin/env python3
"""preview.py FILE.bin|FILE.anim OUT.png [--scale N] [--every K]: a PNG to look at a built asset:
the picture, or the animation's frames (every K-th) stacked top to bottom, each pixel an N x N
block (default 6). Transparent pixels show as a dark checkerboard."""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kivo_assets import formats  # noqa: E402


def write_png(path, width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    args = argv[1:]
    scale, every = 6, 1
    if "--scale" in args:
        i = args.index("--scale"); scale = int(args[i + 1]); del args[i:i + 2]
    if "--every" in args:
        i = args.index("--every"); every = int(args[i + 1]); del args[i:i + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    data = open(args[0], "rb").read()
    if args[0].endswith(".anim"):
        _, _, w, h, frames = formats.decode_anim(data)
        frames = [[(*p, 255) for p in f] for f in frames[::every]]
    else:
        _, w, h, pixels = formats.decode_bin(data)
        frames = [pixels]
    gap = 1
    rows = []
    for f in frames:
        for y in range(h):
            row = bytearray()
            for x in range(w):
                r, g, b, a = f[y * w + x]
                bg = 40 if (x + y) % 2 else 24
                px = [round(v * a / 255 + bg * (1 - a / 255)) for v in (r, g, b)]
                row += bytes(px) * scale
            rows += [row] * scale
        rows += [bytearray([90, 0, 90]) * (w * scale)] * gap
    write_png(args[1], w * scale, len(rows), rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
