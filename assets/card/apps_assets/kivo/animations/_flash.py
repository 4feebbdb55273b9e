"""Flashes of light added over the picture during a scene change: a fast rise to full light, then
a fade that opens from the middle outwards. The last frame is black (adds nothing)."""

import math

from kivo_assets.draw import Canvas, ease_in, ease_out

FPS = 30


def flash(width, height, colour, rise_ms, fall_ms, ring=False):
    rise = max(1, round(rise_ms * FPS / 1000))
    fall = round(fall_ms * FPS / 1000)
    cx, cy = (width - 1) / 2, (height - 1) / 2
    reach = math.hypot(cx, cy * 2.5)
    out = []
    for i in range(rise + fall + 1):
        c = Canvas(width, height)
        for y in range(height):
            for x in range(width):
                d = math.hypot(x - cx, (y - cy) * 2.5) / reach  # 0 centre .. 1 corner
                if i <= rise:
                    # The light spreads from the middle and is everywhere at the top of the rise.
                    t = i / rise
                    k = ease_out(min(1.0, max(0.0, (t * 1.3 - d * 0.3))))
                else:
                    t = (i - rise) / fall
                    # The middle clears first, the corners last.
                    k = 1.0 - ease_out(min(1.0, max(0.0, t * 1.6 - d * 0.6)))
                    if ring:
                        # A bright ring runs outwards as the light fades.
                        r = ease_out(t) * 1.2
                        k += 0.9 * math.exp(-(((d - r) / 0.08) ** 2)) * (1 - t)
                if k > 0:
                    c.add(x, y, colour, min(1.0, k))
        out.append(c)
    out[-1] = Canvas(width, height)
    return out
