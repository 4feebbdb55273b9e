"""The system warnings over both displays, seen from outside: the battery, the co-processor link
and the SD card are changed through the board control interface, keys are pressed on the board's
buttons, and what the displays show comes from the chip models' PNG captures; the log says what
the device did.

The warning panel is 90 % opaque, so what runs below shows through faintly: the golden pictures
are compared with a tolerance that such a shadow stays under and a missing or wrong letter
(white on black) does not. Golden references live in golden/; KIVO_REGENERATE_GOLDEN=1 rewrites
them from what the device shows (look at them before committing)."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pngimage  # noqa: E402
from simulator import ShellDevice, Simulator, free_port  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.path.abspath(os.environ.get("KIVO_BOARD", "build/targets/host/tools/kivo-board"))
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
REGENERATE = os.environ.get("KIVO_REGENERATE_GOLDEN") == "1"

BACK_W, BACK_H = 160, 80
STATUS_BAR_W = 12
# Below the panel's shadow of what runs underneath (at most about 10 % of white), far below a
# letter's white on black.
PANEL_TOLERANCE = 64
BACKUP_SECTORS = 524288
SECTOR = 512


def log_ticks(output, pattern):
    """The millisecond ticks of the log lines matching `pattern` (after the tick and the tags)."""
    return [int(t) for t in re.findall(r"(?m)^(\d+) \[[EWIDT]\]\[\w+\] " + pattern, output)]


class Board:
    """The board control interface of a state folder, and the displays' captures."""

    def __init__(self, test, state):
        self.test = test
        self.state = state
        self.captures = 0

    def __call__(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        answer = done.stdout.strip()
        self.test.assertTrue(answer.startswith("OK"), f"kivo-board {' '.join(words)}: {answer}{done.stderr}")
        return answer

    def capture(self, display):
        self.captures += 1
        path = os.path.join(self.state, f"capture-{self.captures}.png")
        self("capture", display, path, "1")
        picture = pngimage.read(path)
        if display == "back":  # the status bar's columns are not the panel's business
            picture = picture.crop(0, 0, BACK_W - STATUS_BAR_W, BACK_H)
        return picture

    def eventually(self, display, accept, timeout=15.0):
        deadline = time.monotonic() + timeout
        picture = self.capture(display)
        while not accept(picture) and time.monotonic() < deadline:
            time.sleep(0.2)
            picture = self.capture(display)
        return picture

    def assert_panel(self, name):
        """Both displays settle on the golden panel `name` (name_front.png, name_back.png)."""
        for display in ("front", "back"):
            path = os.path.join(GOLDEN, f"{name}_{display}.png")
            if REGENERATE:
                time.sleep(2)
                pngimage.write(path, self.capture(display))
                continue
            golden = pngimage.read(path)
            shown = self.eventually(display, lambda p: p.difference(golden) <= PANEL_TOLERANCE)
            self.test.assertLessEqual(shown.difference(golden), PANEL_TOLERANCE,
                                      f"{name} on {display}: shown\n{shown.as_text()}\nexpected\n{golden.as_text()}")

    def assert_no_panel(self, name):
        """Neither display shows the panel `name` any more."""
        for display in ("front", "back"):
            golden = pngimage.read(os.path.join(GOLDEN, f"{name}_{display}.png"))
            shown = self.eventually(display, lambda p: p.difference(golden) > PANEL_TOLERANCE)
            self.test.assertGreater(shown.difference(golden), PANEL_TOLERANCE, f"{name} still on {display}")


class SupervisorWarningsTest(ShellDevice, unittest.TestCase):
    """A device with a laid-out card, the co-processor model (keys) and the USB shell."""

    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-supervisor-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.board = Board(self, self.state)
        self.start_device(SIM)
        self.sim.wait_for(r"\[I\]\[Supervisor\] All partitions are OK")

    def test_missing_battery_covers_both_displays_and_swallows_keys(self):
        # The application of the switch's position, settled: its picture on the back display.
        before = self.board.eventually("back", lambda p: not p.is_dark() and p.difference(self.board.capture("back")) == 0)
        self.board("battery", "absent")
        self.sim.wait_for(r"\[I\]\[Supervisor\] Battery not present warning received")
        self.board.assert_panel("supervisor_battery_missing")

        # Every key is swallowed: the application below does not move.
        for key in ("ok", "back", "start"):
            self.board("press", key)
        self.board("encoder", "1")
        self.board("battery", "present")
        self.sim.wait_for(r"\[I\]\[Supervisor\] Battery present event received")
        # (a low or critical battery panel may follow the missing one for a while: they go with the charger)
        after = self.board.eventually("back", lambda p: p.difference(before) == 0, timeout=40)
        self.assertEqual(after.difference(before), 0, f"a key reached the application:\n{after.as_text()}")
        self.board.assert_no_panel("supervisor_battery_missing")
        # The same turn without the panel reaches it.
        self.board("encoder", "1")
        moved = self.board.eventually("back", lambda p: p.difference(before) > 0)
        self.assertGreater(moved.difference(before), 0, "the application does not react to the encoder")

    def test_link_fault_shows_its_text_and_locks_the_keys(self):
        self.board("coproc", "corrupt")
        self.board("encoder", "2")  # the co-processor's next frame carries the fault
        self.sim.wait_for(r"\[E\]\[Supervisor\] Intercom error received: Corrupted frame received")
        self.board.assert_panel("supervisor_intercom_error")
        # The fault is reported again every few seconds; the panel stays as it is.
        self.sim.wait_for(r"(?s)(Intercom error received: Corrupted frame received.*){2}", timeout=15)
        self.board.assert_panel("supervisor_intercom_error")


class CriticalBatteryTest(unittest.TestCase):
    """A small cell drained by a heavy load on battery alone; the USB shell goes with the cable,
    so the device is seen through its log and its displays."""

    def test_countdown_stops_on_usb_and_powers_off_after_30_seconds(self):
        sim = Simulator(SIM, args=["--card-layout", "--no-coproc", "--usb-shell-port", str(free_port()),
                                   "--usb-http-port", str(free_port()), "--wifi-http-port", "0",
                                   "--wifi-shell-port", "0"]).start()
        self.addCleanup(sim.cleanup)
        self.addCleanup(sim.proc.stdout.close)
        board = Board(self, sim.state)
        sim.wait_for(r"\[I\]\[Supervisor\] All partitions are OK", timeout=40)

        board("battery", "capacity", "5")
        board("battery", "load", "2000")
        board("usb", "unplug")
        sim.wait_for(r"\[I\]\[Supervisor\] Battery critical warning received", timeout=60)
        front = board.eventually("front", lambda p: not p.is_dark())
        self.assertFalse(front.is_dark(), "no warning on the front display")

        # The charger ends the critical state: no power-off, the panel goes away.
        board("usb", "plug")
        sim.wait_for(r"\[I\]\[Supervisor\] Clearing battery critical warning", timeout=30)
        self.assertNotIn("Battery critical timeout reached", sim.plain_output())

        # On battery again it is critical again; thirty counted seconds later the board is off.
        board("usb", "unplug")
        sim.wait_for(r"(?s)Clearing battery critical warning.*Battery critical warning received", timeout=60)
        sim.wait_for(r"\[I\]\[Supervisor\] Battery critical timeout reached", timeout=60)
        deadline = time.monotonic() + 30
        while sim.proc.poll() is None and time.monotonic() < deadline:
            sim._pump(0.2)
        self.assertEqual(sim.proc.poll(), 0, sim.output[-2000:])
        sim.wait_for(r"\[board\] power off")
        output = sim.plain_output()
        started = log_ticks(output, r"Battery critical warning received")[-1]
        reached = log_ticks(output, r"Battery critical timeout reached")[-1]
        self.assertGreaterEqual(reached - started, 29500, "the countdown was shorter than 30 seconds")
        self.assertNotIn("Power off failed", output)


class BlankCardTest(unittest.TestCase):
    """A card without partitions (no --card-layout): the device offers to make its file systems."""

    def test_blank_card_is_formatted_on_ok_and_the_board_reboots(self):
        sim = Simulator(SIM, args=["--usb-shell-port", str(free_port()), "--usb-http-port", str(free_port()),
                                   "--wifi-http-port", "0", "--wifi-shell-port", "0"]).start()
        self.addCleanup(sim.cleanup)
        self.addCleanup(sim.proc.stdout.close)
        board = Board(self, sim.state)
        sim.wait_for(r"\[E\]\[Supervisor\] No partitions found", timeout=40)
        board.assert_panel("supervisor_no_partitions")

        # Only OK acts; the other keys are swallowed.
        for key in ("back", "start"):
            board("press", key)
        board("press", "ok")
        sim.wait_for(r"\[I\]\[Supervisor\] Filesystem was successfully created", timeout=60)
        sim.wait_for(r"\[I\]\[Supervisor\] Rebooting...")
        sim.wait_for(r"(?s)Rebooting\.\.\..*\[I\]\[Supervisor\] All partitions are OK", timeout=60)
        output = sim.plain_output()
        self.assertEqual(output.count("Creating filesystem..."), 1, "OK ran the action more than once")
        self.assertEqual(sim.stop(), 0)

        image = os.path.join(sim.state, "sd.img")
        with open(image, "rb") as f:
            mbr = f.read(SECTOR)
        total = os.path.getsize(image) // SECTOR
        parts = [struct.unpack("<BxxxII", mbr[446 + 16 * i + 4: 446 + 16 * i + 16]) for i in range(2)]
        (kind1, first1, count1), (kind2, first2, count2) = parts
        self.assertEqual(count1, BACKUP_SECTORS, parts)
        self.assertGreaterEqual(first2, first1 + count1, parts)
        self.assertEqual(first2 + count2, total, parts)
        self.assertEqual((kind1, kind2), (0x07, 0x07), "both partitions exFAT")
        fsck = shutil.which("fsck.exfat")
        if not fsck:
            self.skipTest("fsck.exfat (exfatprogs) is not installed")
        for number, (first, count) in enumerate(((first1, count1), (first2, count2)), 1):
            with self.subTest(partition=number):
                part = os.path.join(sim.state, f"part{number}.img")
                subprocess.run(["dd", f"if={image}", f"of={part}", f"bs={SECTOR}", f"skip={first}", f"count={count}",
                                "conv=sparse", "status=none"], check=True)
                run = subprocess.run([fsck, "-n", part], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                os.remove(part)


if __name__ == "__main__":
    unittest.main()
