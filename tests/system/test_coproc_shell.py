"""The co-processor's command line (sl_cli, device_info) from the TCP shell while the link to the
co-processor fails: faults are injected through the board control interface. Each command ends
with an error message within a few seconds, Ctrl+C ends it at once, and no thread stays behind."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_input import Shell, SimulatorWithShell  # noqa: E402

DEVICE_PROMPT = b"\r\n>: "  # the co-processor's prompt is "\r\n917>: "
COPROC_PROMPT = b"\r\n917>: "
STATUS_ERROR = "sl_intercom_status            : error\r\n"
NO_ANSWER = "Co-processor command line did not open: no answer from the co-processor"
UNAVAILABLE = "Co-processor command line is unavailable: the link to the co-processor has failed"
CLOSED = "Co-processor command line closed: the link to the co-processor has failed"
# long enough for the commands' own limits (2 s without an answer), far below "for ever"
FEW_SECONDS = 6.0


class CoprocShellTest(SimulatorWithShell):
    def setUp(self):
        super().setUp()
        self.start_dump()
        self.wait_link_up()
        self.stop_dump()

    def session(self):
        shell = Shell(self.port)
        self.addCleanup(shell.close)
        return shell

    def run_line(self, shell, line, timeout=FEW_SECONDS):
        """Runs `line` in the device's shell; returns its output up to the device's next prompt."""
        shell.sock.sendall(line.encode() + b"\r")
        return shell.read_until(DEVICE_PROMPT, timeout)

    def assert_device_shell_answers(self, shell):
        self.assertIn("Uptime: ", self.run_line(shell, "uptime"))

    def test_ctrl_c_ends_both_commands(self):
        # (command, co-processor silent, what the command shows before Ctrl+C)
        cases = (
            ("sl_cli", False, COPROC_PROMPT),
            ("sl_cli", True, b"sl_cli\r\n"),
            ("device_info", True, b"u5_hardware_uid"),
        )
        for command, silent, shown in cases:
            with self.subTest(command=command, silent=silent):
                if silent:
                    self.board("coproc", "silent")
                self.shell.sock.sendall(command.encode() + b"\r")
                self.shell.read_until(shown)
                time.sleep(0.3)
                self.shell.sock.sendall(b"\x03")
                rest = self.shell.read_until(DEVICE_PROMPT, 1.5)
                # ended by the key, not by the command's own limit
                self.assertNotIn(NO_ANSWER, rest)
                self.assertNotIn("sl_intercom_status", rest)
                self.assert_device_shell_answers(self.shell)

    def test_commands_end_with_an_error_once_a_frame_was_corrupted(self):
        self.shell.sock.sendall(b"sl_cli\r")
        self.shell.read_until(COPROC_PROMPT)
        self.board("coproc", "corrupt")
        self.board("encoder", "1")
        self.sim.wait_for(r"\[IntercomSrv\] Corrupted frame received", timeout=5)
        # the open session ends by itself
        self.assertIn(CLOSED, self.shell.read_until(DEVICE_PROMPT, FEW_SECONDS))
        # and the commands refuse at once from now on
        self.assertIn(UNAVAILABLE, self.run_line(self.shell, "sl_cli"))
        out = self.run_line(self.shell, "device_info")
        self.assertIn(UNAVAILABLE + "\r\n" + STATUS_ERROR, out)
        self.assertRegex(out, r"u5_hardware_uid {15}: [0-9a-f]{24}\r\n")
        self.assert_device_shell_answers(self.shell)

    def test_a_dead_coprocessor_ends_every_command_and_leaves_no_thread_behind(self):
        first = self.session()
        first.sock.sendall(b"sl_cli\r")
        first.read_until(COPROC_PROMPT)
        self.board("coproc", "silent")
        # typing into a co-processor that reads nothing fills the line until a frame stalls
        deadline = time.monotonic() + 30
        while "Other side has died" not in self.sim.plain_output():
            self.assertLess(time.monotonic(), deadline, "the link never stalled")
            first.sock.sendall(b"x" * 4096)
            self.sim._pump(0.2)
        self.assertIn(CLOSED, first.read_until(DEVICE_PROMPT, FEW_SECONDS))
        first.sock.sendall(b"\x03")  # what was typed after the end is a line of the device's shell
        first.read_until(b"^C" + DEVICE_PROMPT, FEW_SECONDS)
        self.assert_device_shell_answers(first)

        second = self.session()
        self.assertIn(UNAVAILABLE + "\r\n" + STATUS_ERROR, self.run_line(second, "device_info"))

        # both clients leave; a third one finds only its own session's threads
        first.close()
        second.close()
        self.shell.close()
        time.sleep(1.0)
        third = self.session()
        threads = self.run_line(third, "top 0")
        names = re.findall(r"^\S*\s+(\S+)\s+\S+\s+\d+\s+0x", threads, re.MULTILINE)
        self.assertIn("top", names, threads)
        for name in ("sl_cli", "device_info"):
            self.assertNotIn(name, names)
        self.assertEqual(names.count("CliShell"), 1, names)
        self.assertEqual(names.count("CliSocketClient"), 1, names)


if __name__ == "__main__":
    unittest.main(verbosity=2)
