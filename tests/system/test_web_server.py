"""The web server through the device's networks with real clients: curl for every API endpoint and
its errors (exact replies), access control over USB and over Wi-Fi in each mode with the key kept
only as a salted digest on the card, the API-version header, drawing through the canvas onto the
front display, single pictures and streamed run-length-compressed pictures over a WebSocket
(standard-library client below), and abuse from the network that must leave the device serving."""

import base64
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pngimage  # noqa: E402
from simulator import Simulator, free_port, shell_command, shell_connect  # noqa: E402

SIM = os.path.abspath(os.environ.get("KIVO_SIM", "build/kivo-sim"))
BOARD = os.environ.get("KIVO_BOARD", os.path.join(os.path.dirname(SIM), "targets/host/tools/kivo-board"))
CARD = os.path.join(os.path.dirname(SIM), "targets", "host", "storage", "kivo-card")
ACCESS = "/ext/apps_data/web_server/access.json"
WIFI_SETTINGS = "/ext/apps_data/wifi/settings.json"
KIVONET = {
    "version": 0,
    "enabled": True,
    "credentials": {"ssid": "KivoNet", "security": "WPA2", "psk": "focus-timer-72"},
    "ip": {"type": "v4", "mgmt": "dhcp"},
}
JSON_HEADERS = ("Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE, "
                "OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nContent-Type: application/json\r\n")
OK = '{"result":"OK"}\n'
BAD = '{"error":"Bad Request"}\n'
FORBIDDEN = '{"error":"Forbidden"}\n'


def curl(port, method, path, *extra, data=None):
    """(status, headers text, body) of one request made by curl."""
    args = ["curl", "-s", "-i", "--max-time", "20", "-X", method, *extra, f"http://127.0.0.1:{port}{path}"]
    if data is not None:
        args[1:1] = ["--data-binary", data]
    out = subprocess.run(args, capture_output=True, timeout=30).stdout.decode("latin-1")
    head, _, body = out.partition("\r\n\r\n")
    while head.startswith("HTTP/1.1 100"):
        head, _, body = body.partition("\r\n\r\n")
    status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
    return status, head.split("\r\n", 1)[1] + "\r\n" if "\r\n" in head else "", body


def rle_decode(data, block):
    out = bytearray()
    i = 0
    while i < len(data):
        count = data[i] & 0x7F
        if data[i] & 0x80:
            out += data[i + 1:i + 1 + count * block]
            i += 1 + count * block
        else:
            out += data[i + 1:i + 1 + block] * count
            i += 1 + block
    return bytes(out)


