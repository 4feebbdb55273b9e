"""One update bundle for both processors, through the TCP shell: a bundle made by kivo-bundle with new
firmware and new co-processor images (application and wireless stack) is installed with "update
install"; the updater stage sends the images to the co-processor's boot loader, flashes the firmware
and restarts; the device then reports its new version and the co-processor's own shell (sl_cli,
device_info) the new image versions. A bundle with a damaged co-processor image fails the update:
the firmware and both co-processor images stay as they were."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, read_until, shell_connect, shell_output, shell_send_file  # noqa: E402
from test_update import BUNDLE_TOOL, NEW_VERSION, OLD_VERSION, SIM, STAGE_IMAGE, STARTED, make_bundle  # noqa: E402

PROMPT = b"\r\n>: "
COPROC_PROMPT = b"\r\n917>: "
OLD_IMAGES = ("1.0.0", "1.0.0")


class BundleUpdatesBothProcessorsTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kivo-bundle-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.workdir])
        self.port = free_port()
        self.sim = Simulator(SIM, args=["--card-layout", "--usb-shell-port", str(self.port),
                                        "--usb-http-port", str(free_port()), "--wifi-http-port", "0",
                                        "--wifi-shell-port", "0"])
        self.addCleanup(self.sim.cleanup)
        # The co-processor left the factory with images of its own.
        self.make_rps(os.path.join(self.sim.state, "coproc-app.rps"), "app", OLD_IMAGES[0])
        self.make_rps(os.path.join(self.sim.state, "coproc-stack.rps"), "stack", OLD_IMAGES[1])
        self.sim.start()
        self.addCleanup(self.sim.proc.stdout.close)
        self.sim.wait_for(STARTED, timeout=60)

    def make_rps(self, path, kind, version, size=24 * 1024):
        subprocess.run([BUNDLE_TOOL, "--make-rps", path, "--kind", kind, "--version", version, "--size", str(size)],
                       check=True)
        return path

    def connect(self):
        sock, _ = shell_connect(self.port, timeout=60)
        self.addCleanup(sock.close)
        return sock

    def coproc_versions(self, sock):
        """device_info of the co-processor's own shell: (application, wireless stack) versions."""
        sock.sendall(b"sl_cli\r")
        read_until(sock, COPROC_PROMPT, 20)
        sock.sendall(b"device_info\r")
        info = read_until(sock, COPROC_PROMPT, 10).decode("utf-8", "replace")
        sock.sendall(b"exit\r")
        read_until(sock, PROMPT, 10)
        app = re.search(r"917_app_version +: (\S+)\r\n", info)
        stack = re.search(r"917_stack_version +: (\S+)\r\n", info)
        self.assertTrue(app and stack, info)
        return app.group(1), stack.group(1)

    def install_bundle(self, app_rps, stack_rps):
        """Builds a bundle with the stamped firmware and the two images, unpacks it on the card and
        starts "update install"; returns once the device reboots into the stage."""
        sock = self.connect()
        with open(STAGE_IMAGE, "rb") as f:
            stage = f.read()
        bundle = make_bundle(self.workdir, "both", SIM, stage,
                             extra=["--stamp", f"{OLD_VERSION}:{NEW_VERSION}", "--sil-fw", app_rps,
                                    "--sil-radio-fw", stack_rps])
        shell_send_file(sock, "/ext/both.ths", bundle)
        self.assertIn("Decompression success", shell_output(sock, "storage extract /ext/both.ths /ext/update", 120))
        sock.sendall(b"update install /ext/update/both/update.json\r")
        read_until(sock, b"Rebooting...\r\n", 30)
        sock.close()

    def result(self):
        with open(os.path.join(self.sim.state, "update_result.txt")) as f:
            return f.read()

    def test_bundle_installs_firmware_and_both_coprocessor_images(self):
        self.assertEqual(OLD_IMAGES, self.coproc_versions(self.connect()))
        self.install_bundle(self.make_rps(os.path.join(self.workdir, "app.rps"), "app", "7.7.1"),
                            self.make_rps(os.path.join(self.workdir, "stack.rps"), "stack", "3.2.1"))
        self.sim.wait_for(r"\[stage\] update installed", timeout=120)
        self.sim.wait_for(f"(?s)Firmware version:\t{NEW_VERSION}.*{STARTED}", timeout=60)
        steps = [line for line in re.findall(r"\[stage\] ([^\r\n]*)", self.sim.plain_output())
                 if line.startswith(("co-processor reset", "installing", "co-processor application image",
                                     "co-processor wireless stack image"))]
        self.assertEqual(steps, ["co-processor reset into its boot loader",
                                 "installing co-processor application image /ext/update/both/app.rps (24608 bytes)",
                                 "co-processor application image installed",
                                 "installing co-processor wireless stack image /ext/update/both/stack.rps "
                                 "(24608 bytes)",
                                 "co-processor wireless stack image installed",
                                 "co-processor reset to normal operation"])
        self.assertTrue(self.result().startswith(
            "OK\ninstalled co-processor application image /ext/update/both/app.rps (24608 bytes)\n"
            "installed co-processor wireless stack image /ext/update/both/stack.rps (24608 bytes)\n"
            "flashed /ext/update/both/firmware.bin"), self.result())
        sock = self.connect()
        info = shell_output(sock, "device_info", timeout=60)
        self.assertRegex(info, f"u5_firmware_version\\s*:\\s*{re.escape(NEW_VERSION)}\r\n")
        self.assertEqual(("7.7.1", "3.2.1"), self.coproc_versions(sock))

    def test_damaged_coprocessor_image_fails_the_update_and_keeps_everything(self):
        app = self.make_rps(os.path.join(self.workdir, "app.rps"), "app", "7.7.1")
        with open(app, "r+b") as f:  # one payload byte changed: the image's CRC no longer fits
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 0x01]))
        with open(os.path.join(self.sim.state, "flash.bin"), "rb") as f:
            flash_before = f.read()
        self.install_bundle(app, self.make_rps(os.path.join(self.workdir, "stack.rps"), "stack", "3.2.1"))
        self.sim.wait_for(r"\[stage\] update failed: co-processor application image \S+ not installed: "
                          r"boot loader reported Upgradation Failed", timeout=120)
        self.sim.wait_for(f"(?s)update failed.*{STARTED}", timeout=60)
        log = self.sim.plain_output()
        self.assertIn("[stage] co-processor reset to normal operation", log)
        self.assertNotIn("image installed", log)
        self.assertNotIn(f"Firmware version:\t{NEW_VERSION}", log)
        self.assertTrue(self.result().startswith("FAILED: co-processor application image"), self.result())
        with open(os.path.join(self.sim.state, "flash.bin"), "rb") as f:
            self.assertEqual(f.read(), flash_before)
        sock = self.connect()
        self.assertEqual(OLD_IMAGES, self.coproc_versions(sock))


if __name__ == "__main__":
    unittest.main()
