"""The card that kivo-sim --card-layout lays out, and that kivo-card refreshes, holds the built
assets byte for byte, on an exFAT partition that exFAT's own checker accepts. The card is read
back with kivo-card (mtools reads FAT only, not exFAT)."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("KIVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "system"))

from simulator import Simulator, free_port, shell_connect, shell_output  # noqa: E402

SIM = os.environ.get("KIVO_SIM", os.path.join(SOURCE, "build", "kivo-sim"))
CARD = os.environ.get("KIVO_CARD", os.path.join(SOURCE, "build", "targets", "host", "storage", "kivo-card"))
BUILT = os.environ.get("KIVO_ASSETS_BUILT", os.path.join(SOURCE, "build", "assets", "card"))
SECTORS = "1228800"  # a 600 MiB card keeps the image small


def built_files():
    """{card path: bytes} of the built asset tree."""
    files = {}
    for root, _, names in os.walk(BUILT):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files["/ext/" + os.path.relpath(path, BUILT)] = f.read()
    return files


class CardImage(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kivo-assets-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.state = os.path.join(self.work, "state")
        self.built = built_files()
        self.assertGreater(len(self.built), 40, f"no built assets in {BUILT}")

    def card(self, *args, state=None):
        return subprocess.run([CARD, "--state", state or self.state, *args], capture_output=True, text=True,
                              timeout=60)

    def card_ok(self, *args):
        run = self.card(*args)
        self.assertEqual(run.returncode, 0, f"kivo-card {' '.join(args)}: {run.stdout}{run.stderr}")
        return run.stdout

    def listing(self):
        files = {}
        for line in self.card_ok("ls", "-r", "/ext").splitlines():
            if line.startswith("[F] "):
                path, size = line[4:].rsplit(" ", 1)
                files[path] = int(size)
        return files

    def assert_card_holds_built_files(self):
        listed = self.listing()
        wrong = [p for p, data in self.built.items() if listed.get(p) != len(data)]
        self.assertEqual(wrong, [], "missing on the card or of another size")
        back = os.path.join(self.work, "back")
        for path, data in sorted(self.built.items()):
            self.card_ok("get", path, back)
            with open(back, "rb") as f:
                self.assertEqual(f.read(), data, path)

    def check_exfat(self):
        fsck = shutil.which("fsck.exfat")
        if not fsck:
            return
        image = os.path.join(self.state, "sd.img")
        with open(image, "rb") as f:
            mbr = f.read(512)
        first = int.from_bytes(mbr[470:474], "little")
        count = int.from_bytes(mbr[474:478], "little")
        part = os.path.join(self.work, "ext.img")
        subprocess.run(["dd", f"if={image}", f"of={part}", "bs=512", f"skip={first}", f"count={count}",
                        "conv=sparse", "status=none"], check=True)
        run = subprocess.run([fsck, "-n", part], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_simulator_lays_out_a_card_with_the_assets(self):
        port = free_port()
        sim = Simulator(SIM, state=self.state, args=[
            "--card-layout", "--sd-sectors", SECTORS, "--usb-shell-port", str(port),
            "--usb-http-port", str(free_port()), "--wifi-http-port", "0", "--wifi-shell-port", "0"]).start()
        self.addCleanup(sim.cleanup)
        self.addCleanup(sim.proc.stdout.close)
        sim.wait_for(r"\[CliSocketServer\] Started", timeout=60)
        # The firmware reads them through its own storage service.
        sock, _ = shell_connect(port)
        self.addCleanup(sock.close)
        for path in ("/ext/animations/test.anim", "/ext/audio/test.snd",
                     "/ext/apps_assets/status_bar/images/battery_8x18.bin",
                     "/ext/apps_assets/kivo/animations/kivo_waiting_72x16.anim"):
            self.assertIn(hashlib.md5(self.built[path]).hexdigest(), shell_output(sock, f"storage md5 {path}"), path)
        sock.close()
        self.assertEqual(sim.stop(), 0)
        self.assertNotIn("could not put the assets", sim.output)
        self.assert_card_holds_built_files()
        self.check_exfat()

    def test_kivo_card_refreshes_the_assets_of_a_card(self):
        self.card_ok("--sectors", SECTORS, "layout")
        self.assert_card_holds_built_files()
        # A damaged asset and a file of the user's own beside the assets.
        junk = os.path.join(self.work, "junk")
        with open(junk, "wb") as f:
            f.write(b"not a picture" * 1000)
        target = "/ext/apps_assets/status_bar/images/battery_8x18.bin"
        self.card_ok("put", junk, target)
        self.card_ok("put", junk, "/ext/apps_assets/kivo/mine.txt")
        self.assertEqual(self.listing()[target], 13000)
        self.card_ok("assets", BUILT)
        self.assert_card_holds_built_files()
        self.assertEqual(self.listing()["/ext/apps_assets/kivo/mine.txt"], 13000)
        self.check_exfat()

    def test_refused_refreshes(self):
        blank = os.path.join(self.work, "blank")
        os.makedirs(blank)
        with open(os.path.join(blank, "sd.img"), "wb") as f:
            f.truncate(64 * 1024 * 1024)  # a card without partitions
        self.card_ok("--sectors", SECTORS, "layout")
        for name, args, state in [
            ("missing asset folder", ("assets", os.path.join(self.work, "none")), None),
            ("no card image", ("assets", BUILT), os.path.join(self.work, "empty")),
            ("card without layout", ("assets", BUILT), blank),
            ("two folders", ("assets", BUILT, BUILT), None),
        ]:
            with self.subTest(name):
                run = self.card(*args, state=state)
                self.assertNotEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertNotIn("assets written", run.stdout)


if __name__ == "__main__":
    unittest.main()
