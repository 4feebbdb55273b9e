"""Automatic scene change (multiplied over the picture): an oval iris closes to black by the
middle of the change, when the new scene takes over, and opens again on it.
340 ms in and 340 ms out at 30 frames per second; the last frame is all white (no change)."""

import math

from kivo_assets.draw import Canvas, ease_in_out

FPS = 30
FRAME_COUNT = 21


def frames(width, height):
    # The oval that just covers the whole display has the display's proportions times sqrt 2.
    rx_full, ry_full = width / 2 * math.sqrt(2), height / 2 * math.sqrt(2)
    half = (FRAME_COUNT - 1) / 2
    for i in range(FRAME_COUNT):
        t = abs(i - half) / half  # 1 open, 0 closed
        k = ease_in_out(t)
        c = Canvas(width, height)
        c.ellipse(width / 2, height / 2, rx_full * k, ry_full * k, (255, 255, 255))
        yield c
