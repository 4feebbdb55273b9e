"""The factory and bench tools of the application table, each started through the loader from
the shell as a person at the bench would (`loader open <name>`), seen on the display it draws on
through the board's PNG captures, driven with the board's buttons, encoder, switch and light,
and ended with a short Back: the loader reports the tool returned and the desktop brings the
switch position's application back.

Pictures are checked by their properties (text lit, pattern colours, bars growing), not against
golden files, so a font or layout change does not fail them while a wrong pattern does."""

import os
import re
import shutil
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
FRONT_W, FRONT_H = 72, 16
BACK_MAIN_W, BACK_H = 148, 80  # the back display's Main layer; the status bar has the rest


def dominant(pixel, channel, margin=60):
    """True when `channel` (0 red, 1 green, 2 blue) is lit and the other channels are well below."""
    others = [v for i, v in enumerate(pixel) if i != channel]
    return pixel[channel] > 100 and all(pixel[channel] - v >= margin for v in others)


def grey_level(pixel):
    return max(pixel)


def count(picture, predicate, x0=0, y0=0, x1=None, y1=None):
    x1 = picture.width if x1 is None else x1
    y1 = picture.height if y1 is None else y1
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if predicate(picture.pixel(x, y)))


def lit(pixel):
    return max(pixel) > 40


