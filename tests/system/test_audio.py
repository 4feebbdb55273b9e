"""The speaker, heard through the WAV file the board writes with --wav: "audio start" of a .snd
file on the card plays exactly the file's samples scaled by the saved volume, then silence up to
the end of the half buffer the file ended in, and nothing more; "audio stop" cuts it at a half
buffer boundary. Files that cannot play, bad volume files and bad commands are reported and
leave the service working.

The board plays in real time. On a busy host the service thread can miss a refill; it then logs
"Buffer underrun" and a half plays twice, so such a playback says nothing about the samples and is
played again (a few times at most)."""

import array
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port, shell_command, shell_connect  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.path.abspath(os.environ.get("KIVO_BOARD", "build/targets/host/tools/kivo-board"))
CARD = os.path.join(os.path.dirname(SIM), "targets", "host", "storage", "kivo-card")
VOLUME_FILE = "/ext/apps_data/audio/audio.json"
HALF = 2048  # samples per half of the service's ping-pong buffer
RATE = 44100


def sound(count, seed):
    """`count` signed 16-bit samples: both extremes, odd values, noise."""
    r = random.Random(seed)
    samples = array.array("h", (r.randint(-32768, 32767) for _ in range(count)))
    samples[0], samples[1], samples[2] = -32768, 32767, -3
    return samples


def scaled(samples, volume):
    """What the device plays at `volume`: each sample times the volume, to the nearest integer."""
    if volume >= 1.0:
        return array.array("h", samples)
    out = array.array("h")
    for s in samples:
        v = s * volume
        out.append(int(v + 0.5) if v >= 0 else -int(-v + 0.5))
    return out


def wav_samples(path):
    """The samples of the board's WAV file so far (its 44-byte header skipped)."""
    with open(path, "rb") as f:
        data = f.read()[44:]
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 2 * 2])
    return samples


def wav_settled(path, at_least, timeout=30.0):
    """Waits until the WAV holds at least `at_least` samples and has stopped growing."""
    deadline = time.monotonic() + timeout
    last, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        size = os.path.getsize(path) if os.path.exists(path) else 0
        if size != last:
            last, since = size, time.monotonic()
        elif (size - 44) // 2 >= at_least and time.monotonic() - since > 0.6:
            return wav_samples(path)
        time.sleep(0.05)
    raise AssertionError(f"WAV did not settle at {at_least} samples or more; has {(last - 44) // 2}")


