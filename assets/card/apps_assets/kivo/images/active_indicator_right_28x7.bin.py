"""Right ornament of the "ACTIVE" header: the left one mirrored."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _indicator import ornament  # noqa: E402

FORMAT = "I4"


def picture(width, height):
    return ornament(width, height, mirrored=True)
