"""The Wi-Fi radio joined to a TAP interface inside a network namespace of the test's own, with a
real DHCP server (dnsmasq) on it: the device joins the WPA2 network named in its settings file,
takes an address from dnsmasq's range (which dnsmasq records as a lease for the radio's MAC
address), and a client on the host side reaches the device's shell on port 23 at that address.
Needs root, namespaces, TAP support and dnsmasq; skipped with a reason otherwise."""

import ipaddress
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from netns import ns_run, run, tap_unavailable  # noqa: E402
from simulator import Simulator  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
CARD = os.path.join(os.path.dirname(SIM), "targets", "host", "storage", "kivo-card")
SETTINGS = "/ext/apps_data/wifi/settings.json"
TAP = "kivowtap0"
HOST_ADDRESS = "10.0.9.1"
POOL_FIRST, POOL_LAST = "10.0.9.100", "10.0.9.109"
RADIO_MAC_PREFIX = "02:4b:57"

KIVONET_DHCP = {
    "version": 0,
    "enabled": True,
    "credentials": {"ssid": "KivoNet", "security": "WPA2", "psk": "focus-timer-72"},
    "ip": {"type": "v4", "mgmt": "dhcp"},
}


def dnsmasq_path():
    return shutil.which("dnsmasq") or shutil.which("dnsmasq", path="/usr/sbin:/sbin")


def unavailable():
    if not dnsmasq_path():
        return "dnsmasq is not installed"
    if not os.path.exists(CARD):
        return "kivo-card (storage tool) is not built"
    return tap_unavailable()


SKIP = unavailable()

# Connects to the device's shell, waits for the prompt, runs one command and prints everything
# up to the next prompt (run inside the namespace).
SHELL_COMMAND = r"""
import socket, sys, time
address, command = sys.argv[1], sys.argv[2]
def until(sock, data, needle):
    deadline = time.monotonic() + 20
    while needle not in data:
        sock.settimeout(max(0.1, deadline - time.monotonic()))
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("connection closed; got %r" % data)
        data += chunk
    return data
with socket.create_connection((address, 23), timeout=10) as sock:
    until(sock, b"", b">: ")
    sock.sendall(command.encode() + b"\r")
    answer = until(sock, b"", b">: ")
print(answer.decode("utf-8", "replace"))
"""


@unittest.skipIf(SKIP, SKIP or "")
class WifiTapTest(unittest.TestCase):
    def setUp(self):
        self.ns = f"kivow{uuid.uuid4().hex[:8]}"
        self.tmp = tempfile.mkdtemp(prefix="kivo-wifi-tap-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.state = os.path.join(self.tmp, "state")
        os.mkdir(self.state)
        subprocess.run([CARD, "--state", self.state, "layout"], check=True, capture_output=True, timeout=60)
        source = os.path.join(self.tmp, "wifi-settings.json")
        with open(source, "w") as f:
            json.dump(KIVONET_DHCP, f)
        subprocess.run([CARD, "--state", self.state, "put", source, SETTINGS], check=True, capture_output=True,
                       timeout=60)

        run("ip", "netns", "add", self.ns)
        self.addCleanup(run, "ip", "netns", "del", self.ns, check=False)
        self.ns_run("ip", "link", "set", "lo", "up")
        self.ns_run("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
        self.ns_run("ip", "addr", "add", f"{HOST_ADDRESS}/24", "dev", TAP)
        self.ns_run("ip", "link", "set", TAP, "up")

        # DHCP only (no DNS), bound to the TAP, its leases in the test's folder.
        self.leases = os.path.join(self.tmp, "dnsmasq.leases")
        self.dnsmasq_log = open(os.path.join(self.tmp, "dnsmasq.log"), "w+")
        self.addCleanup(self.dnsmasq_log.close)
        self.dnsmasq = subprocess.Popen(
            ["ip", "netns", "exec", self.ns, dnsmasq_path(), "--keep-in-foreground", "--conf-file=/dev/null",
             "--port=0", f"--interface={TAP}", "--bind-interfaces", "--no-resolv", "--no-hosts", "--user=root",
             f"--dhcp-range={POOL_FIRST},{POOL_LAST},255.255.255.0,1h", f"--dhcp-leasefile={self.leases}",
             f"--pid-file={os.path.join(self.tmp, 'dnsmasq.pid')}", "--log-dhcp", "--log-facility=-"],
            stdout=self.dnsmasq_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop_dnsmasq)

        # The simulator runs inside the namespace, so the radio's network opens the TAP there.
        self.sim = Simulator("ip", state=self.state)
        self.sim.args = ["netns", "exec", self.ns, SIM, "--state", self.state, "--wifi-tap", TAP]
        self.addCleanup(self.sim.cleanup)
        self.sim.start()

    def stop_dnsmasq(self):
        if self.dnsmasq.poll() is None:
            self.dnsmasq.terminate()
            try:
                self.dnsmasq.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.dnsmasq.kill()
                self.dnsmasq.wait()

    def ns_run(self, *args, check=True, timeout=30):
        return ns_run(self.ns, *args, check=check, timeout=timeout)

    def dnsmasq_output(self):
        self.dnsmasq_log.seek(0)
        return self.dnsmasq_log.read()

    def lease_for(self, address, timeout=10):
        """The lease file's line for `address` (expiry, MAC, address, name, client id)."""
        deadline = time.monotonic() + timeout
        content = ""
        while time.monotonic() < deadline:
            if os.path.exists(self.leases):
                with open(self.leases) as f:
                    content = f.read()
                for line in content.splitlines():
                    fields = line.split()
                    if len(fields) >= 3 and fields[2] == address:
                        return fields
            time.sleep(0.2)
        self.fail(f"no lease for {address} in {content!r}; dnsmasq said:\n{self.dnsmasq_output()}")

    def test_dnsmasq_gives_the_address_and_the_host_reaches_the_shell(self):
        sim = self.sim
        try:
            sim.wait_for(r"\[I\]\[WifiSrv\] Connected to \"KivoNet\"", timeout=60)
            address = sim.wait_for(r"\[I\]\[WifiSrv\] IP: (\d+\.\d+\.\d+\.\d+)\b", timeout=30).group(1)
        except AssertionError as error:
            raise AssertionError(f"{error}\ndnsmasq said:\n{self.dnsmasq_output()}") from None

        pool = (ipaddress.ip_address(POOL_FIRST), ipaddress.ip_address(POOL_LAST))
        self.assertTrue(pool[0] <= ipaddress.ip_address(address) <= pool[1], f"{address} outside dnsmasq's range")
        lease = self.lease_for(address)
        self.assertTrue(lease[1].lower().startswith(RADIO_MAC_PREFIX), f"lease for another MAC: {lease}")
        self.assertRegex(self.dnsmasq_output(), rf"DHCPACK\({TAP}\) {re.escape(address)} ")

        answer = self.ns_run(sys.executable, "-c", SHELL_COMMAND, address, "uptime", check=False, timeout=60)
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertRegex(answer.stdout, r"Uptime: \d\dd \d\dh \d\dm \d\ds")
        # The connection came from the host's side of the TAP, not from a forward of the model.
        sim.wait_for(rf"\[CliSocketServer\] Accepted {re.escape(HOST_ADDRESS)}:\d+", timeout=5)
        self.assertNotRegex(sim.plain_output(), r"\[E\]\[WifiSrv\]")


if __name__ == "__main__":
    unittest.main()
