"""The focus timer's look on the front LED matrix: its colours and its lettering, shared by the
drawn pictures and animations under apps_assets/kivo.

Work is red and rest is green, as the status lights and the progress bar troughs (#4A0000,
#003B28) of the application; the lettering is the 7-pixel capital font doubled in height.
"""

import math

from . import font
from .draw import Canvas, mix, scale

WORK = (255, 38, 28)
WORK_DEEP = (150, 0, 0)
WORK_TROUGH = (0x4A, 0x00, 0x00)
REST = (0x13, 0xF5, 0x62)
REST_DEEP = (10, 150, 5)
REST_TROUGH = (0x00, 0x3B, 0x28)
WHITE = (255, 244, 232)  # a warm white: pure white LEDs look blue next to the red
GOLD = (255, 196, 64)
GREY = (0x3F, 0x44, 0x4D)


def lettering(canvas, x, y, text, colour, sx=2.0, sy=2, spacing=1.0, alpha=1.0, additive=False):
    """Draws `text` with horizontal scale `sx` (may be fractional: the edge columns are then
    partly lit) and whole vertical scale `sy`; returns the x just past the last glyph."""
    pos = float(x)
    for ch in text:
        rows = font.glyph(ch)
        width = len(rows[0])
        for gy, row in enumerate(rows):
            for gx, c in enumerate(row):
                if c != "#":
                    continue
                left, right = pos + gx * sx, pos + (gx + 1) * sx
                for px in range(int(math.floor(left)), int(math.ceil(right))):
                    cover = min(right, px + 1) - max(left, px)
                    if cover <= 0:
                        continue
                    for dy in range(sy):
                        (canvas.add if additive else canvas.put)(px, y + gy * sy + dy, colour, cover * alpha)
        pos += width * sx + spacing
    return pos - spacing


def glint(canvas, position, colour=(255, 255, 255), strength=0.8, width=5.0, slant=0.6, mask=None):
    """Adds a soft diagonal band of light centred at x = `position` (on the middle row), only
    where `mask` (a set of lit (x, y)) has pixels, or everywhere without one."""
    mid = canvas.height / 2
    for y in range(canvas.height):
        for x in range(canvas.width):
            if mask is not None and (x, y) not in mask:
                continue
            d = abs(x + (y - mid) * slant - position)
            k = max(0.0, 1.0 - d / width)
            if k:
                canvas.add(x, y, colour, strength * k * k)


def lit_pixels(canvas, threshold=8):
    """The set of (x, y) whose colour is not (nearly) black."""
    return {
        (x, y)
        for y in range(canvas.height)
        for x in range(canvas.width)
        if max(canvas.get(x, y)) > threshold
    }


def label(width, height, text, colour, sx, spacing):
    """A label picture: `text` left-aligned, centred in height."""
    c = Canvas(width, height)
    lettering(c, 0, (height - font.HEIGHT * 2) // 2, text, colour, sx=sx, sy=2, spacing=spacing)
    return c


__all__ = [
    "WORK", "WORK_DEEP", "WORK_TROUGH", "REST", "REST_DEEP", "REST_TROUGH", "WHITE", "GOLD", "GREY",
    "lettering", "glint", "lit_pixels", "label", "mix", "scale", "Canvas",
]
