"""The desktop as a person meets it, through the board (switch, buttons, encoder), the shell and
the displays as the chips show them: each switch position runs its own application and a quick
run of movements starts only the last position's; the applications menu opens an entry and comes
back when that entry ends; an unknown application opened from the shell shows the loader's text
on the message screen until Back; the Status position reads "Status" on both displays, ignores
Back and plays the card's test sound on Start; and a switch moved hundreds of times a second
leaves the device running the last position's application.

Golden references live in golden/; KIVO_REGENERATE_GOLDEN=1 rewrites them from what the device
shows (look at them before committing)."""

import array
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pngimage  # noqa: E402
from simulator import ShellDevice  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.path.abspath(os.environ.get("KIVO_BOARD", "build/targets/host/tools/kivo-board"))
TEST_SOUND = os.path.join(os.path.dirname(SIM), "assets", "card", "audio", "test.snd")
VOLUME_FILE = "/ext/apps_data/audio/audio.json"
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
REGENERATE = os.environ.get("KIVO_REGENERATE_GOLDEN") == "1"

BACK_MAIN_W, BACK_H = 148, 80  # the back display's Main layer; the status bar has the rest
STARTING = re.compile(r"\[I\]\[Loader\] Starting ([^\r\n]+)")


class ControlLine:
    """One connection to the board control interface, for commands that must follow each other
    faster than a process per command allows."""

    def __init__(self, state):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(state, "control.sock"))
        self.buffer = b""

    def send_all(self, lines):
        """Sends every line at once, then collects one answer per line."""
        self.sock.sendall("".join(line + "\n" for line in lines).encode())
        answers = []
        while len(answers) < len(lines):
            while b"\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise AssertionError("control socket closed")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            answers.append(line.decode())
        return answers

    def close(self):
        self.sock.close()


class DesktopTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-desktop-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.wav = os.path.join(self.state, "speaker.wav")
        self.captures = 0
        self.start_device(SIM, ["--wav", self.wav])
        self.control = ControlLine(self.state)
        self.addCleanup(self.control.close)

    # --- the board ---------------------------------------------------------------------------

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        self.assertTrue(done.stdout.startswith("OK"), done.stdout + done.stderr)

    def capture(self, display):
        self.captures += 1
        path = os.path.join(self.state, f"capture-{self.captures}.png")
        self.board("capture", display, path, "1")
        picture = pngimage.read(path)
        if display == "back":
            return picture.crop(0, 0, BACK_MAIN_W, BACK_H)
        # The LEDs' brightness follows the ambient light, so the front is compared by which LEDs
        # are lit and which are dark.
        return pngimage.Picture(picture.width, picture.height,
                                [[(255, 255, 255) if p != (0, 0, 0) else (0, 0, 0) for p in row]
                                 for row in picture.rows])

    def settled(self, display, timeout=15.0):
        """A capture once two in a row agree (the dimmer's fade and a list's redraw are over)."""
        deadline = time.monotonic() + timeout
        last = self.capture(display)
        while time.monotonic() < deadline:
            time.sleep(0.3)
            picture = self.capture(display)
            if picture.difference(last) == 0:
                return picture
            last = picture
        raise AssertionError(f"{display} display did not settle")

    def assert_golden(self, display, name):
        path = os.path.join(GOLDEN, name)
        picture = self.settled(display)
        if REGENERATE:
            pngimage.write(path, picture)
            return
        golden = pngimage.read(path)
        self.assertEqual(picture.difference(golden), 0,
                         f"{name}: shown\n{picture.as_text()}\nexpected\n{golden.as_text()}")

    # --- the log -----------------------------------------------------------------------------

    def mark(self):
        while self.sim._pump(0.05):
            pass
        return len(self.sim.plain_output())

    def log_since(self, mark):
        while self.sim._pump(0.05):
            pass
        return self.sim.plain_output()[mark:]

    def wait_log(self, mark, pattern, timeout=20.0):
        """Waits until the log written since `mark` matches `pattern`."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            if regex.search(self.log_since(mark)):
                return
            self.assertIsNone(self.sim.proc.poll(), "simulator ended:\n" + self.sim.output[-3000:])
            time.sleep(0.1)
        self.fail(f"{pattern!r} not in the log since the mark:\n{self.log_since(mark)[-3000:]}")

    def started_since(self, mark):
        return STARTING.findall(self.log_since(mark))

    def switch_to(self, position, app):
        """Moves the switch and waits until `app` has started for it."""
        mark = self.mark()
        self.board("switch", position)
        self.wait_log(mark, rf"\[Loader\] Starting {re.escape(app)}\r?\n")
        return mark

    def quiet(self, mark, seconds=1.5):
        """Lets `seconds` pass (well over the desktop's 300 ms timers) and returns what started."""
        time.sleep(seconds)
        return self.started_since(mark)

    # --- tests -------------------------------------------------------------------------------

    def test_three_positions_within_the_settle_time_start_only_the_last(self):
        self.switch_to("status", "Dummy")
        self.assert_golden("front", "desktop_status_front.png")
        mark = self.mark()
        self.assertEqual(self.control.send_all(["switch off", "switch apps", "switch settings"]),
                         ["OK switch 3 off", "OK switch 4 apps", "OK switch 5 settings"])
        self.wait_log(mark, r"\[Loader\] Starting Dummy")
        self.assertEqual(self.quiet(mark), ["Dummy"])
        self.assertNotIn("AppsMenu", self.log_since(mark))
        # The placeholder shows the last position's name, not that of the one it passed through.
        self.assert_golden("front", "desktop_settings_front.png")
        self.assert_golden("back", "desktop_settings_back.png")

    def test_status_position_reads_status_ignores_back_and_plays_the_test_sound(self):
        self.switch_to("status", "Dummy")
        self.assert_golden("front", "desktop_status_front.png")
        self.assert_golden("back", "desktop_status_back.png")

        mark = self.mark()
        self.board("press", "back")
        self.assertEqual(self.quiet(mark), [])
        self.assertNotIn("App returned", self.log_since(mark))
        self.assert_golden("front", "desktop_status_front.png")

        with open(TEST_SOUND, "rb") as f:
            sound = self.at_saved_volume(f.read())
        self.assertFalse(os.path.exists(self.wav) and os.path.getsize(self.wav) > 44, "speaker played before Start")
        # The speaker plays the file's samples at the saved volume. On a busy host the audio service can miss a refill ("Buffer underrun", a half played twice); such a
        # playback says nothing about the samples and Start is pressed again.
        heard = 0
        for _ in range(4):
            attempt = self.mark()
            self.board("press", "start")
            played = self.wav_settled(heard + len(sound) // 2).tobytes()[heard * 2:]
            heard += len(played) // 2
            if sound in played or "Buffer underrun" not in self.log_since(attempt):
                break
        self.assertTrue(sound in played, f"the test sound was not played; {len(played)} bytes heard, starting "
                                         f"{list(array.array('h', played[:8]))} for {list(array.array('h', sound[:8]))}")
        self.assertEqual(self.started_since(mark), [])

    def test_apps_menu_opens_an_entry_and_returns_when_it_ends(self):
        # Turning the encoder further than the list is long selects its last entry (the list does
        # not wrap), whichever application the table ends with; the shell's "loader kill" ends it.
        self.switch_to("apps", "AppsMenu")
        menu_front = self.settled("front")
        menu_back = self.settled("back")
        for _ in range(20):
            self.board("encoder", "1")
        self.assertNotEqual(self.settled("front").difference(menu_front), 0, "selection did not move")
        mark = self.mark()
        self.board("press", "ok")
        self.wait_log(mark, r"\[Loader\] Starting ")
        opened = self.quiet(mark)
        self.assertEqual(len(opened), 1, opened)
        self.assertNotIn(opened[0], ("AppsMenu", "Message"))
        self.assertNotEqual(self.settled("back").difference(menu_back), 0, "the menu is still shown")

        mark = self.mark()
        self.assertEqual(self.command("loader kill"), "App stopped successfully")
        self.wait_log(mark, r"\[Loader\] Starting AppsMenu")
        self.assertEqual(self.quiet(mark), ["AppsMenu"])
        # The menu comes back as it first was, its first entry selected.
        self.assertEqual(self.settled("front").difference(menu_front), 0)
        self.assertEqual(self.settled("back").difference(menu_back), 0)

    def test_apps_menu_runs_the_focus_timer_and_returns_when_it_ends(self):
        # The menu's first entry is the focus timer; Back on its start menu ends it.
        self.switch_to("apps", "AppsMenu")
        menu_front = self.settled("front")
        menu_back = self.settled("back")
        mark = self.mark()
        self.board("press", "ok")
        self.wait_log(mark, r"\[Loader\] Starting Kivo")
        self.assertEqual(self.quiet(mark), ["Kivo"])
        self.assertNotEqual(self.settled("back").difference(menu_back), 0, "the menu is still shown")

        mark = self.mark()
        self.board("press", "back")
        self.wait_log(mark, r"\[Loader\] Starting AppsMenu")
        self.assertEqual(self.quiet(mark), ["AppsMenu"])
        self.assertEqual(self.settled("front").difference(menu_front), 0)
        self.assertEqual(self.settled("back").difference(menu_back), 0)

    def test_unknown_application_from_the_shell_shows_the_message_until_back(self):
        self.switch_to("status", "Dummy")
        mark = self.mark()
        self.assertEqual(self.command("loader open nosuchapp"), "")
        self.wait_log(mark, r'\[E\]\[Loader\] Status \[3\]: Application "nosuchapp" not found')
        self.wait_log(mark, r"\[Loader\] Starting Message")
        self.assertEqual(self.quiet(mark), ["Message"])
        self.assert_golden("front", "desktop_message_front.png")

        mark = self.mark()
        self.board("press", "back")
        self.wait_log(mark, r"\[Loader\] Starting Dummy")
        self.assertEqual(self.quiet(mark), ["Dummy"])
        self.assert_golden("front", "desktop_status_front.png")

    def test_switch_moved_hundreds_of_times_a_second(self):
        self.switch_to("apps", "AppsMenu")
        r = random.Random(7)
        names = ["kivo", "status", "off", "apps", "settings"]
        moves = [f"switch {r.choice(names)}" for _ in range(800)]
        mark = self.mark()
        answers = []
        for i in range(0, len(moves), 100):
            answers += self.control.send_all(moves[i:i + 100])
        self.assertTrue(all(a.startswith("OK switch") for a in answers), answers[:5])
        # The input service reports the keys that reach it in one batch in key order, not in the
        # order they came, so the burst's own last position is not what this checks: the device
        # has to come through the burst and follow the next movement.
        time.sleep(0.5)
        self.board("switch", "status")
        self.wait_log(mark, r"\[Loader\] Starting Dummy")
        self.quiet(mark)
        self.assertEqual(self.started_since(mark)[-1], "Dummy")
        self.assert_golden("front", "desktop_status_front.png")
        self.assert_golden("back", "desktop_status_back.png")
        # Still whole: the shell answers and the switch still works.
        self.assertEqual(self.command("echo alive"), "alive")
        self.switch_to("apps", "AppsMenu")
        self.assertIsNone(self.sim.proc.poll())

    # --- helpers for the sound ---------------------------------------------------------------

    def at_saved_volume(self, data):
        """The samples of `data` as the audio service plays them at the volume in its settings
        file (1.0 without one; applications such as the focus timer set their own)."""
        text = self.command("storage read " + VOLUME_FILE)
        found = re.search(r'"volume"\s*:\s*([0-9.eE+-]+)', text)
        volume = float(found.group(1)) if found else 1.0
        samples = array.array("h")
        samples.frombytes(data)
        if volume < 1.0:
            scaled = (s * volume for s in samples)
            samples = array.array("h", (int(v + 0.5) if v >= 0 else -int(-v + 0.5) for v in scaled))
        return samples.tobytes()

    def wav_settled(self, at_least, timeout=30.0):
        """The WAV's samples once it holds at least `at_least` and has stopped growing."""
        deadline = time.monotonic() + timeout
        last, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            size = os.path.getsize(self.wav) if os.path.exists(self.wav) else 0
            if size != last:
                last, since = size, time.monotonic()
            elif (size - 44) // 2 >= at_least and time.monotonic() - since > 0.6:
                with open(self.wav, "rb") as f:
                    data = f.read()[44:]
                samples = array.array("h")
                samples.frombytes(data[: len(data) // 2 * 2])
                return samples
            time.sleep(0.05)
        self.fail(f"WAV did not settle at {at_least} samples or more; has {(last - 44) // 2}")


if __name__ == "__main__":
    unittest.main()
