"""Skipping ahead (added over the picture): a slanted wall of light sweeps in from the left
until it covers the display at 250 ms, then leaves to the right over the new scene."""

from kivo_assets.draw import Canvas, ease_in_out

FPS = 30
FRAME_COUNT = 16
LIGHT = (225, 232, 255)
SOFT = 10.0  # width of the soft edge in pixels
SLANT = 0.5


def frames(width, height):
    half = (FRAME_COUNT - 1) / 2
    span = width + height * SLANT + SOFT
    for i in range(FRAME_COUNT):
        c = Canvas(width, height)
        if i <= half:
            front, back = -SOFT + span * ease_in_out(i / half), -span
        else:
            front, back = span, -SOFT + span * ease_in_out((i - half) / half)
        for y in range(height):
            for x in range(width):
                u = x + (height - 1 - y) * SLANT
                k = min(1.0, max(0.0, (front - u) / SOFT)) * min(1.0, max(0.0, (u - back) / SOFT))
                c.add(x, y, LIGHT, k)
        yield c
