"""A choice made (added over the picture while the old picture is pressed down): a white flash
that is full after 100 ms and fades over 1000 ms from the middle outwards."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _flash import FPS, flash  # noqa: E402,F401


def frames(width, height):
    return flash(width, height, (235, 240, 255), 100, 1000)
