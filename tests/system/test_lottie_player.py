"""The Lottie player started through the loader from the shell, seen on the LED matrix as the
board's PNG captures show it: the card's own animation (a disc bouncing over a grey floor line)
plays and moves, a short Back ends it, and files the renderer must refuse (not JSON, too large)
are refused cleanly while the device goes on answering."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pngimage  # noqa: E402
from simulator import ShellDevice, shell_send_file  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.path.abspath(os.environ.get("KIVO_BOARD", "build/targets/host/tools/kivo-board"))
FRONT_W, FRONT_H = 72, 16


class LottiePlayerTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-lottie-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.sim = None
        self.captures = 0

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def front(self):
        self.captures += 1
        path = os.path.join(self.state, f"capture-{self.captures}.png")
        self.assertEqual(self.board("capture", "front", path, "1"), f"OK {path}")
        return pngimage.read(path)

    def mark(self):
        return len(self.sim.plain_output())

    def wait_after(self, mark, pattern, timeout=20.0):
        """Waits until the log written after `mark` matches `pattern`."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while not regex.search(self.sim.plain_output()[mark:]):
            self.assertLess(time.monotonic(), deadline,
                            f"no {pattern!r} in the log:\n{self.sim.plain_output()[mark:][-3000:]}")
            self.sim._pump(0.1)  # reads what the simulator printed meanwhile

    @staticmethod
    def disc_centre(picture):
        """The mean column of the lit pixels above the floor line, or None when there are none."""
        columns = [x for y in range(0, 13) for x in range(FRONT_W) if max(picture.pixel(x, y)) > 60]
        return sum(columns) / len(columns) if columns else None

    def test_plays_the_card_animation_and_refuses_bad_files(self):
        self.start_device(SIM)
        self.assertEqual(self.command("display front brightness 100"), "")
        self.assertEqual(self.command("loader open lottie_player"), "")
        self.sim.wait_for(r"\[I\]\[Loader\] Starting Lottie Player")
        self.sim.wait_for(r"\[I\]\[LottiePlayer\] Playing /ext/apps_assets/lottie_player/animations/bounce_72x16.json")

        # The disc moves across the display: captures over two seconds find it far apart.
        centres = []
        picture = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            picture = self.front()
            centre = self.disc_centre(picture)
            if centre is not None:
                centres.append(centre)
            if len(centres) >= 2 and max(centres) - min(centres) > 20:
                break
            time.sleep(0.1)
        self.assertGreaterEqual(len(centres), 2, f"no disc on the front:\n{picture.as_text() if picture else ''}")
        self.assertGreater(max(centres) - min(centres), 20, f"the disc does not move: {centres}")
        # The floor line: grey across the bottom rows, under wherever the disc is.
        floor = [picture.pixel(x, 15) for x in range(FRONT_W)]
        self.assertTrue(all(20 < p[0] < 200 and p[0] == p[1] == p[2] for p in floor[20:50]), floor)

        # A short Back ends it, and the front goes dark again.
        mark = self.mark()
        self.assertEqual(self.board("press", "back"), "OK press back")
        self.wait_after(mark, r"\[I\]\[Loader\] App returned: 0")
        dark = self.front()
        deadline = time.monotonic() + 10
        while self.disc_centre(dark) is not None and time.monotonic() < deadline:
            dark = self.front()
        self.assertIsNone(self.disc_centre(dark), dark.as_text())

        # Refused files: the player says so, the device keeps running and answering.
        huge = b'{"v":"5.7.4","fr":30,"ip":0,"op":60,"w":72,"h":16,"layers":[],"pad":"' + b"x" * 300000 + b'"}'
        for name, data, why in (("not_json.json", b"this is { not JSON", r"Not a Lottie animation"),
                                ("huge.json", huge, r"huge\.json is too large: 300\d+ bytes")):
            with self.subTest(name=name):
                shell_send_file(self.sock, f"/ext/{name}", data)
                mark = self.mark()
                self.assertEqual(self.command(f"loader open lottie_player /ext/{name}"), "")
                self.wait_after(mark, r"\[E\]\[LottieSrv\] .*" + why)
                self.wait_after(mark, rf"\[E\]\[LottiePlayer\] Failed to load /ext/{name}")
                self.assertEqual(self.command("loader kill"), "App stopped successfully")
                self.wait_after(mark, r"\[I\]\[Loader\] App returned: 0")
        self.assertIn("Uptime", self.command("uptime"))


if __name__ == "__main__":
    unittest.main()
