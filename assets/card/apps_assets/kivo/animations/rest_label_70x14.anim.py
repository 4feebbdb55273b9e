"""Timer indicator: "REST" in its wide form, looping (see _label.py)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _label import WIDE, FPS, FRAME_COUNT, label_frames  # noqa: E402,F401
from kivo_assets.kivo_look import REST  # noqa: E402


def frames(width, height):
    return label_frames(width, height, "REST", REST, WIDE)
