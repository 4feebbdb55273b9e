"""The access points around the board and the radio's faults, through the board control interface
of a running simulator: a fresh state folder offers the two default networks, the commands edit
the networks file of the state folder, bad input is refused with a reason and changes nothing,
and the Wi-Fi options are checked before the board starts."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "targets/host/tools/kivo-board"))
DEFAULTS = "OK KivoNet wpa2 -45dBm in, KivoNet-Guest open -61dBm in"


class WifiRadioControlTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator(SIM, args=("--usb-shell-port", "0", "--usb-http-port", "0",
                                        "--wifi-http-port", str(free_port()), "--wifi-shell-port", str(free_port())))
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(r"board control interface at")
        self.networks = os.path.join(self.sim.state, "wifi-networks.json")

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.sim.state, *words], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def file(self):
        with open(self.networks) as f:
            return json.load(f)

    def test_commands_edit_the_networks_file(self):
        self.assertEqual(self.board("wifi", "ap", "list"), DEFAULTS)
        self.assertEqual(self.file()["networks"][0]["passphrase"], "focus-timer-72")
        steps = (
            (("wifi", "ap", "add", "Cafe", "WPA3", "espresso-please", "-70"), "OK wifi ap add Cafe"),
            (("wifi", "ap", "add", "Lobby", "open"), "OK wifi ap add Lobby"),
            (("wifi", "range", "KivoNet", "out"), "OK wifi range KivoNet out"),
            (("wifi", "ap", "remove", "KivoNet-Guest"), "OK wifi ap remove KivoNet-Guest"),
        )
        for words, answer in steps:
            self.assertEqual(self.board(*words), answer)
        self.assertEqual(self.board("wifi", "ap", "list"),
                         "OK KivoNet wpa2 -45dBm out, Cafe wpa3 -70dBm in, Lobby open -50dBm in")
        self.assertEqual(self.file()["networks"][1],
                         {"ssid": "Cafe", "security": "wpa3", "passphrase": "espresso-please", "signal": -70,
                          "in_range": True})

    def test_bad_input_is_refused_and_changes_nothing(self):
        self.assertEqual(self.board("wifi", "ap", "list"), DEFAULTS)
        with open(self.networks) as f:
            before = f.read()
        refused = (
            ("wifi", "ap", "add", "KivoNet", "open"),             # listed already
            ("wifi", "ap", "add", "Cafe", "wpa9", "secret-pass"), # no such security
            ("wifi", "ap", "add", "Cafe", "wpa2"),                # no passphrase
            ("wifi", "ap", "add", "C" * 33, "open"),              # SSID too long
            ("wifi", "ap", "add", "Cafe", "open", "-101"),        # signal out of range
            ("wifi", "ap", "add", "Cafe", "open", "loud"),
            ("wifi", "ap", "remove", "Nowhere"),
            ("wifi", "range", "Nowhere", "in"),
            ("wifi", "range", "KivoNet", "near"),
            ("wifi", "fault", "sometimes"),
            ("wifi",),
        )
        for words in refused:
            with self.subTest(words=words):
                self.assertTrue(self.board(*words).startswith("ERR "))
        with open(self.networks) as f:
            self.assertEqual(f.read(), before)
        for fault in ("size", "type", "ssid34", "unasked", "none"):
            self.assertEqual(self.board("wifi", "fault", fault), "OK wifi fault " + fault)

        # a file broken by hand is reported and left for its owner to mend
        with open(self.networks, "w") as f:
            f.write('{"networks": [{"ssid": "Cafe"}]}')
        answer = self.board("wifi", "range", "Cafe", "out")
        self.assertTrue(answer.startswith("ERR ") and "security" in answer, answer)
        with open(self.networks) as f:
            self.assertEqual(f.read(), '{"networks": [{"ssid": "Cafe"}]}')
        self.assertEqual(self.sim.proc.poll(), None)


class WifiOptionsTest(unittest.TestCase):
    def test_bad_options_stop_the_simulator_before_it_starts(self):
        for args in (("--wifi-http-port", "http"), ("--wifi-shell-port", "70000"), ("--wifi-tap", "")):
            with self.subTest(args=args):
                done = subprocess.run([SIM, "--state", "/nonexistent/never-made", *args], capture_output=True,
                                      text=True, timeout=10)
                self.assertEqual(done.returncode, 2)
                self.assertIn(args[0], done.stderr)


if __name__ == "__main__":
    unittest.main()
