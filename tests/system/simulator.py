"""Starts kivo-sim on a fresh state folder and talks to it only through its external interfaces."""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

ANSI = re.compile(r"\x1b\[[0-9;]*m")
PROMPT = b">: "
END = b"\r\n" + PROMPT


def free_port():
    """A loopback port nobody listens on now, for one of the simulator's forwards."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_until(sock, needle, timeout=20.0):
    """Reads from `sock` until `needle` has arrived; returns everything read."""
    deadline = time.monotonic() + timeout
    data = b""
    while needle not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"{needle!r} not received; got {data[-600:]!r}")
        sock.settimeout(left)
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed before {needle!r}; got {data[-600:]!r}")
        data += chunk
    return data


def shell_connect(port, timeout=20.0, first_read=20.0):
    """A client of the forwarded shell port with the banner and first prompt read; retried until
    `timeout`, as the far end may not listen yet or accept before the device is reachable.
    Returns the socket and the banner."""
    deadline = time.monotonic() + timeout
    while True:
        sock = None
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            banner = read_until(sock, PROMPT, first_read)
            return sock, banner
        except (AssertionError, OSError):
            if sock:
                sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.3)


def shell_output(sock, line, timeout=30.0):
    """Runs `line`; the output between the echoed line and the next prompt (the line end the
    shell puts before the prompt kept), or everything read when the echo is missing."""
    sock.sendall(line.encode() + b"\r")
    out = read_until(sock, END, timeout).decode("utf-8", "replace")
    return out[out.index(line) + len(line):-len(END)] if line in out else out


def shell_command(sock, line, timeout=20.0):
    """Runs `line`, checks that the answer starts with its echo; the output up to the next prompt,
    line ends at its end removed."""
    sock.sendall(line.encode() + b"\r")
    text = read_until(sock, END, timeout).decode("utf-8", "replace")
    if not text.startswith(line + "\r\n"):
        raise AssertionError(f"no echo of {line!r}: {text!r}")
    return text[len(line) + 2: -len(END)].rstrip("\r\n")


def shell_send_file(sock, path, data):
    """Writes `data` as the file at `path` on the device with "storage write_chunk"."""
    sock.sendall(f"storage write_chunk {path} {len(data)}\r".encode())
    read_until(sock, b"Ready\r\n")
    sock.sendall(data)
    read_until(sock, END, 60)


def shell_answers(port, timeout=15.0):
    """True when a client on the forwarded shell port gets the shell's prompt within `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as sock:
                sock.settimeout(max(0.1, min(2.0, deadline - time.monotonic())))
                data = b""
                while PROMPT not in data:
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                if PROMPT in data:
                    return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


class Simulator:
    def __init__(self, binary, args=(), state=None, env=None):
        self.binary = binary
        self.own_state = state is None
        self.state = state or tempfile.mkdtemp(prefix="kivo-state-")
        self.args = ["--state", self.state, *args]
        self.env = dict(os.environ, **(env or {}))
        self.output = ""
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [self.binary, *self.args],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            env=self.env,
        )
        os.set_blocking(self.proc.stdout.fileno(), False)
        return self

    def _pump(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if ready:
            chunk = self.proc.stdout.read()
            if chunk:
                self.output += chunk.decode("utf-8", "replace")
                return True
        return False

    def plain_output(self):
        return ANSI.sub("", self.output)

    def wait_for(self, pattern, timeout=20.0):
        """Waits until the log (colours removed) matches `pattern`; returns the match."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.plain_output())
            if match:
                return match
            left = deadline - time.monotonic()
            if left <= 0 or (self.proc.poll() is not None and not self._pump(0)):
                raise AssertionError(
                    f"pattern {pattern!r} not seen; exit={self.proc.poll()} output:\n{self.output[-4000:]}"
                )
            self._pump(min(left, 0.2))

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        """Sends `sig` and returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._pump(0.1)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("simulator did not stop on signal")
        while self._pump(0):
            pass
        return self.proc.returncode

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.own_state:
            shutil.rmtree(self.state, ignore_errors=True)


class ShellDevice:
    """For a unittest.TestCase: the simulator on the test's `self.state` with its card laid out,
    the USB shell on a free port (the Wi-Fi ports off) and a client of it as `self.sock`."""

    def start_device(self, binary, extra_args=()):
        port = free_port()
        args = ["--card-layout", "--usb-shell-port", str(port), "--usb-http-port", str(free_port()),
                "--wifi-http-port", "0", "--wifi-shell-port", "0", *extra_args]
        self.sim = Simulator(binary, state=self.state, args=args).start()
        self.addCleanup(self.sim.cleanup)
        self.addCleanup(self.sim.proc.stdout.close)
        self.sim.wait_for(r"\[CliSocketServer\] Started", timeout=40)
        self.sock, _ = shell_connect(port)
        self.addCleanup(self.sock.close)

    def stop_device(self):
        """Ends the simulator with SIGTERM; it has to exit cleanly."""
        self.sock.close()
        self.assertEqual(self.sim.stop(), 0)
        self.sim.proc.stdout.close()

    def command(self, line):
        return shell_command(self.sock, line)
