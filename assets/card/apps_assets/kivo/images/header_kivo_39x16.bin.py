"""The application's name in the back display's navigation header: "KIVO" in the front
display's lettering (doubled), white on a transparent ground, one row of space above and below."""

from kivo_assets.draw import Canvas
from kivo_assets.kivo_look import lettering

FORMAT = "ARGB8888"


def picture(width, height):
    c = Canvas(width, height, None)
    lettering(c, 0, 1, "KIVO", (255, 255, 255), sx=2, sy=2, spacing=1)
    return c
