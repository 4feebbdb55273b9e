"""The asset tool: pixel maps and drawn sources to the card's formats, checked against bytes
worked out by hand (a tool that decodes its own mistakes would pass a round trip alone), and
the sources it must refuse."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from kivo_assets import formats, pixmap, sound  # noqa: E402
from kivo_assets.build import BuildError, build  # noqa: E402

W = (255, 255, 255, 255)
K = (0, 0, 0, 255)
T = (0, 0, 0, 0)


def pixmap_text(cf, rows, colours):
    lines = [f"// test picture", f"format {cf}"]
    lines += [f"colour {ch} {value}" for ch, value in colours.items()]
    return "\n".join(lines + ["pixels"] + rows) + "\n"


class BinFormat(unittest.TestCase):
    def test_round_trip_keeps_every_pixel(self):
        # Widths that leave part of the last byte of a row unused, in every format the tool writes.
        rows = ["#.+*.#.+*", "*+.#*+.#.", "..##++**#"]
        colours = {".": "transparent", "#": "#ffffff", "+": "#ff0000", "*": "#00ff0080"}
        opaque = {".": "#000000", "#": "#ffffff", "+": "#808080", "*": "#202020"}
        for cf, pal, stride in [
            ("I2", colours, 3), ("I4", colours, 5), ("I8", colours, 9),
            ("ARGB8888", colours, 36), ("RGB888", opaque, 27), ("L8", opaque, 9),
        ]:
            with self.subTest(cf=cf):
                text = pixmap_text(cf, rows, pal)
                _, w, h, pixels = pixmap.parse_pixmap(text)
                data = formats.encode_bin(w, h, pixels, cf)
                self.assertEqual(struct.unpack_from("<H", data, 8)[0], stride)
                back_cf, bw, bh, back = formats.decode_bin(data)
                self.assertEqual((back_cf, bw, bh), (cf, 9, 3))
                self.assertEqual(pixmap.parse_pixmap(pixmap.format_pixmap(cf, bw, bh, back))[3], back)
                self.assertEqual(back, pixels)

    def test_bytes_of_small_pictures(self):
        # Header, palette (blue, green, red, alpha), rows most significant bit first, padded.
        i1 = pixmap.parse_pixmap(pixmap_text("I1", ["#........", ".#......#"], {".": "transparent", "#": "#ff8000"}))
        self.assertEqual(
            formats.encode_bin(9, 2, i1[3], "I1"),
            bytes([0x19, 0x07, 0, 0, 9, 0, 2, 0, 2, 0, 0, 0])
            + bytes([0x00, 0x80, 0xFF, 0xFF, 0, 0, 0, 0])  # '#' met first: index 0
            + bytes([0x7F, 0x80, 0xBF, 0x00]),
        )
        rgb = formats.encode_bin(2, 1, [(255, 0, 0, 255), (1, 2, 3, 255)], "RGB888")
        self.assertEqual(rgb[12:], bytes([0, 0, 255, 3, 2, 1]))
        a8 = formats.encode_bin(3, 1, [T, W, (9, 9, 9, 0x40)], "A8")
        self.assertEqual(a8[1], 0x0E)
        self.assertEqual(a8[12:], bytes([0, 255, 0x40]))
        l8 = formats.encode_bin(2, 1, [W, (255, 0, 0, 255)], "L8")
        self.assertEqual(l8[12:], bytes([255, 76]))

    def test_pictures_a_format_cannot_hold_are_refused(self):
        three = [W, K, (255, 0, 0, 255)]
        for cf, pixels in [("I1", three), ("RGB888", [W, T, K]), ("L8", [W, T, K])]:
            with self.subTest(cf=cf), self.assertRaises(formats.FormatError):
                formats.encode_bin(3, 1, pixels, cf)
        with self.assertRaises(formats.FormatError):
            formats.encode_bin(2, 2, [W, W, W], "RGB888")

    def test_decoder_refuses_damaged_files(self):
        good = formats.encode_bin(3, 2, [W] * 6, "RGB888")
        for name, data in [
            ("cut", good[:-1]),
            ("long", good + b"\0"),
            ("magic", b"\x18" + good[1:]),
            ("stride", good[:8] + struct.pack("<H", 8) + good[10:]),
            ("header", good[:11]),
        ]:
            with self.subTest(name), self.assertRaises(formats.FormatError):
                formats.decode_bin(data)


class PixmapSource(unittest.TestCase):
    def test_mistakes_name_their_line(self):
        base = {".": "transparent", "#": "#ffffff"}
        for name, text, message in [
            ("ragged row", pixmap_text("I1", ["#..", "#."], base), "line 7"),
            ("unknown character", pixmap_text("I1", ["#.x"], base), "'x'"),
            ("bad colour", pixmap_text("I1", ["#."], {".": "transparent", "#": "#fff"}), "line 4"),
            ("no format", "colour . #000000\npixels\n..\n", "format"),
            ("unknown format", "format I3\ncolour . #000000\npixels\n.\n", "I3"),
            ("no rows", "format I1\ncolour . #000000\npixels\n", "no pixel rows"),
            ("stray line", "format I1\nwidth 3\n", "line 2"),
        ]:
            with self.subTest(name), self.assertRaisesRegex(pixmap.PixmapError, message):
                pixmap.parse_pixmap(text)


class AnimFormat(unittest.TestCase):
    def test_header_size_and_byte_order(self):
        red, grey = (255, 0, 0), (100, 100, 100)
        for bpp, frame_bytes in [(3, bytes([0, 0, 255, 100, 100, 100])), (1, bytes([76, 100]))]:
            with self.subTest(bpp=bpp):
                data = formats.encode_anim(2, 1, [[red, grey], [red, grey], [red, grey]], 25, bpp)
                self.assertEqual(struct.unpack_from("<7I", data), (105, 0, 25, bpp, 2, 1, 3))
                self.assertEqual(len(data), 28 + 3 * 2 * 1 * bpp)
                self.assertEqual(data[28:28 + 2 * bpp], frame_bytes)

    def test_refused_animations(self):
        for name, args in [
            ("fps 101", (1, 1, [[(0, 0, 0)]], 101, 3)),
            ("fps 0", (1, 1, [[(0, 0, 0)]], 0, 3)),
            ("2 bytes per pixel", (1, 1, [[(0, 0, 0)]], 30, 2)),
            ("no frames", (1, 1, [], 30, 3)),
            ("short frame", (2, 1, [[(0, 0, 0)]], 30, 3)),
        ]:
            with self.subTest(name), self.assertRaises(formats.FormatError):
                formats.encode_anim(*args)


class SoundSource(unittest.TestCase):
    def test_lengths_levels_and_samples(self):
        samples = sound.render("volume 1\nnote A4 100ms attack 1ms release 1ms\nrest 50ms\n")
        self.assertEqual(len(samples), 4410 + 2205)
        self.assertGreater(max(samples[:4410]), 0.95)
        self.assertEqual(set(samples[4410:]), {0.0})
        # One period of A4 is 44100 / 440 samples: the sine is back near zero there.
        self.assertAlmostEqual(samples[1002], 0.0, delta=0.05)
        data = formats.encode_snd([0.0, 1.0, -1.0, 2.0, 0.5])
        self.assertEqual(struct.unpack("<5h", data), (0, 32767, -32767, 32767, 16384))

    def test_note_names(self):
        for name, hz in [("A4", 440.0), ("A5", 880.0), ("C4", 261.63), ("C#4", 277.18), ("Bb3", 233.08)]:
            with self.subTest(name):
                self.assertAlmostEqual(sound.frequency(name), hz, places=1)

    def test_refused_descriptions(self):
        for text in ["", "note A4\n", "note H4 10ms\n", "note A4 10s\n", "note A4 10ms gain 2\n",
                     "note A4 10ms colour red\n", "beep\n", "rest 0ms\n", "note A4 10ms wave saw\n"]:
            with self.subTest(text=text), self.assertRaises(sound.SoundError):
                sound.render(text)


class BuildTree(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.src = os.path.join(self.tmp.name, "card")
        self.out = os.path.join(self.tmp.name, "out")

    def write(self, rel, text):
        path = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def test_outputs_mirror_the_sources_and_stale_ones_go(self):
        self.write("apps_assets/x/images/dot_2x1.bin.txt", pixmap_text("I1", ["#."], {"#": "#ffffff", ".": "transparent"}))
        self.write("apps_assets/x/images/_helper.py", "VALUE = 1\n")
        self.write("apps_assets/x/images/README.md", "notes\n")
        self.write("apps_assets/x/animations/blink_2x2.anim.py",
                   "from kivo_assets.draw import Canvas\nFPS = 10\nFRAME_COUNT = 2\n"
                   "def frames(w, h):\n    return [Canvas(w, h), Canvas(w, h, (255, 0, 0))]\n")
        self.write("audio/beep.snd.txt", "note A4 10ms\n")
        os.makedirs(os.path.join(self.out, "old"))
        with open(os.path.join(self.out, "old", "gone.bin"), "wb") as f:
            f.write(b"x")
        made = build(self.src, self.out, log=lambda line: None)
        self.assertEqual(sorted(made), ["apps_assets/x/animations/blink_2x2.anim", "apps_assets/x/images/dot_2x1.bin",
                                        "audio/beep.snd"])
        self.assertFalse(os.path.exists(os.path.join(self.out, "old", "gone.bin")))
        with open(os.path.join(self.out, "apps_assets/x/animations/blink_2x2.anim"), "rb") as f:
            fps, bpp, w, h, frames = formats.decode_anim(f.read())
        self.assertEqual((fps, bpp, w, h), (10, 3, 2, 2))
        self.assertEqual(frames[1], [(255, 0, 0)] * 4)

    def test_sources_at_fault_stop_the_build(self):
        one_by_one = pixmap_text("I1", ["#"], {"#": "#ffffff"})
        for name, rel, text, message in [
            ("size in the name", "a/icon_2x2.bin.txt", one_by_one, "name says 2x2"),
            ("unknown kind", "a/notes.txt", "x", "not a source"),
            ("frame count", "a/x_1x1.anim.py",
             "from kivo_assets.draw import Canvas\nFPS = 5\nFRAME_COUNT = 3\ndef frames(w, h):\n    return [Canvas(w, h)]\n",
             "FRAME_COUNT"),
            ("frame size", "a/y_2x1.anim.py",
             "from kivo_assets.draw import Canvas\nFPS = 5\ndef frames(w, h):\n    return [Canvas(1, 1)]\n", "2x1"),
            ("no size", "a/z.bin.py", "def picture(w, h):\n    pass\n", "WIDTH"),
        ]:
            with self.subTest(name):
                tmp = tempfile.TemporaryDirectory()
                self.addCleanup(tmp.cleanup)
                self.src = os.path.join(tmp.name, "card")
                self.write(rel, text)
                with self.assertRaisesRegex(BuildError, message):
                    build(self.src, os.path.join(tmp.name, "out"), log=lambda line: None)


if __name__ == "__main__":
    unittest.main()
