"""The TCP shell over the default USB cable: nc and sockets on loopback reach the device's port 23
through the user-mode computer at the cable's far end."""

import os
import random
import select
import shutil
import string
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, read_until, shell_connect  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
PROMPT = b">: "




class TcpShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.sim = Simulator(SIM, args=["--no-coproc", "--usb-shell-port", str(cls.port),
                                       "--usb-http-port", str(free_port())])
        cls.sim.start()
        cls.sim.wait_for(r"\[CliSocketServer\] Started")
        cls.sim.wait_for(r"\[Loader\] All start hooks returned")
        cls.sim.wait_for(r"device enumerated")

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()

    def connect(self):
        """A client with the banner and first prompt read."""
        sock, banner = shell_connect(self.port, timeout=15)
        self.addCleanup(sock.close)
        return sock, banner

    def command(self, sock, line):
        sock.sendall(line.encode() + b"\r")
        return read_until(sock, b"\r\n" + PROMPT).decode("utf-8", "replace")

    @unittest.skipUnless(shutil.which("nc"), "nc is not installed")
    def test_nc_gets_banner_and_a_working_shell(self):
        self.connect()  # the link is up
        # As the README has it: nc -C turns the typed line's end into CR LF; the shell runs on CR.
        # nc's input stays open until the answer is in: a closed input would end the session.
        proc = subprocess.Popen(["nc", "-C", "127.0.0.1", str(self.port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        proc.stdin.write(b"help\n")
        proc.stdin.flush()
        out = b""
        deadline = time.monotonic() + 20
        while b"Available commands:" not in out or not out.endswith(PROMPT):
            ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
        text = out.decode("utf-8", "replace")
        self.assertIn("Welcome to KIVO Bar", text)
        self.assertIn("Available commands:", text)
        self.assertIn("uptime", text)

    def test_debug_mode_brings_the_backup_lock_switch(self):
        sock, _ = self.connect()
        self.assertNotIn("storage_bkp_unlock", self.command(sock, "sysctl"))
        self.assertNotIn("unlocked", self.command(sock, "sysctl storage_bkp_unlock 1"))
        self.assertIn("Debug enabled.", self.command(sock, "sysctl debug 1"))
        self.addCleanup(lambda: self.command(sock, "sysctl debug 0"))
        self.assertIn("\tstorage_bkp_unlock - locks or unlocks backup storage", self.command(sock, "sysctl"))
        self.assertIn("Backup storage unlocked.", self.command(sock, "sysctl storage_bkp_unlock 1"))
        self.assertIn("Backup storage locked.", self.command(sock, "sysctl storage_bkp_unlock 0"))
        self.assertIn("usage: sysctl storage_bkp_unlock <1|0>", self.command(sock, "sysctl storage_bkp_unlock 2"))
        self.assertIn("otp", self.command(sock, "help"))

    def test_3000_bytes_at_once_reach_the_shell_in_order(self):
        sock, _ = self.connect()
        rng = random.Random(7)
        # Four lines (each within the shell's longest line) sent in one piece of 3000 bytes.
        words = ["".join(rng.choice(string.ascii_letters + string.digits) for _ in range(744)) for _ in range(4)]
        data = "".join("echo " + word + "\r" for word in words).encode()
        self.assertEqual(len(data), 3000)
        sock.sendall(data)
        # Typed characters are echoed, then each command prints its argument once more.
        out = b""
        while out.count(words[-1].encode()) < 2:
            out += read_until(sock, PROMPT, timeout=30)
        text = out.decode()
        expected = "".join(f"echo {word}\r\n{word}\r\n\r\n>: " for word in words)
        self.assertEqual(text, expected[: len(text)])
        self.assertEqual(len(text), len(expected))

    def test_two_clients_and_closing_one_leaves_the_other_running(self):
        first, banner_first = self.connect()
        second, banner_second = self.connect()
        self.assertIn(b"Welcome to KIVO Bar", banner_first)
        self.assertIn(b"Welcome to KIVO Bar", banner_second)
        self.assertIn("ONE", self.command(first, "echo ONE"))
        self.assertIn("TWO", self.command(second, "echo TWO"))
        first.close()
        self.sim.wait_for(r"\[CliSocketClient\] Stopped for|Accepted", timeout=5)
        for n in range(3):
            self.assertIn(f"STILL{n}", self.command(second, f"echo STILL{n}"))
        third, _ = self.connect()
        self.assertIn("THREE", self.command(third, "echo THREE"))

    def test_shell_exit_closes_the_connection(self):
        sock, _ = self.connect()
        sock.sendall(b"exit\r")
        sock.settimeout(10)
        data = b""
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        # The server closed its side after the shell ended; a new client is served.
        other, _ = self.connect()
        self.assertIn("AGAIN", self.command(other, "echo AGAIN"))

    def test_garbage_bytes_do_not_stop_the_server(self):
        sock, _ = self.connect()
        sock.sendall(bytes(range(256)) * 4 + b"\x1b[999;999R\x00\xff\r")
        sock.sendall(b"\x03\r")
        other, _ = self.connect()
        self.assertIn("ALIVE", self.command(other, "echo ALIVE"))


if __name__ == "__main__":
    unittest.main()
