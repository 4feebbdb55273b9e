"""The back display, light sensor and status lights seen from outside: the ambient light set on
the board moves the OLED controller's contrast register as the light level formula says; a
brightness set with the "display" command is applied, stored and kept across a restart; bad
input is refused; a light sensor that stops answering is logged and changes nothing; the status
lights show the colour the "status_lights" command sends."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import ShellDevice  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.path.abspath(os.environ.get("KIVO_BOARD", "build/targets/host/tools/kivo-board"))


def level_contrast(lux):
    """Contrast the back display derives from the ambient light once the five-reading mean is `lux`."""
    lux = min(max(lux, 10.0), 10000.0)
    level = round(10 * math.log(lux / 10) / math.log(1000))
    return min(max(int(1.3242648 ** level * 7.1433773) & 0xFF, 1), 118)


class BackDisplayTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-back-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.sim = None

    def start(self, coproc=False):
        self.start_device(SIM, [] if coproc else ["--no-coproc"])

    def restart(self):
        self.stop_device()
        self.start()

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def contrast(self):
        answer = self.board("oled", "contrast")
        self.assertTrue(answer.startswith("OK "), answer)
        return int(answer[3:])

    def eventually_contrast(self, expected, timeout=15.0):
        deadline = time.monotonic() + timeout
        while self.contrast() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.contrast(), expected)

    def test_light_moves_the_contrast_in_automatic_mode(self):
        self.start()
        for lux in (1000, 10, 100000):
            self.assertEqual(self.board("light", str(lux)), f"OK light {lux}")
            # five readings a second apart fill the mean
            self.eventually_contrast(level_contrast(min(lux, 48000)))

    def test_brightness_is_stored_and_survives_a_restart(self):
        self.start()
        self.assertEqual(self.command("display back brightness 150"), "")
        self.eventually_contrast(118)  # 150 acts as 100
        self.assertEqual(self.command("display back brightness 50"), "")
        self.eventually_contrast(59)
        self.board("light", "10")  # a fixed setting ignores the light
        time.sleep(6)
        self.assertEqual(self.contrast(), 59)
        self.restart()
        self.eventually_contrast(59)
        self.assertEqual(self.command("display back brightness auto"), "")
        self.eventually_contrast(level_contrast(150))  # the board's default light
        self.restart()
        self.eventually_contrast(level_contrast(150))

    def test_bad_arguments(self):
        self.start()
        usage = self.command("display side brightness 5")
        self.assertIn("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>", usage)
        self.assertIn("\tbrightness <0-100|auto> - set display brightness value or 'auto'", usage)
        self.assertEqual(self.command("display back brightness bright"),
                         "Error! Unable to parse 'bright' as brightness value ")
        self.assertEqual(self.command("display back show /ext/nothing.bin"), "Error! File not found '/ext/nothing.bin'")
        self.assertIn("Usage:\r\nstatus_lights <0-255> <0-255> <0-255>", self.command("status_lights 255 0 256"))
        self.assertIn("Usage:", self.command("status_lights 1 2"))

    def test_light_sensor_that_stops_answering(self):
        self.start()
        reading = self.command("light_sensor")
        self.assertRegex(reading, r"data0: \d+\r\ndata1: \d+\r\nlux  : \d+\.\d\d")
        self.assertEqual(self.board("light-sensor", "silent"), "OK light-sensor silent")
        self.sim.wait_for(r"\[E\]\[LightSensor\] Failed to read light sensor")
        self.assertEqual(self.command("light_sensor"), "Error: Can't reach sensor via I2C.")
        before = self.contrast()
        self.board("light", "10000")
        time.sleep(3)
        self.assertEqual(self.contrast(), before)
        self.assertEqual(self.board("light-sensor", "answer"), "OK light-sensor answer")
        self.eventually_contrast(level_contrast(10000))

    def test_status_lights_show_the_commanded_colour(self):
        self.start(coproc=True)
        for r, g, b in ((255, 0, 0), (0, 128, 255), (0, 0, 0)):
            self.assertEqual(self.command(f"status_lights {r} {g} {b}"), "")
            expected = f"OK #{r:02x}{g:02x}{b:02x}"
            deadline = time.monotonic() + 10
            while self.board("status-light") != expected and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(self.board("status-light"), expected)


if __name__ == "__main__":
    unittest.main()
