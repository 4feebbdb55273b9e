"""The USB network on a TAP interface inside a network namespace of the test's own: a real DHCP
client gets the first pool address with the 86400 s lease and domain "usb", the name is found by
the first lookup made as soon as the address is there, multicast DNS finds kivobar.local and the
"_http._tcp" service, the computer's side uses the MAC address the device gives it, a DHCPINFORM
is answered at the client's own address, a replugged cable gives addresses and answers lookups
again, and iperf (version 2) measures the device's throughput-test server. Needs root and TAP
support; skipped with a reason otherwise."""

import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from netns import ns_run, run, tap_unavailable  # noqa: E402
from simulator import Simulator  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
TAP = "kivotap0"


SKIP = tap_unavailable()

# Sends one multicast query for an A record from port 5353 and prints the addresses answered to
# the group (run inside the namespace).
MDNS_QUERY = r"""
import socket, struct, sys, time
name = sys.argv[1]
query = struct.pack(">HHHHHH", 0, 0, 1, 0, 0, 0)
for label in name.split("."):
    query += bytes([len(label)]) + label.encode()
query += b"\0" + struct.pack(">HH", 1, 1)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 5353))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("224.0.0.251") + socket.inet_aton("10.0.4.21"))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.0.4.21"))
s.settimeout(1.0)
deadline = time.time() + 10
while time.time() < deadline:
    s.sendto(query, ("224.0.0.251", 5353))
    try:
        while True:
            data, source = s.recvfrom(9000)
            flags, ancount = struct.unpack(">H", data[2:4])[0], struct.unpack(">H", data[6:8])[0]
            if flags & 0x8000 and ancount and name.split(".")[0].encode() in data:
                at = data.find(struct.pack(">HH", 1, 0x8001))
                if at > 0:
                    print(socket.inet_ntoa(data[at + 10:at + 14]))
                    sys.exit(0)
    except socket.timeout:
        pass
sys.exit(1)
"""

# Sends a DHCPINFORM from the client's configured address and prints what came back there:
# the message type, yiaddr and the option codes (run inside the namespace).
DHCP_INFORM = r"""
import socket, sys
address, interface = sys.argv[1], sys.argv[2]
mac = bytes.fromhex(open(f"/sys/class/net/{interface}/address").read().strip().replace(":", ""))
m = bytearray(240)
m[0:3] = b"\x01\x01\x06"
m[4:8] = b"\x12\x34\x56\x78"
m[12:16] = socket.inet_aton(address)
m[28:34] = mac
m[236:240] = bytes([99, 130, 83, 99])
m += bytes([53, 1, 8, 255])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((address, 68))  # bound to the address: a broadcast answer would not arrive here
s.settimeout(5)
s.sendto(bytes(m), ("10.0.4.20", 67))
data, _ = s.recvfrom(2000)
options, at = [], 240
while at < len(data) and data[at] != 255:
    if data[at] == 0:
        at += 1
        continue
    options.append(data[at])
    if data[at] == 53:
        kind = data[at + 2]
    at += 2 + data[at + 1]
print(kind, socket.inet_ntoa(data[16:20]), sorted(options))
"""


