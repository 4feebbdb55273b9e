"""The link to the co-processor model, seen from outside: faults are injected through the board
control interface and their reports read from the log."""

import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator  # noqa: E402
from test_input import PROMPT, SimulatorWithShell  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "kivo-board"))

ERROR = r"(\d+) \[E\]\[IntercomSrv\] "
UP = [("InputKeyUp", "InputTypePress"), ("InputKeyUp", "InputTypeShort"), ("InputKeyUp", "InputTypeRelease")]


class BoardControl:
    """One connection to the board control interface, so that commands follow each other at once."""

    def __init__(self, state):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(os.path.join(state, "control.sock"))
        self.lines = self.sock.makefile("rwb")

    def __call__(self, line):
        self.lines.write(line.encode() + b"\n")
        self.lines.flush()
        answer = self.lines.readline().decode().strip()
        assert answer.startswith("OK"), answer
        return answer

    def close(self):
        self.lines.close()
        self.sock.close()


class NoCoprocessorTest(unittest.TestCase):
    def test_initial_sync_retries_every_500ms(self):
        self.sim = Simulator(SIM, args=("--no-coproc",))
        self.addCleanup(lambda: self.sim.proc and self.sim.proc.wait())
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(r"(?s)(Initial sync failed, retrying in 500 ms.*){3}", timeout=10)
        ticks = [int(t) for t in re.findall(ERROR + r"Initial sync failed, retrying in 500 ms", self.sim.plain_output())]
        # each attempt is a 1000 ms window for the first leader plus the 500 ms pause
        for a, b in zip(ticks, ticks[1:]):
            self.assertGreaterEqual(b - a, 1500)


class IntercomTest(SimulatorWithShell):
    def setUp(self):
        super().setUp()
        self.start_dump()
        self.wait_link_up()

    def test_resync_asked_by_coprocessor_keeps_frames_flowing(self):
        self.assertEqual(self.board("coproc", "resync"), "OK coproc resync")
        time.sleep(0.3)
        self.board("press", "start")
        got = [(k, t) for k, t, _ in self.shell.events(3)]
        self.assertEqual(got, [("InputKeyStart", "InputTypePress"), ("InputKeyStart", "InputTypeShort"), ("InputKeyStart", "InputTypeRelease")])
        # and the frame after the next one is still taken whole: its dump shows the OK
        # button's press message (device 0, button 0, action 0) at the start of the payload
        self.board("coproc", "resync")
        time.sleep(0.3)
        self.board("coproc", "corrupt")
        self.board("hold", "ok")
        self.sim.wait_for(r"chan : 0\r?\nsize : 4\r?\ndata : \r?\n00 00 00 00 00 ", timeout=5)
        self.sim.wait_for(ERROR + r"Corrupted frame received")
        self.assertNotIn("Externally requested sync failed", self.sim.plain_output())

    def test_control_changes_during_resynchronisation_all_arrive(self):
        control = BoardControl(self.sim.state)
        self.addCleanup(control.close)
        # an encoder step right after a resynchronisation the co-processor asks for: steps with
        # time for each resynchronisation to complete, then steps among resynchronisations
        # asked for faster than one takes. The steps stay 0.3 s apart: the input service turns
        # two steps that reach it in one round of its loop into one, so steps closer together
        # would merge whenever the host is too busy to run the simulator's threads on time.
        for pairs, resyncs, pause in ((10, 1, 0.3), (20, 6, 0.05)):
            with self.subTest(pairs=pairs, resyncs=resyncs, pause=pause):
                for _ in range(pairs):
                    control("coproc resync")
                    control("encoder 1")
                    for _ in range(resyncs - 1):
                        time.sleep(pause)
                        control("coproc resync")
                    time.sleep(pause)
                got = [(k, t) for k, t, _ in self.shell.events(3 * pairs, timeout=10)]
                self.assertEqual(got, UP * pairs)
                with self.assertRaises(AssertionError):  # and not one more
                    self.shell.events(1, timeout=0.5)
        self.assertNotRegex(self.sim.plain_output(), ERROR)

    def test_corrupted_frame_is_reported_every_5_seconds(self):
        self.board("coproc", "corrupt")
        self.board("encoder", "2")
        self.sim.wait_for(r"\r?\ncheck: 0x[0-9A-F]{4}", timeout=5)
        # (the supervisor repeats the text under its own tag: count the link's reports only)
        self.sim.wait_for(r"(?s)(\[IntercomSrv\] Corrupted frame received.*){2}", timeout=8)
        # the first report follows the dump's last line directly, without a line end
        ticks = [int(t) for t in re.findall(r"(?:check: 0x[0-9A-F]{4}|\n)" + ERROR + r"Corrupted frame received", self.sim.plain_output())]
        self.assertGreaterEqual(ticks[1] - ticks[0], 5000)
        # the receive thread is parked: no more key events
        self.board("press", "ok")
        with self.assertRaises(AssertionError):
            self.shell.events(1, timeout=0.5)

    def test_silent_coprocessor_fails_the_resync_it_asked_for(self):
        self.board("coproc", "silent")
        self.board("coproc", "resync")
        self.sim.wait_for(ERROR + r"Externally requested sync failed", timeout=5)

    def test_fault_commands_reject_bad_input(self):
        for words in (["coproc"], ["coproc", "explode"], ["coproc", "resync", "now"]):
            done = subprocess.run([BOARD, "--state", self.sim.state, *words], capture_output=True, text=True, timeout=10)
            self.assertEqual(done.returncode, 1, words)
            self.assertTrue(done.stdout.startswith("ERR usage: coproc"), done.stdout)
        # the link is untouched
        self.board("press", "back")
        self.assertEqual(len(self.shell.events(3)), 3)
        self.assertNotRegex(self.sim.plain_output(), ERROR)

    def test_device_info_and_sl_cli_reach_the_coprocessor_shell(self):
        self.stop_dump()
        if "device_info" not in self.shell.run("help"):
            self.skipTest("device_info and sl_cli are not registered in this build")
        out = self.shell.run("device_info")
        self.assertRegex(out, r"u5_hardware_uid {15}: [0-9a-f]{24}\r\n")
        self.assertIn("917_chip                      : SiWx917", out)
        self.assertIn("sl_intercom_status            : ok\r\n", out)
        self.shell.sock.sendall(b"sl_cli\r")
        self.shell.read_until(b"\r\n917>: ")
        self.shell.sock.sendall(b"device_info\r")
        self.assertIn("917_firmware_version", self.shell.read_until(b"\r\n917>: "))
        self.shell.sock.sendall(b"exit\r")
        self.shell.read_until(b"Bye\r\n")
        self.shell.read_until(PROMPT)  # back in the device's own shell
        self.assertIn("Available commands", self.shell.run("help"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
