"""Key input end to end: controls operated through the board control interface travel through
the co-processor model and the link to the input service; the "input" command of the TCP shell
shows the resulting events."""

import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "kivo-board"))


PROMPT = b">: "
EVENT = re.compile(r"key: (\w+) type: (\w+)\r\n")


class Shell:
    """One TCP shell session."""

    def __init__(self, port, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            # The loopback forward takes connections as soon as the simulator runs, while the
            # device's network may still be coming up: retry until the shell answers.
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=2)
                self.buffer = b""
                self.read_until(PROMPT, 5)
                return
            except (OSError, AssertionError):
                if getattr(self, "sock", None) is not None:
                    self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.3)

    def read_until(self, marker, timeout=5.0):
        deadline = time.monotonic() + timeout
        while marker not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{marker!r} not seen; got {self.buffer[-500:]!r}")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError(f"shell closed; got {self.buffer[-500:]!r}")
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(marker)
        return head.decode("utf-8", "replace")

    def run(self, line, timeout=10.0):
        self.sock.sendall(line.encode() + b"\r")
        return self.read_until(PROMPT, timeout)

    def events(self, count, timeout=5.0):
        """The next `count` dump lines as (key, type, arrival time)."""
        out = []
        while len(out) < count:
            text = self.read_until(b"\r\n", timeout) + "\r\n"
            match = EVENT.search(text)
            if match:
                out.append((match.group(1), match.group(2), time.monotonic()))
        return out

    def close(self):
        self.sock.close()


class SimulatorWithShell(unittest.TestCase):
    sim_args = ()

    def setUp(self):
        self.port = free_port()
        self.sim = Simulator(
            SIM,
            args=(*self.sim_args, "--usb-shell-port", str(self.port), "--usb-http-port", str(free_port())),
        )
        # killed first, then reaped, so that the next test's shell port is free
        self.addCleanup(lambda: self.sim.proc and self.sim.proc.wait())
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(r"Startup complete")
        self.shell = Shell(self.port)
        self.addCleanup(self.shell.close)

    def board(self, *command):
        done = subprocess.run([BOARD, "--state", self.sim.state, *command], capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout.strip()

    def start_dump(self):
        self.shell.sock.sendall(b"input dump\r")
        self.shell.read_until(b"Press CTRL+C to stop\r\n")

    def stop_dump(self):
        self.shell.sock.sendall(b"\x03")
        self.shell.read_until(PROMPT)

    def wait_link_up(self):
        """Turns the encoder until its events show that the link carries frames."""
        deadline = time.monotonic() + 15
        while True:
            self.board("encoder", "1")
            try:
                self.shell.events(3, timeout=0.5)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
        time.sleep(0.2)
        self.shell.buffer = b""


class InputTest(SimulatorWithShell):
    def test_press_gives_press_short_release(self):
        self.start_dump()
        self.wait_link_up()
        self.board("press", "ok")
        got = [(k, t) for k, t, _ in self.shell.events(3)]
        self.assertEqual(got, [("InputKeyOk", "InputTypePress"), ("InputKeyOk", "InputTypeShort"), ("InputKeyOk", "InputTypeRelease")])
        self.stop_dump()

    def test_hold_gives_long_then_repeats_and_no_short(self):
        self.start_dump()
        self.wait_link_up()
        held = time.monotonic()
        self.board("hold", "back")
        events = self.shell.events(2)  # Press, then Long, read as they arrive
        time.sleep(max(0.0, held + 1.0 - time.monotonic()))
        self.board("release", "back")
        while events[-1][1] != "InputTypeRelease":
            events += self.shell.events(1)
        types = [t for _, t, _ in events]
        self.assertTrue(all(k == "InputKeyBack" for k, _, _ in events), events)
        self.assertEqual(types[:2], ["InputTypePress", "InputTypeLong"])
        repeats = types[2:-1]
        self.assertEqual(set(repeats), {"InputTypeRepeat"})
        # held 1 s: repeats at 450, 600, 750, 900 ms after the press; starting the board client
        # under load may shift the release by a slot either way
        self.assertGreaterEqual(len(repeats), 3)
        self.assertLessEqual(len(repeats), 6)
        # Long is due 300 ms after Press; shell delivery adds jitter, hence the margin
        self.assertGreaterEqual(events[1][2] - events[0][2], 0.15)
        self.stop_dump()

    def test_switch_and_encoder_map_to_their_keys(self):
        self.start_dump()
        self.wait_link_up()
        cases = [
            (("switch", "apps"), "InputKeyApps"),
            (("switch", "1"), "InputKeyKivo"),
            (("switch", "settings"), "InputKeySettings"),
            (("encoder", "7"), "InputKeyUp"),
            (("encoder", "-1"), "InputKeyDown"),
            (("press", "start"), "InputKeyStart"),
        ]
        for command, key in cases:
            with self.subTest(command=command):
                self.board(*command)
                got = [(k, t) for k, t, _ in self.shell.events(3)]
                self.assertEqual(got, [(key, "InputTypePress"), (key, "InputTypeShort"), (key, "InputTypeRelease")])
        self.stop_dump()

    def test_send_publishes_one_event_and_bad_words_print_the_usage(self):
        self.start_dump()
        other = Shell(self.port)
        self.addCleanup(other.close)
        # the shell ends every command's output with an empty line before its prompt
        self.assertEqual(other.run("input send InputKeyLeft InputTypeLong"), "input send InputKeyLeft InputTypeLong\r\n\r\n")
        self.assertEqual([(k, t) for k, t, _ in self.shell.events(1)], [("InputKeyLeft", "InputTypeLong")])
        usage = "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n\tsend <key> <type> - Inject input\r\n"
        for line in ("input", "input what", "input send InputKeyOk", "input send Ok InputTypeShort", "input send InputKeyOk Short"):
            with self.subTest(line=line):
                self.assertEqual(other.run(line), line + "\r\n" + usage + "\r\n")
        time.sleep(0.3)
        self.assertNotIn(b"key: ", self.shell.buffer, "nothing else was published")
        self.stop_dump()


if __name__ == "__main__":
    unittest.main(verbosity=2)