@unittest.skipUnless(os.path.exists(CARD), "kivo-card (storage tool) is not built")
class AudioTest(unittest.TestCase):
    def start(self, files):
        """A device whose card holds `files` (card path -> bytes); returns it, a shell and the WAV path."""
        state = tempfile.mkdtemp(prefix="kivo-audio-")
        self.addCleanup(shutil.rmtree, state, True)
        subprocess.run([CARD, "--state", state, "layout"], check=True, capture_output=True, timeout=60)
        for index, (path, content) in enumerate(files.items()):
            source = os.path.join(state, f"upload{index}")
            with open(source, "wb") as f:
                f.write(content)
            subprocess.run([CARD, "--state", state, "put", source, path], check=True, capture_output=True, timeout=60)
            os.unlink(source)
        wav = os.path.join(state, "speaker.wav")
        port = free_port()
        self.http = free_port()
        sim = Simulator(SIM, state=state, args=["--no-coproc", "--wav", wav, "--usb-shell-port", str(port),
                                                "--usb-http-port", str(self.http)])
        sim.start()
        self.addCleanup(sim.proc.stdout.close)
        self.addCleanup(sim.cleanup)
        return sim, self.connect(port), wav

    def http_volume(self, method, query=""):
        """The reply body of the volume endpoint, without its line end ("" when none came)."""
        done = subprocess.run(["curl", "-s", "-X", method, f"http://127.0.0.1:{self.http}/api/audio/volume{query}"],
                              capture_output=True, text=True, timeout=30)
        return done.stdout.strip()

    def connect(self, port):
        sock, _ = shell_connect(port, timeout=40)
        self.addCleanup(sock.close)
        return sock

    def command(self, sock, line):
        """The command's output: what comes between its echoed line and the next prompt."""
        return shell_command(sock, line)

    def underruns(self, sim):
        """How many refills the service has missed so far (its log read up to now)."""
        while sim._pump(0.05):
            pass
        return sim.plain_output().count("Buffer underrun")

    def playback(self, sim, sock, wav, path, stop_after=None, at_least=2 * HALF):
        """What one playback of `path` adds to the WAV, stopped with "audio stop" once `stop_after`
        samples have played (None: left to end by itself). Played again when the service logged an
        underrun meanwhile; None when it did so every time."""
        for _ in range(3):
            underruns, start = self.underruns(sim), len(wav_samples(wav))
            self.assertEqual(self.command(sock, f"audio start {path}"), "")
            if stop_after is not None:
                deadline = time.monotonic() + 20
                while len(wav_samples(wav)) < start + stop_after and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(self.command(sock, "audio stop"), "")
            played = wav_settled(wav, start + (stop_after or at_least))[start:]
            if self.underruns(sim) == underruns:
                return played
        return None

    def test_plays_the_file_at_the_saved_volume_then_silence_and_stop_cuts(self):
        short = sound(5 * HALF // 2 + 3, seed=1)  # ends inside the third half
        long = sound(20 * RATE, seed=2)
        sim, sock, wav = self.start({
            "/ext/short.snd": short.tobytes(),
            "/ext/long.snd": long.tobytes(),
            VOLUME_FILE: b'{"volume": 0.5}',
        })
        played = self.playback(sim, sock, wav, "/ext/short.snd", at_least=3 * HALF)
        self.assertIsNotNone(played, "a refill was missed in every attempt")
        self.assertEqual(len(played), 3 * HALF, "the file's halves, and nothing after the end")
        self.assertEqual(played[: len(short)], scaled(short, 0.5))
        self.assertEqual(played[len(short):].count(0), 3 * HALF - len(short), "silence after the file")

        cut = self.playback(sim, sock, wav, "/ext/long.snd", stop_after=RATE)
        self.assertIsNotNone(cut, "a refill was missed in every attempt")
        self.assertLess(len(cut), len(long) - 5 * RATE, "stopped long before the end of the file")
        self.assertEqual(len(cut) % HALF, 0, "stopped at a half buffer boundary")
        self.assertEqual(cut, scaled(long, 0.5)[: len(cut)])
        self.assertNotIn("[E][Audio]", sim.plain_output())

    def test_unusable_files_and_commands_are_reported_and_playback_goes_on(self):
        odd = sound(3000, seed=3)
        long = sound(30 * RATE, seed=4)
        sim, sock, wav = self.start({
            "/ext/empty.snd": b"",
            "/ext/odd.snd": odd.tobytes() + b"\x7f",
            "/ext/long.snd": long.tobytes(),
            VOLUME_FILE: b'{"volume": 0.5',
        })
        sim.wait_for(r"\[W\]\[Audio\] /data/audio.json is not a JSON object, volume reset to 1.00")
        cases = [
            ("audio", ""),
            ("audio start /ext/missing.snd", "File /ext/missing.snd does not exist"),
            ("audio start /ext/empty.snd", "Failed to play file /ext/empty.snd"),
            ("audio play /ext/odd.snd", "Invalid command play\r\nUsage:\r\naudio start <path>\r\naudio stop"),
            ("audio stop", ""),
        ]
        for line, output in cases:
            with self.subTest(line=line):
                self.assertEqual(self.command(sock, line), output)
        sim.wait_for(r"\[E\]\[Audio\] Failed to load file data: /ext/empty.snd")

        # The focus timer, which the desktop starts at the switch's first position, sets the
        # volume to one half at its start; once it has, the volume goes back to full through the
        # HTTP API so that the samples play bit-exact.
        sim.wait_for(r"\[Loader\] Starting Kivo", timeout=40)
        deadline = time.monotonic() + 30
        while self.http_volume("GET") != '{"volume":50}' and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.http_volume("POST", "?volume=100"), '{"result":"OK"}')
        self.assertEqual(self.http_volume("GET"), '{"volume":100}')

        # the stray last byte is dropped; at volume 1.0 the samples play bit-exact
        played = self.playback(sim, sock, wav, "/ext/odd.snd")
        self.assertIsNotNone(played, "a refill was missed in every attempt")
        self.assertEqual(len(played), 2 * HALF)
        self.assertEqual(played[: len(odd)], odd)
        self.assertEqual(played[len(odd):].count(0), 2 * HALF - len(odd))
        sim.wait_for(r"\[W\]\[Audio\] File /ext/odd.snd ends in half a sample")

        # the card goes away while a file plays: logged, the output stops, the shell still answers
        underruns, start = self.underruns(sim), len(wav_samples(wav))
        self.assertEqual(self.command(sock, "audio start /ext/long.snd"), "")
        deadline = time.monotonic() + 20
        while len(wav_samples(wav)) < start + RATE // 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        subprocess.run([BOARD, "--state", sim.state, "sd", "remove"], check=True, capture_output=True, timeout=10)
        sim.wait_for(r"\[E\]\[Audio\] Failed to read file /ext/long.snd")
        cut = wav_settled(wav, start + RATE // 2)[start:]
        self.assertLess(len(cut), len(long) // 2, "the output stopped")
        if self.underruns(sim) == underruns:
            self.assertEqual(cut, long[: len(cut)], "what could be read, and nothing else")
        self.assertEqual(self.command(sock, "audio start /ext/long.snd"), "File /ext/long.snd does not exist")
        self.assertIsNone(sim.proc.poll(), "the simulator is still running")


if __name__ == "__main__":
    unittest.main()
