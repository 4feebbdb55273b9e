"""Turns the source tree (assets/card, laid out as the card's "/ext") into the files of the card.

Sources, by their file names (the output is the name without the last suffix):
    NAME.bin.txt    text pixel map (pixmap.py)                    -> NAME.bin
    NAME.bin.py     drawn picture: FORMAT and picture(w, h)      -> NAME.bin
    NAME.anim.py    drawn animation: FPS, frames(w, h)           -> NAME.anim
    NAME.snd.txt    tone sequence (sound.py)                      -> NAME.snd
    NAME.json.txt   Lottie animation, copied once it parses       -> NAME.json
A "_WxH" suffix of the name gives the pixel size; a drawn source without it sets WIDTH and
HEIGHT. Files named README.md are notes, and Python files whose names start with "_" are helpers
that drawn sources import; neither is built.
"""

import json
import os
import re
import runpy
import sys

from . import formats, pixmap, sound
from .draw import Canvas

SIZE = re.compile(r"_(\d+)x(\d+)$")


class BuildError(Exception):
    pass


def size_from_name(name):
    """(w, h) carried by an output name such as "battery_8x18.bin", or None."""
    stem = name.rsplit(".", 1)[0]
    m = SIZE.search(stem)
    return (int(m.group(1)), int(m.group(2))) if m else None


def _canvas_pixels(canvas, width, height, what):
    if not isinstance(canvas, Canvas) or (canvas.width, canvas.height) != (width, height):
        raise BuildError(f"{what} is not a {width}x{height} Canvas")
    return canvas.pixels()


def _drawn_size(module, name):
    size = size_from_name(name)
    if size is None:
        if "WIDTH" not in module or "HEIGHT" not in module:
            raise BuildError("no _WxH in the name and no WIDTH, HEIGHT in the source")
        size = (module["WIDTH"], module["HEIGHT"])
    return size


def build_one(source_path, output_name):
    """The bytes of the output file made from one source."""
    with open(source_path, encoding="utf-8") as f:
        text = f.read()
    kind = source_path.rsplit(".", 2)
    suffix = ".".join(kind[-2:])
    if suffix == "bin.txt":
        cf, w, h, pixels = pixmap.parse_pixmap(text)
        want = size_from_name(output_name)
        if want and want != (w, h):
            raise BuildError(f"the pixel map is {w}x{h}, the name says {want[0]}x{want[1]}")
        return formats.encode_bin(w, h, pixels, cf)
    if suffix == "snd.txt":
        return formats.encode_snd(sound.render(text))
    if suffix == "json.txt":
        # A Lottie animation: copied as it stands once it parses as JSON.
        try:
            json.loads(text)
        except ValueError as e:
            raise BuildError(f"not JSON: {e}") from None
        return text.encode("utf-8")
    if suffix in ("bin.py", "anim.py"):
        module = runpy.run_path(source_path)
        w, h = _drawn_size(module, output_name)
        if suffix == "bin.py":
            pixels = _canvas_pixels(module["picture"](w, h), w, h, "picture()")
            return formats.encode_bin(w, h, pixels, module.get("FORMAT", "RGB888"))
        frames = [_canvas_pixels(c, w, h, f"frame {i}") for i, c in enumerate(module["frames"](w, h))]
        expected = module.get("FRAME_COUNT")
        if expected is not None and expected != len(frames):
            raise BuildError(f"{len(frames)} frames, FRAME_COUNT says {expected}")
        return formats.encode_anim(w, h, frames, module["FPS"], module.get("BYTES_PER_PIXEL", 3))
    raise BuildError("not a source (NAME.bin.txt, NAME.bin.py, NAME.anim.py, NAME.snd.txt or NAME.json.txt)")


def sources(source_dir):
    """(source path, card-relative output path) of every source under `source_dir`."""
    found = []
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name == "README.md" or name.startswith("_"):
                continue  # notes, and helpers shared by drawn sources
            path = os.path.join(root, name)
            rel = os.path.relpath(path, source_dir)
            found.append((path, rel.rsplit(".", 1)[0]))
    return found


def build(source_dir, output_dir, log=print):
    """Builds every source into `output_dir` (the card's "/ext"); files there that no source
    makes any more are removed. Unchanged outputs are not rewritten. Returns the output paths
    relative to `output_dir`; raises BuildError naming the first source at fault."""
    tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if tools not in sys.path:
        sys.path.insert(0, tools)
    made = []
    for path, rel in sources(source_dir):
        try:
            data = build_one(path, os.path.basename(rel))
        except (BuildError, formats.FormatError, pixmap.PixmapError, sound.SoundError) as e:
            raise BuildError(f"{path}: {e}") from None
        target = os.path.join(output_dir, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        old = None
        if os.path.exists(target):
            with open(target, "rb") as f:
                old = f.read()
        if old != data:
            with open(target + ".tmp", "wb") as f:
                f.write(data)
            os.replace(target + ".tmp", target)
            log(f"built /ext/{rel} ({len(data)} bytes)")
        made.append(rel)
    keep = set(made)
    for root, _, files in os.walk(output_dir):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), output_dir)
            if rel not in keep:
                os.remove(os.path.join(root, name))
                log(f"removed /ext/{rel} (no source)")
    return made
