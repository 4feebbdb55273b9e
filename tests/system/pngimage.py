"""Reading and writing the 8-bit RGB PNG files of the board's display captures (no imaging
library on the test machines), and cutting and comparing pictures."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Picture:
    """Rows of (r, g, b) tuples."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

    def pixel(self, x, y):
        return self.rows[y][x]

    def crop(self, x, y, width, height):
        return Picture(width, height, [row[x:x + width] for row in self.rows[y:y + height]])

    def is_dark(self):
        return all(p == (0, 0, 0) for row in self.rows for p in row)

    def lit(self):
        return sum(1 for row in self.rows for p in row if p != (0, 0, 0))

    def difference(self, other):
        """Largest channel difference between two pictures of one size (None when the sizes differ)."""
        if (self.width, self.height) != (other.width, other.height):
            return None
        return max((abs(a - b) for ra, rb in zip(self.rows, other.rows) for pa, pb in zip(ra, rb)
                    for a, b in zip(pa, pb)), default=0)

    def as_text(self):
        """One line per row, a character per pixel from its grey level (for failure messages)."""
        shades = " .:-=+*#%@"
        return "\n".join("".join(shades[min(9, max(p) * 10 // 256)] for p in row) for row in self.rows)


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    rows = []
    prev = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            corner = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                raise ValueError(f"unknown PNG filter {kind}")
        rows.append(line)
        prev = line
    return rows


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        raise ValueError(f"{path} is not a PNG file")
    pos = len(SIGNATURE)
    idat = b""
    width = height = None
    channels = 3
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (0, 2) or interlace:
                raise ValueError(f"{path}: only 8-bit grey or RGB, not interlaced")
            channels = 3 if colour == 2 else 1
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    lines = _unfilter(zlib.decompress(idat), width, height, channels)
    if channels == 1:
        rows = [[(v, v, v) for v in line] for line in lines]
    else:
        rows = [[tuple(line[i:i + 3]) for i in range(0, len(line), 3)] for line in lines]
    return Picture(width, height, rows)


def write(path, picture):
    """An 8-bit RGB PNG of the picture (used to make golden references)."""
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in picture.rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(SIGNATURE)
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))