class ToolAppsTest(ShellDevice, unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kivo-tools-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.captures = 0
        self.start_device(SIM)
        self.sim.wait_for(r"\[I\]\[Loader\] Starting Kivo", timeout=40)
        # Full LED brightness gives the GUI's colours back in the captures.
        self.assertEqual(self.command("display front brightness 100"), "")

    # --- the board and the log ---------------------------------------------------------------

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        self.assertTrue(done.stdout.startswith("OK"), done.stdout + done.stderr)
        return done.stdout.strip()

    def capture(self, display):
        self.captures += 1
        path = os.path.join(self.state, f"capture-{self.captures}.png")
        self.board("capture", display, path, "1")
        picture = pngimage.read(path)
        return picture.crop(0, 0, BACK_MAIN_W, BACK_H) if display == "back" else picture

    def until(self, display, check, what, timeout=15.0):
        """Captures `display` until `check(picture)` holds; returns that picture."""
        deadline = time.monotonic() + timeout
        while True:
            picture = self.capture(display)
            if check(picture):
                return picture
            if time.monotonic() > deadline:
                self.fail(f"{what}: the {display} display shows\n{picture.as_text()}")
            time.sleep(0.2)

    def mark(self):
        while self.sim._pump(0.05):
            pass
        return len(self.sim.plain_output())

    def log_since(self, mark):
        while self.sim._pump(0.05):
            pass
        return self.sim.plain_output()[mark:]

    def wait_log(self, mark, pattern, timeout=20.0):
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.log_since(mark))
            if match:
                return match
            if time.monotonic() > deadline:
                self.fail(f"no {pattern!r} in the log:\n{self.log_since(mark)[-3000:]}")
            self.sim._pump(0.1)

    # --- start and end -----------------------------------------------------------------------

    def open_tool(self, appid, name):
        mark = self.mark()
        self.assertEqual(self.command(f"loader open {appid}"), "")
        self.wait_log(mark, rf"\[I\]\[Loader\] Starting {re.escape(name)}\r?\n")
        return mark

    def back_ends(self, name):
        """A short Back ends the tool: it returns, the loader has nothing running until the
        desktop starts the switch position's application (Kivo) again."""
        mark = self.mark()
        self.board("press", "back")
        self.wait_log(mark, r"\[I\]\[Loader\] App returned: 0")
        self.wait_log(mark, r"\[I\]\[Loader\] Application stopped")
        self.wait_log(mark, r"\[I\]\[Loader\] Starting Kivo")
        starts = re.findall(r"\[I\]\[Loader\] Starting ([^\r\n]+)", self.log_since(mark))
        self.assertEqual(starts[:1], ["Kivo"], f"after Back from {name}")

    # --- the tools ---------------------------------------------------------------------------

    def test_display_patterns(self):
        with self.subTest("FrontDisplayTest"):
            mark = self.open_tool("front_display_test", "FrontDisplayTest")
            self.wait_log(mark, r"\[FrontDisplayTest\] Pattern Colour bars")
            # Colour bars, 9 columns each: white, yellow, cyan, green, magenta, red, blue, black.
            bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0),
                    (0, 0, 255), (0, 0, 0)]

            def colour_bars(p):
                return all(all((v > 150) == (on > 0) for v, on in zip(p.pixel(i * 9 + 4, y), bar))
                           for i, bar in enumerate(bars) for y in (0, 8, 15))
            self.until("front", colour_bars, "colour bars")
            # The back names the pattern: text lit on the back.
            self.until("back", lambda p: count(p, lit) > 40, "pattern name on the back")

            self.board("press", "ok")
            self.wait_log(mark, r"\[FrontDisplayTest\] Pattern Gradients")

            def gradients(p):
                # Four bands (red, green, blue, white), each rising left to right.
                for band, channel in ((0, 0), (4, 1), (8, 2), (12, None)):
                    row = [p.pixel(x, band + 1) for x in range(0, FRONT_W, 8)]
                    levels = [max(px) for px in row]
                    if levels != sorted(levels) or levels[-1] < 200 or levels[0] > 40:
                        return False
                    if channel is not None and not dominant(row[-1], channel):
                        return False
                return True
            self.until("front", gradients, "gradients")

            self.board("encoder", "1")
            self.wait_log(mark, r"\[FrontDisplayTest\] Pattern Checkerboard")

            def checkerboard(p):
                return all((max(p.pixel(x, y)) > 150) == ((x + y) % 2 == 0)
                           for y in range(FRONT_H) for x in range(FRONT_W))
            self.until("front", checkerboard, "checkerboard")

            self.board("press", "start")
            self.wait_log(mark, r"\[FrontDisplayTest\] Pattern Brightness steps")

            def steps(p):
                levels = [grey_level(p.pixel(i * 9 + 4, 8)) for i in range(8)]
                return levels == sorted(levels) and len(set(levels)) == 8 and levels[-1] > 200
            self.until("front", steps, "brightness steps")

            # The encoder down goes back a pattern.
            self.board("encoder", "-1")
            self.wait_log(mark, r"\[FrontDisplayTest\] Pattern Checkerboard\r?\n(.|\n)*Pattern Checkerboard")
            self.back_ends("FrontDisplayTest")

        with self.subTest("BackDisplayTest"):
            mark = self.open_tool("back_display_test", "BackDisplayTest")
            self.wait_log(mark, r"\[BackDisplayTest\] Pattern Grey bars")

            def grey_bars(p):
                # Sixteen bars across the Main layer's 148 columns, black to white.
                levels = [grey_level(p.pixel(i * BACK_MAIN_W // 16 + 4, 40)) for i in range(16)]
                return levels == sorted(levels) and levels[0] < 20 and levels[-1] > 200 and len(set(levels)) >= 12
            self.until("back", grey_bars, "grey bars")
            self.until("front", lambda p: count(p, lit) > 10, "pattern name on the front")

            self.board("press", "ok")
            self.board("press", "ok")
            self.wait_log(mark, r"\[BackDisplayTest\] Pattern Checkerboard")

            def squares(p):
                return all((grey_level(p.pixel(x, y)) > 150) == ((x // 8 + y // 8) % 2 == 0)
                           for y in range(0, BACK_H, 3) for x in range(0, BACK_MAIN_W, 3))
            self.until("back", squares, "checkerboard of 8-pixel squares")
            self.back_ends("BackDisplayTest")

    def test_input_test_shows_keys_and_holds_the_switch(self):
        mark = self.open_tool("input_test", "Input Test")
        before = self.until("front", lambda p: count(p, lit) > 10, "the tool's front text")
        self.board("press", "ok")
        self.wait_log(mark, r"\[InputTest\] Ok Short")
        self.until("front", lambda p: p.difference(before) != 0 and count(p, lit) > 10, "the key on the front")
        self.until("back", lambda p: count(p, lit, y0=12) > 40, "the event list on the back")

        # The switch is a key like the others while the tool runs: the desktop is pinned.
        switch_mark = self.mark()
        self.board("switch", "status")
        self.wait_log(switch_mark, r"\[InputTest\] Status Press")
        time.sleep(1.5)  # well past the desktop's settle time
        self.assertNotRegex(self.log_since(switch_mark), r"\[Loader\] Starting")
        self.board("switch", "kivo")
        self.wait_log(switch_mark, r"\[InputTest\] Kivo Press")
        self.back_ends("Input Test")

    def test_gui_test_pages(self):
        mark = self.open_tool("gui_test", "Gui Test")
        # Start page: the page list on the back, a blue mark and text on the front.
        self.until("back", lambda p: count(p, lit) > 100, "the page list")
        self.until("front", lambda p: count(p, lambda px: dominant(px, 2)) >= 20 and count(p, lit) > 40,
                   "the blue mark and the text")
        # Ok opens the first page, Values: a red swatch at half level on the front.
        self.board("press", "ok")
        self.wait_log(mark, r"\[GuiTest\] Page Values")
        self.until("front", lambda p: count(p, lambda px: dominant(px, 0, margin=40), 0, 0, 16, 16) >= 150,
                   "the red swatch")
        # Back returns to the start page; Back there ends the tool.
        self.board("press", "back")
        self.wait_log(mark, r"\[GuiTest\] Page Menu")
        self.back_ends("Gui Test")

    def test_light_sensor_test_follows_the_light(self):
        self.board("light", "5000")
        mark = self.open_tool("light_sensor_test", "LightSensorTest")
        amber = lambda px: px[0] > 150 and 60 < px[1] < px[0] and px[2] < 60  # noqa: E731
        bright = self.until("front", lambda p: count(p, amber, y0=11) >= 7 * 5 * 6, "a long level bar")
        self.until("back", lambda p: count(p, lit, y0=16) > 100, "the figures on the back")
        self.board("light", "20")
        dim = self.until("front", lambda p: 0 < count(p, amber, y0=11) <= 3 * 5 * 7, "a short level bar", timeout=20)
        self.assertLess(count(dim, amber, y0=11), count(bright, amber, y0=11))
        self.back_ends("LightSensorTest")

    def test_sound_plays_and_changes_volume(self):
        mark = self.open_tool("sound", "Sound")
        self.wait_log(mark, r"\[Sound\] Playing /ext/audio/test\.snd")
        cyan = lambda px: px[2] > 150 and px[0] < 60  # noqa: E731
        before = count(self.until("front", lambda p: count(p, cyan, y0=11) > 0, "the volume bar"), cyan, y0=11)
        self.board("encoder", "-1")
        down = self.wait_log(mark, r"\[Sound\] Volume (\d+)%")
        self.board("encoder", "1")
        self.board("encoder", "1")
        self.wait_log(mark, rf"Volume {down.group(1)}%(.|\n)*Volume \d+%(.|\n)*Volume (\d+)%")
        self.until("front", lambda p: count(p, cyan, y0=11) > before, "a longer volume bar")
        self.board("press", "ok")
        self.wait_log(mark, r"\[Sound\] Playing(.|\n)*\[Sound\] Playing")
        self.back_ends("Sound")

    def test_storage_benchmark_figures(self):
        mark = self.open_tool("storage_benchmark", "StorageBenchmark")
        for block in (512, 4096, 32768):
            self.wait_log(mark, rf"\[StorageBenchmark\] Block {block}: write \d+(\.\d)? [KM]iB/s, read \d+", timeout=60)
        self.until("back", lambda p: count(p, lit, y0=16) > 150, "the figures on the back")
        self.until("front", lambda p: count(p, lit) > 30, "the figures on the front")
        self.assertIn("Storage error", self.command("storage stat /ext/storage_benchmark.tmp"))
        self.back_ends("StorageBenchmark")

    def test_power_and_radio_tools(self):
        with self.subTest("Power"):
            self.board("battery", "voltage", "4000")
            mark = self.open_tool("power_test", "Power")
            green = lambda px: px[1] > 150 and px[0] < 60  # noqa: E731
            self.until("front", lambda p: count(p, green, y0=11) > 5 * 20, "the charge bar")
            self.until("back", lambda p: count(p, lit, y0=16) > 200, "the figures on the back")
            self.back_ends("Power")

        with self.subTest("Ble PER Test"):
            mark = self.open_tool("ble_per_test", "Ble PER Test")
            self.wait_log(mark, r"\[BlePerTest\] BLE is not available on this device model")
            self.until("back", lambda p: count(p, lit) > 100, "the message on the back")
            self.until("front", lambda p: count(p, lit) > 30, "the message on the front")
            self.back_ends("Ble PER Test")

        for appid, name, scans in (("wifi_per_test", "WiFi PER Test", 1), ("wifi_adaptive_test", "WiFi Adaptive Test", 2)):
            with self.subTest(name):
                mark = self.open_tool(appid, name)
                found = self.wait_log(mark, rf"\[WifiScan\] Scan {scans}: (\d+) networks", timeout=30)
                self.assertGreater(int(found.group(1)), 0)
                self.until("back", lambda p: count(p, lit, y0=14) > 100, "the network list")
                self.back_ends(name)


if __name__ == "__main__":
    unittest.main()
