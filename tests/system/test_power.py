"""Power end to end: the board's cable, battery and USB-PD source operated through the board
control interface, the device seen through its terminal shell ("power" command) and its log.
The terminal shell is used because pulling the USB cable also takes the USB network (and its
TCP shell) away."""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import ANSI, PROMPT  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "targets/host/tools/kivo-board"))
PROPERTY = re.compile(r"^(\S+)\s*: (.*)$", re.M)


class Device:
    """kivo-sim with a shell session on a pseudo-terminal; the log goes to console.log."""

    def __init__(self):
        self.state = tempfile.mkdtemp(prefix="kivo-state-")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(SIM, [SIM, "--state", self.state, "--no-coproc", "--shell", "--usb-shell-port", "0",
                           "--usb-http-port", "0"])
        self.output = b""
        self.status = None
        self.read_until(PROMPT, 30)

    def pump(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the terminal's other end is gone
                chunk = b""
            self.output += chunk
            return bool(chunk)
        return False

    def read_until(self, marker, timeout=10.0):
        deadline = time.monotonic() + timeout
        while marker not in self.output:
            if time.monotonic() > deadline or (not self.pump(0.1) and not self.alive()):
                raise AssertionError(f"{marker!r} not seen; got {self.output[-1500:]!r}")
        head, _, self.output = self.output.partition(marker)
        return head.decode("utf-8", "replace")

    def run(self, line, timeout=10.0):
        os.write(self.fd, line.encode() + b"\r")
        return ANSI.sub("", self.read_until(b"\r\n" + PROMPT, timeout))

    def properties(self, line):
        return dict(PROPERTY.findall(self.run(line).replace("\r", "")))

    def board(self, *command):
        done = subprocess.run([BOARD, "--state", self.state, *command], capture_output=True, text=True, timeout=10)
        if done.returncode != 0:
            raise AssertionError(f"kivo-board {' '.join(command)}: {done.stdout}{done.stderr}")
        return done.stdout.strip()

    def log(self):
        with open(os.path.join(self.state, "console.log"), errors="replace") as f:
            return ANSI.sub("", f.read())

    def wait_log(self, pattern, timeout=40.0):
        deadline = time.monotonic() + timeout
        while True:
            match = re.search(pattern, self.log())
            if match:
                return match
            if time.monotonic() > deadline:
                raise AssertionError(f"{pattern!r} not in the log:\n{self.log()[-3000:]}")
            self.pump(0.2)

    def wait_properties(self, line, check, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            values = self.properties(line)
            if check(values):
                return values
            if time.monotonic() > deadline:
                raise AssertionError(f"{line}: {values}")
            time.sleep(0.5)

    def alive(self):
        if self.status is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is None

    def wait_exit(self, timeout):
        deadline = time.monotonic() + timeout
        while self.alive() and time.monotonic() < deadline:
            self.pump(0.1)
        while self.pump(0.1):
            pass
        return self.status

    def close(self):
        if self.alive():
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.fd)
        shutil.rmtree(self.state, ignore_errors=True)


class PowerTest(unittest.TestCase):
    def setUp(self):
        self.device = Device()
        self.addCleanup(self.device.close)

    def test_draining_battery_walks_the_states_and_power_off_waits_for_the_cable(self):
        d = self.device
        d.wait_properties("power info", lambda v: v.get("state") == "charging")

        # on battery, a small cell drained by a heavy load: the voltage falls by itself
        d.board("battery", "capacity", "5")
        d.board("usb", "unplug")
        d.board("battery", "load", "2000")
        # the state changes are logged at debug level: a "log debug" session raises the level
        os.write(d.fd, b"log debug\r")
        d.wait_log(r"Battery state transition: Normal -> Low")
        d.wait_log(r"Battery state transition: Low -> Critical")
        os.write(d.fd, b"\x03")
        d.read_until(PROMPT)
        info = d.properties("power info")
        self.assertEqual(info["state"], "discharging", info)
        self.assertLess(int(info["BAT.voltage"].split()[0]), 3100, info)
        self.assertLessEqual(int(info["BAT.level"].rstrip("%")), 15, info)
        self.assertTrue(info["BAT.current"].startswith("-"), info)

        # charging again counts as Normal at once
        d.board("usb", "plug")
        d.wait_properties("power info", lambda v: v.get("state") == "charging")

        # power-off is refused while the cable is in; the command keeps trying
        os.write(d.fd, b"power off\r")
        d.read_until(b"Disconnect USB for shutdown")
        time.sleep(2.5)
        self.assertTrue(d.alive(), "powered off with USB connected")
        d.board("usb", "unplug")
        self.assertEqual(d.wait_exit(10), 0, d.output[-1500:])
        self.assertIn(b"power off", d.output)
        self.assertIn("Power off", d.log())
        self.assertNotIn("[CRASH]", d.log())

    def test_default_source_ends_at_nine_volts_and_hard_resets_fall_back_to_passive_current(self):
        d = self.device
        pd = d.wait_properties("power pd_info", lambda v: v.get("PD.voltage") == "9000 mV")
        self.assertEqual(pd["PD.mode_id"], "2", pd)
        self.assertEqual(pd["PD.capabilities_number"], "2", pd)
        self.assertEqual(pd["PD.cap_1"], "FIX 5000 mV 3000 mA", pd)
        self.assertEqual(pd["PD.cap_2"], "FIX 9000 mV 3000 mA", pd)
        self.assertEqual(pd["PD.current"], "3000 mA", pd)
        self.assertEqual(pd["PD.cc_line"], "1", pd)
        info = d.wait_properties("power info", lambda v: v.get("USB.voltage") == "9000 mV")
        self.assertEqual(info["USB.current_limit"], "3000 mA", info)
        self.assertIn("9000", d.board("state"))
        log = d.log()
        self.assertLess(log.index("Initializing USB PD"), log.index("USB PD Mode: 5.000V 3.000A"))
        self.assertLess(log.index("USB PD Mode: 5.000V 3.000A"), log.index("USB PD Mode: 9.000V 3.000A"))

        # a source whose 9 V object gives less than the Type-C advertisement, so the fallback shows
        d.board("pd", "caps", "5000:3000,9000:2000")
        d.board("usb", "unplug")  # a fresh attach to the source with the new list
        time.sleep(1)
        d.board("usb", "plug")
        d.wait_properties("power pd_info", lambda v: v.get("PD.voltage") == "9000 mV" and v.get("PD.current") == "2000 mA")
        for _ in range(3):
            d.board("pd", "hardreset")
        d.wait_log(r"Fallback to passive mode")
        pd = d.wait_properties("power pd_info", lambda v: v.get("PD.voltage") == "5000 mV")
        self.assertEqual(pd["PD.current"], pd["PD.passive_current_limit"], pd)
        self.assertEqual(pd["PD.passive_current_limit"], "3000 mA", pd)
        info = d.wait_properties("power info", lambda v: v.get("USB.current_limit") == "3000 mA")
        self.assertEqual(d.log().count("Fallback to passive mode"), 1)
        self.assertNotIn("[CRASH]", d.log())

    def test_programmable_supply_is_kept_alive_and_follows_pd_set(self):
        d = self.device
        d.wait_properties("power pd_info", lambda v: v.get("PD.voltage") == "9000 mV")
        d.board("pd", "caps", "5000:3000,pps:3300-11000:3000")
        d.board("usb", "unplug")
        time.sleep(1)
        d.board("usb", "plug")
        pd = d.wait_properties("power pd_info", lambda v: v.get("PD.voltage") == "9000 mV" and v.get("PD.mode_id") == "2")
        self.assertEqual(pd["PD.cap_2"], "PPS 3300-11000 mV 3000 mA", pd)
        resets = d.log().count("HRST")
        # the source drops a programmable contract after 15 s without a new request
        time.sleep(17)
        self.assertEqual(d.log().count("HRST"), resets, d.log()[-2000:])
        self.assertEqual(d.properties("power pd_info")["PD.voltage"], "9000 mV")
        self.assertIn("9000", d.board("state"))

        # another voltage inside the programmable range, then one that nothing offers
        self.assertEqual(d.run("power pd_set 7000").strip(), "power pd_set 7000")
        d.wait_properties("power pd_info", lambda v: v.get("PD.voltage") == "7000 mV")
        self.assertIn("7000", d.board("state"))
        d.run("power pd_set 12000")
        d.wait_log(r"No capability for 12000 mV, nothing requested")
        time.sleep(0.5)
        self.assertEqual(d.properties("power pd_info")["PD.voltage"], "7000 mV")


if __name__ == "__main__":
    unittest.main()
