"""The card's file formats: still images (".bin", version-9 binary image), frame animations
(".anim") and sounds (".snd"). Encoders for the build, decoders for the round-trip checks.

Pixels are (r, g, b, a) tuples of 0..255 throughout.
"""

import struct

BIN_MAGIC = 0x19
BIN_HEADER = struct.Struct("<BBHHHHH")  # magic, cf, flags, w, h, stride, reserved

# Colour formats the tool writes: code, bits per pixel, palette entries (indexed formats).
FORMATS = {
    "L8": (0x06, 8, 0),
    "I1": (0x07, 1, 2),
    "I2": (0x08, 2, 4),
    "I4": (0x09, 4, 16),
    "I8": (0x0A, 8, 256),
    "A8": (0x0E, 8, 0),
    "RGB888": (0x0F, 24, 0),
    "ARGB8888": (0x10, 32, 0),
}
FORMAT_BY_CODE = {code: name for name, (code, _, _) in FORMATS.items()}

ANIM_MAGIC = 105
ANIM_HEADER = struct.Struct("<7I")  # magic, version, fps, bytes per pixel, w, h, frame count
ANIM_MAX_FPS = 100

SND_RATE = 44100


class FormatError(Exception):
    """A picture that the chosen format cannot hold, or a file that is not in the format."""


def bin_stride(cf_name, width):
    """Bytes per row: whole bytes, rows padded to a byte boundary."""
    bpp = FORMATS[cf_name][1]
    return (width * bpp + 7) // 8


def grey(pixel):
    """The grey level of a colour (ITU-R BT.601 weights), for the grey formats."""
    r, g, b = pixel[:3]
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def encode_bin(width, height, pixels, cf_name):
    """A ".bin" file of `pixels` (row-major, width x height) in the colour format `cf_name`."""
    if cf_name not in FORMATS:
        raise FormatError(f"unknown colour format {cf_name}")
    if not (0 < width < 65536 and 0 < height < 65536) or len(pixels) != width * height:
        raise FormatError(f"{width}x{height} picture with {len(pixels)} pixels")
    code, bpp, colours = FORMATS[cf_name]
    stride = bin_stride(cf_name, width)
    out = bytearray(BIN_HEADER.pack(BIN_MAGIC, code, 0, width, height, stride, 0))
    if colours:
        palette = []
        index = {}
        for p in pixels:
            if p not in index:
                index[p] = len(palette)
                palette.append(p)
        if len(palette) > colours:
            raise FormatError(f"{len(palette)} colours do not fit {cf_name} (at most {colours})")
        palette += [(0, 0, 0, 0)] * (colours - len(palette))
        for r, g, b, a in palette:
            out += bytes((b, g, r, a))
        for y in range(height):
            row = bytearray(stride)
            for x in range(width):
                v = index[pixels[y * width + x]]
                bit = x * bpp
                row[bit >> 3] |= v << (8 - bpp - (bit & 7))
            out += row
        return bytes(out)
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        if cf_name == "L8":
            if any(p[3] != 255 for p in row):
                raise FormatError("L8 has no transparency")
            out += bytes(grey(p) for p in row)
        elif cf_name == "A8":
            out += bytes(p[3] for p in row)
        elif cf_name == "RGB888":
            if any(p[3] != 255 for p in row):
                raise FormatError("RGB888 has no transparency")
            for r, g, b, _ in row:
                out += bytes((b, g, r))
        else:  # ARGB8888
            for r, g, b, a in row:
                out += bytes((b, g, r, a))
    return bytes(out)


