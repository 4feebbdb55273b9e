"""Timer indicator morphing from the wide "KIVO" to the narrow one (an endless run turned into a
countdown): the letters close up and narrow while the widget itself shrinks from 70 to 40 pixels
over 666 ms; played once, the last frame is the narrow form."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _label import NARROW, WIDE  # noqa: E402
from kivo_assets.draw import Canvas, ease_in_out  # noqa: E402
from kivo_assets.kivo_look import WORK, lettering  # noqa: E402

FPS = 30
FRAME_COUNT = 21


def frames(width, height):
    y = (height - 14) // 2
    for i in range(FRAME_COUNT):
        t = ease_in_out(i / (FRAME_COUNT - 1))
        sx = WIDE["sx"] + (NARROW["sx"] - WIDE["sx"]) * t
        spacing = WIDE["spacing"] + (NARROW["spacing"] - WIDE["spacing"]) * t
        c = Canvas(width, height)
        lettering(c, 0, y, "KIVO", WORK, sx=sx, sy=2, spacing=spacing)
        yield c
