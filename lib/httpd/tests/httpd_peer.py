#!/usr/bin/env python3
"""Client side of the library's peer tests, written with the standard library only.

Usage: httpd_peer.py PORT SCENARIO. Each scenario prints what it saw, one fact a line, and exits
with status 0 only when every check held (the failing check is printed on standard error).
"""

import base64
import hashlib
import os
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class CheckFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)
    print("ok", what)


def connect(port, timeout=10.0):
    sock = socket.create_connection((HOST, port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


class Reader:
    """Reads HTTP responses (Content-Length bodies) and WebSocket frames from one socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError()
        self.buf += data

    def take(self, n):
        while len(self.buf) < n:
            self.fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def response(self):
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
        body = self.take(int(headers.get("content-length", "0")))
        return status, headers, body

    def frame(self):
        b0, b1 = self.take(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", self.take(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self.take(8))[0]
        if b1 & 0x80:
            raise CheckFailed("server frames must not be masked")
        return b0 & 0x80 != 0, b0 & 0x0F, self.take(length)

    def at_eof(self, wait=10.0):
        """True when the server closes the connection (within `wait` seconds, a safety net)."""
        self.sock.settimeout(wait)
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return True
                self.buf += data
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False


def ws_frame(opcode, payload, fin=True, mask=True):
    header = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    mbit = 0x80 if mask else 0
    if n < 126:
        header += bytes([mbit | n])
    elif n < 65536:
        header += bytes([mbit | 126]) + struct.pack(">H", n)
    else:
        header += bytes([mbit | 127]) + struct.pack(">Q", n)
    if not mask:
        return header + payload
    key = os.urandom(4)
    return header + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def ws_open(port, path):
    sock = connect(port)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET {path} HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    reader = Reader(sock)
    while b"\r\n\r\n" not in reader.buf:
        reader.fill()
    head, reader.buf = reader.buf.split(b"\r\n\r\n", 1)
    expected = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    check(head.startswith(b"HTTP/1.1 101"), "handshake answered 101")
    check(f"Sec-WebSocket-Accept: {expected}".encode() in head, "accept key is SHA-1/Base64 of the key")
    return sock, reader


def get(port, path):
    sock = connect(port)
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    status, _, body = Reader(sock).response()
    sock.close()
    return status, body


# Scenarios -----------------------------------------------------------------------------------

def pipeline(port):
    """Several requests in one write, a chunked body among them, then Connection: close."""
    sock = connect(port)
    chunked = b"4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n"
    sock.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
                 b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n12345"
                 b"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked +
                 b"GET /files/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                 b"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    reader = Reader(sock)
    answers = [reader.response() for _ in range(5)]
    check([a[0] for a in answers] == [200] * 5, "five answers, all 200")
    check(answers[0][2] == b"hello\n", "first: hello")
    check(answers[1][2] == b"len=5:12345", "second: body by Content-Length")
    check(answers[2][2] == b"len=7:abcdefg", "third: chunked body joined")
    check(answers[3][2] == b"0123456789", "fourth: a file between requests")
    check(answers[4][2] == b"hello\n", "fifth: hello")
    check(reader.at_eof(), "closed after the Connection: close request")


def pipeline_split(port):
    """A request head and body arriving a few bytes at a time still make one request."""
    sock = connect(port)
    request = b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world"
    for i in range(0, len(request), 7):
        sock.sendall(request[i:i + 7])
        time.sleep(0.01)
    status, _, body = Reader(sock).response()
    check(status == 200 and body == b"len=11:hello world", "pieces joined into one request")


def deny(port):
    """A request refused at the header stage: its body and what follows are never parsed."""
    sock = connect(port)
    sock.sendall(b"POST /deny HTTP/1.1\r\nContent-Length: 20\r\n\r\nGET /hello HTTP/1.1\r\n\r\n"
                 b"GET /hello HTTP/1.1\r\n\r\n")
    reader = Reader(sock)
    status, _, body = reader.response()
    check((status, body) == (403, b"denied\n"), "403 at the header stage")
    check(reader.at_eof() and reader.buf == b"", "closed after the reply, nothing else answered")


def http10(port):
    sock = connect(port)
    sock.sendall(b"GET /hello HTTP/1.0\r\n\r\n")
    reader = Reader(sock)
    status, _, body = reader.response()
    check(status == 200 and body == b"hello\n", "HTTP/1.0 answered")
    check(reader.at_eof(), "HTTP/1.0 without keep-alive closed")


def concurrent(port):
    """Eight connections at once, each answered only when all eight are open."""
    socks = [connect(port, timeout=20) for _ in range(8)]
    for s in socks:
        s.sendall(b"GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")
    bodies = [Reader(s).response()[2] for s in socks]
    check(bodies == [b"held 8\n"] * 8, "eight simultaneous connections answered")
    for s in socks:
        s.close()


def slow_head(port):
    """A head sent one byte at a time never completes: 408, then the connection closes."""
    sock = connect(port, timeout=20)
    reader = Reader(sock)
    sock.sendall(b"GET /hello HTTP/1.1\r\n")
    status = None
    for byte in b"X-Slow: " + b"a" * 200:
        try:
            sock.sendall(bytes([byte]))
        except (BrokenPipeError, ConnectionResetError):
            break
        time.sleep(0.1)
        sock.setblocking(False)
        try:
            data = sock.recv(4096)
            reader.buf += data
            if not data:
                break
        except BlockingIOError:
            pass
        sock.setblocking(True)
        if b"\r\n\r\n" in reader.buf:
            break
    sock.settimeout(20)
    status = reader.response()[0]
    check(status == 408, "408 for a head that did not complete in time")
    check(reader.at_eof(), "closed after 408")
    check(get(port, "/hello") == (200, b"hello\n"), "others still served")


def idle(port):
    sock = connect(port, timeout=20)
    sock.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
    reader = Reader(sock)
    check(reader.response()[0] == 200, "answered")
    check(reader.at_eof(wait=30), "an idle keep-alive connection is closed by the server")
    silent = connect(port, timeout=20)
    check(Reader(silent).at_eof(wait=30), "a connection that never sends is closed")


def garbage(port):
    """Malformed requests get 400 and a closed connection; the server keeps serving."""
    cases = [(b"GARBAGE\r\n\r\n", 400), (b"GET / HTTP/9.9\r\n\r\n", 505),
             (b"GET /hello HTTP/1.1\r\nNo colon here\r\n\r\n", 400),
             (b"POST /echo HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n12345", 400),
             (b"POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400), (b"\x00\x01\x02\r\n\r\n", 400),
             (b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n\x16\x03\x01\x00\xa5\r\n\r\n", 400),
             (b"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400),
             (b"GET /hello HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400)]
    for request, expected in cases:
        sock = connect(port)
        sock.sendall(request)
        reader = Reader(sock)
        statuses = []
        try:
            while True:
                statuses.append(reader.response()[0])
        except (EOFError, ConnectionResetError):
            pass
        check(statuses and statuses[-1] == expected, f"{expected} and close for {request[:30]!r} (got {statuses})")
    check(get(port, "/hello") == (200, b"hello\n"), "others still served")


def ws(port):
    sock, reader = ws_open(port, "/ws")
    # A text message in three fragments with a ping between them.
    sock.sendall(ws_frame(0x1, b"frag", fin=False) + ws_frame(0x9, b"p1") + ws_frame(0x0, b"ment", fin=False) +
                 ws_frame(0x0, "ed \u00e9".encode(), fin=True))
    fin, op, payload = reader.frame()
    check((fin, op, payload) == (True, 0xA, b"p1"), "pong answers the ping with its payload, between fragments")
    fin, op, payload = reader.frame()
    check((fin, op, payload) == (True, 0x1, "fragmented \u00e9".encode()), "fragments echoed as one text message")
    big = os.urandom(20000)
    sock.sendall(ws_frame(0x2, big))
    check(reader.frame() == (True, 0x2, big), "20000-byte binary message echoed")
    sock.sendall(ws_frame(0x1, b"ping-me"))
    check(reader.frame() == (True, 0x9, b"srv"), "server pings")
    sock.sendall(ws_frame(0xA, b"srv"))
    check(reader.frame() == (True, 0x1, b"pong seen:srv"), "server saw the pong")
    sock.sendall(ws_frame(0x8, struct.pack(">H", 1000) + b"done"))
    fin, op, payload = reader.frame()
    check(op == 0x8 and payload[:2] == struct.pack(">H", 1000), "close answered with 1000")
    check(reader.at_eof(), "connection closed after the close handshake")


def ws_server_close(port):
    sock, reader = ws_open(port, "/ws")
    sock.sendall(ws_frame(0x1, b"bye"))
    fin, op, payload = reader.frame()
    check(op == 0x8 and payload[:2] == struct.pack(">H", 1000), "server starts the close handshake")
    sock.sendall(ws_frame(0x8, struct.pack(">H", 1000)))
    check(reader.at_eof(), "closed once the client answered")


def ws_abuse(port):
    """Protocol faults end in a close frame with the fitting code; the server keeps serving."""
    cases = [("unmasked frame", ws_frame(0x1, b"hi", mask=False), 1002),
             ("invalid UTF-8", ws_frame(0x1, b"\xc3\x28\xff"), 1007),
             ("overlong UTF-8", ws_frame(0x1, b"\xc0\xaf"), 1007),
             ("oversized length", b"\x82\xff" + struct.pack(">Q", 1 << 40) + b"mask" + b"x" * 100, 1009),
             ("unknown opcode", ws_frame(0x3, b"x"), 1002),
             ("fragmented ping", ws_frame(0x9, b"x", fin=False), 1002),
             ("continuation without start", ws_frame(0x0, b"x"), 1002)]
    for name, data, code in cases:
        sock, reader = ws_open(port, "/ws")
        sock.sendall(data)
        fin, op, payload = reader.frame()
        check(op == 0x8 and struct.unpack(">H", payload[:2])[0] == code, f"{name}: close {code}")
        check(reader.at_eof(), f"{name}: connection closed")
    check(get(port, "/hello") == (200, b"hello\n"), "others still served")


def wakeup(port):
    sock, reader = ws_open(port, "/wake")
    texts = [reader.frame()[2] for _ in range(3)]
    check(texts == [b"tick 1", b"tick 2", b"tick 3"], "three wake-ups from another thread, in order")


def many(port):
    """Connections opened and dropped at once, some mid-request; then the server still answers."""
    for i in range(60):
        sock = connect(port)
        if i % 3 == 1:
            sock.sendall(b"GET /hel")
        elif i % 3 == 2:
            sock.sendall(b"POST /upload HTTP/1.1\r\nContent-Length: 100000\r\n\r\nabc")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    check(get(port, "/hello") == (200, b"hello\n"), "still served after 60 dropped connections")


SCENARIOS = {f.__name__: f for f in [pipeline, pipeline_split, deny, http10, concurrent, slow_head, idle, garbage, ws,
                                     ws_server_close, ws_abuse, wakeup, many]}

if __name__ == "__main__":
    try:
        SCENARIOS[sys.argv[2]](int(sys.argv[1]))
    except (CheckFailed, EOFError, OSError) as error:
        print(f"FAILED: {type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)
