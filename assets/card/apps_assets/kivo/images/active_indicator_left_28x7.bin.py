"""Left ornament of the "ACTIVE" header on the back display's timer card (black text on the
light card): a line of dots that grow denser and darker towards the text and end in a chevron
pointing at it. The right ornament is its mirror image."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _indicator import ornament  # noqa: E402

FORMAT = "I4"


def picture(width, height):
    return ornament(width, height, mirrored=False)
