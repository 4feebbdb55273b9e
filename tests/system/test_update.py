"""Update bundles through the TCP shell. Bundles are made by kivo-bundle and unpacked on the card by
"storage extract" (plain tar and ".ths"). "update install" of a bundle whose stage fails its CRC is
refused with its text and the device keeps running; a valid bundle writes the pointer file, sets
the boot mode and restarts the device; the command's usage for anything else."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, read_until  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BUNDLE_TOOL = os.path.join(os.path.dirname(os.path.abspath(SIM)), "kivo-bundle")
PROMPT = b">: "
END = b"\r\n" + PROMPT
STARTED = r"\[Loader\] All start hooks returned"


def make_bundle(workdir, name, firmware, stage, archive=".ths", extra=()):
    """Runs kivo-bundle; returns the archive's bytes (its top folder is `name`)."""
    stage_path = os.path.join(workdir, name + "-stage")
    with open(stage_path, "wb") as f:
        f.write(stage)
    out = os.path.join(workdir, name + archive)
    option = "--ths" if archive == ".ths" else "--tar"
    subprocess.run([BUNDLE_TOOL, "--firmware", firmware, "--stage", stage_path, "--out",
                    os.path.join(workdir, name), option, out, *extra], check=True)
    with open(out, "rb") as f:
        return f.read()


class UpdateCommandTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.sim = Simulator(SIM, args=["--no-coproc", "--card-layout", "--usb-shell-port", str(self.port),
                                        "--usb-http-port", str(free_port())])
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(STARTED)
        self.workdir = tempfile.mkdtemp(prefix="kivo-bundle-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.workdir])

    def connect(self):
        deadline = time.monotonic() + 30
        while True:
            sock = None
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                read_until(sock, PROMPT)
                self.addCleanup(sock.close)
                return sock
            except (AssertionError, OSError):
                if sock:
                    sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.3)

    def run_line(self, sock, line, timeout=30.0):
        sock.sendall(line.encode() + b"\r")
        out = read_until(sock, END, timeout).decode("utf-8", "replace")
        return out[out.index(line) + len(line):-len(END)] if line in out else out

    def send_file(self, sock, path, data):
        sock.sendall(f"storage write_chunk {path} {len(data)}\r".encode())
        read_until(sock, b"Ready\r\n")
        sock.sendall(data)
        read_until(sock, END, 60)

    def put_bundle(self, sock, name, archive_bytes, archive=".ths"):
        """Uploads the archive and unpacks it under /ext/update; returns the manifest's path."""
        self.send_file(sock, f"/ext/{name}{archive}", archive_bytes)
        out = self.run_line(sock, f"storage extract /ext/{name}{archive} /ext/update", timeout=120)
        self.assertIn("Decompression success", out)
        return f"/ext/update/{name}/update.json"

    def small_firmware(self):
        path = os.path.join(self.workdir, "firmware")
        with open(path, "wb") as f:
            f.write(b"\0firmware image\0" * 64)
        return path

    def test_usage(self):
        sock = self.connect()
        usage = "\r\nUsage:\r\nupdate <917|917_ta|install> path\r\n"
        for line in ["update", "update bogus /ext/x", "update install", "update 917_probe"]:
            self.assertEqual(self.run_line(sock, line), usage, line)

    def test_stage_with_wrong_crc_is_refused_and_device_keeps_running(self):
        sock = self.connect()
        stage = bytes(range(256)) * 8
        bundle = make_bundle(self.workdir, "bad", self.small_firmware(), stage,
                             extra=["--stage-crc", str(zlib.crc32(stage) ^ 1)])
        self.put_bundle(sock, "bad", bundle)
        out = self.run_line(sock, "update install /ext/update/bad/update.json")
        self.assertEqual(out, "\r\nInstalling update bundle from: /ext/update/bad/update.json\r\n"
                              "Failed to load updater configuration: Stage integrity error\r\n")
        self.assertIn("file/dir not exist", self.run_line(sock, "storage stat /ext/.sys_update.txt"))
        self.assertEqual(self.sim.plain_output().count("All start hooks returned"), 1)
        self.assertRegex(self.run_line(sock, "uptime"), r"\d")

    def test_missing_manifest_is_refused(self):
        sock = self.connect()
        out = self.run_line(sock, "update install /ext/update/none/update.json")
        self.assertIn("Failed to load updater configuration: Manifest path invalid\r\n", out)

    def test_valid_bundle_writes_pointer_and_restarts(self):
        sock = self.connect()
        stage = b"stage program" * 100
        bundle = make_bundle(self.workdir, "ok", self.small_firmware(), stage, archive=".tar")
        path = self.put_bundle(sock, "ok", bundle, archive=".tar")
        sock.sendall(f"update install {path}\r".encode())
        out = read_until(sock, b"Rebooting...\r\n").decode()
        self.assertIn(f"Installing update bundle from: {path}\r\nUpdater configuration valid\r\n"
                      "Manifest path written to /ext/.sys_update.txt\r\n"
                      "Boot mode set to Update. Rebooting...\r\n", out)
        # The reset runs the firmware again; it comes back up in a normal boot.
        self.sim.wait_for(f"(?s){STARTED}.*{STARTED}", timeout=60)
        sock = self.connect()
        self.assertEqual(self.run_line(sock, "storage read /ext/.sys_update.txt"),
                         f"\r\nSize: {len(path)}\r\n{path}\r\n")


if __name__ == "__main__":
    unittest.main()
