"""Plugging and unplugging the USB cable through the board control interface: while unplugged
nothing crosses the link (the device refuses frames), plugged back in the computer enumerates the
device again and the shell over TCP answers as before."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, shell_answers  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")


class UsbCableTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.sim = Simulator(SIM, args=["--no-coproc", "--usb-shell-port", str(self.port),
                                        "--usb-http-port", str(free_port())])
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(r"\[CliSocketServer\] Started", timeout=30)

    def control(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.connect(os.path.join(self.sim.state, "control.sock"))
            sock.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                answer += sock.recv(4096)
        return answer.decode().strip()

    def test_unplug_stops_the_link_and_plug_brings_it_back(self):
        self.assertTrue(shell_answers(self.port, 15))
        self.assertEqual(self.control("usb unplug"), "OK usb unplug")
        self.assertFalse(shell_answers(self.port, 3), "a shell answered over an unplugged cable")
        self.assertEqual(self.control("usb plug"), "OK usb plug")
        self.assertTrue(shell_answers(self.port, 15), "no shell after plugging back in")
        self.sim.wait_for(r"device enumerated[\s\S]*device enumerated", timeout=5)


if __name__ == "__main__":
    unittest.main()
