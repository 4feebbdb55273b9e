"""The "factory_reset" shell command: it exists only in debug mode, "n" cancels it and keeps the
card's files, "y" formats the card's main partition, clears the non-volatile block (so debug mode
is off again) and reboots the device, which comes back with an empty "/ext"."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import END, ShellDevice, read_until, shell_command, shell_connect  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
WARNING = "Warning! This will wipe all the data from the device! Are you sure? y/n\r\n"


class FactoryResetTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-reset-")
        self.addCleanup(shutil.rmtree, self.state, True)

    def answer(self, line, keys):
        """Types `line`, waits for the warning, then types `keys`; returns what followed the warning."""
        self.sock.sendall(line.encode() + b"\r")
        read_until(self.sock, WARNING.encode(), 20)
        self.sock.sendall(keys)

    def test_only_in_debug_mode_cancel_keeps_files_yes_wipes_and_reboots(self):
        self.start_device(SIM, ["--no-coproc"])
        self.assertNotIn("factory_reset", self.command("help"))
        self.assertIn("could not find command", self.command("factory_reset").lower())
        self.assertEqual(self.command("sysctl debug 1"), "Debug enabled.")
        self.assertIn("factory_reset", self.command("help"))
        self.assertEqual(self.command("storage mkdir /ext/keep_me"), "")

        # Characters other than y and n are ignored; n cancels and changes nothing.
        self.answer("factory_reset", b"xqn")
        self.assertEqual(read_until(self.sock, END, 20).decode(), "\r\nCancelled.\r\n>: ")
        self.assertIn("Directory", self.command("storage stat /ext/keep_me"))

        marks = self.sim.plain_output().count("[CliSocketServer] Started")
        self.answer("factory_reset", b"Y")
        said = read_until(self.sock, b"Rebooting...\r\n", 120).decode()
        self.assertEqual(said, "Performing factory reset...\r\nFormat EMMC...\r\nEMMC was successfully formatted.\r\n"
                               "Done\r\nRebooting...\r\n")
        self.sock.close()

        # The board resets into the same program; the new run starts its shell server again.
        self.sim.wait_for(r"(?s)" + r"\[CliSocketServer\] Started.*" * (marks + 1), timeout=60)
        self.sock, _ = shell_connect(self.shell_port(), timeout=40)
        self.addCleanup(self.sock.close)
        self.assertIn("Storage error", self.command("storage stat /ext/keep_me"))
        self.assertNotIn("factory_reset", self.command("help"))
        self.assertIsNone(self.sim.proc.poll())

    def shell_port(self):
        return int(self.sim.args[self.sim.args.index("--usb-shell-port") + 1])


if __name__ == "__main__":
    unittest.main()
