"""Co-processor firmware updates through the TCP shell: "update 917" and "update 917_ta" send an
image made by kivo-bundle to the virtual co-processor's boot loader, which checks and installs it;
the co-processor's own shell (sl_cli, device_info) then reports the new version. Boot-loader faults
set through the board control interface make each of the three attempts fail at its own speed row,
and the link to the co-processor carries key events again after every run."""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_input import PROMPT, SIM, SimulatorWithShell  # noqa: E402

BUNDLE_TOOL = os.path.join(os.path.dirname(os.path.abspath(SIM)), "kivo-bundle")
COPROC_PROMPT = b"\r\n917>: "
SPEED_ROWS = ("921600", "460800", "230400")


class CoprocUpdateTest(SimulatorWithShell):
    sim_args = ("--card-layout",)

    def setUp(self):
        super().setUp()
        self.workdir = tempfile.mkdtemp(prefix="kivo-rps-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.workdir])
        self.shell.run("storage mkdir /ext/fw")

    def put_image(self, path, kind, version, size=48 * 1024):
        """Makes an image with kivo-bundle and writes it to `path` on the card."""
        local = os.path.join(self.workdir, os.path.basename(path))
        subprocess.run([BUNDLE_TOOL, "--make-rps", local, "--kind", kind, "--version", version, "--size", str(size)],
                       check=True)
        with open(local, "rb") as f:
            data = f.read()
        self.shell.sock.sendall(f"storage write_chunk {path} {len(data)}\r".encode())
        self.shell.read_until(b"Ready\r\n", 10)
        self.shell.sock.sendall(data)
        self.shell.read_until(PROMPT, 60)

    def log_after(self, start, pattern, timeout=10.0):
        """The log from offset `start` on, once `pattern` shows in it."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.sim.plain_output()[start:]
            if re.search(pattern, text):
                return text
            if time.monotonic() > deadline:
                raise AssertionError(f"{pattern!r} not in the log; got:\n{text[-3000:]}")
            self.sim._pump(0.2)

    def coproc_versions(self):
        """device_info of the co-processor's own shell: (application, wireless stack) versions."""
        self.shell.sock.sendall(b"sl_cli\r")
        self.shell.read_until(COPROC_PROMPT, 10)
        self.shell.sock.sendall(b"device_info\r")
        info = self.shell.read_until(COPROC_PROMPT, 10)
        self.shell.sock.sendall(b"exit\r")
        self.shell.read_until(PROMPT, 10)
        app = re.search(r"917_app_version +: (\S+)\r\n", info)
        stack = re.search(r"917_stack_version +: (\S+)\r\n", info)
        self.assertTrue(app and stack, info)
        return app.group(1), stack.group(1)

    def assert_keys_arrive(self):
        self.start_dump()
        try:
            self.wait_link_up()
        except AssertionError as error:
            while self.sim._pump(0.5):
                pass
            raise AssertionError(f"no key events; log:\n{self.sim.plain_output()[-4000:]}") from error
        self.board("press", "ok")
        self.assertEqual([(k, t) for k, t, _ in self.shell.events(3, timeout=5)],
                         [("InputKeyOk", "InputTypePress"), ("InputKeyOk", "InputTypeShort"),
                          ("InputKeyOk", "InputTypeRelease")])
        self.stop_dump()

    def test_both_images_install_and_the_coprocessor_reports_them(self):
        self.assertEqual(self.coproc_versions(), ("none", "none"))
        self.put_image("/ext/fw/app.rps", "app", "7.7.1")
        self.put_image("/ext/fw/stack.rps", "stack", "3.2.1")
        for command in ("update 917 /ext/fw/app.rps", "update 917_ta /ext/fw/stack.rps"):
            with self.subTest(command=command):
                start = len(self.sim.plain_output())
                out = self.shell.run(command, timeout=90)
                self.assertTrue(out.startswith(command + "\r\nUpdate in progress\r\n"), out)
                self.assertRegex(out, r"(Uploading: \d+%\r)+\nUpload complete\. Awaiting installation\.\.\.\r\n"
                                      r"Update succeeded\r\n")
                percentages = [int(p) for p in re.findall(r"Uploading: (\d+)%\r", out)]
                self.assertEqual(percentages, sorted(percentages))
                self.assertGreaterEqual(percentages[-1], 99)
                self.assertNotIn("retrying", out)
                log = self.log_after(start, r"\[SlUpdater\] Stopped")
                self.assertIn("[SlUpdater] Reference baud set 921600", log)
                self.assertIn("[SlUpdater] Install success", log)
        self.assert_keys_arrive()
        self.assertEqual(self.coproc_versions(), ("7.7.1", "3.2.1"))

    def test_failing_runs_retry_at_the_next_speed_row_and_give_up_after_three(self):
        self.put_image("/ext/fw/app.rps", "app", "5.0.0", size=8 * 1024)
        # (boot-loader fault, command, the log line of each failed attempt, whether the dialogue
        # reaches the speed menu)
        cases = (
            ("nak", "update 917 /ext/fw/app.rps", r"\[Kermit\] NAK received", True),
            ("badseq", "update 917 /ext/fw/app.rps", r"\[Kermit\] Broken sequencing", True),
            ("failinstall", "update 917 /ext/fw/app.rps", r"\[SlUpdater\] Install failed", True),
            # an application image sent as the wireless stack does not pass the boot loader's check
            ("none", "update 917_ta /ext/fw/app.rps", r"\[SlUpdater\] Install failed", True),
            ("none", "update 917 /ext/fw/missing.rps", r"\[SlUpdater\] Failed to open firmware file", False),
            ("silent", "update 917 /ext/fw/app.rps", r"\[SlUpdater\] Watchdog expired", False),
        )
        for fault, command, failure, speeds in cases:
            with self.subTest(fault=fault, command=command):
                self.board("bootloader", fault)
                start = len(self.sim.plain_output())
                out = self.shell.run(command, timeout=60)
                self.assertEqual(re.findall(r"Update in progress|Update failed[^\r]*|Update succeeded", out),
                                 ["Update in progress", "Update failed, retrying (1/3)", "Update in progress",
                                  "Update failed, retrying (2/3)", "Update in progress", "Update failed"])
                log = self.log_after(start, r"\[SlUpdater\] Stopped")
                self.assertEqual(len(re.findall(failure, log)), 3, log)
                rows = re.findall(r"\[SlUpdater\] Reference baud set (\d+)", log)
                self.assertEqual(tuple(rows), SPEED_ROWS if speeds else ())
                if fault == "silent":
                    # the watchdog ends an attempt once the boot loader has been quiet for 3 s
                    ticks = [int(t) for t in re.findall(r"^(\d+) \[\w\]\[SlUpdater\] (?:Starting|Watchdog expired)",
                                                        log, re.M)]
                    self.assertGreaterEqual(ticks[1] - ticks[0], 3000)
                self.assert_keys_arrive()
                self.assertEqual(self.coproc_versions(), ("none", "none"))
        self.board("bootloader", "none")

    def test_usage_and_the_probe_in_debug_mode(self):
        usage = "Usage:\r\nupdate <917|917_ta|install> path\r\n"
        self.assertIn(usage, self.shell.run("update"))
        self.assertIn(usage, self.shell.run("update 917_probe"))
        self.assertIn(usage, self.shell.run("update 917"))
        self.shell.run("sysctl debug 1")
        self.assertIn("Usage:\r\nupdate <917|917_ta|917_probe|install> path\r\n", self.shell.run("update"))
        out = self.shell.run("update 917_probe", timeout=30)
        self.assertIn("Probing...\r\nSuccess\r\nBootLoader Version 1.4.0\r\n", out)
        self.assertNotIn("failed", out)
        self.assert_keys_arrive()


if __name__ == "__main__":
    unittest.main()
