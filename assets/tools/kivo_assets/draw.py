"""A small drawing surface for the generated pictures and animation frames.

Colours are (r, g, b) tuples of 0..255; the surface keeps floats so that additive glows can
build up, and clips to 0..255 when the pixels are taken out.
"""

import math

from . import font


def rgb(hex_text):
    """(r, g, b) of '#rrggbb'."""
    return tuple(int(hex_text[i:i + 2], 16) for i in (1, 3, 5))


def mix(a, b, t):
    """The colour t of the way from a to b."""
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def scale(c, k):
    return tuple(v * k for v in c)


def clamp01(t):
    return max(0.0, min(1.0, t))


def ease_in_out(t):
    t = clamp01(t)
    return t * t * (3 - 2 * t)


def ease_out(t):
    t = clamp01(t)
    return 1 - (1 - t) ** 3


def ease_in(t):
    t = clamp01(t)
    return t ** 3


def pulse(t):
    """0 -> 1 -> 0 over t in 0..1, smooth (a raised cosine)."""
    return 0.5 - 0.5 * math.cos(2 * math.pi * (t % 1.0))


class Canvas:
    def __init__(self, width, height, colour=(0, 0, 0)):
        """An opaque surface filled with `colour`, or a transparent one when `colour` is None
        (for pictures drawn over other content: each pixel then keeps its coverage)."""
        self.width = width
        self.height = height
        self.px = [list(colour or (0, 0, 0)) for _ in range(width * height)]
        self.alpha = None if colour is not None else [0.0] * (width * height)

    def copy(self):
        c = Canvas(self.width, self.height)
        c.px = [p[:] for p in self.px]
        c.alpha = None if self.alpha is None else self.alpha[:]
        return c

    def inside(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height

    def get(self, x, y):
        return tuple(self.px[y * self.width + x])

    def put(self, x, y, colour, alpha=1.0):
        """Paints over: the colour covers `alpha` of the pixel."""
        if not self.inside(x, y) or alpha <= 0:
            return
        p = self.px[y * self.width + x]
        a = min(alpha, 1.0)
        if self.alpha is not None:
            old = self.alpha[y * self.width + x]
            new = a + old * (1 - a)
            self.alpha[y * self.width + x] = new
            a = a / new
        for i in range(3):
            p[i] += (colour[i] - p[i]) * a

    def add(self, x, y, colour, k=1.0):
        """Adds light (glows, flashes)."""
        if not self.inside(x, y) or k <= 0:
            return
        p = self.px[y * self.width + x]
        if self.alpha is not None:
            self.alpha[y * self.width + x] = min(1.0, self.alpha[y * self.width + x] + k)
        for i in range(3):
            p[i] += colour[i] * k

    def fill(self, colour):
        for p in self.px:
            p[:] = list(colour)
        if self.alpha is not None:
            self.alpha = [1.0] * len(self.alpha)

    def rect(self, x, y, w, h, colour, alpha=1.0):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.put(xx, yy, colour, alpha)

    def frame_rect(self, x, y, w, h, colour, alpha=1.0):
        """The one-pixel border of a rectangle."""
        for xx in range(x, x + w):
            self.put(xx, y, colour, alpha)
            self.put(xx, y + h - 1, colour, alpha)
        for yy in range(y + 1, y + h - 1):
            self.put(x, yy, colour, alpha)
            self.put(x + w - 1, yy, colour, alpha)

    def line(self, x0, y0, x1, y1, colour, alpha=1.0):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.put(x0, y0, colour, alpha)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def coverage(self, inside_fn, x, y, n=4):
        """Share of the pixel (x, y) inside a shape, by n x n samples."""
        hits = 0
        for j in range(n):
            for i in range(n):
                if inside_fn(x + (i + 0.5) / n, y + (j + 0.5) / n):
                    hits += 1
        return hits / (n * n)

    def shape(self, inside_fn, colour, alpha=1.0, additive=False, box=None):
        """Paints a shape given by a point test, with anti-aliased edges; `box` (x0, y0, x1, y1)
        bounds the shape when known, so that only those pixels are sampled."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        for y in range(max(0, int(math.floor(y0))), min(self.height, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(math.floor(x0))), min(self.width, int(math.ceil(x1)) + 1)):
                c = self.coverage(inside_fn, x, y)
                if c:
                    (self.add if additive else self.put)(x, y, colour, c * alpha)

    def ellipse(self, cx, cy, rx, ry, colour, alpha=1.0, additive=False):
        if rx <= 0 or ry <= 0:
            return
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0, colour, alpha, additive,
                   box=(cx - rx, cy - ry, cx + rx, cy + ry))

    def text(self, x, y, text, colour, sx=1, sy=1, spacing=1, alpha=1.0, additive=False):
        for gx, gy in font.glyph_pixels(text, sx, sy, spacing):
            (self.add if additive else self.put)(x + gx, y + gy, colour, alpha)

    def blit(self, other, dx, dy, alpha=1.0, additive=False, key=None):
        """Draws `other` at (dx, dy); pixels equal to `key` are left out."""
        for y in range(other.height):
            for x in range(other.width):
                c = other.get(x, y)
                if key is not None and c == tuple(key):
                    continue
                (self.add if additive else self.put)(dx + x, dy + y, c, alpha)

    def multiply(self, k):
        for p in self.px:
            for i in range(3):
                p[i] *= k

    def pixels(self):
        """The picture as (r, g, b, a) tuples, rounded and clipped; fully transparent pixels
        come out as (0, 0, 0, 0)."""
        out = []
        for i, p in enumerate(self.px):
            a = 255 if self.alpha is None else int(round(min(1.0, self.alpha[i]) * 255))
            out.append(tuple(max(0, min(255, int(round(v)))) for v in p) + (a,) if a else (0, 0, 0, 0))
        return out


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def stroke(canvas, points, width, colour, alpha=1.0, additive=False):
    """A polyline of the given stroke width with round joints and anti-aliased edges."""
    half = width / 2
    segments = list(zip(points, points[1:])) or [(points[0], points[0])]

    def inside(x, y):
        return any(_segment_distance(x, y, *a, *b) <= half for a, b in segments)

    xs, ys = [p[0] for p in points], [p[1] for p in points]
    canvas.shape(inside, colour, alpha, additive, box=(min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half))


def polygon(canvas, points, colour, alpha=1.0, additive=False):
    """A filled polygon (even-odd rule), anti-aliased."""

    def inside(x, y):
        hit = False
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit

    xs, ys = [p[0] for p in points], [p[1] for p in points]
    canvas.shape(inside, colour, alpha, additive, box=(min(xs), min(ys), max(xs), max(ys)))
