"""Update bundles through the TCP shell: "update install" of a bundle whose stage fails its CRC is
refused with its text and the device keeps running; a valid bundle writes the pointer file, sets
the boot mode and restarts the device; the command's usage for anything else."""

import os
import socket
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, read_until  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
PROMPT = b">: "
END = b"\r\n" + PROMPT
TARGET = 7  # the virtual board's target number in its version record
STARTED = r"\[Loader\] All start hooks returned"


def manifest(stage_crc, target=TARGET, version=1):
    return (f'{{"version": {version}, "target": {target}, "updater_stage": "stage.bin", '
            f'"updater_stage_crc32": {stage_crc}, "updater_dfu": "firmware.bin", '
            f'"update_name": "test"}}').encode()


class UpdateCommandTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.sim = Simulator(SIM, args=["--no-coproc", "--card-layout", "--usb-shell-port", str(self.port),
                                        "--usb-http-port", str(free_port())])
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(STARTED)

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

    def put_bundle(self, sock, folder, stage, stage_crc):
        self.run_line(sock, "storage mkdir /ext/update")
        self.run_line(sock, f"storage mkdir {folder}")
        self.send_file(sock, f"{folder}/stage.bin", stage)
        self.send_file(sock, f"{folder}/update.json", manifest(stage_crc))

    def test_usage(self):
        sock = self.connect()
        usage = "\r\nUsage:\r\nupdate <917|917_ta|install> path\r\n"
        for line in ["update", "update bogus /ext/x", "update install", "update 917_probe"]:
            self.assertEqual(self.run_line(sock, line), usage, line)

    def test_stage_with_wrong_crc_is_refused_and_device_keeps_running(self):
        sock = self.connect()
        stage = bytes(range(256)) * 8
        self.put_bundle(sock, "/ext/update/bad", stage, zlib.crc32(stage) ^ 1)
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
        self.put_bundle(sock, "/ext/update/ok", stage, zlib.crc32(stage))
        path = "/ext/update/ok/update.json"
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
