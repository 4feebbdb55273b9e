"""The co-processor user-data backup through the TCP shell ("crypto_backup"), with the
co-processor's data and faults reached through the board control interface: a backup taken,
verified, never replaced, restored after the co-processor's data changed, removed only with
"Yes"; the backup partition locked again after every command; refusals and a short stream end
with their exact messages."""

import os
import hashlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import END, ShellDevice, read_until, shell_output  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "targets/host/tools/kivo-board"))

PATH = "/bkp/crypto_backup.bin"
RED, GREEN, RESET = "\x1b[31m", "\x1b[32m", "\x1b[0m"


def red(text):
    return f"{RED}{text}\r\n{RESET}"


def green(text):
    return f"{GREEN}{text}\r\n{RESET}"


class CryptoBackupTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-backup-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.start_device(SIM)

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(done.stdout.startswith("OK"), done.stdout)
        return done.stdout.strip()

    def backup(self, args, timeout=40):
        """Runs "crypto_backup <args>"; everything it printed."""
        return shell_output(self.sock, f"crypto_backup {args}", timeout)

    def assert_locked(self):
        self.assertIn("Storage, read-only,", self.command("storage stat /bkp"))

    def test_create_verify_restore_remove(self):
        taken = self.board("backup", "data", "digest")
        out = self.backup("create")
        self.assertIn("\rProgress: 100% \r\n", out)
        self.assertTrue(out.endswith(green(f"Data successfully created to {PATH}") + "RET: 0\r\n"), repr(out))
        self.assert_locked()
        # the file holds exactly the co-processor's data (its flash is a file of the state folder)
        with open(os.path.join(self.state, "coproc-user-data.bin"), "rb") as f:
            self.assertIn(hashlib.md5(f.read()).hexdigest(), self.command(f"storage md5 {PATH}"))
        self.assertTrue(self.backup("verify").endswith(green(f"Data verification successful to {PATH}") + "RET: 0\r\n"))

        # a backup in place is never replaced, even though the co-processor was read first
        self.board("backup", "data", "change")
        out = self.backup("create")
        self.assertTrue(out.endswith(red(f"Error: Failed to create to {PATH}") + "RET: 1\r\n"), repr(out))
        self.sim.wait_for(r"\[CryptoBackup\] File already exists")
        self.assert_locked()
        out = self.backup("verify")
        self.assertTrue(out.endswith(red(f"Error: Data verification failed to {PATH}") + "RET: 1\r\n"), repr(out))

        out = self.backup("restore")
        self.assertIn("\rProgress: 100%, write: 20480 bytes\r\n", out)
        self.assertTrue(out.endswith(green(f"Data successfully restored to {PATH}") + "RET: 0\r\n"), repr(out))
        self.assertEqual(self.board("backup", "data", "digest"), taken)
        self.assertTrue(self.backup("verify").endswith("RET: 0\r\n"))

        warning = red("Deleting this file in the future may result in the device not functioning properly.")
        for args in ("remove", "remove yes", "remove YES", "remove Yes please"):
            with self.subTest(args=args):
                self.assertEqual(self.backup(args), "\r\n" + warning + "RET: 1\r\n")
        self.assertIn(PATH.split("/")[-1], self.command("storage list /bkp"))

        self.assertEqual(self.backup("remove Yes"), "\r\n" + green(f"File {PATH} removed successfully") + "RET: 0\r\n")
        self.assert_locked()
        self.assertEqual(self.backup("remove Yes"), "\r\n" + red(f"Error: Failed to remove file {PATH}") + "RET: 1\r\n")
        self.assertEqual(self.backup("restore"), "\r\n" + red(f"Error: Failed to read data from {PATH}") + "RET: 1\r\n")
        self.assert_locked()

        usage = self.backup("")
        self.assertEqual(usage, "\r\nUsage:\r\ncrypto_backup <cmd> <args>\r\nCmd list:\r\n"
                                "\tcreate\t\t - create user_data NWP\r\n\tremove\t\t - remove user_data NWP\r\n"
                                "\trestore\t\t - restore user_data NWP\r\n\tverify\t\t - verify user_data NWP\r\n")

    def test_coprocessor_faults_give_their_messages(self):
        init_failed = red("Error: NWP initialization failed")
        # (fault, sub-command, exact output after the echo, or the ending when progress comes first)
        cases = (
            (("nack", "init"), "create", "\r\n" + init_failed + "RET: 1\r\n", None),
            (("nack", "init"), "verify", "\r\n" + init_failed + red("Error: Failed to read user data") + "RET: 1\r\n",
             None),
            (("nack", "read"), "create", "\r\n" + red("Error: User data read failed") + "RET: 1\r\n", None),
            (("nack", "deinit"), "create", None, "\r\n" + red("Error: NWP deinitialization failed") + "RET: 1\r\n"),
            (("short",), "create", None,
             red("Error: Failed to receive all data, received only 20000 bytes") + "RET: 1\r\n"),
        )
        for fault, args, exact, ending in cases:
            with self.subTest(fault=fault, args=args):
                self.board("backup", "fault", *fault)
                out = self.backup(args)
                if exact is not None:
                    self.assertEqual(out, exact)
                else:
                    self.assertTrue(out.endswith(ending), repr(out))
                self.board("backup", "fault", "none")
        # none of them left a file behind
        self.assertNotIn("crypto_backup.bin", self.command("storage list /bkp"))

        # a refused write while restoring: the block count so far, then the failure
        self.board("backup", "fault", "none")
        self.assertTrue(self.backup("create").endswith("RET: 0\r\n"))
        self.board("backup", "fault", "nack", "write")
        out = self.backup("restore")
        self.assertTrue(out.endswith(red("Error: User data write failed") + red(f"Error: Failed to restore data to {PATH}")
                                     + "RET: 1\r\n"), repr(out))
        self.board("backup", "fault", "silent")
        out = self.backup("verify")
        self.assertEqual(out, "\r\n" + red("Error: NWP initialization timeout") + red("Error: Failed to read user data")
                         + "RET: 1\r\n")
        self.board("backup", "fault", "none")
        self.assertTrue(self.backup("restore").endswith("RET: 0\r\n"))
        self.assertTrue(self.backup("verify").endswith("RET: 0\r\n"))

    def test_failed_link_ends_the_command_with_a_timeout(self):
        # a co-processor that reads nothing: typing into its shell fills the line until a frame
        # stalls and the link fails for good, so no frame is taken from then on
        self.sock.sendall(b"sl_cli\r")
        read_until(self.sock, b"917>: ")
        self.board("coproc", "silent")
        deadline = time.monotonic() + 30
        while "Other side has died" not in self.sim.plain_output():
            self.assertLess(time.monotonic(), deadline, "the link never stalled")
            self.sock.sendall(b"x" * 4096)
            self.sim._pump(0.2)
        read_until(self.sock, END, 10)
        self.sock.sendall(b"\x03")
        read_until(self.sock, b"^C" + END, 10)
        self.assertEqual(self.backup("create"), "\r\n" + red("Error: NWP initialization timeout") + "RET: 1\r\n")
        self.assertTrue(self.command("uptime").startswith("Uptime: "))

if __name__ == "__main__":
    unittest.main()
