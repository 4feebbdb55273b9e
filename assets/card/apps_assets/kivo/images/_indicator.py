"""The ornament beside "ACTIVE" on the timer card: faint dots that grow denser and darker towards
the text, a solid line and a chevron pointing at the text. Black ink on a transparent ground
(the card is light)."""

from kivo_assets.draw import Canvas

INK = (0, 0, 0)
MID = (0x55, 0x55, 0x55)
FAINT = (0xAA, 0xAA, 0xAA)


def ornament(width, height, mirrored):
    c = Canvas(width, height, None)
    mid = height // 2
    dots = [(0, FAINT), (4, FAINT), (7, MID), (10, MID), (12, INK), (14, INK)]
    for x, colour in dots:
        c.put(x, mid, colour)
    for x in range(16, width - 6):
        c.put(x, mid, INK)
    tip = width - 3
    for dy in range(-3, 4):
        if abs(dy) > mid:
            continue
        x = tip - abs(dy)
        c.put(x, mid + dy, INK)
        c.put(x - 1, mid + dy, INK)
    if mirrored:
        flipped = Canvas(width, height, None)
        for y in range(height):
            for x in range(width):
                if c.alpha[y * width + x]:
                    flipped.put(width - 1 - x, y, c.get(x, y))
        return flipped
    return c
