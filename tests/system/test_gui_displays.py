"""What the GUI puts on the board's two displays, seen as the chips show it (the board control
interface's PNG captures, not the GUI's buffers): the status bar on the back display with the
battery, charging, USB and sound indicators; an image shown by "display <front|back> show" until
Ctrl+C; the animation player started through the loader from the shell; and the front LEDs'
brightness following the ambient light.

Golden references live in golden/; KIVO_REGENERATE_GOLDEN=1 rewrites them from what the device
shows (look at them before committing)."""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pngimage  # noqa: E402
from simulator import END, ShellDevice, free_port, read_until, shell_send_file  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.path.abspath(os.environ.get("KIVO_BOARD", "build/targets/host/tools/kivo-board"))
# The card's test animation as the build made it (kivo-sim --card-layout puts it on the card).
TEST_ANIM = os.path.join(os.path.dirname(SIM), "assets", "card", "animations", "test.anim")
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
REGENERATE = os.environ.get("KIVO_REGENERATE_GOLDEN") == "1"

BACK_W, BACK_H = 160, 80
FRONT_W, FRONT_H = 72, 16
STATUS_BAR_W = 12
# The LED model turns PWM words back into 8-bit colour; the firmware's gamma table truncates,
# so dark channels come back a few steps off.
FRONT_TOLERANCE = 8

CF_L8, CF_RGB888 = 0x06, 0x0F


def bin_image(cf, width, height, pixels):
    """A binary image file: the 12-byte header (magic 0x19, format, flags, size, stride) and rows."""
    bpp = 3 if cf == CF_RGB888 else 1
    return struct.pack("<BBHHHHH", 0x19, cf, 0, width, height, width * bpp, 0) + bytes(pixels)


def front_level(brightness, value=255):
    """The 8-bit value the LED model reports for a channel `value` shown at `brightness` per cent."""
    scale = min(brightness, 100) * 65535 // 100
    pwm = int(scale * (value / 255) ** (1 / 0.35))
    return 0 if pwm == 0 else round(min((pwm / 65535) ** 0.35 * 255, 255))


def light_level(lux):
    """The light sensor's level (0..10) once its five-reading mean is `lux`."""
    lux = min(max(lux, 10.0), 10000.0)
    return round(10 * math.log(lux / 10) / math.log(1000))


