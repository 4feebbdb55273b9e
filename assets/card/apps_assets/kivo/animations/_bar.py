"""The running timer's progress bar (one row, 71 pixels, placed so that only the done part shows,
its right end being the growing tip). Each time the value changes, 60 frames play once at
60 per second: a shine runs from the left to the tip and the tip flares, then settles."""

import math

from kivo_assets.draw import Canvas, mix

FPS = 60
FRAME_COUNT = 60


def bar(width, height, colour, tip_colour):
    def base(x):
        # A gentle rise in brightness towards the tip.
        return mix(colour, tip_colour, (x / (width - 1)) ** 3)

    for i in range(FRAME_COUNT):
        c = Canvas(width, height)
        t = i / (FRAME_COUNT - 1)
        shine = -8 + (width + 8) * min(1.0, t / 0.7)
        flare = math.exp(-(((t - 0.72) / 0.12) ** 2))
        for x in range(width):
            c.put(x, 0, base(x))
            k = max(0.0, 1.0 - abs(x - shine) / 6.0)
            c.add(x, 0, (255, 230, 210), 0.55 * k * k)
        for d, k in ((0, 1.0), (1, 0.5), (2, 0.2)):
            c.add(width - 1 - d, 0, (255, 255, 255), 0.6 * flare * k)
        yield c
