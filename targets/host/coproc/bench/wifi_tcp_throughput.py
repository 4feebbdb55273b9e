#!/usr/bin/env python3
"""TCP throughput over Wi-Fi through the co-processor link, as a ratio of the link's payload line
rate (11.25 Mbaud, 10 bit times a byte, 1019 payload bytes in each 1024-byte frame: 1.1195 MB/s
each way).

  one way:    iperf (version 2) client on loopback -> the radio's slirp network -> co-processor
              model -> link -> device stack -> the device's throughput-test server (lwiperf)
  round trip: a loopback socket -> slirp -> model -> link -> device stack -> TCP shell -> back:
              "echo" lines of 1000 characters, counting the bytes that come back

The device joins the default WPA2 network with DHCP from a settings file put on a fresh card.

  KIVO_SIM=build/kivo-sim targets/host/coproc/bench/wifi_tcp_throughput.py [seconds]
"""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "system"))
from simulator import Simulator, free_port  # noqa: E402
from throughput import iperf_mbps, shell_round_trip_mbps  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
CARD = os.environ.get("KIVO_CARD", os.path.join(os.path.dirname(SIM), "targets/host/storage/kivo-card"))
LINK_PAYLOAD_RATE = 11_250_000 / 10 * 1019 / 1024 / 1e6  # MB/s each way
SETTINGS = {
    "version": 0,
    "enabled": True,
    "credentials": {"ssid": "KivoNet", "psk": "focus-timer-72", "security": "wpa2"},
    "ip": {"type": "v4", "mgmt": "dhcp"},
}


def prepare_state(state):
    """A card with the device's layout and the Wi-Fi settings that join the default network."""
    subprocess.run([CARD, "--state", state, "layout"], check=True, capture_output=True, timeout=120)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(SETTINGS, f)
    try:
        subprocess.run([CARD, "--state", state, "put", f.name, "/ext/apps_data/wifi/settings.json"], check=True,
                       capture_output=True, timeout=60)
    finally:
        os.unlink(f.name)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    state = tempfile.mkdtemp(prefix="kivo-wifi-bench-")
    prepare_state(state)
    iperf_port, shell_port = free_port(), free_port()
    sim = Simulator(SIM, state=state,
                    args=["--wifi-iperf-port", str(iperf_port), "--wifi-shell-port", str(shell_port),
                          "--wifi-http-port", str(free_port()), "--usb-http-port", "0", "--usb-shell-port", "0"])
    try:
        sim.start()
        sim.wait_for(r"IP: 10\.0\.5\.\d+", timeout=60)
        one_way = iperf_mbps(iperf_port, seconds)
        round_trip = shell_round_trip_mbps(shell_port, seconds)
    finally:
        sim.cleanup()
        subprocess.run(["rm", "-rf", state])

    print(f"link payload line rate               {LINK_PAYLOAD_RATE:8.4f} MB/s each way")
    print(f"Wi-Fi one way (iperf -> lwiperf)     {one_way:8.4f} MB/s  ({one_way / LINK_PAYLOAD_RATE:.3f} of the link)")
    print(f"Wi-Fi round trip (TCP shell echo)    {round_trip:8.4f} MB/s  "
          f"({round_trip / LINK_PAYLOAD_RATE:.3f} of the link)")


if __name__ == "__main__":
    main()
