"""Shown when a rest has ended and work comes next: a green tick beside "REST" (green) over
"DONE" (white)."""

from kivo_assets.draw import Canvas, stroke
from kivo_assets.kivo_look import REST, WHITE, lettering

FORMAT = "RGB888"


def picture(width, height):
    c = Canvas(width, height)
    x0 = 15
    stroke(c, [(x0 + 1.5, 8.5), (x0 + 5.0, 12.0), (x0 + 12.5, 3.5)], 2.2, REST)
    lettering(c, x0 + 20, 0, "REST", REST, sx=1, sy=1)
    lettering(c, x0 + 20, 9, "DONE", WHITE, sx=1, sy=1)
    return c
