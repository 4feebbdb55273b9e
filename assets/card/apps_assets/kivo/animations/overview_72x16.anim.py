"""Background of the overview before an interval run, played once (the last frame stays while
the plan is shown): a thin divider grows from the middle between the WORK and REST columns,
and a dim red line under WORK and a dim green line under REST run outwards from it."""

from kivo_assets.draw import Canvas, ease_out
from kivo_assets.kivo_look import GREY, REST_TROUGH, WORK_TROUGH

FPS = 30
FRAME_COUNT = 40


def frames(width, height):
    mid = width // 2  # columns 0..35 and 36..71
    for i in range(FRAME_COUNT):
        c = Canvas(width, height)
        t = ease_out(i / 14)
        u = ease_out((i - 6) / 24)
        half = (height - 4) / 2 * t
        for y in range(height):
            if abs(y - (height - 1) / 2) <= half:
                c.put(mid - 1, y, GREY, 0.8)
        reach = round((mid - 2) * u)
        for d in range(reach):
            c.put(mid - 3 - d, height - 1, WORK_TROUGH, 1.6)
            c.put(mid + 1 + d, height - 1, REST_TROUGH, 1.6)
        yield c
