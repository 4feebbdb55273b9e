"""The start screen's logo, played once: the letters of "KIVO" drop in one after another with a
small bounce, then a glint crosses the finished word. The last frame is the logo at rest."""

import math

from kivo_assets import font
from kivo_assets.draw import Canvas
from kivo_assets.kivo_look import WORK, glint, lettering, lit_pixels

FPS = 30
FRAME_COUNT = 42
STAGGER = 4  # frames between letters
DROP = 9  # frames a letter takes to land


def bounce(t):
    """Height above the resting place as a share of the fall: falls, lands, one small hop."""
    if t >= 1:
        return 0.0
    if t < 0.6:
        u = t / 0.6
        return 1 - u * u
    u = (t - 0.6) / 0.4
    return 0.18 * math.sin(math.pi * u)


def frames(width, height):
    top = 1
    xs = []
    x = 1
    for ch in "KIVO":
        xs.append(x)
        x += font.text_width(ch, 2) + 1
    final = Canvas(width, height)
    for ch, x in zip("KIVO", xs):
        lettering(final, x, top, ch, WORK, sx=2, sy=2)
    mask = lit_pixels(final)
    for i in range(FRAME_COUNT):
        c = Canvas(width, height)
        for n, (ch, x) in enumerate(zip("KIVO", xs)):
            t = (i - n * STAGGER) / DROP
            if t < 0:
                continue
            lift = round(bounce(t) * (top + 15))
            lettering(c, x, top - lift, ch, WORK, sx=2, sy=2, alpha=min(1.0, 0.4 + t))
        landed = 3 * STAGGER + DROP
        if landed <= i < FRAME_COUNT - 1:
            sweep = (i - landed) / (FRAME_COUNT - 2 - landed)
            glint(c, -6 + (width + 12) * sweep, colour=(255, 225, 200), strength=0.8, width=5.0, mask=mask)
        yield c
