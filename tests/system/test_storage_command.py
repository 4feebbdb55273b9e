"""The "storage" shell command through the TCP shell: usage, listing, stat of the read-only
backup partition, the write dialogue ended at once by Ctrl+C, a 1 MiB chunked round trip checked
with the host's md5sum, unpacking a 1000-file archive plain and compressed, and the refusals of
format and mkfs."""

import hashlib
import io
import os
import random
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import END, Simulator, free_port, read_until, shell_connect, shell_output, shell_send_file  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")


def heatshrink_compress(data, window=11, lookahead=5):
    """A ".ths" file: the header, then a heatshrink stream (greedy matches on 3-byte keys).
    Written here from the stream format so the test does not rely on the firmware's code."""
    bits = []

    def put(value, count):
        for i in range(count - 1, -1, -1):
            bits.append((value >> i) & 1)

    last = {}
    max_len = 1 << lookahead
    max_off = 1 << window
    i = 0
    while i < len(data):
        best_len, best_off = 0, 0
        key = data[i:i + 3]
        j = last.get(key)
        if j is not None and i - j <= max_off:
            n = 0
            while n < max_len and i + n < len(data) and data[j + n] == data[i + n]:
                n += 1
            best_len, best_off = n, i - j
        if len(key) == 3:
            last[key] = i
        if best_len >= 3:
            put(0, 1)
            put(best_off - 1, window)
            put(best_len - 1, lookahead)
            for k in range(i + 1, i + best_len):
                if k + 3 <= len(data):
                    last[data[k:k + 3]] = k
            i += best_len
        else:
            put(1, 1)
            put(data[i], 8)
            i += 1
    while len(bits) % 8:
        bits.append(0)
    out = bytearray(b"HSDS" + bytes([1, window, lookahead]))
    for k in range(0, len(bits), 8):
        byte = 0
        for b in bits[k:k + 8]:
            byte = byte << 1 | b
        out.append(byte)
    return bytes(out)


class StorageCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.sim = Simulator(SIM, args=["--no-coproc", "--card-layout", "--usb-shell-port", str(cls.port),
                                       "--usb-http-port", str(free_port())])
        cls.sim.start()
        cls.sim.wait_for(r"\[Loader\] All start hooks returned")
        cls.sim.wait_for(r"device enumerated")

    @classmethod
    def tearDownClass(cls):
        cls.sim.cleanup()

    def connect(self, port=None):
        sock, _ = shell_connect(port or self.port)
        self.addCleanup(sock.close)
        return sock

    def run_line(self, sock, line, timeout=30.0):
        return shell_output(sock, line, timeout)

    def send_file(self, sock, path, data):
        shell_send_file(sock, path, data)

    def test_usage_for_unknown_or_incomplete_commands(self):
        sock = self.connect()
        for line in ["storage", "storage bogus /ext", "storage list", "storage read_chunks /ext/x notanumber"]:
            out = self.run_line(sock, line)
            self.assertIn("Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\n"
                          "Cmd list:\r\n\twrite_chunk\t - read data from cli and append it to file", out, line)
            self.assertIn("\r\n\tlist\t\t - list files and dirs\r\n", out)
            self.assertIn("\r\n\ttimestamp\t - last modification timestamp\r\n", out)
            self.assertIn("\r\n\tmkfs\t\t - create filesystem, path must be \"/\"\r\n", out)

    def test_stat_list_and_file_operations(self):
        sock = self.connect()
        self.assertEqual(self.run_line(sock, "storage list /"), "\r\n\t[D] bkp\r\n\t[D] ext\r\n")
        self.assertEqual(self.run_line(sock, "storage stat /"), "\r\nStorage\r\n")
        self.assertRegex(self.run_line(sock, "storage stat /bkp"), r"^\r\nStorage, read-only, \d+KiB total, \d+KiB free\r\n$")
        self.assertRegex(self.run_line(sock, "storage stat /ext"), r"^\r\nStorage, \d+KiB total, \d+KiB free\r\n$")

        self.assertEqual(self.run_line(sock, "storage mkdir /ext/ops"), "\r\n")
        self.assertIn("Storage error: file/dir already exist", self.run_line(sock, "storage mkdir /ext/ops"))
        self.assertEqual(self.run_line(sock, "storage list /ext/ops"), "\r\n\tEmpty\r\n")
        self.send_file(sock, "/ext/ops/a.txt", b"hello")
        self.assertEqual(self.run_line(sock, "storage stat /ext/ops"), "\r\nDirectory\r\n")
        self.assertEqual(self.run_line(sock, "storage stat /ext/ops/a.txt"), "\r\nFile, size: 5b\r\n")
        self.assertEqual(self.run_line(sock, "storage read /ext/ops/a.txt"), "\r\nSize: 5\r\nhello\r\n")
        self.assertEqual(self.run_line(sock, 'storage copy /ext/ops/a.txt "/ext/ops/b c.txt"'), "\r\n")
        self.assertEqual(self.run_line(sock, "storage rename /ext/ops/a.txt /ext/ops/d.txt"), "\r\n")
        self.assertEqual(self.run_line(sock, "storage list /ext/ops"), "\r\n\t[F] b c.txt 5b\r\n\t[F] d.txt 5b\r\n")
        self.assertEqual(self.run_line(sock, "storage tree /ext"), self.run_line(sock, "storage tree /ext"))
        self.assertIn("\t[F] /ext/ops/d.txt 5b\r\n", self.run_line(sock, "storage tree /ext"))
        self.assertEqual(self.run_line(sock, "storage md5 /ext/ops/d.txt"),
                         "\r\n" + hashlib.md5(b"hello").hexdigest() + "\r\n")
        self.assertEqual(self.run_line(sock, "storage remove /ext/ops/d.txt"), "\r\n")
        self.assertIn("Storage error: file/dir not exist", self.run_line(sock, "storage stat /ext/ops/d.txt"))
        self.assertIn("Storage error: file/dir not exist", self.run_line(sock, "storage md5 /ext/ops/d.txt"))
        self.assertIn("Storage error: access denied", self.run_line(sock, "storage mkdir /bkp/x"))
        self.assertIn("Storage error: invalid name/path", self.run_line(sock, "storage list /extra"))
        self.assertEqual(self.run_line(sock, "storage timestamp /ext"), "\r\nTimestamp 0\r\n")
        self.assertEqual(self.run_line(sock, "storage timestamp /nowhere"), "\r\nInvalid arguments\r\n")
        info = self.run_line(sock, "storage info /ext")
        self.assertRegex(info, r"\r\nLabel: .*\r\nType: EXFAT\r\nTotal: \d+KiB\r\nFree: \d+KiB\r\nUsed: \d+KiB\r\n"
                               r"ID: [0-9A-F]{2}\S{1,3} \S{1,6} v\d+\.\d+\r\nSN: [0-9A-F]{4,} \d\d/\d+\r\n")

    def test_write_dialogue_and_ctrl_c(self):
        sock = self.connect()
        # Ctrl+C at once: the file is created, nothing is added.
        sock.sendall(b"storage write /ext/w.txt\r")
        read_until(sock, b"exit by Ctrl+C.\r\n")
        sock.sendall(b"\x03")
        read_until(sock, END)
        self.assertEqual(self.run_line(sock, "storage stat /ext/w.txt"), "\r\nFile, size: 0b\r\n")
        # Typed text is echoed and appended; Ctrl+C writes what is buffered.
        sock.sendall(b"storage write /ext/w.txt\r")
        read_until(sock, b"exit by Ctrl+C.\r\n")
        sock.sendall(b"abc")
        read_until(sock, b"abc")
        sock.sendall(b"\x03")
        read_until(sock, END)
        self.assertEqual(self.run_line(sock, "storage read /ext/w.txt"), "\r\nSize: 3\r\nabc\r\n")

    def test_one_mebibyte_round_trip_in_chunks(self):
        sock = self.connect()
        data = random.Random(7).randbytes(1 << 20)
        self.send_file(sock, "/ext/big.bin", data)
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            host_md5 = subprocess.run(["md5sum", f.name], capture_output=True, text=True, check=True).stdout.split()[0]
        self.assertEqual(self.run_line(sock, "storage md5 /ext/big.bin"), "\r\n" + host_md5 + "\r\n")

        block = 65536
        sock.sendall(f"storage read_chunks /ext/big.bin {block}\r".encode())
        pending = read_until(sock, b"Size: 1048576")
        pending = pending[pending.index(b"Size: 1048576") + len(b"Size: 1048576"):]
        back = bytearray()
        while len(back) < len(data):
            sock.settimeout(20)
            while b"\r\nReady?" not in pending:
                pending += sock.recv(65536)
            pending = pending[pending.index(b"\r\nReady?") + len(b"\r\nReady?"):]
            sock.sendall(b"y")
            want = min(block, len(data) - len(back))
            while len(pending) < want:
                pending += sock.recv(65536)
            back += pending[:want]
            pending = pending[want:]
        rest = pending if END in pending else pending + read_until(sock, END)
        self.assertEqual(rest, b"\r\n" + END)
        self.assertEqual(hashlib.md5(back).hexdigest(), host_md5)

        # Block size 0 prints only the size.
        self.assertEqual(self.run_line(sock, "storage read_chunks /ext/big.bin 0"), "\r\nSize: 1048576\r\n")

    def test_extract_thousand_files_plain_and_compressed(self):
        sock = self.connect()
        files = {f"pkg/d{i % 10}/f{i:04d}.txt": (f"file {i}\n" * (i % 7 + 1)).encode() for i in range(1000)}
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
            for name, content in files.items():
                info = tarfile.TarInfo(name)
                info.size = len(content)
                tar.addfile(info, io.BytesIO(content))
            link = tarfile.TarInfo("pkg/link")
            link.type = tarfile.SYMTYPE
            link.linkname = "d0"
            tar.addfile(link)
        archive = buf.getvalue()
        self.send_file(sock, "/ext/pkg.tar", archive)
        self.send_file(sock, "/ext/pkg.ths", heatshrink_compress(archive))

        for name, dest in [("pkg.tar", "/ext/plain"), ("pkg.ths", "/ext/packed")]:
            out = self.run_line(sock, f"storage extract /ext/{name} {dest}", timeout=120)
            self.assertTrue(out.startswith(f"\r\nUnpacking to {dest}\r\n"), out[:200])
            self.assertEqual(out.count("\r\n\tF pkg/d"), 1000)
            self.assertIn("\r\n\tF pkg/link\r\n", out)  # reported, then skipped
            self.assertRegex(out, r"\r\nDecompression success in \d+ ticks \r\n$")
            tree = self.run_line(sock, f"storage tree {dest}", timeout=60)
            self.assertEqual(tree.count("\t[F] "), 1000)
            self.assertNotIn("link", tree)
            for i in (0, 517, 999):
                path = f"pkg/d{i % 10}/f{i:04d}.txt"
                self.assertEqual(self.run_line(sock, f"storage md5 {dest}/{path}"),
                                 "\r\n" + hashlib.md5(files[path]).hexdigest() + "\r\n")

        self.assertEqual(self.run_line(sock, "storage extract /ext/none.tar /ext/x"), "\r\nFailed to open archive\r\n")
        self.send_file(sock, "/ext/bad.ths", b"HSDX\x01\x0b\x05" + b"\x00" * 100)
        self.assertEqual(self.run_line(sock, "storage extract /ext/bad.ths /ext/x"), "\r\nFailed to open archive\r\n")

    def test_format_and_mkfs_dialogues(self):
        sock = self.connect()
        sock.sendall(b"storage mkfs /ext\r")
        read_until(sock, b'Creating filesystem on "/ext". All data will be lost and device will be rebooted! '
                         b'Are you sure (y/n)?\r\n')
        sock.sendall(b"xy")  # other keys are ignored
        out = read_until(sock, END)
        self.assertIn(b"Creating filesystem, please wait...\r\nStorage error: invalid name/path\r\n", out)

        sock.sendall(b"storage format /ext\r")
        read_until(sock, b'Formatting "/ext", All data will be lost! Are you sure (y/n)?\r\n')
        sock.sendall(b"n")
        self.assertIn(b"Cancelled.\r\n", read_until(sock, END))
        self.assertIn("Storage, ", self.run_line(sock, "storage stat /ext"))

        sock.sendall(b"storage format /bkp\r")
        read_until(sock, b"Are you sure (y/n)?\r\n")
        sock.sendall(b"Y")
        self.assertIn(b"Formatting, please wait...\r\nStorage error: access denied\r\n", read_until(sock, END))


