"""Text pixel maps: a small picture drawn one character per pixel.

    // comment lines start with two slashes
    format I1                  colour format of the ".bin" written from it
    colour . transparent       a character and its colour: transparent, #rrggbb or #rrggbbaa
    colour # #ffffff
    pixels                     every line after this one is a row of pixels
    ..#...
"""

from .formats import FORMATS


class PixmapError(Exception):
    pass


def parse_colour(text):
    if text == "transparent":
        return (0, 0, 0, 0)
    if text.startswith("#") and len(text) in (7, 9):
        try:
            v = [int(text[i:i + 2], 16) for i in range(1, len(text), 2)]
        except ValueError:
            raise PixmapError(f"bad colour {text!r}") from None
        return tuple(v) if len(v) == 4 else (*v, 255)
    raise PixmapError(f"bad colour {text!r} (transparent, #rrggbb or #rrggbbaa)")


def parse_pixmap(text):
    """(format name, width, height, pixels) of a pixel map; PixmapError names the line at fault."""
    cf = None
    colours = {}
    rows = None
    for number, line in enumerate(text.splitlines(), 1):
        where = f"line {number}"
        if rows is not None:
            if line.strip():
                rows.append((where, line.rstrip()))
            continue
        words = line.split()
        if not words or line.lstrip().startswith("//"):
            continue
        if words[0] == "format" and len(words) == 2:
            if words[1] not in FORMATS:
                raise PixmapError(f"{where}: unknown format {words[1]} ({', '.join(FORMATS)})")
            cf = words[1]
        elif words[0] == "colour" and len(words) == 3 and len(words[1]) == 1:
            if words[1] in colours:
                raise PixmapError(f"{where}: colour {words[1]!r} given twice")
            try:
                colours[words[1]] = parse_colour(words[2])
            except PixmapError as e:
                raise PixmapError(f"{where}: {e}") from None
        elif words == ["pixels"]:
            rows = []
        else:
            raise PixmapError(f"{where}: expected 'format F', 'colour C VALUE' or 'pixels'")
    if cf is None:
        raise PixmapError("no 'format' line")
    if not rows:
        raise PixmapError("no pixel rows after 'pixels'")
    width = len(rows[0][1])
    pixels = []
    for where, row in rows:
        if len(row) != width:
            raise PixmapError(f"{where}: {len(row)} pixels wide, the first row has {width}")
        for ch in row:
            if ch not in colours:
                raise PixmapError(f"{where}: character {ch!r} has no colour line")
            pixels.append(colours[ch])
    return cf, width, len(rows), pixels


def format_pixmap(cf, width, height, pixels):
    """A pixel map of a picture with few colours (the inverse of parse_pixmap)."""
    chars = ".#+*o=%@abcdefghijklmnopqrstuvwxyz0123456789"
    palette = {}
    for p in pixels:
        if p not in palette:
            if len(palette) == len(chars):
                raise PixmapError("too many colours for a pixel map")
            palette[p] = chars[len(palette)]
    lines = [f"format {cf}"]
    for p, ch in palette.items():
        value = "transparent" if p == (0, 0, 0, 0) else "#" + "".join(f"{v:02x}" for v in (p if p[3] != 255 else p[:3]))
        lines.append(f"colour {ch} {value}")
    lines.append("pixels")
    for y in range(height):
        lines.append("".join(palette[p] for p in pixels[y * width:(y + 1) * width]))
    return "\n".join(lines) + "\n"
