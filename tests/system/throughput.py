"""TCP throughput figures for the network benchmarks: an iperf (version 2) client run against a
port, and the byte rate of "echo" lines of 1000 characters through a TCP shell."""

import re
import socket
import subprocess
import time


def iperf_mbps(port, seconds):
    """MB/s (10^6 bytes) an iperf client on loopback reaches against `port` in `seconds`."""
    out = subprocess.run(["iperf", "-c", "127.0.0.1", "-p", str(port), "-t", str(seconds), "-f", "m"],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    match = re.search(r"([\d.]+) Mbits/sec", out)
    if not match:
        raise RuntimeError("iperf gave no figure:\n" + out)
    return float(match.group(1)) / 8.0  # Mbit/s -> MB/s


def shell_round_trip_mbps(port, seconds):
    """MB/s coming back from a TCP shell on `port` answering "echo" lines for `seconds`."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    data = b""
    while b">: " not in data:
        data += sock.recv(65536)
    line = ("x" * 1000).encode()
    received = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        sock.sendall(b"echo " + line + b"\r")
        got = b""
        while not got.endswith(b">: "):
            chunk = sock.recv(65536)
            if not chunk:
                raise RuntimeError("shell closed")
            got += chunk
        received += len(got)
    elapsed = time.monotonic() - start
    sock.close()
    return received / elapsed / 1e6
