"""Runs the real executable for end-to-end tests.

`Program` starts pelu-med-desktop offscreen with a fresh home folder, the
engine's DevTools endpoint on a free loopback port, the system opener and
dialogs recorded to files, and optional managed preferences. It is stopped
with SIGTERM (the system's quit request).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import cdp

BINARY = os.environ.get("PELU_BINARY", "")
# The version the build gave the program (CMake's project version).
VERSION = os.environ.get("PELU_VERSION", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    def __init__(self, args=(), home=None, managed=None, env=None, display=None):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="pelu-e2e-home-")
        self.args = list(args)
        self.debug_port = free_port()
        self.opener_log = os.path.join(self.home, "opened.txt")
        self.dialog_log = os.path.join(self.home, "dialogs.txt")
        self.managed_path = os.path.join(self.home, "managed-preferences.json")
        if managed is not None:
            with open(self.managed_path, "w") as f:
                json.dump(managed, f)
        self.extra_env = env or {}
        self.display = display
        self.proc = None
        self.stdout_path = os.path.join(self.home, "stdout.txt")
        self.stderr_path = os.path.join(self.home, "stderr.txt")

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "de.pelumed.desktop")

    @property
    def log_path(self):
        return os.path.join(self.data_dir, "logs", "Pelu-Med.log")

    @property
    def downloads(self):
        return os.path.join(self.home, "Downloads")

    def environment(self):
        env = dict(os.environ)
        for k in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOWNLOAD_DIR"):
            env.pop(k, None)
        env.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            # The single-instance service names its socket in the temporary
            # folder: one per home keeps programs of parallel runs apart.
            "TMPDIR": os.path.join(self.home, "tmp"),
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.debug_port}",
            "PELU_OPENER_LOG": self.opener_log,
            "PELU_DIALOG_LOG": self.dialog_log,
            "PELU_MANAGED_PREFERENCES": self.managed_path,
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --disable-background-networking "
                                          "--disable-component-update --no-first-run",
        })
        if self.display:
            env["DISPLAY"] = self.display
            env.pop("QT_QPA_PLATFORM", None)
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        env.update(self.extra_env)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.makedirs(env["TMPDIR"], mode=0o700, exist_ok=True)
        os.makedirs(self.downloads, exist_ok=True)
        return env

    def start(self):
        assert BINARY, "PELU_BINARY is not set"
        assert VERSION, "PELU_VERSION is not set"
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.proc = subprocess.Popen([BINARY] + self.args, env=self.environment(),
                                         stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        return self

    def run_to_end(self, timeout=30):
        """Runs the program and waits for it to end; returns the exit status."""
        self.start()
        return self.proc.wait(timeout=timeout)

    def page(self, predicate=lambda t: True, timeout=30):
        """A DevTools session on the first page target that matches."""
        target = cdp.wait_for_target(self.debug_port, predicate, timeout)
        return cdp.Session(target["webSocketDebuggerUrl"])

    def page_at(self, url_prefix, timeout=30):
        return self.page(lambda t: t.get("url", "").startswith(url_prefix), timeout)

    def wait_loaded(self, session, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if session.evaluate("document.readyState") == "complete" and \
                        session.evaluate("typeof window.__PELU_IPC__") == "object":
                    return
            except cdp.CdpError:
                pass
            time.sleep(0.05)
        raise cdp.CdpError("page did not finish loading")

    def stop(self, timeout=20):
        """Sends SIGTERM and waits; returns the exit status."""
        if self.proc is None or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stdout_text(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def opened(self):
        try:
            with open(self.opener_log) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def wait_for(self, predicate, timeout=15, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def cleanup(self):
        try:
            self.stop()
        finally:
            if self.own_home:
                shutil.rmtree(self.home, ignore_errors=True)
