"""Waiting before the next work interval: "KIVO" (see _waiting.py)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _waiting import FPS, FRAME_COUNT, waiting  # noqa: E402,F401
from kivo_assets.kivo_look import WORK  # noqa: E402


def frames(width, height):
    return waiting(width, height, "KIVO", WORK, "play", sparkle=False)
