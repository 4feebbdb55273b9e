"""The start screen's menu beside the logo: "START" (item 0) and "SETUP" (item 1), each with
two dots below that show which of the two is chosen.

Per item, 120 idle frames (a loop of 4 s: the chosen dot breathes and a glint crosses the word
once) followed by 10 transition frames to the other item: Up on START rolls the words upwards
to SETUP, Down on SETUP rolls them back down."""

import math

from kivo_assets import font
from kivo_assets.draw import Canvas, ease_in_out, mix
from kivo_assets.kivo_look import GREY, WHITE, WORK, glint, lettering, lit_pixels

FPS = 30
IDLE = 120
TRANSITION = 10
FRAME_COUNT = 2 * (IDLE + TRANSITION)
WORDS = ("START", "SETUP")
TEXT_Y = 3
DOT_Y = 13


def word_x(width, word):
    return (width - font.text_width(word)) // 2


def dots(c, width, chosen, level):
    """Two dots centred under the word; the chosen one red and breathing, the other grey."""
    for n, x in enumerate((width // 2 - 2, width // 2 + 2)):
        if abs(chosen - n) < 1:
            colour = mix(GREY, WORK, (1 - abs(chosen - n)) * level)
        else:
            colour = GREY
        c.put(x, DOT_Y, colour)


def idle(width, height, item):
    word = WORDS[item]
    plain = Canvas(width, height)
    lettering(plain, word_x(width, word), TEXT_Y, word, WHITE, sx=1, sy=1)
    mask = lit_pixels(plain)
    for i in range(IDLE):
        c = plain.copy()
        dots(c, width, item, 0.75 + 0.25 * math.cos(2 * math.pi * i / IDLE))
        sweep = (i - 30) / 24
        if 0 <= sweep <= 1:
            glint(c, -6 + (width + 12) * sweep, colour=(255, 200, 170), strength=0.6, width=4.0, mask=mask)
        yield c


def roll(width, height, item):
    """From `item` to the other one: upwards from START, downwards from SETUP."""
    other = 1 - item
    direction = -1 if item == 0 else 1
    distance = 13
    for i in range(1, TRANSITION + 1):
        t = ease_in_out(i / TRANSITION)
        shift = round(direction * distance * t)
        words = Canvas(width, height)
        lettering(words, word_x(width, WORDS[item]), TEXT_Y + shift, WORDS[item], WHITE, sx=1, sy=1, alpha=1 - t)
        lettering(words, word_x(width, WORDS[other]), TEXT_Y + shift - direction * distance, WORDS[other], WHITE,
                  sx=1, sy=1, alpha=t)
        # The words roll in a window above the dots; the dots stay put and the red one moves across.
        c = Canvas(width, height)
        for y in range(DOT_Y - 1):
            for x in range(width):
                c.put(x, y, words.get(x, y))
        dots(c, width, item + (other - item) * t, 1.0)
        yield c


def frames(width, height):
    for item in (0, 1):
        yield from idle(width, height, item)
        yield from roll(width, height, item)