class MakeFilesystemTest(unittest.TestCase):
    """mkfs re-creates the whole card and reboots the device; it needs the backup partition
    unlocked first (debug mode), as both partitions are re-created."""

    def test_mkfs_recreates_the_card_and_reboots(self):
        port = free_port()
        sim = Simulator(SIM, args=["--no-coproc", "--card-layout", "--usb-shell-port", str(port),
                                   "--usb-http-port", str(free_port())])
        self.addCleanup(sim.cleanup)
        sim.start()
        sim.wait_for(r"\[Loader\] All start hooks returned")
        sock, _ = shell_connect(port)
        self.addCleanup(sock.close)
        shell_send_file(sock, "/ext/old.txt", b"kept until mkfs")
        self.assertIn("[F] old.txt", shell_output(sock, "storage list /ext"))

        sock.sendall(b"storage mkfs /\r")
        read_until(sock, b"Are you sure (y/n)?\r\n")
        sock.sendall(b"y")
        self.assertIn(b"Storage error: access denied\r\n", read_until(sock, END))

        self.assertIn("Debug enabled.", shell_output(sock, "sysctl debug 1"))
        self.assertIn("Backup storage unlocked.", shell_output(sock, "sysctl storage_bkp_unlock 1"))
        sock.sendall(b"storage mkfs /\r")
        read_until(sock, b"Are you sure (y/n)?\r\n")
        sock.sendall(b"y")
        out = read_until(sock, b"Rebooting...\r\n")
        self.assertIn(b"Creating filesystem, please wait...\r\nFilesystem was successfully created.\r\n"
                      b"Rebooting...\r\n", out)
        sim.wait_for(r"(?s)All start hooks returned.*All start hooks returned", timeout=60)

        sock2, _ = shell_connect(port)
        self.addCleanup(sock2.close)
        self.assertNotIn("old.txt", shell_output(sock2, "storage list /ext"))
        self.assertIn(", read-only", shell_output(sock2, "storage stat /bkp"))


class BlankCardTest(unittest.TestCase):
    def test_list_root_needs_no_card(self):
        port = free_port()
        sim = Simulator(SIM, args=["--no-coproc", "--usb-shell-port", str(port), "--usb-http-port", str(free_port())])
        self.addCleanup(sim.cleanup)
        sim.start()
        sim.wait_for(r"device enumerated")
        sock = StorageCommandTest.connect(self, port)
        run = StorageCommandTest.run_line
        self.assertEqual(run(self, sock, "storage list /"), "\r\n\t[D] bkp\r\n\t[D] ext\r\n")
        self.assertIn("Storage error: filesystem not ready", run(self, sock, "storage list /ext"))


if __name__ == "__main__":
    unittest.main()
