"""Network namespaces with a TAP interface for system tests that run the simulator inside one."""

import os
import shutil
import subprocess
import uuid


def run(*args, check=True, timeout=30, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, check=check, timeout=timeout, **kw)


def ns_run(ns, *args, check=True, timeout=30):
    """Runs a command inside the namespace `ns`."""
    return run("ip", "netns", "exec", ns, *args, check=check, timeout=timeout)


def tap_unavailable():
    """Why a namespace with a TAP interface cannot be made here, or None when it can."""
    if os.geteuid() != 0:
        return "needs root to create a network namespace and a TAP interface"
    if not shutil.which("ip"):
        return "iproute2 (ip) is not installed"
    probe = f"kivoprobe{uuid.uuid4().hex[:6]}"
    try:
        if run("ip", "netns", "add", probe, check=False).returncode != 0:
            return "cannot create a network namespace here"
        made = ns_run(probe, "ip", "tuntap", "add", "dev", "kprobe0", "mode", "tap", check=False)
        if made.returncode != 0:
            return f"ip tuntap add failed: {made.stderr.strip()}"
    finally:
        run("ip", "netns", "del", probe, check=False)
    return None
