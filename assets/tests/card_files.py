"""Checks of the card's asset files written from the formats' definitions, independently of the
tool that makes them: the version-9 image header, the animation header and its size rule, and the
sound's sample data. Each check returns a list of faults (empty when the file is good)."""

import re
import struct

# Bits per pixel and palette entries of the image colour formats.
BIN_FORMATS = {
    0x06: (8, 0), 0x07: (1, 2), 0x08: (2, 4), 0x09: (4, 16), 0x0A: (8, 256),
    0x0B: (1, 0), 0x0C: (2, 0), 0x0D: (4, 0), 0x0E: (8, 0),
    0x0F: (24, 0), 0x10: (32, 0), 0x11: (32, 0), 0x12: (16, 0),
}

SIZE = re.compile(r"_(\d+)x(\d+)\.[a-z]+$")


def size_in_name(path):
    m = SIZE.search(path)
    return (int(m.group(1)), int(m.group(2))) if m else None


def check_bin(path, data):
    if len(data) < 12:
        return [f"{len(data)} bytes, shorter than the header"]
    magic, cf, flags, w, h, stride, reserved = struct.unpack_from("<BBHHHHH", data)
    faults = []
    if magic != 0x19:
        faults.append(f"magic {magic:#x}")
    if cf not in BIN_FORMATS:
        return faults + [f"colour format {cf:#x}"]
    bpp, palette = BIN_FORMATS[cf]
    if flags or reserved:
        faults.append(f"flags {flags:#x} reserved {reserved}")
    if stride != (w * bpp + 7) // 8:
        faults.append(f"stride {stride} for {w} pixels of {bpp} bits")
    if len(data) != 12 + 4 * palette + stride * h:
        faults.append(f"{len(data)} bytes, header says {12 + 4 * palette + stride * h}")
    want = size_in_name(path)
    if want and want != (w, h):
        faults.append(f"{w}x{h}, the name says {want[0]}x{want[1]}")
    return faults


def check_anim(path, data):
    if len(data) < 28:
        return [f"{len(data)} bytes, shorter than the header"]
    magic, version, fps, bpp, w, h, count = struct.unpack_from("<7I", data)
    faults = []
    if magic != 105 or version != 0:
        faults.append(f"magic {magic} version {version}")
    if not 1 <= fps <= 100:
        faults.append(f"fps {fps}")
    if bpp not in (1, 3):
        faults.append(f"{bpp} bytes per pixel")
    if count < 1 or w < 1 or h < 1:
        faults.append(f"{count} frames of {w}x{h}")
    if len(data) != 28 + bpp * count * w * h:
        faults.append(f"{len(data)} bytes, header says {28 + bpp * count * w * h}")
    want = size_in_name(path)
    if want and want != (w, h):
        faults.append(f"{w}x{h}, the name says {want[0]}x{want[1]}")
    return faults


def check_snd(path, data):
    """Raw 16-bit mono samples at 44.1 kHz: a whole number of samples, audible, at most 10 s."""
    if not data or len(data) % 2:
        return [f"{len(data)} bytes is not a whole number of 16-bit samples"]
    samples = struct.unpack(f"<{len(data) // 2}h", data)
    faults = []
    if max(abs(s) for s in samples) < 1000:
        faults.append("silent")
    if len(samples) > 10 * 44100:
        faults.append(f"{len(samples) / 44100:.1f} s long")
    if samples[0] and abs(samples[0]) > 2000:
        faults.append("starts with a click")
    return faults


def check(path, data):
    for suffix, fn in ((".bin", check_bin), (".anim", check_anim), (".snd", check_snd)):
        if path.endswith(suffix):
            return fn(path, data)
    return [f"not an asset file"]
