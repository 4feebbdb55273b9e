"""Benchmark: "storage extract" of a 16 MiB compressed archive on the simulated device against the
host unpacking the same content with GNU tar and copying the tree onto a FAT image with mcopy.
Prints both times and their ratio (device / host). Not a test: run it by hand.

    KIVO_SIM=build/kivo-sim python3 applications/services/storage/bench/storage_extract_benchmark.py
"""

import io
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "tests", "system"))
from simulator import Simulator, free_port, read_until  # noqa: E402
from test_storage_command import heatshrink_compress  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
END = b"\r\n>: "


def content():
    """16 MiB in 64 files: log-like text with repeats and some noise."""
    rng = random.Random(3)
    words = [b"storage", b"extract", b"update", b"bundle", b"ready", b"heatshrink", b"window"]
    files = {}
    for i in range(64):
        out = bytearray()
        while len(out) < 256 * 1024:
            out += b" ".join(rng.choice(words) for _ in range(8)) + b" %d\r\n" % rng.randrange(1 << 30)
        files[f"bench/d{i % 8}/f{i:02d}.log"] = bytes(out[:256 * 1024])
    return files


def main():
    files = content()
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    plain = buf.getvalue()
    packed = heatshrink_compress(plain)
    print(f"archive {len(plain)} bytes, compressed {len(packed)} bytes")

    work = tempfile.mkdtemp(prefix="extract-bench-")
    try:
        with open(os.path.join(work, "a.tar"), "wb") as f:
            f.write(plain)
        image = os.path.join(work, "fat.img")
        subprocess.run(["mkfs.vfat", "-C", "-F", "32", image, str(64 * 1024)], check=True, capture_output=True)
        start = time.monotonic()
        os.mkdir(os.path.join(work, "out"))
        subprocess.run(["tar", "-C", os.path.join(work, "out"), "-xf", os.path.join(work, "a.tar")], check=True)
        subprocess.run(["mcopy", "-s", "-i", image, os.path.join(work, "out", "bench"), "::/"], check=True)
        host = time.monotonic() - start

        port = free_port()
        sim = Simulator(SIM, args=["--no-coproc", "--card-layout", "--usb-shell-port", str(port),
                                   "--usb-http-port", str(free_port())])
        sim.start()
        try:
            sim.wait_for(r"device enumerated")
            deadline = time.monotonic() + 20
            while True:
                try:
                    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                    read_until(sock, b">: ")
                    break
                except (AssertionError, OSError):
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.3)
            sock.sendall(f"storage write_chunk /ext/a.ths {len(packed)}\r".encode())
            read_until(sock, b"Ready\r\n")
            sock.sendall(packed)
            read_until(sock, END, 300)
            start = time.monotonic()
            sock.sendall(b"storage extract /ext/a.ths /ext/out\r")
            out = read_until(sock, END, 600).decode()
            device = time.monotonic() - start
            ticks = re.search(r"Decompression (\w+) in (\d+) ticks", out)
            print(f"device: {ticks.group(1)} in {ticks.group(2)} ticks, {device:.2f} s wall")
        finally:
            sim.cleanup()
        print(f"host tar -x + mcopy: {host:.2f} s")
        print(f"ratio device/host: {device / host:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