def anim_frames(path):
    """The frames of a ".anim" file as pictures (pixels stored blue, green, red)."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, _, bpp, width, height, count = struct.unpack("<7I", data[:28])
    assert bpp == 3, "the test animation is RGB888"
    size = width * height * 3
    frames = []
    for i in range(count):
        frame = data[28 + i * size: 28 + (i + 1) * size]
        rows = [[(frame[o + 2], frame[o + 1], frame[o]) for o in range(y * width * 3, (y + 1) * width * 3, 3)]
                for y in range(height)]
        frames.append(pngimage.Picture(width, height, rows))
    return frames


class GuiDisplaysTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-gui-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.sim = None
        self.captures = 0

    def start(self, coproc=False):
        self.start_device(SIM, [] if coproc else ["--no-coproc"])

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def capture(self, display):
        self.captures += 1
        path = os.path.join(self.state, f"capture-{self.captures}.png")
        self.assertEqual(self.board("capture", display, path, "1"), f"OK {path}")
        return pngimage.read(path)

    def eventually(self, take, accept, timeout=15.0):
        """Takes pictures with `take` until `accept` likes one; returns the last."""
        deadline = time.monotonic() + timeout
        picture = take()
        while not accept(picture) and time.monotonic() < deadline:
            time.sleep(0.2)
            picture = take()
        return picture

    def status_bar(self):
        return self.capture("back").crop(BACK_W - STATUS_BAR_W, 0, STATUS_BAR_W, BACK_H)

    def assert_golden(self, take, name, tolerance=0, timeout=15.0):
        """The picture `take` returns settles on the golden reference `name`."""
        path = os.path.join(GOLDEN, name)
        if REGENERATE:
            time.sleep(3)
            pngimage.write(path, take())
            return
        golden = pngimage.read(path)
        picture = self.eventually(take, lambda p: (p.difference(golden) or 0) <= tolerance
                                  and p.difference(golden) is not None, timeout)
        self.assertIsNotNone(picture.difference(golden), name)
        self.assertLessEqual(picture.difference(golden), tolerance,
                             f"{name}: shown\n{picture.as_text()}\nexpected\n{golden.as_text()}")

    def show(self, line):
        """Sends a "display ... show" line, which holds the session until Ctrl+C."""
        self.sock.sendall(line.encode() + b"\r")

    def interrupt(self):
        """Ctrl+C; the output of the command from its echo to the prompt."""
        self.sock.sendall(b"\x03")
        return read_until(self.sock, END).decode("utf-8", "replace")

    # A battery at 3.9 V whose voltage moves only slowly, so the charge figure stays put while the
    # test looks.
    def steady_battery(self):
        self.assertEqual(self.board("battery", "capacity", "100000"), "OK battery capacity 100000")
        self.assertEqual(self.board("battery", "voltage", "3900"), "OK battery voltage 3900")

    def test_status_bar_follows_usb_charging_and_volume(self):
        http = free_port()
        self.start_device(SIM, ["--no-coproc", "--usb-http-port", str(http)])
        self.steady_battery()
        # Plugged: USB icon, charging bolt in the battery, sound on (the focus timer, which the
        # switch's first position starts, sets the volume to one half).
        self.assert_golden(self.status_bar, "status_bar_plugged.png")
        self.assertEqual(self.board("usb", "unplug"), "OK usb unplug")
        self.assert_golden(self.status_bar, "status_bar_unplugged.png")
        self.assertEqual(self.board("usb", "plug"), "OK usb plug")
        self.assert_golden(self.status_bar, "status_bar_plugged.png", timeout=30)
        # The volume set through the HTTP API: the sound-off picture at 0, sound on again above.
        self.sim.wait_for(r"\[WebSrv\] Listening on http://", timeout=40)
        for volume, golden in ((0, "status_bar_sound_off.png"), (40, "status_bar_plugged.png")):
            reply = subprocess.run(["curl", "-s", "-X", "POST", f"http://127.0.0.1:{http}/api/audio/volume?volume={volume}"],
                                   capture_output=True, text=True, timeout=30)
            self.assertEqual(reply.returncode, 0, reply.stderr)
            self.assert_golden(self.status_bar, golden)

    def still_scene(self):
        """Moves the switch to Off, whose placeholder screen stands still, and waits for it."""
        self.assertEqual(self.board("switch", "off"), "OK switch 3 off")
        self.sim.wait_for(r"\[I\]\[Loader\] Starting Dummy")
        # the text shows once the placeholder has drawn
        self.eventually(lambda: self.capture("front"), lambda p: not p.is_dark())
        time.sleep(0.5)

    def test_display_show_until_ctrl_c(self):
        self.start(coproc=True)
        self.assertEqual(self.command("display front brightness 100"), "")
        self.still_scene()
        before = {"front": self.capture("front"), "back": self.capture("back").crop(0, 0, BACK_W - STATUS_BAR_W, BACK_H)}
        colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (255, 128, 0), (0, 128, 255)]
        front_pixels = [c for r, g, b in colours + [(r // 2, g // 2, b // 2) for r, g, b in colours] for c in (b, g, r)]
        greys = [16 * i + 15 for i in range(16)]
        cases = [
            # display, file, picture, where it is expected (top-left of the System layer)
            ("front", bin_image(CF_RGB888, 6, 2, front_pixels),
             pngimage.Picture(6, 2, [colours, [(r // 2, g // 2, b // 2) for r, g, b in colours]]), FRONT_TOLERANCE),
            ("back", bin_image(CF_L8, 16, 2, greys + list(reversed(greys))),
             pngimage.Picture(16, 2, [[((v >> 4) * 17,) * 3 for v in row] for row in (greys, list(reversed(greys)))]),
             0),
        ]
        for display, data, expected, tolerance in cases:
            with self.subTest(display=display):
                path = f"/ext/show_{display}.bin"
                shell_send_file(self.sock, path, data)

                def corner():
                    return self.capture(display).crop(0, 0, expected.width, expected.height)

                under = before[display].crop(0, 0, expected.width, expected.height)
                self.show(f"display {display} show {path}")
                shown = self.eventually(corner, lambda p: p.difference(expected) <= tolerance)
                self.assertLessEqual(shown.difference(expected), tolerance, shown.as_text())
                out = self.interrupt()
                self.assertNotIn("Error", out)
                # Ctrl+C takes the image away: the application's own picture is back.
                back_again = self.eventually(corner, lambda p: p.difference(under) <= tolerance)
                self.assertLessEqual(back_again.difference(under), tolerance, back_again.as_text())

        shell_send_file(self.sock, "/ext/not_an_image.bin", b"plain text, no picture")
        for display in ("front", "back"):
            with self.subTest(display=display):
                self.assertEqual(self.command(f"display {display} show /ext/not_an_image.bin"),
                                 "Error! Unable to set '/ext/not_an_image.bin' as image source")
                self.assertEqual(self.command(f"display {display} show /ext/no/such.bin"),
                                 "Error! File not found '/ext/no/such.bin'")
        # The refused image left nothing behind on the System layers.
        self.assertLessEqual(self.capture("front").difference(before["front"]), FRONT_TOLERANCE)
        self.assertEqual(self.capture("back").crop(0, 0, BACK_W - STATUS_BAR_W, BACK_H).difference(before["back"]), 0)

    def test_animation_player_plays_the_test_animation(self):
        frames = anim_frames(TEST_ANIM)
        self.start(coproc=True)
        self.assertEqual(self.command("display front brightness 100"), "")
        self.assertEqual(self.command("loader open animation_player"), "")
        self.sim.wait_for(r"\[I\]\[Loader\] Starting AnimationPlayer")

        def frame_index(picture):
            best = min(range(len(frames)), key=lambda i: frames[i].difference(picture))
            return best if frames[best].difference(picture) <= FRONT_TOLERANCE else None

        # The first frame reaches the LEDs a moment after the start.
        self.assertFalse(self.eventually(lambda: self.capture("front"), lambda p: not p.is_dark()).is_dark())
        # A capture taken while the LEDs are being rewritten can mix two frames, so only the
        # captures that are whole frames count; a wrong byte order or geometry matches none.
        seen = set()
        picture = None
        deadline = time.monotonic() + 30
        while len(seen) < 3 and time.monotonic() < deadline:
            picture = self.capture("front")
            index = frame_index(picture)
            if index is not None:
                seen.add(index)
        self.assertGreaterEqual(len(seen), 3, f"the front does not play the animation; last capture:\n"
                                f"{picture.as_text() if picture else ''}")
        main = lambda: self.capture("back").crop(0, 0, BACK_W - STATUS_BAR_W, BACK_H)  # noqa: E731
        self.assert_golden(main, "animation_player_running.png")

        # A short Back ends it and it takes its widgets with it; the desktop then starts the
        # switch position's application again.
        mark = len(self.sim.plain_output())
        self.assertEqual(self.board("press", "back"), "OK press back")
        self.wait_since(mark, "App returned: 0")
        self.wait_since(mark, "Starting Kivo")
        running = pngimage.read(os.path.join(GOLDEN, "animation_player_running.png"))
        self.assertNotEqual(self.eventually(main, lambda p: p.difference(running) != 0).difference(running), 0)

        # A file that cannot be played: said on the back display and in the log; the loader's
        # stop ends it.
        self.assertEqual(self.command("loader open AnimationPlayer /ext/no_such.anim"), "")
        self.sim.wait_for(r"\[E\]\[AnimationPlayer\] Failed to load animation")
        self.assert_golden(main, "animation_player_failed.png")
        mark = len(self.sim.plain_output())
        self.assertEqual(self.command("loader kill"), "App stopped successfully")
        self.wait_since(mark, "Starting Kivo")
        failed = pngimage.read(os.path.join(GOLDEN, "animation_player_failed.png"))
        self.assertNotEqual(self.eventually(main, lambda p: p.difference(failed) != 0).difference(failed), 0)

    def wait_since(self, mark, text, timeout=30.0):
        """Waits until `text` appears in the log after position `mark`."""
        deadline = time.monotonic() + timeout
        while text not in self.sim.plain_output()[mark:] and time.monotonic() < deadline:
            self.sim._pump(0.1)  # reads what the simulator printed meanwhile
        self.assertIn(text, self.sim.plain_output()[mark:])

    def test_front_brightness_follows_the_light(self):
        self.start()
        shell_send_file(self.sock, "/ext/white.bin", bin_image(CF_RGB888, 4, 4, [255] * 48))
        self.show("display front show /ext/white.bin")
        # Automatic brightness: 25 % up to level 1, then 25 + 75 L² / 100 per cent.
        for lux in (10, 10000, 500, 10):
            with self.subTest(lux=lux):
                level = light_level(lux)
                expected = front_level(min(max(25 + 75 * level * level // 100, 25), 100))
                self.assertEqual(self.board("light", str(lux)), f"OK light {lux}")

                def white():
                    return self.capture("front").pixel(1, 1)

                # five readings a second apart fill the sensor's mean
                shown = self.eventually(white, lambda p: all(abs(c - expected) <= 2 for c in p), timeout=20)
                self.assertTrue(all(abs(c - expected) <= 2 for c in shown), f"{shown} for {expected}")
        self.interrupt()


if __name__ == "__main__":
    unittest.main()