class WebSocket:
    """A minimal client: handshake, masked frames out, whole frames in."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: kivo\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        self.status = int(head.split(b" ")[1]) if head else 0
        self.head = head.decode("latin-1")
        if self.status == 101:
            accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            assert accept.decode() in self.head, self.head

    def send(self, payload, opcode=1):
        if isinstance(payload, str):
            payload = payload.encode()
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        head += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk

    def recv(self):
        """(opcode, payload) of the next frame."""
        self._need(2)
        opcode, n = self.buf[0] & 0x0F, self.buf[1] & 0x7F
        at = 2
        if n == 126:
            self._need(4)
            n, at = struct.unpack(">H", self.buf[2:4])[0], 4
        elif n == 127:
            self._need(10)
            n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
        self._need(at + n)
        payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
        return opcode, payload

    def recv_text(self):
        while True:
            opcode, payload = self.recv()
            if opcode == 1:
                return payload.decode()

    def close(self):
        self.sock.close()


class Device:
    """The simulator on a fresh card, optionally with files put on it before it starts."""

    def start_device(self, files=()):
        self.state = tempfile.mkdtemp(prefix="kivo-web-")
        self.addCleanup(shutil.rmtree, self.state, True)
        subprocess.run([CARD, "--state", self.state, "layout"], check=True, capture_output=True, timeout=60)
        for target, content in files:
            source = os.path.join(self.state, "put.tmp")
            with open(source, "wb") as f:
                f.write(content)
            subprocess.run([CARD, "--state", self.state, "put", source, target], check=True, capture_output=True,
                           timeout=60)
        self.http, self.wifi_http, self.shell = free_port(), free_port(), free_port()
        self.sim = Simulator(SIM, state=self.state, args=[
            "--usb-shell-port", str(self.shell), "--usb-http-port", str(self.http),
            "--wifi-shell-port", "0", "--wifi-http-port", str(self.wifi_http)])
        self.addCleanup(self.sim.cleanup)
        self.sim.start()
        self.sim.wait_for(r"\[WebSrv\] Listening on http://0\.0\.0\.0:80", timeout=40)
        self.sim.wait_for(r"Starting Kivo", timeout=30)

    def board(self, *words):
        done = subprocess.run([BOARD, "--state", self.state, *words], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def card_file(self, path):
        """A file of the card, read once the simulator has stopped."""
        self.assertEqual(self.sim.stop(), 0)
        target = os.path.join(self.state, "got.tmp")
        subprocess.run([CARD, "--state", self.state, "get", path, target], check=True, capture_output=True,
                       timeout=60)
        with open(target, "rb") as f:
            return f.read()

    def api(self, method, path, *extra, data=None, port=None):
        return curl(port or self.http, method, path, *extra, data=data)

    def check_replies(self, cases, port=None):
        for method, path, extra, status, body in cases:
            with self.subTest(method=method, path=path, extra=extra):
                got_status, headers, got_body = self.api(method, path, *extra, port=port)
                self.assertEqual((got_status, got_body), (status, body))
                if path.startswith("/api") and method != "OPTIONS" and status != 404:
                    self.assertIn(JSON_HEADERS, headers)

    def front_picture(self):
        path = os.path.join(self.state, "front.png")
        self.assertTrue(self.board("capture", "front", path, "1").startswith("OK"))
        return pngimage.read(path)


class WebServerApiTest(Device, unittest.TestCase):
    def setUp(self):
        self.start_device()

    def test_endpoint_replies(self):
        self.check_replies([
            ("GET", "/api/version", [], 200, '{"api_semver":"0.0.0"}\n'),
            ("GET", "/api/version", ["-H", "X-API-Sem-Ver: 0.9.1"], 200, '{"api_semver":"0.0.0"}\n'),
            ("GET", "/api/version", ["-H", "X-API-Sem-Ver: 1.0.0"], 405, '{"error":"Incompatible API version"}\n'),
            ("GET", "/api/version", ["-H", "X-API-Sem-Ver: x.0"], 400, BAD),
            ("GET", "/api/version", ["-H", "X-API-Sem-Ver;"], 400, BAD),
            ("GET", "/api/version/more", [], 404, "Not found\n"),
            ("OPTIONS", "/api/wifi/status", [], 200, ""),
            ("POST", "/api/nothing", [], 400, BAD),
            ("POST", "/api/input?key=st", [], 200, OK),
            ("POST", "/api/input?key=x", [], 400, BAD),
            ("POST", "/api/input", [], 400, BAD),
            ("POST", "/api/input?key=settingsxx", [], 400, BAD),
            ("PUT", "/api/input", [], 405, '{"error":"Method Not Allowed"}\n'),
            ("OPTIONS", "/api/input", [], 405, '{"error":"Method Not Allowed"}\n'),
            ("GET", "/api/input", [], 405, '{"error":"Method Not Allowed"}\n'),
            ("POST", "/api/display/brightness?front=auto&back=40", [], 200, OK),
            ("GET", "/api/display/brightness", [], 200, '{"front":"auto","back":"40"}\n'),
            ("POST", "/api/display/brightness?front=101", [], 400, BAD),
            ("POST", "/api/display/brightness?front=7&back=auto5", [], 400, BAD),
            ("GET", "/api/display/brightness", [], 200, '{"front":"7","back":"40"}\n'),
            ("POST", "/api/display/brightness", [], 400, BAD),
            ("POST", "/api/audio/volume?volume=30", [], 200, OK),
            ("GET", "/api/audio/volume", [], 200, '{"volume":30}\n'),
            ("POST", "/api/audio/volume?volume=101", [], 400, BAD),
            ("POST", "/api/audio/volume?volume=-1", [], 400, BAD),
            ("POST", "/api/audio/volume?volume=12345", [], 400, BAD),
            ("POST", "/api/audio/play?app_id=demo&path=none.wav", [], 400, BAD),
            ("POST", "/api/audio/play?app_id=demo", [], 400, BAD),
            ("DELETE", "/api/audio/play", [], 200, OK),
            ("GET", "/api/screen?display=2", [], 400, '{"error":"Wrong display"}\n'),
            ("GET", "/api/screen?display=01", [], 400, '{"error":"Wrong display"}\n'),
            ("GET", "/api/screen", [], 400, '{"error":"Wrong display"}\n'),
            ("DELETE", "/api/display/draw", [], 200, OK),
            ("POST", "/api/display/draw", ["--data-binary", "not json"], 400, BAD),
            ("GET", "/api/status/other", [], 404, "Not found\n"),
            ("GET", "/api/status/ble", [], 200, '{"state":"not implemented"}\n'),
            ("GET", "/nothing.html", [], 404, "Not found\n"),
            ("GET", "/%2e%2e/apps_data/web_server/access.json", [], 400, "Bad request\n"),
            ("DELETE", "/nothing", [], 400, BAD),
        ])

    def test_status(self):
        deadline = time.monotonic() + 10
        while True:  # the power service's first reading comes a second after start
            status, _, body = self.api("GET", "/api/status")
            if '"battery_voltage":0,' not in body or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(status, 200)
        self.assertTrue(body.endswith("}\n"))
        reply = json.loads(body)
        self.assertEqual(reply["ble"], {"state": "not implemented"})
        self.assertRegex(reply["system"]["uptime"], r"^00d 00h 0\dm \d\ds$")
        self.assertEqual(set(reply["system"]), {"version", "branch", "build_date", "commit_hash", "uptime"})
        # The board's battery model: 3.9 V, charging from a 9 V contract.
        self.assertEqual(reply["power"]["battery_voltage"], 3900)
        self.assertIn(reply["power"]["state"], ("charging", "charged"))
        self.assertEqual(set(reply["power"]), {"state", "battery_charge", "battery_voltage", "battery_current",
                                                "usb_voltage"})
        for section in ("system", "power"):
            _, _, part = self.api("GET", f"/api/status/{section}")
            self.assertEqual(set(json.loads(part)), set(reply[section]))

    def test_asset_upload_and_delete(self):
        data = bytes(range(256)) * 300
        source = os.path.join(self.state, "upload.bin")
        with open(source, "wb") as f:
            f.write(data)
        self.check_replies([
            ("POST", "/api/assets/upload?app_id=demo&file=a.bin", ["--data-binary", f"@{source}"], 200, OK),
            ("POST", "/api/assets/upload?app_id=demo&file=empty.txt", ["-H", "Content-Length: 0"], 200, OK),
            ("POST", "/api/assets/upload?app_id=demo", ["--data-binary", "x"], 400, BAD),
            ("POST", "/api/assets/upload?app_id=demo&file=..", ["--data-binary", "x"], 500,
             '{"error":"Failed to open file for writing"}\n'),
            ("POST", "/api/assets/upload?app_id=..&file=x", ["--data-binary", "x"], 500,
             '{"error":"Failed to open file for writing"}\n'),
            ("POST", "/api/assets/upload?app_id=demo&file=b%2Fc", ["--data-binary", "x"], 500,
             '{"error":"Failed to open file for writing"}\n'),
            ("POST", "/api/assets/upload?app_id=" + "a" * 40 + "&file=x", ["--data-binary", "x"], 400, BAD),
            ("DELETE", "/api/assets/upload?app_id=..", [], 400, BAD),
            ("DELETE", "/api/assets/upload", [], 400, BAD),
            ("POST", "/api/assets/upload?app_id=keep&file=k.txt", ["--data-binary", "kept"], 200, OK),
            ("DELETE", "/api/assets/upload?app_id=keep", [], 200, OK),
        ])
        self.assertEqual(self.card_file("/ext/assets/demo/a.bin"), data)
        self.assertEqual(self.card_file("/ext/assets/demo/empty.txt"), b"")

    def test_draw_on_the_front_display(self):
        text = {"app_id": "demo", "elements": [{"id": "t", "type": "text", "text": "HI", "x": 0, "y": 0}]}
        busy = self.api("POST", "/api/display/draw", data=json.dumps(text))
        self.assertEqual(busy[0::2], (423, '{"error":"Loader is busy with another app"}\n'))
        self.assertEqual(self.board("switch", "status"), "OK switch 2 status")
        self.sim.wait_for(r"Starting Dummy", timeout=10)
        blank = self.front_picture()
        self.assertEqual(self.api("POST", "/api/display/draw", data=json.dumps(text))[0::2], (200, OK))
        self.sim.wait_for(r"Starting Canvas", timeout=10)
        time.sleep(0.5)
        drawn = self.front_picture()
        self.assertNotEqual(drawn.lit(), blank.lit())
        # The letters stand at the left edge; the right half stays dark.
        self.assertTrue(drawn.crop(0, 0, 16, 16).lit())
        self.assertFalse(drawn.crop(40, 0, 32, 16).lit())
        # The single picture is the GUI's buffer: its lit pixels are the capture's.
        status, headers, body = self.api("GET", "/api/screen?display=0")
        self.assertEqual(status, 200)
        self.assertIn("Content-Type: image/bmp", headers)
        raw = base64.b64decode(body.strip())
        self.assertEqual(len(raw), 3456)
        lit = {(i // 3 % 72, i // 3 // 72) for i in range(0, 3456, 3) if any(raw[i:i + 3])}
        captured = {(x, y) for x in range(72) for y in range(16) if any(drawn.pixel(x, y)[:3])}
        self.assertEqual(lit, captured)
        bad = dict(text, elements=[text["elements"][0], {"id": "u", "type": "text", "text": "A", "x": 0, "y": 0,
                                                         "display": "left"}])
        for body in (bad, {"app_id": "demo", "elements": []}, {"elements": text["elements"]},
                     dict(text, elements=[dict(text["elements"][0], x=-1)]),
                     dict(text, elements=[dict(text["elements"][0], type="video")])):
            with self.subTest(body=body):
                self.assertEqual(self.api("POST", "/api/display/draw", data=json.dumps(body))[0::2], (400, BAD))
        self.assertEqual(self.api("DELETE", "/api/display/draw")[0::2], (200, OK))
        self.sim.wait_for(r"Starting Dummy[\s\S]*Starting Canvas[\s\S]*Application stopped", timeout=10)


class WebServerAccessTest(Device, unittest.TestCase):
    """USB-network peers always pass; a peer on Wi-Fi passes by the mode and the key."""

    def setUp(self):
        self.start_device(files=[(WIFI_SETTINGS, json.dumps(KIVONET).encode())])
        self.sim.wait_for(r"\[I\]\[WifiSrv\] IP: ", timeout=40)

    def set_access(self, query):
        self.assertEqual(self.api("POST", "/api/access?" + query)[0::2], (200, OK))

    def over_wifi(self, *extra):
        return self.api("GET", "/api/version", *extra, port=self.wifi_http)[0::2]

    def test_modes_and_key(self):
        version = (200, '{"api_semver":"0.0.0"}\n')
        self.check_replies([
            ("GET", "/api/access", [], 200, '{"mode":"disabled","key_valid":false}\n'),
            ("POST", "/api/access", [], 400, BAD),
            ("POST", "/api/access?mode=key", [], 400, BAD),
            ("POST", "/api/access?mode=open", [], 400, BAD),
            ("POST", "/api/access?mode=enabled&key=abc", [], 400, BAD),
            ("POST", "/api/access?mode=enabled&key=abcdefghijk", [], 400, BAD),
        ])
        self.assertEqual(self.over_wifi(), (403, FORBIDDEN))
        self.assertEqual(self.api("GET", "/api/version")[0::2], version)
        self.set_access("mode=enabled")
        self.assertEqual(self.over_wifi(), version)
        self.set_access("mode=key&key=abcd")
        self.assertEqual(self.api("GET", "/api/access")[0::2], (200, '{"mode":"key","key_valid":true}\n'))
        for token, expected in (("abcd", version), ("abcde", (403, FORBIDDEN)), ("abc", (403, FORBIDDEN)),
                                ("ABCD", (403, FORBIDDEN)), (None, (403, FORBIDDEN))):
            with self.subTest(token=token):
                extra = ["-H", f"X-API-Token: {token}"] if token else []
                self.assertEqual(self.over_wifi(*extra), expected)
        # The access endpoint sits behind the same check.
        self.assertEqual(self.api("POST", "/api/access?mode=enabled", port=self.wifi_http)[0::2], (403, FORBIDDEN))
        self.set_access("mode=enabled")
        self.assertEqual(self.api("GET", "/api/access")[0::2], (200, '{"mode":"enabled","key_valid":true}\n'))
        self.set_access("mode=key&key=0123456789")
        self.assertEqual(self.over_wifi("-H", "X-API-Token: 0123456789"), version)
        self.assertEqual(self.over_wifi("-H", "X-API-Token: 012345678"), (403, FORBIDDEN))
        self.assertNotIn("0123456789", self.sim.plain_output())
        stored = json.loads(self.card_file(ACCESS))
        self.assertEqual(stored["access_mode"], 2)
        self.assertRegex(stored["access_key"], r"^sha256\$[0-9a-f]{32}\$[0-9a-f]{64}$")
        self.assertNotIn("0123456789", json.dumps(stored))


class WebServerPlainKeyTest(Device, unittest.TestCase):
    def test_plain_text_key_written_by_hand_is_taken_as_the_key(self):
        self.start_device(files=[(WIFI_SETTINGS, json.dumps(KIVONET).encode()),
                                 (ACCESS, b'{"access_mode":2,"access_key":"wxyz"}')])
        self.sim.wait_for(r"\[I\]\[WifiSrv\] IP: ", timeout=40)
        self.assertEqual(self.api("GET", "/api/access")[0::2], (200, '{"mode":"key","key_valid":true}\n'))
        for token, status in (("wxyz", 200), ("wxy", 403), ("wxyzw", 403)):
            with self.subTest(token=token):
                got = self.api("GET", "/api/version", "-H", f"X-API-Token: {token}", port=self.wifi_http)[0]
                self.assertEqual(got, status)


class WebServerStreamingTest(Device, unittest.TestCase):
    def setUp(self):
        self.start_device()

    def pictures(self, ws, count):
        got = []
        while len(got) < count:
            opcode, payload = ws.recv()
            if opcode == 2:
                got.append(payload)
        return got

    def test_streams_each_client_its_display(self):
        # The status position's screens stand still, so a single picture equals a streamed one.
        self.assertEqual(self.board("switch", "status"), "OK switch 2 status")
        self.sim.wait_for(r"Starting Dummy", timeout=10)
        time.sleep(1)
        front, back = WebSocket(self.http, "/api/screen/ws"), WebSocket(self.http, "/api/screen/ws")
        self.addCleanup(front.close)
        self.addCleanup(back.close)
        self.assertEqual((front.status, back.status), (101, 101))
        front.send('{"display":0}')
        self.assertEqual(front.recv_text(), "Start streaming...")
        front.send('{"display":0}')
        self.assertEqual(front.recv_text(), "Same screen ignore")
        back.send('{"display":1}')
        self.assertEqual(back.recv_text(), "Start streaming...")
        back.send('{"display":7}')
        self.assertEqual(back.recv_text(), "Wrong display value")
        back.send('{"nothing":1}')
        self.assertEqual(back.recv_text(), "Wrong display value")
        for ws, block, size, display in ((front, 3, 3456, 0), (back, 2, 6400, 1)):
            frames = [rle_decode(p, block) for p in self.pictures(ws, 3)]
            self.assertEqual({len(f) for f in frames}, {size})
            single = base64.b64decode(self.api("GET", f"/api/screen?display={display}")[2].strip())
            self.assertTrue(single in frames + [rle_decode(p, block) for p in self.pictures(ws, 3)],
                            f"no streamed picture of display {display} equals the single one")
        # Moving to the other display.
        front.send('{"display":1}')
        self.assertEqual(front.recv_text(), "Change screen")
        later = [rle_decode(p, 2) for p in self.pictures(front, 6)[3:]]
        self.assertEqual({len(f) for f in later}, {6400})

    def test_fifth_client_refused_and_a_closed_one_frees_its_place(self):
        clients = [WebSocket(self.http, "/api/screen/ws") for _ in range(4)]
        for ws in clients:
            self.addCleanup(ws.close)
        self.assertEqual([ws.status for ws in clients], [101] * 4)
        fifth = WebSocket(self.http, "/api/screen/ws")
        self.assertEqual(fifth.status, 400)
        self.assertTrue(fifth.buf.startswith(b'{"error":"Exceed max clients count"}\n'))
        fifth.close()
        clients[0].close()
        deadline = time.monotonic() + 10
        while True:
            again = WebSocket(self.http, "/api/screen/ws")
            self.addCleanup(again.close)
            if again.status == 101 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(again.status, 101)
        self.assertEqual(WebSocket(self.http, "/api/screen/ws").status, 400)

    def test_silent_client_closed_after_two_heartbeats(self):
        ws = WebSocket(self.http, "/api/screen/ws")
        self.addCleanup(ws.close)
        ws.sock.settimeout(40)
        started = time.monotonic()
        ws.send('{"display":1}')
        seen_ping = False
        try:
            while True:
                opcode, _ = ws.recv()  # never answered: the client reads only
                seen_ping = seen_ping or opcode == 9
                if opcode == 8:
                    break
        except (EOFError, ConnectionResetError):
            pass
        self.assertTrue(seen_ping)
        self.assertTrue(15 < time.monotonic() - started < 30)

    def test_input_socket_and_ws_test_echo(self):
        ws = WebSocket(self.http, "/api/input")
        self.assertEqual(ws.status, 101)
        ws.send('{"ok":1}')
        ws.send('{"ok":1}')
        ws.close()
        self.sim.wait_for(r"\[HttpInput\] WS close", timeout=10)
        bad = WebSocket(self.http, "/api/input")
        bad.send("{}")
        with self.assertRaises(EOFError):
            while True:
                bad.recv()
        bad.close()
        echo = WebSocket(self.http, "/ws_test")
        self.addCleanup(echo.close)
        echo.send("hello")
        texts = {echo.recv_text(), echo.recv_text()}
        self.assertIn("hello", texts)
        self.assertEqual(echo.recv_text(), "Tick") if "Tick" not in texts else None


class WebServerAbuseTest(Device, unittest.TestCase):
    def setUp(self):
        self.start_device()

    def raw(self, data, timeout=15):
        with socket.create_connection(("127.0.0.1", self.http), timeout=timeout) as sock:
            sock.sendall(data)
            out = b""
            try:
                while chunk := sock.recv(65536):
                    out += chunk
            except (ConnectionResetError, socket.timeout):
                pass
            return out

    def free_heap(self, shell):
        return int(re.search(r"Free heap size: (\d+)", shell_command(shell, "free")).group(1))

    def abuse(self):
        cases = [
            b"GET /api/version HTTP/1.1\r\nHost: x\r\n" + b"X-Pad: " + b"a" * 65536 + b"\r\n\r\n",
            b"GET /api/screen?display=" + b"1" * 3000 + b" HTTP/1.1\r\nConnection: close\r\n\r\n",
            b"POST /api/audio/volume?volume=" + b"9" * 1000 + b" HTTP/1.1\r\nConnection: close\r\n\r\n",
            b"GET /..\\..\\x HTTP/1.1\r\nConnection: close\r\n\r\n",
            b"\x00\xff garbage\r\n\r\n",
            b"POST /api/input?key=ok HTTP/1.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nabcdef",
            b"POST /api/assets/upload?app_id=a&file=b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdefgh",
            b"POST /api/display/draw HTTP/1.1\r\nContent-Length: 30\r\nConnection: close\r\n\r\n"
            b'{"app_id":"a","elements":[{"id',
        ]
        for data in cases:
            with self.subTest(data=data[:60]):
                reply = self.raw(data)
                self.assertRegex(reply[:12], rb"^HTTP/1\.1 [2-5]\d\d")
                if data.startswith(b"GET") or data.startswith(b"\x00"):
                    self.assertRegex(reply[:12], rb"^HTTP/1\.1 4\d\d")
        for _ in range(30):  # each new connection through the user-mode network costs ~0.35 s
            socket.create_connection(("127.0.0.1", self.http), timeout=5).close()
        ws = WebSocket(self.http, "/ws_test")
        ws.sock.sendall(b"\x81\x05hello")  # unmasked client frame
        with self.assertRaises((EOFError, ConnectionResetError)):
            while True:
                ws.recv()
        ws.close()
        stream = WebSocket(self.http, "/api/screen/ws")
        stream.send(b"\xff\xfe", opcode=1)  # text that is not UTF-8
        with self.assertRaises((EOFError, ConnectionResetError)):
            while True:
                stream.recv()
        stream.close()
        self.assertEqual(self.api("GET", "/api/version")[0::2], (200, '{"api_semver":"0.0.0"}\n'))

    def test_bad_requests_get_4xx_the_device_keeps_serving_and_leaks_nothing(self):
        shell, _ = shell_connect(self.shell)
        self.addCleanup(shell.close)
        self.abuse()  # the first round meets the stack's and the routes' first allocations
        time.sleep(2)
        before = self.free_heap(shell)
        self.abuse()
        time.sleep(2)
        self.assertGreater(self.free_heap(shell), before - 4096)
        self.assertIsNone(self.sim.proc.poll())

if __name__ == "__main__":
    unittest.main()
