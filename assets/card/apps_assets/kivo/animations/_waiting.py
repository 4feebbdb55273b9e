"""Waiting for the user between intervals, with what comes next: a button-like sign that breathes
beside a word, and a glint across the word every three seconds. Frames 0..179 loop (6 s);
frames 180..185 show the sign pressed (the picture sinks one pixel and the sign lights fully),
played once while Start is held."""

import math

from kivo_assets import font
from kivo_assets.draw import Canvas, mix, polygon, scale, stroke
from kivo_assets.kivo_look import glint, lettering, lit_pixels

FPS = 30
LOOP = 180
PRESS = 6
FRAME_COUNT = LOOP + PRESS


def play_sign(c, x, y, colour, alpha):
    polygon(c, [(x, y), (x + 8.5, y + 6), (x, y + 12)], colour, alpha)


def tick_sign(c, x, y, colour, alpha):
    stroke(c, [(x + 0.8, y + 6.5), (x + 3.8, y + 9.5), (x + 9.5, y + 2.5)], 2.2, colour, alpha)


SIGNS = {"play": (play_sign, 9), "tick": (tick_sign, 11)}


def waiting(width, height, word, colour, sign, sparkle=False):
    draw_sign, sign_w = SIGNS[sign]
    word_w = font.text_width(word, 2)
    total = sign_w + 5 + word_w
    x0 = (width - total) // 2
    text_x = x0 + sign_w + 5

    def picture(level, sign_level, dy):
        c = Canvas(width, height)
        draw_sign(c, x0, 2 + dy, scale(colour, level), sign_level)
        lettering(c, text_x, 1 + dy, word, scale(colour, level), sx=2, sy=2)
        return c

    mask = lit_pixels(picture(1.0, 1.0, 0))
    for i in range(LOOP):
        t = i / LOOP
        breath = 0.5 + 0.5 * math.cos(2 * math.pi * t * 3)  # three breaths per loop
        c = picture(1.0, 0.35 + 0.65 * breath, 0)
        sweep = ((i % 90) - 20) / 24
        if 0 <= sweep <= 1:
            glint(c, text_x - 6 + (word_w + 12) * sweep, colour=(255, 235, 215), strength=0.7, width=5.0, mask=mask)
        if sparkle:
            # A few stars twinkle in turn in the free corners.
            for n, (sx, sy) in enumerate(((2, 2), (width - 3, 3), (3, height - 3), (width - 4, height - 2))):
                k = max(0.0, math.sin(2 * math.pi * (t * 2 - n / 4)))
                k = k ** 6
                if k > 0.02:
                    star = mix(colour, (255, 255, 255), 0.5)
                    c.add(sx, sy, star, k)
                    for ox, oy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                        c.add(sx + ox, sy + oy, star, 0.4 * k)
        yield c
    for i in range(PRESS):
        p = (i + 1) / PRESS
        yield picture(1.0 - 0.2 * p, 1.0, 1 if p >= 0.34 else 0)
