"""The focus timer as a person uses it, only through the board (buttons, encoder, status lights,
captures of what the LED matrix and the OLED show), the shell, the card image and the speaker's
WAV file:

- a whole Interval run in demo mode (set in the settings file on the card): the start menu, OK
  starts the run through the overview, the timer counts with the status light work-red, Start
  pauses ("PAUSED", light off) and resumes, the last seconds tick and the end of the work interval
  is heard, the progress view shows 1 of 3 work intervals done, the next interval waits, Back
  returns to the start menu;
- the timer setup: on a card without settings the defaults are used; Work set to 25 minutes with
  the keys is saved when leaving (with the other defaults), kept across a restart of the device,
  and shown by the overview as "25m";
- a settings file edited by hand with values off the setup lists' grid does not stop the
  application: the setup shows them snapped onto the grid, and leaving saves those.

Pictures are compared with golden references where they are stable (tests/system/golden/kivo_*;
KIVO_REGENERATE_GOLDEN=1 rewrites them from what the device shows), and by properties (which
region is lit, in which colour) where animation timing makes exact frames fragile."""

import array
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pngimage  # noqa: E402
from simulator import Simulator, free_port, shell_command, shell_connect  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.path.abspath(os.environ.get("KIVO_BOARD", "build/targets/host/tools/kivo-board"))
CARD = os.path.join(os.path.dirname(SIM), "targets", "host", "storage", "kivo-card")
SOUNDS = os.path.join(os.path.dirname(SIM), "assets", "card", "apps_assets", "kivo", "sounds")
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
REGENERATE = os.environ.get("KIVO_REGENERATE_GOLDEN") == "1"

SETTINGS = "/ext/apps_data/kivo/settings.json"
BACK_MAIN_W = 148  # the back display's columns left of the status bar
WORK_RED = "#960000"
HALF = 2048  # samples per half of the audio service's buffer
VOLUME = 0.5  # the focus timer's volume
# The LED model turns PWM words back into 8-bit colour: dark channels come back a few steps off.
TOLERANCE = 8


def settings_file(**timer):
    config = {"mode": "interval", "time": 20, "work_time": 20, "rest_time": 5, "cycle_count": 3,
              "enable_autostart": False, "enable_demo_mode": False}
    config.update(timer)
    return json.dumps({"version": 0, "timer": config}, indent=2)


def scaled(path):
    """The samples of a ".snd" file as the device plays them at the focus timer's volume, padded
    with silence to the end of the half buffer the file ends in."""
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    out = array.array("h", (int(s * VOLUME + 0.5) if s >= 0 else -int(-s * VOLUME + 0.5) for s in samples))
    out.extend([0] * (-len(out) % HALF))
    return out


