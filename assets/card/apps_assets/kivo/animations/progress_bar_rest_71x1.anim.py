"""Progress bar of a rest interval: green, brighter at the tip, with a shine on every change."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _bar import FPS, FRAME_COUNT, bar  # noqa: E402,F401


def frames(width, height):
    return bar(width, height, (10, 160, 70), (60, 255, 140))
