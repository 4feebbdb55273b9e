"""Pause (added over the blurred, dimmed picture): a faint slanted sheen passes once from left to
right, as if a pane of glass slid over the display. Ends black (adds nothing)."""

from kivo_assets.draw import Canvas, ease_in_out
from kivo_assets.kivo_look import glint

FPS = 30
FRAME_COUNT = 18


def frames(width, height):
    for i in range(FRAME_COUNT):
        c = Canvas(width, height)
        if i < FRAME_COUNT - 1:
            t = ease_in_out(i / (FRAME_COUNT - 2))
            glint(c, -12 + (width + 24) * t, colour=(200, 215, 255), strength=0.45, width=9.0, slant=1.2)
        yield c
