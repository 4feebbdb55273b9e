"""The animation player's test animation for the front display: the letters R, G and B in pure
red, green and blue (a swapped colour order shows at once), colour bars scrolling to the left
and a white dot running round the border (a skipped or repeated frame shows as a jump).
2 s loop at 30 frames per second."""

import colorsys

from kivo_assets.draw import Canvas
from kivo_assets.kivo_look import lettering

WIDTH = 72
HEIGHT = 16
FPS = 30
FRAME_COUNT = 60


def border_point(n, width, height):
    """The n-th pixel of the border, clockwise from the top-left corner."""
    perimeter = 2 * (width + height) - 4
    n %= perimeter
    if n < width:
        return n, 0
    n -= width - 1
    if n < height:
        return width - 1, n
    n -= height - 1
    if n < width:
        return width - 1 - n, height - 1
    n -= width - 1
    return 0, height - 1 - n


def frames(width, height):
    perimeter = 2 * (width + height) - 4
    for i in range(FRAME_COUNT):
        c = Canvas(width, height)
        for x in range(20, width - 1):
            hue = ((x - 20) / 24 + i / FRAME_COUNT) % 1.0
            r, g, b = colorsys.hsv_to_rgb(hue, 1.0, 1.0)
            for y in range(4, 12):
                c.put(x, y, (r * 255, g * 255, b * 255))
        for n, (ch, colour) in enumerate((("R", (255, 0, 0)), ("G", (0, 255, 0)), ("B", (0, 0, 255)))):
            lettering(c, 2 + 6 * n, 4, ch, colour, sx=1, sy=1)
        for tail in range(4):
            x, y = border_point(round(i * perimeter / FRAME_COUNT) - tail, width, height)
            c.put(x, y, (255, 255, 255), 1.0 - tail * 0.3)
        yield c
