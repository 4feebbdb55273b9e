"""Start-up of the whole firmware on the virtual board, seen from outside."""

import os
import re
import signal
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import ANSI, PROMPT, Simulator, free_port  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
# The firmware's version number, kept by hand in one file at the top of the tree.
with open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION")) as version_file:
    VERSION = version_file.readline().strip()

LINE = re.compile(r"^(\d+) \[([EWIDT ])\]\[([^\]]+)\] (.*)$")


def log_lines(text):
    """Parsed log lines (tick, letter, tag, message) of plain (colourless) output."""
    return [m.groups() for m in map(LINE.match, text.replace("\r", "").split("\n")) if m]


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator(SIM)
        self.addCleanup(self.sim.cleanup)

    def test_banner_services_and_startup_complete_in_order(self):
        self.sim.start()
        self.sim.wait_for(r"Startup complete")
        out = self.sim.plain_output()
        self.assertIn("Firmware version:\t%s\r\n" % VERSION, out)
        self.assertRegex(out, r"Git Commit:\t\t[0-9a-f]{8} \(0\)")
        self.assertRegex(out, r"Build date:\t\t\d{4}-\d{2}-\d{2}")
        lines = log_lines(out)
        messages = [(tag, msg) for _, _, tag, msg in lines]
        boot = messages.index(("Korvane", "Boot mode 0"))
        starting = next(i for i, (t, m) in enumerate(messages) if t == "SvcStartup" and m.startswith("Starting "))
        done = messages.index(("Korvane", "Startup complete"))
        self.assertLess(boot, starting)
        self.assertLess(starting, done)
        # Ticks never go backwards.
        ticks = [int(t) for t, _, _, _ in lines]
        self.assertEqual(ticks, sorted(ticks))

    def test_shell_banner_shows_the_version_number(self):
        port = free_port()
        sim = Simulator(SIM, args=["--no-coproc", "--usb-shell-port", str(port), "--usb-http-port", str(free_port())])
        self.addCleanup(sim.cleanup)
        sim.start()
        sim.wait_for(r"\[Loader\] All start hooks returned")
        banner = b""
        deadline = time.monotonic() + 20
        while PROMPT not in banner and time.monotonic() < deadline:
            banner = b""
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2) as sock:
                    while PROMPT not in banner:
                        chunk = sock.recv(4096)
                        if not chunk:
                            break
                        banner += chunk
            except OSError:
                time.sleep(0.2)
        text = ANSI.sub("", banner.decode("utf-8", "replace"))
        # branch, version, commit with "-dirty" for a changed tree, build date
        self.assertRegex(text, r"Firmware version: \S+ %s \([0-9a-f]{8}(-dirty)? built on \d{4}-\d{2}-\d{2}\)\r\n"
                         % re.escape(VERSION))

    def test_stops_cleanly_on_sigint_and_sigterm(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                sim = Simulator(SIM, state=self.sim.state)
                self.addCleanup(sim.cleanup)
                sim.start()
                sim.wait_for(r"Startup complete")
                self.assertEqual(sim.stop(sig), 0)

    def test_update_boot_mode_is_cleared_and_next_boot_is_normal(self):
        # A warm reset keeps the non-volatile block; ask for the update path in it.
        nvm = os.path.join(self.sim.state, "nvm.bin")
        with open(nvm, "wb") as f:
            f.write(struct.pack("<6I", 0xB00B0005, 1, 0, 1, 0, 0))
        sim = Simulator(SIM, state=self.sim.state, env={"KIVO_BOARD_WARM_RESET": "1"})
        self.addCleanup(sim.cleanup)
        sim.start()
        sim.wait_for(r"Startup complete")
        self.assertIn("Boot mode 0", sim.plain_output())
        with open(nvm, "rb") as f:
            magic, version, flags, boot_mode = struct.unpack("<4I", f.read(16))
        self.assertEqual((magic, version, boot_mode), (0xB00B0005, 1, 0))
        self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
