#!/usr/bin/env python3
"""TCP throughput through the default USB cable, in MB/s (1 MB = 10^6 bytes).

  one way:    iperf (version 2) client on loopback -> slirp far end -> USB cable -> device stack
              -> the device's throughput-test server (lwiperf)
  round trip: a loopback socket -> slirp -> device stack -> TCP shell -> device socket -> back:
              "echo" lines of 1000 characters, counting the bytes that come back
Reference in the same run: iperf client and server on loopback alone.

  KIVO_SIM=build-net/kivo-sim targets/host/usb/bench/usb_tcp_throughput.py [seconds]
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "system"))
from simulator import Simulator, free_port  # noqa: E402
from throughput import iperf_mbps, shell_round_trip_mbps  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    reference_port = free_port()
    server = subprocess.Popen(["iperf", "-s", "-p", str(reference_port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        reference = iperf_mbps(reference_port, seconds)
    finally:
        server.terminate()
        server.wait()

    iperf_port, shell_port = free_port(), free_port()
    sim = Simulator(SIM, args=["--no-coproc", "--usb-iperf-port", str(iperf_port), "--usb-shell-port",
                               str(shell_port), "--usb-http-port", str(free_port())])
    try:
        sim.start()
        sim.wait_for(r"device enumerated", timeout=30)
        sim.wait_for(r"\[CliSocketServer\] Started", timeout=30)
        one_way = iperf_mbps(iperf_port, seconds)
        round_trip = shell_round_trip_mbps(shell_port, seconds)
    finally:
        sim.cleanup()

    print(f"loopback reference (iperf)          {reference:10.1f} MB/s")
    print(f"USB cable one way (iperf -> lwiperf) {one_way:9.2f} MB/s  ({one_way / reference:.4f} of loopback)")
    print(f"USB cable round trip (TCP shell echo) {round_trip:8.2f} MB/s  ({round_trip / reference:.4f} of loopback)")


if __name__ == "__main__":
    main()