@unittest.skipIf(SKIP, SKIP or "")
class UsbNetworkTapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ns = f"kivo{uuid.uuid4().hex[:8]}"
        cls.sim = None
        cls.tmp = tempfile.mkdtemp(prefix="kivo-tap-")
        run("ip", "netns", "add", cls.ns)
        try:
            cls.start_in_namespace()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_in_namespace(cls):
        cls.ns_run("ip", "link", "set", "lo", "up")
        cls.ns_run("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
        cls.ns_run("ip", "link", "set", TAP, "up")
        # The simulator runs inside the namespace, so its cable's far end opens the TAP there.
        cls.sim = Simulator("ip", args=())
        cls.sim.args = ["netns", "exec", cls.ns, SIM, "--state", cls.sim.state, "--no-coproc", "--usb-tap", TAP]
        cls.sim.start()
        cls.sim.wait_for(r"\[CliSocketServer\] Started")
        cls.sim.wait_for(r"device enumerated")

    @classmethod
    def tearDownClass(cls):
        if cls.sim:
            cls.sim.cleanup()
        run("ip", "netns", "del", cls.ns, check=False)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def ns_run(cls, *args, check=True, timeout=30):
        return ns_run(cls.ns, *args, check=check, timeout=timeout)

    def lease(self):
        """The first lease of the run (taken once, then remembered)."""
        if not hasattr(type(self), "_lease"):
            type(self)._lease = self.udhcpc()
            self.ns_run("ip", "route", "add", "224.0.0.0/4", "dev", TAP, check=False)
        return type(self)._lease

    def udhcpc(self):
        """Runs busybox udhcpc once; returns the variables its script saw on 'bound'. As soon as
        the address is set, the script looks the device's name up once (a single dig query, as
        a computer that resolves the name the moment it has an address), saved as "first_lookup"."""
        script = os.path.join(self.tmp, "udhcpc.sh")
        seen = os.path.join(self.tmp, "lease.txt")
        lookup = os.path.join(self.tmp, "first_lookup.txt")
        for old in (seen, lookup):
            if os.path.exists(old):
                os.unlink(old)
        with open(script, "w") as f:
            f.write("#!/bin/sh\n"
                    f"[ \"$1\" = bound ] || exit 0\n"
                    f"echo \"ip=$ip lease=$lease domain=$domain mask=$mask\" > {seen}\n"
                    "ip addr replace \"$ip/$mask\" dev \"$interface\"\n"
                    f"dig +tries=1 +time=2 +short -p 5353 @10.0.4.20 kivobar.local > {lookup} 2>&1\n")
        os.chmod(script, 0o755)
        result = self.ns_run("busybox", "udhcpc", "-i", TAP, "-f", "-q", "-n", "-t", "5", "-T", "2", "-s", script,
                             check=False, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(seen) as f:
            values = dict(item.split("=", 1) for item in f.read().split())
        with open(lookup) as f:
            values["first_lookup"] = f.read()
        return values

    def control(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.connect(os.path.join(self.sim.state, "control.sock"))
            sock.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                answer += sock.recv(4096)
        return answer.decode().strip()

    def test_dhcp_client_gets_first_pool_address_with_day_lease(self):
        values = self.lease()
        self.assertEqual(values["ip"], "10.0.4.21")
        self.assertEqual(values["lease"], "86400")
        self.assertEqual(values["domain"], "usb")
        self.assertEqual(values["mask"], "24")
        if shutil.which("ping"):
            ping = self.ns_run("ping", "-c", "1", "-W", "3", "10.0.4.20", check=False)
            self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)

    @unittest.skipUnless(shutil.which("dig"), "dig (dnsutils) is not installed")
    def test_first_lookup_as_soon_as_the_address_is_there_is_answered(self):
        # The device gives out the address only once its name is claimed on the link, so the
        # one query made the moment the client is configured gets its answer.
        self.assertEqual(self.lease()["first_lookup"].strip(), "10.0.4.20")

    def test_computer_side_uses_the_mac_address_the_device_gives(self):
        # The device's own interface uses the given address with the lowest bit of its last
        # byte inverted; the computer's side of the link uses the given address itself.
        self.lease()
        self.ns_run("ping", "-c", "1", "-W", "3", "10.0.4.20", check=False)
        neighbour = self.ns_run("ip", "neigh", "show", "10.0.4.20", "dev", TAP).stdout
        match = re.search(r"lladdr ([0-9a-f:]{17})", neighbour)
        self.assertIsNotNone(match, neighbour)
        device = bytes.fromhex(match.group(1).replace(":", ""))
        given = device[:5] + bytes([device[5] ^ 1])
        self.assertEqual(given[:3], bytes.fromhex("024b56"), "the device's own prefix")
        ours = self.ns_run("cat", f"/sys/class/net/{TAP}/address").stdout.strip()
        self.assertEqual(ours, given.hex(":"))

    @unittest.skipUnless(shutil.which("dig"), "dig (dnsutils) is not installed")
    def test_dig_resolves_host_name_and_http_service_over_mdns(self):
        # dig asks as a legacy (one-shot) mDNS client, which is answered by unicast from the
        # device's own address, so it is pointed at that address on the mDNS port.
        self.lease()
        dig = ("dig", "+tries=3", "+time=2", "-p", "5353", "@10.0.4.20")
        self.assertIn("10.0.4.20", self.ns_run(*dig, "+short", "kivobar.local", check=False).stdout)
        services = self.ns_run(*dig, "_http._tcp.local", "PTR", check=False).stdout
        self.assertIn("httpd._http._tcp.local", services)
        txt = self.ns_run(*dig, "+short", "httpd._http._tcp.local", "TXT", check=False).stdout
        self.assertIn('"path=/"', txt)
        srv = self.ns_run(*dig, "+short", "httpd._http._tcp.local", "SRV", check=False).stdout
        self.assertRegex(srv, r"\b80 kivobar\.local\.")

    def test_multicast_query_is_answered_on_the_group(self):
        # A full mDNS querier on port 5353: the answer comes back to the multicast group.
        self.lease()
        answer = self.ns_run(sys.executable, "-c", MDNS_QUERY, "kivobar.local", check=False, timeout=30)
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertIn("10.0.4.20", answer.stdout)

    @unittest.skipUnless(shutil.which("dig"), "dig (dnsutils) is not installed")
    def test_replugged_cable_gives_an_address_and_answers_the_first_lookup_again(self):
        # Plugged in again the device claims its name anew before it gives out addresses.
        self.lease()
        self.assertEqual(self.control("usb unplug"), "OK usb unplug")
        self.assertEqual(self.control("usb plug"), "OK usb plug")
        self.sim.wait_for(r"device enumerated[\s\S]*device enumerated", timeout=15)
        again = self.udhcpc()
        self.assertEqual(again["ip"], "10.0.4.21")
        self.assertEqual(again["first_lookup"].strip(), "10.0.4.20")

    def test_inform_is_answered_at_the_clients_address_without_lease(self):
        address = self.lease()["ip"]
        answer = self.ns_run(sys.executable, "-c", DHCP_INFORM, address, TAP, check=False)
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        kind, yiaddr, options = answer.stdout.split(" ", 2)
        self.assertEqual(kind, "5", "an ACK")
        self.assertEqual(yiaddr, "0.0.0.0")
        self.assertEqual(options.strip(), "[1, 15, 53, 54]", "mask, domain, type, server: no lease times")

    @unittest.skipUnless(shutil.which("iperf"), "iperf (version 2) is not installed")
    def test_iperf_measures_the_throughput_server(self):
        self.lease()
        result = self.ns_run("iperf", "-c", "10.0.4.20", "-t", "2", "-f", "M", check=False, timeout=60)
        match = re.search(r"([\d.]+) MBytes/sec", result.stdout)
        self.assertIsNotNone(match, result.stdout + result.stderr)
        self.assertGreater(float(match.group(1)), 0.0)
        print(f"\niperf through the TAP link: {match.group(1)} MBytes/sec", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
