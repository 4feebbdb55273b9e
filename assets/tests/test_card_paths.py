"""Every asset path that the firmware's code or the system's documents name is built, with the
pixel size its name carries and a valid header.

The paths come from two places: an explicit list of the files the system's documents name (the
status bar's icons, the focus timer's pictures, animations and sounds, the animation player's
test animation, the placeholder screen's test sound), and every string literal under
applications/, lib/ and targets/ that names a file below "/ext/apps_assets/", "/ext/animations/"
or "/ext/audio/" (test folders left out: their paths name fixtures)."""

import os
import re
import sys
import unittest

from card_files import check, size_in_name

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from kivo_assets.formats import decode_bin  # noqa: E402

SOURCE = os.environ.get("KIVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILT = os.environ.get("KIVO_ASSETS_BUILT", os.path.join(SOURCE, "build", "assets", "card"))

STATUS_BAR = "/ext/apps_assets/status_bar/images/"
KIVO = "/ext/apps_assets/kivo/"
EXPECTED = [
    STATUS_BAR + name for name in (
        "ble_6x8.bin", "wifi_8x8.bin", "sound_on_8x8.bin", "sound_off_8x8.bin", "usb_8x12.bin",
        "battery_8x18.bin", "battery_charging_4x7.bin", "battery_error_2x9.bin")
] + [
    KIVO + "images/" + name for name in (
        "header_kivo_39x16.bin", "start_12x12.bin", "setup_12x12.bin", "timer_12x12.bin",
        "theme_12x12.bin", "timer_8x8.bin", "theme_8x8.bin", "rest_done_72x16.bin", "pause_5x5.bin",
        "tick_red_6x5.bin", "active_indicator_left_28x7.bin", "active_indicator_right_28x7.bin")
] + [
    KIVO + "animations/" + name for name in (
        "transition_oval_72x16.anim", "transition_skip_72x16.anim", "transition_select_72x16.anim",
        "transition_select_red_72x16.anim", "transition_select_green_72x16.anim",
        "transition_done_red_72x16.anim", "transition_done_green_72x16.anim",
        "transition_pause_72x16.anim", "progress_bar_kivo_71x1.anim", "progress_bar_rest_71x1.anim",
        "kivo_label_40x14.anim", "rest_label_40x14.anim", "kivo_label_70x14.anim",
        "rest_label_70x14.anim", "kivo_label_transition_70x14.anim", "start_logo_41x16.anim",
        "start_menu_31x16.anim", "overview_72x16.anim", "finish_waiting_72x16.anim",
        "kivo_waiting_72x16.anim", "rest_waiting_72x16.anim")
] + [
    KIVO + "sounds/" + name for name in ("countdown_tick.snd", "countdown_finish.snd", "session_completed.snd")
] + ["/ext/animations/test.anim", "/ext/audio/test.snd"]

# Frame counts that the code relies on: ranges it plays (the waiting screens' loop 0..179 and
# pressed look 180..185, the start menu's 2 x (120 idle + 10 transition), the progress bar's 0..59).
MIN_FRAMES = {
    KIVO + "animations/finish_waiting_72x16.anim": 186,
    KIVO + "animations/kivo_waiting_72x16.anim": 186,
    KIVO + "animations/rest_waiting_72x16.anim": 186,
    KIVO + "animations/start_menu_31x16.anim": 260,
    KIVO + "animations/progress_bar_kivo_71x1.anim": 60,
    KIVO + "animations/progress_bar_rest_71x1.anim": 60,
}

# String literals, character literals and comments, in the order they appear: only the first
# kind is kept, so paths in comments (examples) do not count.
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\'|//[^\n]*|/\*.*?\*/', re.S)
ASSET = re.compile(r'"(/ext/(?:apps_assets|animations|audio)/[^"%\\]*\.(?:bin|anim|snd))"')
CODE = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIP_FOLDERS = {"tests", "bench", "fuzz", "third_party_src"}


def paths_in_code():
    """{path: first file naming it} of the asset literals in the firmware's sources."""
    found = {}
    for top in ("applications", "lib", "targets"):
        for root, dirs, files in os.walk(os.path.join(SOURCE, top)):
            dirs[:] = [d for d in dirs if d not in SKIP_FOLDERS and not d.startswith("build")]
            for name in files:
                if not name.endswith(CODE):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for token in TOKEN.finditer(f.read()):
                        m = ASSET.fullmatch(token.group(0))
                        if m:
                            found.setdefault(m.group(1), os.path.relpath(path, SOURCE))
    return found


def built_file(card_path):
    return os.path.join(BUILT, card_path[len("/ext/"):])


class CardPaths(unittest.TestCase):
    def check_paths(self, paths):
        faults = []
        for path, named_by in sorted(paths.items()):
            try:
                with open(built_file(path), "rb") as f:
                    data = f.read()
            except OSError:
                faults.append(f"{path} (named by {named_by}): not built")
                continue
            faults += [f"{path}: {fault}" for fault in check(path, data)]
            if path in MIN_FRAMES and len(data) >= 28:
                count = int.from_bytes(data[24:28], "little")
                if count < MIN_FRAMES[path]:
                    faults.append(f"{path}: {count} frames, the code plays up to frame {MIN_FRAMES[path] - 1}")
        self.assertEqual(faults, [])

    def test_documented_assets_are_built(self):
        self.check_paths({path: "the system's documents" for path in EXPECTED})

    def test_assets_named_in_the_code_are_built(self):
        self.check_paths(paths_in_code())

    def test_every_front_picture_fits_the_display(self):
        # A size in a name under kivo/ is for the 72 x 16 front display (or the back's header).
        for path in EXPECTED:
            size = size_in_name(path)
            if size and "/kivo/" in path:
                with self.subTest(path):
                    self.assertLessEqual(size[0], 72)
                    self.assertLessEqual(size[1], 16)

    def test_battery_outline_leaves_the_bar_area_clear(self):
        # The status bar draws the charge bar inside the outline, 3 px from the top, 2 px from the
        # bottom and the sides: there the outline must be transparent, and the body's sides and
        # bottom must be drawn.
        with open(built_file(STATUS_BAR + "battery_8x18.bin"), "rb") as f:
            _, w, h, pixels = decode_bin(f.read())
        alpha = [[pixels[y * w + x][3] for x in range(w)] for y in range(h)]
        self.assertEqual([alpha[y][x] for y in range(3, h - 2) for x in range(2, w - 2)], [0] * (h - 5) * (w - 4))
        self.assertTrue(all(alpha[y][0] and alpha[y][w - 1] for y in range(2, h)))
        self.assertTrue(all(alpha[h - 1]))


if __name__ == "__main__":
    unittest.main()
