"""The device's Wi-Fi, seen from outside: the settings file on the SD card decides at start-up
whether the radio goes on and which network it joins; once joined, the device's shell answers on
the co-processor model's forwarded Wi-Fi port. Networks that leave and come back, a link that
re-synchronises and faulty answers of the radio leave the device working."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, shell_answers  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "targets/host/tools/kivo-board"))
CARD = os.path.join(os.path.dirname(SIM), "targets", "host", "storage", "kivo-card")
SETTINGS = "/ext/apps_data/wifi/settings.json"

KIVONET_DHCP = {
    "version": 0,
    "enabled": True,
    "credentials": {"ssid": "KivoNet", "security": "WPA2", "psk": "focus-timer-72"},
    "ip": {"type": "v4", "mgmt": "dhcp"},
}


def settings_with(**changes):
    settings = json.loads(json.dumps(KIVONET_DHCP))
    for key, value in changes.items():
        if key in ("ssid", "psk", "security"):
            settings["credentials"][key] = value
        else:
            settings[key] = value
    return json.dumps(settings).encode()


@unittest.skipUnless(os.path.exists(CARD), "kivo-card (storage tool) is not built")
class WifiTest(unittest.TestCase):
    def start(self, content, before_firmware=()):
        """Starts the simulator on a fresh card holding `content` as the Wi-Fi settings file
        (None: no file); `before_firmware` are board commands sent as soon as the board runs."""
        self.state = tempfile.mkdtemp(prefix="kivo-wifi-")
        self.addCleanup(shutil.rmtree, self.state, True)
        subprocess.run([CARD, "--state", self.state, "layout"], check=True, capture_output=True, timeout=60)
        if content is not None:
            source = os.path.join(self.state, "wifi-settings.json")
            with open(source, "wb") as f:
                f.write(content)
            subprocess.run([CARD, "--state", self.state, "put", source, SETTINGS], check=True, capture_output=True,
                           timeout=60)
        self.usb_shell = free_port()
        self.wifi_shell = free_port()
        self.sim = Simulator(SIM, state=self.state, args=[
            "--usb-shell-port", str(self.usb_shell), "--usb-http-port", str(free_port()),
            "--wifi-shell-port", str(self.wifi_shell), "--wifi-http-port", str(free_port())])
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(r"board control interface at", timeout=30)
        for words in before_firmware:
            self.assertTrue(self.board(*words).startswith("OK"), words)
        return self.sim

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def stored_settings(self):
        """The settings file as the card holds it once the simulator has stopped."""
        self.assertEqual(self.sim.stop(), 0)
        target = os.path.join(self.state, "stored.json")
        subprocess.run([CARD, "--state", self.state, "get", SETTINGS, target], check=True, capture_output=True,
                       timeout=60)
        with open(target, "rb") as f:
            return f.read()

    def assert_no_wifi_errors(self):
        self.assertNotRegex(self.sim.plain_output(), r"\[E\]\[WifiSrv\]")

    def test_wpa2_network_with_dhcp_gives_the_shell_over_wifi(self):
        sim = self.start(settings_with())
        sim.wait_for(r"\[I\]\[WifiSrv\] Connecting to \"KivoNet\"", timeout=30)
        sim.wait_for(r"\[I\]\[WifiSrv\] Connected to \"KivoNet\"", timeout=30)
        sim.wait_for(r"\[I\]\[WifiSrv\] IP: 10\.0\.5\.15\b", timeout=10)
        self.assertTrue(shell_answers(self.wifi_shell, timeout=20), "no shell over Wi-Fi")
        sim.wait_for(r"\[CliSocketServer\] Accepted 10\.0\.5\.2:\d+", timeout=5)
        self.assertTrue(shell_answers(self.usb_shell), "USB shell gone")
        self.assert_no_wifi_errors()
        # Applying the stored settings at start stores nothing: the file keeps its own spelling.
        self.assertIn(b'"WPA2"', self.stored_settings())

    def test_settings_that_stop_early(self):
        cases = [
            (settings_with(enabled=False), r"\[I\]\[WifiSrv\] Disabled in settings"),
            (settings_with(ssid="", security="open"), r"\[W\]\[WifiSrv\] No SSID specified"),
            (settings_with(ssid="Elsewhere"), r"\[E\]\[WifiSrv\] Failed to connect"),
            (settings_with(psk="wrong-passphrase"), r"\[E\]\[WifiSrv\] Failed to connect"),
        ]
        for content, line in cases:
            with self.subTest(line=line):
                sim = self.start(content)
                sim.wait_for(line, timeout=30)
                self.assertNotIn("Connected to", sim.plain_output())
                self.assertFalse(shell_answers(self.wifi_shell, timeout=3), "shell over Wi-Fi without a network")
                self.assertTrue(shell_answers(self.usb_shell), "USB shell gone")
                sim.cleanup()
                sim.proc.stdout.close()

    def test_bad_settings_file_is_replaced_by_defaults(self):
        cases = [
            b'{"version":"0","enabled":"yes","credentials":["ssid"],"ip":7}',
            b'{"version":0,"enabled":true,"credentials":{"ssid":12,"security":false,"psk":{}},"ip":{"type":4}}',
            settings_with(ip={"type": "v4", "mgmt": "static",
                              "settings": {"address": "10.0.5.256", "netmask": "255.255.255.0",
                                           "gateway": "10.0.5.2"}}),
            settings_with(ip={"type": "v6", "mgmt": "static", "settings": {"global": "2001:db8::2"}}),
            b"\xff\xfe not json",
            None,
        ]
        for content in cases:
            with self.subTest(content=content):
                sim = self.start(content)
                sim.wait_for(r"\[W\]\[WifiSrv\] Failed to load settings, using defaults", timeout=30)
                sim.wait_for(r"\[I\]\[WifiSrv\] Disabled in settings", timeout=30)
                self.assert_no_wifi_errors()
                stored = json.loads(self.stored_settings())
                self.assertEqual(stored, {"version": 0, "enabled": False,
                                          "credentials": {"ssid": "", "security": "open"},
                                          "ip": {"type": "v4", "mgmt": "static",
                                                 "settings": {"address": "0.0.0.0", "netmask": "0.0.0.0",
                                                              "gateway": "0.0.0.0"}}})
                sim.cleanup()
                sim.proc.stdout.close()

    def test_static_address(self):
        sim = self.start(settings_with(ip={"type": "V4", "mgmt": "Static",
                                           "settings": {"address": "10.0.5.77", "netmask": "255.255.255.0",
                                                        "gateway": "10.0.5.2"}}))
        sim.wait_for(r"\[I\]\[WifiSrv\] IP: 10\.0\.5\.77\b", timeout=30)
        self.assertTrue(shell_answers(self.wifi_shell, timeout=20), "no shell over Wi-Fi at a static address")

    def test_network_out_of_range_and_back(self):
        sim = self.start(settings_with())
        sim.wait_for(r"\[I\]\[WifiSrv\] IP: 10\.0\.5\.15\b", timeout=30)
        self.assertTrue(shell_answers(self.wifi_shell, timeout=20))
        self.assertEqual(self.board("wifi", "range", "KivoNet", "out"), "OK wifi range KivoNet out")
        self.assertFalse(shell_answers(self.wifi_shell, timeout=3), "shell over Wi-Fi while out of range")
        self.assertTrue(shell_answers(self.usb_shell), "USB shell gone while Wi-Fi is out of range")
        self.assertEqual(self.board("wifi", "range", "KivoNet", "in"), "OK wifi range KivoNet in")
        self.assertTrue(shell_answers(self.wifi_shell, timeout=30), "no shell over Wi-Fi once back in range")
        self.assert_no_wifi_errors()

    def test_link_resynchronisation_and_unasked_answers_keep_it_working(self):
        sim = self.start(settings_with())
        sim.wait_for(r"\[I\]\[WifiSrv\] IP: 10\.0\.5\.15\b", timeout=30)
        self.assertEqual(self.board("wifi", "fault", "unasked"), "OK wifi fault unasked")
        sim.wait_for(r"\[W\]\[WifiSrv\] BUG: Rogue response of type 5", timeout=10)
        self.assertEqual(self.board("coproc", "resync"), "OK coproc resync")
        time.sleep(1)
        self.assertTrue(shell_answers(self.wifi_shell, timeout=20), "no shell over Wi-Fi after a re-sync")
        self.assertTrue(shell_answers(self.usb_shell), "USB shell gone")
        self.assertIsNone(sim.proc.poll())

    def test_faulty_answers_fail_the_request_cleanly(self):
        # Each fault hits the first request of the start-up, GetInfo.
        cases = [
            ("size", r"\[E\]\[WifiSrv\] Response of 1000 bytes \(type 5\) is not 1016 bytes long"),
            ("type", r"\[E\]\[WifiSrv\] Response of type \d+ to a request of type 5"),
        ]
        for fault, line in cases:
            with self.subTest(fault=fault):
                sim = self.start(settings_with(), before_firmware=[("wifi", "fault", fault)])
                sim.wait_for(line, timeout=30)
                sim.wait_for(r"\[E\]\[WifiSrv\] Failed to get info", timeout=10)
                self.assertTrue(shell_answers(self.usb_shell), "USB shell gone")
                self.assertIsNone(sim.proc.poll())
                sim.cleanup()
                sim.proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