class WavWatch:
    """Follows the WAV file's growth in the background: the moments at which playback started
    after a pause of at least `gap` seconds (the board writes only what the speaker plays)."""

    def __init__(self, path, gap=0.3):
        self.path, self.gap = path, gap
        self.onsets = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        last_size, last_growth = None, None
        while not self._stop.is_set():
            size = os.path.getsize(self.path) if os.path.exists(self.path) else 0
            now = time.monotonic()
            if last_size is not None and size > last_size:
                if last_growth is None or now - last_growth > self.gap:
                    self.onsets.append(now)
                last_growth = now
            last_size = size
            time.sleep(0.01)

    def stop(self):
        self._stop.set()
        self._thread.join()

    def samples(self):
        with open(self.path, "rb") as f:
            data = f.read()[44:]
        out = array.array("h")
        out.frombytes(data[: len(data) // 2 * 2])
        return out


@unittest.skipUnless(os.path.exists(CARD), "kivo-card (storage tool) is not built")
class KivoSessionTest(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-app-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.wav = os.path.join(self.state, "speaker.wav")
        self.captures = 0
        self.sim = None

    # --- the device ---

    def card(self, *words):
        done = subprocess.run([CARD, "--state", self.state, *words], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def put_settings(self, text):
        """Lays the card out (with the assets) and writes the focus timer's settings file on it."""
        self.card("layout")
        host = os.path.join(self.state, "settings-in.json")
        with open(host, "w") as f:
            f.write(text)
        self.card("put", host, SETTINGS)

    def read_settings(self):
        """The settings file on the card (the simulator stopped)."""
        host = os.path.join(self.state, "settings-out.json")
        self.card("get", SETTINGS, host)
        with open(host) as f:
            return json.load(f)

    def power_on(self):
        port = free_port()
        self.sim = Simulator(SIM, state=self.state, args=[
            "--card-layout", "--wav", self.wav, "--usb-shell-port", str(port), "--usb-http-port", str(free_port()),
            "--wifi-http-port", "0", "--wifi-shell-port", "0"]).start()
        self.addCleanup(self.sim.cleanup)
        self.sim.wait_for(r"\[CliSocketServer\] Started", timeout=60)
        self.sock, _ = shell_connect(port)
        self.addCleanup(self.sock.close)

    def power_off(self):
        self.sock.close()
        self.assertEqual(self.sim.stop(), 0)
        self.sim.proc.stdout.close()

    def open_kivo(self):
        """Starts the application from the shell and waits for its start menu. A desktop that
        follows the slide switch may have started it at power-on already; the shell's start then
        replaces it, so the menu to use is the one of the start that follows the command."""
        time.sleep(1.5)
        self.sim.wait_for(r"Startup complete")
        while self.sim._pump(0.3):  # read the log up to now
            pass
        seen = self.sim.plain_output().count("Starting Kivo")
        shell_command(self.sock, "loader open kivo")
        deadline = time.monotonic() + 10
        while self.sim.plain_output().count("Starting Kivo") <= seen and time.monotonic() < deadline:
            self.sim._pump(0.2)  # read more of the log
        self.assertGreater(self.sim.plain_output().count("Starting Kivo"), seen, "the application did not start")
        self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_start_back.png")

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def press(self, button):
        self.assertTrue(self.board("press", button).startswith("OK"))

    def turn(self, steps):
        self.assertTrue(self.board("encoder", str(steps)).startswith("OK"))

    def light(self):
        return self.board("status-light").removeprefix("OK ")

    def capture(self, display):
        self.captures += 1
        path = os.path.join(self.state, f"capture-{self.captures}.png")
        self.assertEqual(self.board("capture", display, path, "1"), f"OK {path}")
        return pngimage.read(path)

    # --- checks ---

    def eventually(self, take, accept, timeout=10.0):
        """Takes pictures (or readings) with `take` until `accept` likes one; returns the last."""
        deadline = time.monotonic() + timeout
        value = take()
        while not accept(value) and time.monotonic() < deadline:
            time.sleep(0.1)
            value = take()
        return value

    def assert_golden(self, take, name, timeout=10.0, settle=2.0, ready=None):
        """The picture `take` returns settles on the golden reference `name` within `timeout`.
        Regenerating waits for `ready` (when given), then `settle` seconds, and keeps one picture."""
        path = os.path.join(GOLDEN, name)
        if REGENERATE:
            deadline = time.monotonic() + 60
            while ready and not ready() and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(settle)
            pngimage.write(path, take())
            return
        golden = pngimage.read(path)
        fits = lambda p: p.difference(golden) is not None and p.difference(golden) <= TOLERANCE  # noqa: E731
        picture = self.eventually(take, fits, timeout)
        self.assertTrue(fits(picture), f"{name}: shown\n{picture.as_text()}\nexpected\n{golden.as_text()}")

    def assert_light(self, colour, timeout=5.0):
        self.assertEqual(self.eventually(self.light, lambda c: c == colour, timeout), colour)

    def assert_seconds_apart(self, onsets, seconds):
        """The sounds started `seconds` apart. Each start is seen by polling a file on a busy
        host, so one may be seen late: each gap and the whole span within 0.6 s."""
        gaps = [b - a for a, b in zip(onsets, onsets[1:])]
        self.assertEqual(len(gaps), len(seconds), f"sounds started at {onsets}")
        for gap, expected in zip(gaps, seconds):
            self.assertAlmostEqual(gap, expected, delta=0.6, msg=f"gaps {gaps}")
        self.assertAlmostEqual(onsets[-1] - onsets[0], sum(seconds), delta=0.6, msg=f"gaps {gaps}")

    def assert_played(self, watch, expected):
        """The speaker played exactly `expected`, once the WAV has stopped growing. On a busy host
        the audio service may miss a refill ("Buffer underrun", a half played twice): then only
        the length is a lower bound."""
        deadline = time.monotonic() + 15
        samples, since = watch.samples(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = watch.samples()
            if len(now) != len(samples):
                samples, since = now, time.monotonic()
            elif len(now) >= len(expected) and time.monotonic() - since > 0.8:
                break
        while self.sim._pump(0.2):  # the log up to now
            pass
        if "Buffer underrun" in self.sim.plain_output():
            self.assertGreaterEqual(len(samples), len(expected))
        else:
            self.assertEqual(samples, expected)

    @staticmethod
    def white_columns(picture, x0, x1):
        """Columns x0..x1-1 holding a white-ish pixel (text of the timer and the overlays)."""
        return [x for x in range(x0, x1) if any(min(picture.pixel(x, y)) > 150 for y in range(picture.height))]

    @staticmethod
    def red_pixels(picture, x0, x1):
        return sum(1 for y in range(picture.height) for x in range(x0, x1)
                   if picture.pixel(x, y)[0] > 120 and max(picture.pixel(x, y)[1:]) < 60)

    def is_timer(self, picture):
        # The work label in red on the left, the time in white on the right, nothing white left.
        return (self.red_pixels(picture, 0, 40) > 40 and len(self.white_columns(picture, 42, 72)) > 15
                and not self.white_columns(picture, 0, 40))

    # --- the tests ---

    def test_a_whole_interval_run_in_demo_mode(self):
        self.put_settings(settings_file(work_time=5, rest_time=5, cycle_count=3, enable_demo_mode=True))
        self.power_on()
        self.open_kivo()
        self.assertEqual(self.light(), "#000000")
        # The logo plays in once and stays.
        start_front = self.eventually(lambda: self.capture("front"), lambda p: self.red_pixels(p, 0, 41) > 40)
        self.assertGreater(self.red_pixels(start_front, 0, 41), 40, "the red logo left of the menu")

        watch = WavWatch(self.wav)
        self.addCleanup(watch.stop)
        self.press("ok")
        # Overview (work and rest lengths), then the timer: red light, label and time.
        self.assert_light(WORK_RED, timeout=8)
        front = self.eventually(lambda: self.capture("front"), self.is_timer)
        self.assertTrue(self.is_timer(front), front.as_text())
        # The back display's card mirrors the front picture (lit in its middle).
        back = self.capture("back")
        self.assertGreater(back.crop(8, 24, 132, 34).lit(), 300)

        # Start pauses: "PAUSED" in white across the middle, the light off; Start resumes.
        self.press("start")
        paused = self.eventually(lambda: self.capture("front"), lambda p: len(self.white_columns(p, 0, 40)) > 8)
        self.assertGreater(len(self.white_columns(paused, 0, 40)), 8, paused.as_text())
        self.assert_light("#000000")
        self.press("start")
        self.assert_light(WORK_RED)
        self.assertTrue(self.is_timer(self.eventually(lambda: self.capture("front"), self.is_timer)))

        # Demo steps of 5 minutes: 240, 180, ... 5, 4, 3, 2, 1, 0 s. The end of the work interval
        # shows the progress view: 1 of 3 done (the count and the tick in the top row).
        deadline = time.monotonic() + 40
        while len(watch.onsets) < 4 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assert_golden(lambda: self.capture("front").crop(0, 0, 72, 8), "kivo_progress_1_of_3_top.png",
                           timeout=8, settle=3.5)
        self.assertEqual(self.light(), WORK_RED)
        watch.stop()

        # Heard: a tick at 3, 2 and 1 s left and the finish sound at 0, a second apart.
        self.assertEqual(len(watch.onsets), 4, f"sounds started at {watch.onsets}")
        self.assert_seconds_apart(watch.onsets, (1, 1, 1))
        tick = scaled(os.path.join(SOUNDS, "countdown_tick.snd"))
        finish = scaled(os.path.join(SOUNDS, "countdown_finish.snd"))
        self.assert_played(watch, tick * 3 + finish)

        # Then the next (rest) interval waits for the user; Back ends the run at the start menu.
        self.assert_light("#000000", timeout=8)
        self.press("back")
        self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_start_back.png")
        self.assertEqual(self.light(), "#000000")
        self.power_off()

    def test_a_simple_run_ends_with_the_completion_sound_and_start_returns_to_the_menu(self):
        self.put_settings(settings_file(mode="simple", time=5, enable_demo_mode=True))
        self.power_on()
        self.open_kivo()
        watch = WavWatch(self.wav)
        self.addCleanup(watch.stop)
        self.press("ok")  # no overview in Simple mode
        self.assert_light(WORK_RED)
        # Ticks at 3, 2, 1 s, the finish sound at 0; the engine ends the interval a second later
        # and the waiting screen comes a second after that, with the completion sound.
        deadline = time.monotonic() + 40
        while len(watch.onsets) < 5 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assert_light("#000000")
        time.sleep(1.5)
        watch.stop()
        self.assertEqual(len(watch.onsets), 5, f"sounds started at {watch.onsets}")
        self.assert_seconds_apart(watch.onsets, (1, 1, 1, 2))
        tick = scaled(os.path.join(SOUNDS, "countdown_tick.snd"))
        finish = scaled(os.path.join(SOUNDS, "countdown_finish.snd"))
        completed = scaled(os.path.join(SOUNDS, "session_completed.snd"))
        self.assert_played(watch, tick * 3 + finish + completed)

        # Holding Start shows the pressed look; letting go ends at the start menu.
        self.assertEqual(self.board("hold", "start").split()[0], "OK")
        time.sleep(0.5)
        self.assertEqual(self.board("release", "start").split()[0], "OK")
        self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_start_back.png")
        self.power_off()

    def test_up_in_an_endless_run_turns_it_into_a_countdown_and_back_while_paused_resumes(self):
        self.put_settings(settings_file(mode="infinite"))
        self.power_on()
        self.open_kivo()
        self.press("ok")
        self.assert_light(WORK_RED)
        # Endless: the wide work label alone, no time.
        endless = self.eventually(lambda: self.capture("front"),
                                  lambda p: self.red_pixels(p, 42, 72) > 20 and not self.white_columns(p, 0, 72))
        self.assertGreater(self.red_pixels(endless, 42, 72), 20, endless.as_text())
        self.assertEqual(self.white_columns(endless, 0, 72), [], endless.as_text())
        self.turn(1)
        # The label narrows to the left and the time appears beside it.
        countdown = self.eventually(lambda: self.capture("front"), self.is_timer)
        self.assertTrue(self.is_timer(countdown), countdown.as_text())
        # Back while paused only resumes; the next Back ends the run.
        self.press("start")
        self.assert_light("#000000")
        self.press("back")
        self.assert_light(WORK_RED)
        resumed = self.eventually(lambda: self.capture("front"), self.is_timer)
        self.assertTrue(self.is_timer(resumed), resumed.as_text())
        self.press("back")
        self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_start_back.png")
        self.assertEqual(self.light(), "#000000")
        self.power_off()

    def test_work_set_to_25_minutes_is_saved_kept_across_a_restart_and_shown(self):
        # A card without a settings file: the application starts with the engine's defaults.
        self.card("layout")
        self.power_on()
        self.open_kivo()
        self.sim.wait_for(r"\[W\]\[Kivo\] Loading default settings")
        # START -> SETUP (encoder up), into TIMER; the items of Interval mode: Mode, Work, ...
        self.turn(1)
        time.sleep(0.5)
        self.press("ok")
        time.sleep(0.5)
        self.press("ok")
        time.sleep(0.5)
        self.turn(1)  # Work
        time.sleep(0.3)
        self.press("ok")  # edit
        time.sleep(0.3)
        self.turn(1)  # 20 -> 25
        time.sleep(0.3)
        self.press("ok")  # done
        time.sleep(0.3)
        self.press("back")  # leave the timer setup: saved
        time.sleep(0.5)
        self.press("back")  # leave the setup
        self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_start_back.png")
        self.power_off()

        saved = self.read_settings()
        expected = json.loads(settings_file(work_time=25))
        self.assertEqual(saved, expected)

        self.power_on()
        self.open_kivo()
        # The overview's WORK column once its highlight has passed: "25m". The overview shows for
        # about two seconds; a host too busy to capture it in time gets another run.
        golden = pngimage.read(os.path.join(GOLDEN, "kivo_overview_work_25m.png")) if not REGENERATE else None
        for attempt in range(3):
            self.press("ok")
            if REGENERATE:
                self.assert_golden(lambda: self.capture("front").crop(0, 0, 36, 16), "kivo_overview_work_25m.png",
                                   settle=1.5)
                break
            picture = self.eventually(lambda: self.capture("front").crop(0, 0, 36, 16),
                                      lambda p: p.difference(golden) <= TOLERANCE, timeout=3)
            if picture.difference(golden) <= TOLERANCE:
                break
            self.press("back")  # from the timer back to the start menu
            self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_start_back.png")
        else:
            self.fail(f"the overview did not show 25m:\n{picture.as_text()}\nexpected\n{golden.as_text()}")
        self.power_off()

    def test_hand_edited_values_off_the_grid_are_snapped_and_saved(self):
        # 7 minutes of rest and 1 cycle are not on the lists' grid (5-minute steps, 2..35 cycles);
        # 100000 minutes of work are beyond its end.
        self.put_settings(settings_file(work_time=100000, rest_time=7, cycle_count=1))
        self.power_on()
        self.open_kivo()
        self.turn(1)
        time.sleep(0.5)
        self.press("ok")
        time.sleep(0.5)
        self.press("ok")
        # The timer setup under the breadcrumbs "> SETUP > TIMER" shows the snapped values.
        self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_setup_timer_snapped_back.png")
        self.press("back")  # leaving saves them
        time.sleep(0.5)
        self.press("back")
        self.assert_golden(lambda: self.capture("back").crop(0, 0, BACK_MAIN_W, 80), "kivo_start_back.png")
        self.sim.wait_for(r"Settings off the setup grid adjusted: time 20, work 480, rest 5, cycles 2")
        self.power_off()
        timer = self.read_settings()["timer"]
        self.assertEqual((timer["work_time"], timer["rest_time"], timer["cycle_count"]), (480, 5, 2))


if __name__ == "__main__":
    unittest.main()
