"""The front display's brightness setting seen from outside: the "display" command stores a value
above 100 as 100 in the service's settings file on the card, and the setting is kept across a
restart; a broken settings file is replaced by automatic brightness. (What the LEDs show at a
given light level is checked in-process by the service's own tests: nothing draws on the front
display from outside yet.)"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import PROMPT, ShellDevice, read_until  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
CONFIG = "/ext/apps_data/front_display/config.json"


class FrontDisplayTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-front-")
        self.addCleanup(shutil.rmtree, self.state, True)

    def start(self):
        self.start_device(SIM, ["--no-coproc"])

    def restart(self):
        self.stop_device()
        self.start()

    def stored_setting(self):
        """The brightness in the service's settings file, read with the storage command."""
        text = self.command("storage read " + CONFIG)
        lines = text.split("\r\n", 1)
        self.assertTrue(lines[0].startswith("Size: "), text)
        return json.loads(lines[1])["brightness"]

    def test_brightness_is_capped_stored_and_kept_across_a_restart(self):
        self.start()
        self.assertEqual(self.command("display front brightness 150"), "")
        self.assertEqual(self.stored_setting(), 100)
        self.restart()
        self.assertEqual(self.stored_setting(), 100)
        self.assertEqual(self.command("display front brightness 40"), "")
        self.assertEqual(self.stored_setting(), 40)
        self.restart()
        self.assertEqual(self.stored_setting(), 40)

    def test_broken_settings_file_gives_automatic(self):
        self.start()
        self.assertEqual(self.command("display front brightness 40"), "")
        self.command("storage remove " + CONFIG)
        self.sock.sendall(("storage write " + CONFIG + "\r").encode())
        time.sleep(0.5)
        self.sock.sendall(b"not json {\x03")
        read_until(self.sock, PROMPT)
        self.restart()
        self.assertEqual(self.stored_setting(), 255)  # automatic, written back


if __name__ == "__main__":
    unittest.main()
