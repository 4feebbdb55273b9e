"""The timer indicator's lettering, "KIVO" for work in red and "REST" for rest in green: a
narrow form (doubled letters, 40 x 14) beside the time and a wide one (tripled width, letters
5 apart, 70 x 14) when no time is shown. The loop breathes softly and a glint crosses the
letters once every three seconds."""

import math

from kivo_assets.draw import Canvas, scale
from kivo_assets.kivo_look import glint, lettering, lit_pixels

FPS = 30
FRAME_COUNT = 90  # 3 s
NARROW = dict(sx=2, spacing=1)
WIDE = dict(sx=3, spacing=5)


def label_frames(width, height, text, colour, form):
    y = (height - 14) // 2
    plain = Canvas(width, height)
    lettering(plain, 0, y, text, colour, sy=2, **form)
    mask = lit_pixels(plain)
    for i in range(FRAME_COUNT):
        t = i / FRAME_COUNT
        c = Canvas(width, height)
        level = 0.9 + 0.1 * math.cos(2 * math.pi * t)
        lettering(c, 0, y, text, scale(colour, level), sy=2, **form)
        sweep = i / 24.0  # the glint takes the first 0.8 s of the loop
        if sweep <= 1.0:
            glint(c, -8 + (width + 16) * sweep, colour=(255, 220, 200), strength=0.7, width=5.0, mask=mask)
        yield c
