"""The USB network settings file on the SD card, seen from outside: the computer at the cable's
far end sits at the first address of the device's DHCP pool, so the shell server's "Accepted"
line shows the pool the device derived from its address (host addresses of its subnet only);
bad files are logged and leave the defaults (pool 10.0.4.21-23)."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, shell_answers  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
CARD = os.path.join(os.path.dirname(SIM), "targets", "host", "storage", "kivo-card")
PATH = "/ext/data/settings/usb_network_settings.json"


@unittest.skipUnless(os.path.exists(CARD), "kivo-card (storage tool) is not built")
class UsbNetworkSettingsFileTest(unittest.TestCase):
    def start(self, content):
        state = tempfile.mkdtemp(prefix="kivo-usbcfg-")
        self.addCleanup(shutil.rmtree, state, True)
        subprocess.run([CARD, "--state", state, "layout"], check=True, capture_output=True, timeout=60)
        if content is not None:
            source = os.path.join(state, "settings.json")
            with open(source, "wb") as f:
                f.write(content)
            subprocess.run([CARD, "--state", state, "put", source, PATH], check=True, capture_output=True, timeout=60)
        port = free_port()
        sim = Simulator(SIM, state=state, args=["--no-coproc", "--usb-shell-port", str(port),
                                                "--usb-http-port", str(free_port())])
        self.addCleanup(sim.cleanup)
        sim.start()
        sim.wait_for(r"\[CliSocketServer\] Started", timeout=30)
        return sim, port

    def test_address_from_the_file_without_netmask_is_used(self):
        sim, port = self.start(b'{"ip": "192.168.7.1", "hostname": "desk"}')
        self.assertTrue(shell_answers(port), "no shell at 192.168.7.1 behind the far end at 192.168.7.2")
        sim.wait_for(r"\[CliSocketServer\] Accepted 192\.168\.7\.2:\d+", timeout=5)
        self.assertNotIn("UsbNetCfg", sim.plain_output())

    def test_pool_skips_the_broadcast_address(self):
        # The computer takes the first pool address: after .254 comes .1, never the subnet's
        # broadcast address .255, from which nothing could answer.
        sim, port = self.start(b'{"ip": "192.168.7.254"}')
        self.assertTrue(shell_answers(port), "no shell at 192.168.7.254 behind the far end at 192.168.7.1")
        sim.wait_for(r"\[CliSocketServer\] Accepted 192\.168\.7\.1:\d+", timeout=5)

    def test_bad_files_keep_the_defaults(self):
        cases = [
            (None, None),
            (b"", "Settings file size is 0"),
            (b'{"ip": "192.168.7.1"', "Failed to parse settings file"),
            (b'{"ip": "10.0.4.256", "netmask": "255.255.255.0"}', None),
        ]
        for content, warning in cases:
            with self.subTest(content=content):
                sim, port = self.start(content)
                self.assertTrue(shell_answers(port), "no shell at the default 10.0.4.20")
                sim.wait_for(r"\[CliSocketServer\] Accepted 10\.0\.4\.21:\d+", timeout=5)
                if warning:
                    sim.wait_for(r"\[W\]\[UsbNetCfg\] " + warning, timeout=5)
                else:
                    self.assertNotIn("[UsbNetCfg]", sim.plain_output())
                sim.cleanup()
                sim.proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
