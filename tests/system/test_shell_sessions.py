"""How shell sessions end and what they may cost: leaving the terminal shell ends the simulator
cleanly; TCP clients that leave in any way give back every thread and byte of heap; a line
without end cannot grow the heap; pulling the USB cable while a session prints harms nothing."""

import os
import pty
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import shutil
import termios
import time
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(__file__))
from simulator import END, PROMPT, Simulator, free_port, read_until, shell_answers, shell_connect  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "targets/host/tools/kivo-board"))
LINE_MAX = 1024




def connect(port, timeout=20.0):
    """A TCP shell client with the banner and first prompt read."""
    return shell_connect(port, timeout, first_read=10)[0]


def run_commands(port, *lines):
    """Runs commands one after the other in a session of its own; returns their outputs."""
    sock = connect(port)
    try:
        outputs = []
        for line in lines:
            sock.sendall(line.encode() + b"\r")
            outputs.append(read_until(sock, END).decode("utf-8", "replace"))
        return outputs
    finally:
        sock.close()


def run_command(port, line):
    return run_commands(port, line)[0]


def thread_names(top):
    """The names in the thread list of `top`, counted (a name column 20 wide after the app id)."""
    rows = top.split("AppID", 1)[1].split("\r\n")[1:]
    return Counter(row[18:38].strip() for row in rows if len(row) >= 38)


class Figures:
    """What `top 0` and `free` show about threads and heap. One session asks for them, with `free`
    between two `top` runs, so that a session still ending elsewhere shows up in the thread list."""

    def __init__(self, port):
        first_top, free, top = run_commands(port, "top 0", "free", "top 0")
        self.threads = int(re.search(r"Threads: (\d+)", top).group(1))
        self.names = thread_names(top)
        self.shells = max(first_top.count(" CliShell "), top.count(" CliShell "))
        self.clients = max(first_top.count(" CliSocketClient "), top.count(" CliSocketClient "))
        self.heap_free = int(re.search(r"Free heap size: (\d+)", free).group(1))
        self.heap_minimum = int(re.search(r"Minimum heap size: (\d+)", free).group(1))

    def added_threads(self, earlier):
        """Threads here that `earlier` did not have. A thread of the system may end meanwhile (a
        service's start-up thread finishes when it will), so fewer is no fault; more is."""
        return dict(self.names - earlier.names)

    def alone(self):
        """Only the measuring session was there (an earlier one may still be ending)."""
        return self.shells == 1 and self.clients == 1

    def __repr__(self):
        return f"threads {self.threads}, shells {self.shells}, clients {self.clients}, heap free {self.heap_free}"


def settled_figures(port, timeout=60.0):
    """Figures taken when no session but the measuring one is left (or the last ones at the deadline)."""
    deadline = time.monotonic() + timeout
    while True:
        figures = Figures(port)
        if figures.alone() or time.monotonic() > deadline:
            return figures
        time.sleep(0.5)


def settle_after_start(sim):
    """The desktop starts the switch position's application (the focus timer) after start-up;
    its threads and memory are part of the baseline the tests compare with."""
    sim.wait_for(r"\[Loader\] Starting Kivo", timeout=40)
    time.sleep(2)


class TcpSessionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.sim = Simulator(SIM, args=["--no-coproc", "--usb-shell-port", str(cls.port),
                                       "--usb-http-port", str(free_port())])
        cls.sim.start()
        cls.sim.wait_for(r"device enumerated", timeout=30)
        assert shell_answers(cls.port, 30)
        settle_after_start(cls.sim)

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()

    def tearDown(self):
        self.assertIsNone(self.sim.proc.poll(), self.sim.output[-3000:])
        self.assertNotIn("[CRASH]", self.sim.plain_output())

    # Ways a client leaves; each runs commands whose output it never reads.
    def scripted_with_nc(self):
        script = "".join(f"echo scripted {n}\r" for n in range(1, 61)).encode()
        subprocess.run(["nc", "-N", "127.0.0.1", str(self.port)], input=script, stdout=subprocess.DEVNULL,
                       timeout=30, check=False)

    def closed_during_a_command(self):
        sock = connect(self.port)
        sock.sendall(b"top 10\r")
        read_until(sock, b"Threads:")
        sock.close()

    def reset_with_unread_input_and_output(self):
        sock = connect(self.port)
        sock.sendall(b"help\r" * 40 + b"echo never finished")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()

    def closed_with_unread_output(self):
        sock = connect(self.port)
        sock.sendall(b"help\r" * 40)
        sock.close()

    @unittest.skipUnless(shutil.which("nc"), "nc is not installed")
    def test_every_way_of_leaving_frees_the_session(self):
        leaving = [self.scripted_with_nc, self.closed_during_a_command, self.reset_with_unread_input_and_output,
                   self.closed_with_unread_output]
        start = settled_figures(self.port)
        for leave in leaving:  # first use of each path: anything allocated once for good
            leave()
        baseline = settled_figures(self.port)
        self.assertEqual(baseline.added_threads(start), {}, f"{start} -> {baseline}")
        for _ in range(5):
            for leave in leaving:
                leave()
        after = settled_figures(self.port)
        self.assertEqual(after.added_threads(baseline), {}, f"{baseline} -> {after}")
        self.assertTrue(after.alone(), after)
        # One session costs about 10 KB; allow for a few bytes of timer and log churn. The heap may
        # only grow back: a service's start-up thread that ends meanwhile frees its memory.
        self.assertLess(baseline.heap_free - after.heap_free, 1024, f"{baseline} -> {after}")

    def test_a_line_without_end_is_cut_at_its_longest(self):
        before = Figures(self.port)
        sock = connect(self.port)
        self.addCleanup(sock.close)
        typed = 300_000
        sock.sendall(b"echo " + b"x" * typed + b"\r")
        out = read_until(sock, b"\r\n" + b"x" * (LINE_MAX - 5) + b"\r\n" + END, timeout=120)
        # Every character beyond the longest line was refused with the bell.
        self.assertEqual(out.count(b"\a"), typed + 5 - LINE_MAX)
        sock.sendall(b"echo still here\r")
        self.assertIn(b"still here", read_until(sock, END))
        after = Figures(self.port)
        # The lowest free heap ever seen did not move by the size of what was typed.
        self.assertGreater(after.heap_minimum, before.heap_minimum - 64 * 1024, f"{before.heap_minimum} -> {after.heap_minimum}")

    def test_help_points_to_the_devices_own_page(self):
        self.assertIn("Find out more: http://kivobar.local/", run_command(self.port, "help"))


class UsbUnplugTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.sim = Simulator(SIM, args=["--no-coproc", "--usb-shell-port", str(self.port),
                                        "--usb-http-port", str(free_port())])
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(r"device enumerated", timeout=30)
        self.assertTrue(shell_answers(self.port, 30))
        settle_after_start(self.sim)

    def board(self, *words):
        result = subprocess.run([BOARD, "--state", self.sim.state, *words], capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_pulling_the_cable_while_a_session_prints(self):
        baseline = settled_figures(self.port)
        printing = connect(self.port)
        printing.sendall(b"top 10\r")
        read_until(printing, b"Threads:")
        self.board("usb", "unplug")
        time.sleep(2)  # the session keeps printing into a link that takes nothing
        self.assertIsNone(self.sim.proc.poll(), self.sim.output[-3000:])
        self.board("usb", "plug")
        self.assertTrue(shell_answers(self.port, 30), "no shell after plugging back in")
        self.assertIn("AGAIN", run_command(self.port, "echo AGAIN"))
        printing.close()
        after = settled_figures(self.port)
        self.assertTrue(after.alone(), after)
        self.assertEqual(after.added_threads(baseline), {}, f"{baseline} -> {after}")
        self.assertNotIn("[CRASH]", self.sim.plain_output())


class TerminalShellTest(unittest.TestCase):
    """`kivo-sim --shell` on a pseudo-terminal, as a person at a terminal runs it."""

    def run_session(self, keys):
        state = tempfile.mkdtemp(prefix="kivo-state-")
        self.addCleanup(shutil.rmtree, state, True)
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(SIM, [SIM, "--state", state, "--no-coproc", "--shell", "--usb-shell-port", "0",
                           "--usb-http-port", "0"])
        self.addCleanup(os.close, fd)
        output = b""

        def pump(timeout):
            nonlocal output
            ready, _, _ = select.select([fd], [], [], timeout)
            if ready:
                try:
                    output += os.read(fd, 65536)
                except OSError:  # the terminal's other end is gone
                    return False
            return True

        deadline = time.monotonic() + 30
        while PROMPT not in output and time.monotonic() < deadline:
            pump(0.2)
        self.assertIn(PROMPT, output)
        raw = termios.tcgetattr(fd)
        self.assertEqual(raw[3] & (termios.ECHO | termios.ICANON), 0, "the session did not put the terminal in raw mode")

        os.write(fd, keys)
        status = None
        deadline = time.monotonic() + 20
        while status is None and time.monotonic() < deadline:
            pump(0.1)
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(wait_status)
        if status is None:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        restored = termios.tcgetattr(fd)
        with open(os.path.join(state, "console.log"), errors="replace") as log:
            console = log.read()
        return status, restored, output, console

    def test_leaving_the_shell_ends_the_simulator_cleanly(self):
        for name, keys in (("exit", b"exit\r"), ("ctrl-d", b"\x04")):
            with self.subTest(name):
                status, restored, output, console = self.run_session(keys)
                self.assertEqual(status, 0, output[-800:])
                self.assertEqual(restored[3] & (termios.ECHO | termios.ICANON), termios.ECHO | termios.ICANON,
                                 "terminal not restored")
                self.assertNotIn("[CRASH]", console)
                self.assertNotIn(b"terminate called", output)


if __name__ == "__main__":
    unittest.main()
