#!/usr/bin/env python3
"""Co-processor image upload at 921600 baud, as a ratio of the line's raw time for the image's
bytes (10 bit times a byte): the time from the firmware's Kermit start to the last ACK, taken
from the log's millisecond stamps, against size * 10 / 921600. Goal: at least 80 % with the
boot loader's 9024-byte packets.

Two images of 1.5 MiB: one with every byte value (about a quarter of them are control bytes,
which Kermit sends as two bytes, so no sender can beat about 80 %) and one without control bytes
(what is left is the protocol's own cost: headers, checks and one ACK round trip per packet).

  KIVO_SIM=build/kivo-sim applications/system/updater/bench/upload_efficiency.py
"""

import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "system"))
from simulator import Simulator, free_port, shell_command, shell_connect, shell_send_file  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BUNDLE_TOOL = os.path.join(os.path.dirname(os.path.abspath(SIM)), "kivo-bundle")
SIZE = 3 * 512 * 1024
BAUD = 921600
HEADER = 32  # the image header kivo-bundle puts before the payload


def make_image(workdir, name, payload):
    payload_path = os.path.join(workdir, name + ".bin")
    with open(payload_path, "wb") as f:
        f.write(payload)
    image = os.path.join(workdir, name + ".rps")
    subprocess.run([BUNDLE_TOOL, "--make-rps", image, "--kind", "app", "--version", "bench",
                    "--payload", payload_path], check=True)
    with open(image, "rb") as f:
        return f.read()


def upload_ms(sim, sock, path):
    start = len(sim.plain_output())
    out = shell_command(sock, f"update 917 {path}", timeout=180)
    if "Update succeeded" not in out:
        raise SystemExit(f"update failed:\n{out[-500:]}")
    sim.wait_for(r"\[SlUpdater\] Stopped", timeout=10)
    log = sim.plain_output()[start:]
    begin = int(re.search(r"^(\d+) \[W\]\[SlUpdater\] Kermit init", log, re.M).group(1))
    end = int(re.search(r"^(\d+) \[I\]\[SlUpdater\] Kermit upload complete", log, re.M).group(1))
    return end - begin


def main():
    rng = random.Random(917)
    every_byte = bytes(rng.randrange(256) for _ in range(SIZE))
    printable = bytes(rng.randrange(0x20, 0x7F) for _ in range(SIZE)).replace(b"#", b"$").replace(b"\x7f", b"~")
    with tempfile.TemporaryDirectory(prefix="kivo-upload-") as workdir:
        for name, payload in (("every byte value", every_byte), ("no control bytes", printable)):
            image = make_image(workdir, "image", payload)
            # a fresh device for each image
            port = free_port()
            sim = Simulator(SIM, args=["--card-layout", "--usb-shell-port", str(port), "--usb-http-port",
                                       str(free_port()), "--wifi-http-port", "0", "--wifi-shell-port", "0"]).start()
            try:
                sim.wait_for(r"\[CliSocketServer\] Started", timeout=40)
                sock, _ = shell_connect(port)
                shell_command(sock, "storage mkdir /ext/fw")
                shell_send_file(sock, "/ext/fw/bench.rps", image)
                ms = upload_ms(sim, sock, "/ext/fw/bench.rps")
                sock.close()
            except BaseException:
                print(sim.plain_output()[-3000:])
                raise
            finally:
                sim.stop()
                sim.cleanup()
            raw_ms = len(image) * 10 * 1000 / BAUD
            print(f"{name:18s}: {len(image)} bytes in {ms} ms, line's raw time {raw_ms:.0f} ms, "
                  f"efficiency {raw_ms / ms * 100:.1f} %", flush=True)


if __name__ == "__main__":
    main()