def decode_bin(data):
    """(cf name, width, height, pixels) of a ".bin" file the tool can write. A8 pixels come back
    white with their alpha, L8 pixels as opaque greys."""
    if len(data) < BIN_HEADER.size:
        raise FormatError("shorter than the image header")
    magic, code, flags, width, height, stride, reserved = BIN_HEADER.unpack_from(data)
    if magic != BIN_MAGIC or reserved != 0 or flags != 0:
        raise FormatError(f"bad header: magic {magic:#x} flags {flags:#x} reserved {reserved}")
    if code not in FORMAT_BY_CODE:
        raise FormatError(f"colour format {code:#x} not written by this tool")
    cf_name = FORMAT_BY_CODE[code]
    _, bpp, colours = FORMATS[cf_name]
    if stride < bin_stride(cf_name, width):
        raise FormatError(f"stride {stride} too small for {width} pixels of {cf_name}")
    offset = BIN_HEADER.size
    palette = []
    for i in range(colours):
        b, g, r, a = data[offset + 4 * i:offset + 4 * i + 4]
        palette.append((r, g, b, a))
    offset += 4 * colours
    if len(data) != offset + stride * height:
        raise FormatError(f"{len(data)} bytes, expected {offset + stride * height}")
    pixels = []
    for y in range(height):
        row = data[offset + y * stride:offset + (y + 1) * stride]
        for x in range(width):
            if colours:
                bit = x * bpp
                v = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1 << bpp) - 1)
                pixels.append(palette[v])
            elif cf_name == "L8":
                pixels.append((row[x], row[x], row[x], 255))
            elif cf_name == "A8":
                pixels.append((255, 255, 255, row[x]))
            elif cf_name == "RGB888":
                b, g, r = row[3 * x:3 * x + 3]
                pixels.append((r, g, b, 255))
            else:
                b, g, r, a = row[4 * x:4 * x + 4]
                pixels.append((r, g, b, a))
    return cf_name, width, height, pixels


def encode_anim(width, height, frames, fps, bytes_per_pixel):
    """An ".anim" file: the 28-byte header and the frames (lists of (r, g, b) or (r, g, b, a)
    pixels; alpha is ignored) as blue, green, red bytes (3) or grey bytes (1)."""
    if bytes_per_pixel not in (1, 3):
        raise FormatError(f"{bytes_per_pixel} bytes per pixel (3 for RGB888, 1 for L8)")
    if not 0 < fps <= ANIM_MAX_FPS:
        raise FormatError(f"{fps} frames per second (1 to {ANIM_MAX_FPS})")
    if not frames:
        raise FormatError("an animation needs at least one frame")
    out = bytearray(ANIM_HEADER.pack(ANIM_MAGIC, 0, fps, bytes_per_pixel, width, height, len(frames)))
    for n, frame in enumerate(frames):
        if len(frame) != width * height:
            raise FormatError(f"frame {n} has {len(frame)} pixels, not {width}x{height}")
        if bytes_per_pixel == 3:
            for p in frame:
                out += bytes((p[2], p[1], p[0]))
        else:
            out += bytes(grey(p) for p in frame)
    return bytes(out)


def decode_anim(data):
    """(fps, bytes per pixel, width, height, frames as lists of (r, g, b)) of an ".anim" file."""
    if len(data) < ANIM_HEADER.size:
        raise FormatError("shorter than the animation header")
    magic, version, fps, bpp, width, height, count = ANIM_HEADER.unpack_from(data)
    if magic != ANIM_MAGIC or version != 0 or fps > ANIM_MAX_FPS or bpp not in (1, 3):
        raise FormatError(f"bad header: magic {magic} version {version} fps {fps} bpp {bpp}")
    size = width * height * bpp
    if len(data) != ANIM_HEADER.size + count * size:
        raise FormatError(f"{len(data)} bytes, expected {ANIM_HEADER.size + count * size}")
    frames = []
    for n in range(count):
        raw = data[ANIM_HEADER.size + n * size:ANIM_HEADER.size + (n + 1) * size]
        if bpp == 3:
            frames.append([(raw[i + 2], raw[i + 1], raw[i]) for i in range(0, size, 3)])
        else:
            frames.append([(v, v, v) for v in raw])
    return fps, bpp, width, height, frames


def encode_snd(samples):
    """A ".snd" file: signed 16-bit little-endian mono samples at 44100 per second, no header.
    Samples are floats in -1..1 (clipped)."""
    if not samples:
        raise FormatError("a sound needs at least one sample")
    out = bytearray()
    for s in samples:
        v = int(round(max(-1.0, min(1.0, s)) * 32767))
        out += struct.pack("<h", v)
    return bytes(out)
