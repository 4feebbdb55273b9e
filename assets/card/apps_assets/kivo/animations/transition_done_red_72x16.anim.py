"""The end of a work interval (added over the picture): light fills the display from the middle
in 134 ms, then fades over 1000 ms while a brighter ring runs out to the edges."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _flash import FPS, flash  # noqa: E402,F401


def frames(width, height):
    return flash(width, height, (255, 40, 30), 134, 1000, ring=True)
