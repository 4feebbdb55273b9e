"""Update bundles through the TCP shell. Bundles are made by kivo-bundle and unpacked on the card by
"storage extract" (plain tar and ".ths"). "update install" of a bundle whose stage fails its CRC is
refused with its text and the device keeps running; a valid bundle writes the pointer file, sets
the boot mode and restarts the device; the command's usage for anything else."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, read_until, shell_connect, shell_output, shell_send_file  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BUILD = os.path.dirname(os.path.abspath(SIM))
BUNDLE_TOOL = os.path.join(BUILD, "kivo-bundle")
STAGE_IMAGE = os.path.join(BUILD, "kivo-update-stage.bin")
with open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION")) as version_file:
    OLD_VERSION = version_file.read().strip()
# Same length as the build's own version, so it fits the version record's room.
NEW_VERSION = ".".join("9" * len(part) for part in OLD_VERSION.split("."))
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
        sock, _ = shell_connect(self.port, timeout=30)
        self.addCleanup(sock.close)
        return sock

    def run_line(self, sock, line, timeout=30.0):
        return shell_output(sock, line, timeout)

    def send_file(self, sock, path, data):
        shell_send_file(sock, path, data)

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

    def test_valid_bundle_writes_pointer_and_restarts_into_the_stage(self):
        sock = self.connect()
        with open(STAGE_IMAGE, "rb") as f:
            stage = f.read()
        bundle = make_bundle(self.workdir, "ok", self.small_firmware(), stage, archive=".tar")
        with open(os.path.join(self.sim.state, "flash.bin"), "rb") as f:
            flash_before = f.read()
        path = self.put_bundle(sock, "ok", bundle, archive=".tar")
        sock.sendall(f"update install {path}\r".encode())
        out = read_until(sock, b"Rebooting...\r\n").decode()
        self.assertIn(f"Installing update bundle from: {path}\r\nUpdater configuration valid\r\n"
                      "Manifest path written to /ext/.sys_update.txt\r\n"
                      "Boot mode set to Update. Rebooting...\r\n", out)
        # The stage runs, refuses the bundle's image (not a program the board can run), keeps the
        # installed firmware and restarts into it.
        self.sim.wait_for(r"\[stage\] update failed: firmware image /ext/update/ok/firmware.bin is not a program")
        self.sim.wait_for(f"(?s){STARTED}.*{STARTED}", timeout=60)
        with open(os.path.join(self.sim.state, "flash.bin"), "rb") as f:
            self.assertEqual(f.read(), flash_before)
        with open(os.path.join(self.sim.state, "update_result.txt")) as f:
            self.assertTrue(f.read().startswith("FAILED: firmware image"))
        sock = self.connect()
        self.assertEqual(self.run_line(sock, "storage read /ext/.sys_update.txt"),
                         f"\r\nSize: {len(path)}\r\n{path}\r\n")


    def test_bundle_installs_new_firmware_through_the_stage(self):
        sock = self.connect()
        self.assertNotEqual(OLD_VERSION, NEW_VERSION)
        with open(STAGE_IMAGE, "rb") as f:
            stage = f.read()
        bundle = make_bundle(self.workdir, "new", SIM, stage, extra=["--stamp", f"{OLD_VERSION}:{NEW_VERSION}"])
        path = self.put_bundle(sock, "new", bundle)
        self.assertEqual(self.sim.plain_output().count(f"Firmware version:\t{OLD_VERSION}"), 1)
        sock.sendall(f"update install {path}\r".encode())
        read_until(sock, b"Rebooting...\r\n")

        self.sim.wait_for(r"\[stage\] update installed", timeout=60)
        self.sim.wait_for(f"Firmware version:\t{NEW_VERSION}", timeout=60)
        self.sim.wait_for(f"(?s)Firmware version:\t{NEW_VERSION}.*{STARTED}", timeout=60)
        with open(os.path.join(self.sim.state, "flash.bin"), "rb") as flash, \
                open(os.path.join(self.workdir, "new", "firmware.bin"), "rb") as image:
            self.assertEqual(flash.read(), image.read())
        with open(os.path.join(self.sim.state, "update_result.txt")) as result:
            self.assertTrue(result.read().startswith("OK\nflashed /ext/update/new/firmware.bin"))
        # The new firmware serves the shell and reports its version.
        sock = self.connect()
        info = self.run_line(sock, "device_info", timeout=60)
        self.assertRegex(info, f"u5_firmware_version\\s*:\\s*{re.escape(NEW_VERSION)}\r\n")


    def test_boot_refuses_a_stage_over_two_mebibytes(self):
        # The stage image itself, padded to one byte over the limit: it passes the running
        # firmware's checks but the boot code does not load it.
        with open(STAGE_IMAGE, "rb") as f:
            stage = f.read()
        stage += bytes(2097153 - len(stage))
        sock = self.connect()
        path = self.put_bundle(sock, "big", make_bundle(self.workdir, "big", self.small_firmware(), stage))
        with open(os.path.join(self.sim.state, "flash.bin"), "rb") as f:
            flash_before = f.read()
        sock.sendall(f"update install {path}\r".encode())
        read_until(sock, b"Rebooting...\r\n")
        self.sim.wait_for(f"(?s)system reset.*Boot mode 0.*{STARTED}", timeout=60)
        self.assertNotIn("[stage]", self.sim.plain_output())
        self.assertNotIn("SRAM jump", self.sim.plain_output())
        with open(os.path.join(self.sim.state, "flash.bin"), "rb") as f:
            self.assertEqual(f.read(), flash_before)

    def test_boot_ignores_a_pointer_file_of_256_bytes(self):
        # A bundle whose stage would run, but the pointer file is one byte too long.
        with open(STAGE_IMAGE, "rb") as f:
            stage = f.read()
        sock = self.connect()
        self.put_bundle(sock, "ok", make_bundle(self.workdir, "ok", self.small_firmware(), stage))
        # Doubled separators are ignored, so only the length makes this path unusable.
        tail = b"update/ok/update.json"
        self.send_file(sock, "/ext/.sys_update.txt", b"/ext" + b"/" * (256 - 4 - len(tail)) + tail)
        self.assertEqual(self.sim.stop(), 0)
        # The board restarts as after a reset with the boot mode set to update: its backup
        # registers hold magic, version, flags and the boot mode.
        with open(os.path.join(self.sim.state, "nvm.bin"), "wb") as f:
            f.write(struct.pack("<6I", 0xB00B0005, 1, 0, 1, 0, 0))
        again = Simulator(SIM, args=self.sim.args[2:], state=self.sim.state, env={"KIVO_BOARD_WARM_RESET": "1"})
        self.addCleanup(again.cleanup)
        again.start()
        again.wait_for(f"(?s)Boot mode 0.*{STARTED}", timeout=60)
        self.assertNotIn("[stage]", again.plain_output())
        with open(os.path.join(again.state, "nvm.bin"), "rb") as f:
            self.assertEqual(struct.unpack("<6I", f.read())[3] & 0xFF, 0)


if __name__ == "__main__":
    unittest.main()
