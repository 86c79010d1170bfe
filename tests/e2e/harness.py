"""Runs the real executable for end-to-end tests.

`Program` starts pelu-med-desktop offscreen with a fresh home folder, the
engine's DevTools endpoint on a free loopback port, the simulated Mac's control
socket (so that nothing is really opened and the dialogs, tray, menus and
windows can be read), an optional scenario file and optional managed
preferences. It is stopped with SIGTERM (the system's quit request).
"""
import atexit
import json
import os
import urllib.parse
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import cdp
from sim_control import SimControl

BINARY = os.environ.get("PELU_BINARY", "")
# The version the build gave the program (CMake's project version).
VERSION = os.environ.get("PELU_VERSION", "")


def host_rules(*names):
    """The engine's switch that resolves each host name to 127.0.0.1."""
    return "--host-resolver-rules=" + ", ".join(f"MAP {n} 127.0.0.1" for n in names)


def reserve_port():
    """A loopback port held for one user; returns the holding socket (its port is
    .getsockname()[1]); closing it gives the port back.

    The socket is bound with SO_REUSEADDR and does not listen: while it is open no
    other bind to port 0 (a fixture server of a parallel test) and no outgoing
    connection is given the port, yet the engine's DevTools server, which binds
    with SO_REUSEADDR too, can listen on it. A port merely found free and let go
    again may be taken by another test before the program binds it, and the
    program then has no DevTools endpoint at all. Nothing ever answers on the
    port while only the reservation holds it: connections are refused."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    return s



# The paths of the server's pages that the dictation windows show.
DICTATION_WINDOW_PATHS = ("/desktop/dictation", "/desktop/editor")


def is_dictation_window(target):
    """The dictation page, the editor and the dictation panels (indicator, answer):
    windows that a program with dictation on has beside its main window."""
    url = target.get("url", "")
    if url.startswith("pelu://localhost/dictation-"):
        return True
    return urllib.parse.urlsplit(url).path.startswith(DICTATION_WINDOW_PATHS)


def page_targets(port):
    """The page targets of the program but the dictation windows."""
    return [t for t in cdp.list_targets(port) if t["type"] == "page" and not is_dictation_window(t)]

class Program:
    _count = 0
    # Programs not yet cleaned up: those that a failed set-up left go at exit.
    _live = set()

    def __init__(self, args=(), home=None, managed=None, env=None, display=None, scenario=None,
                 engine_args=()):
        self.own_home = home is None
        # Chromium's own switches (such as --host-resolver-rules). They travel in
        # QTWEBENGINE_CHROMIUM_FLAGS, each quoted, since the engine takes its
        # switches from that variable alone when it is set.
        self.engine_args = list(engine_args)
        self.home = home or tempfile.mkdtemp(prefix="pelu-e2e-home-")
        self.args = list(args)
        Program._live.add(self)
        self._debug_port_held = reserve_port()
        self.debug_port = self._debug_port_held.getsockname()[1]
        # Each program its own socket, also when two share a home folder.
        Program._count += 1
        self.control_path = os.path.join(self.home, f"control-{Program._count}.sock")
        self.scenario_path = None
        if scenario is not None:
            self.scenario_path = os.path.join(self.home, f"scenario-{Program._count}.json")
            with open(self.scenario_path, "w") as f:
                json.dump(scenario, f)
        self._sim = None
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
            "PELU_SIM_CONTROL": self.control_path,
            "PELU_MANAGED_PREFERENCES": self.managed_path,
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --disable-background-networking "
                                          "--disable-component-update --no-first-run",
        })
        if self.display:
            env["DISPLAY"] = self.display
            env.pop("QT_QPA_PLATFORM", None)
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        if self.scenario_path:
            env["PELU_SIM_SCENARIO"] = self.scenario_path
        env.update(self.extra_env)
        if self.engine_args:
            env["QTWEBENGINE_CHROMIUM_FLAGS"] += "".join(f' "{a}"' for a in self.engine_args)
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

    def page(self, predicate=lambda t: True, timeout=30, dictation_windows=False):
        """A DevTools session on the first page target that matches.

        The dictation page and the editor are pages of the server too; they are
        left out unless asked for, so that a wait for the server's page finds
        the main window's."""
        def matches(t):
            return predicate(t) and (dictation_windows or not is_dictation_window(t))
        try:
            target = cdp.wait_for_target(self.debug_port, matches, timeout)
        except cdp.CdpError as e:
            raise cdp.CdpError(f"{e}; {self.describe()}") from None
        return cdp.Session(target["webSocketDebuggerUrl"])

    def describe(self):
        """Whether the program still runs and the end of its standard error, for a failure's message."""
        status = "not started" if self.proc is None else (
            "running" if self.proc.poll() is None else f"ended with {self.proc.returncode}")
        try:
            tail = self.stderr_text().splitlines()[-15:]
        except FileNotFoundError:
            tail = []
        return f"program {status}; its standard error ends:\n" + "\n".join(tail)

    def page_at(self, url_prefix, timeout=30):
        # A prefix of a dictation window's address asks for that window.
        return self.page(lambda t: t.get("url", "").startswith(url_prefix), timeout,
                         dictation_windows=is_dictation_window({"url": url_prefix}))

    def loaded_page(self, url_prefix, timeout=30):
        """A session on the page at the URL, once it has loaded (wait_loaded)."""
        session = self.page_at(url_prefix, timeout)
        self.wait_loaded(session)
        return session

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

    def dialogs(self):
        """The message dialogs shown and still open, oldest first."""
        return self.sim().ok("dialogs.list")["dialogs"]

    def answer_dialog(self, button):
        """Clicks a button of the oldest open dialog."""
        self.sim().ok("dialogs.answer", button=button)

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

    def sim(self):
        """The program's control socket, connected once it exists."""
        if self._sim is None:
            self._sim = SimControl.connect(self.control_path,
                                           alive=lambda: self.proc is not None and self.proc.poll() is None)
        return self._sim

    def opened(self):
        """What the program asked the system to open, in order."""
        return self.sim().ok("opener.log")["opened"]

    def cookie_reads(self, label):
        """How often the program read the cookies of the window with this label."""
        return self.sim().ok("windows.cookie_reads")["reads"].get(label, 0)

    def threads_named(self, name):
        """How many of the program's threads bear this name (as the system keeps it:
        its first 15 bytes)."""
        count = 0
        try:
            tasks = os.listdir(f"/proc/{self.proc.pid}/task")
        except FileNotFoundError:
            return 0
        for task in tasks:
            try:
                with open(f"/proc/{self.proc.pid}/task/{task}/comm") as f:
                    count += f.read().strip() == name[:15]
            except FileNotFoundError:
                pass  # the thread ended meanwhile
        return count

    def wait_for(self, predicate, timeout=15, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def cleanup(self):
        if self._sim is not None:
            self._sim.close()
            self._sim = None
        try:
            self.stop()
        finally:
            Program._live.discard(self)
            self._debug_port_held.close()
            if self.own_home:
                shutil.rmtree(self.home, ignore_errors=True)


@atexit.register
def _clean_up_left_programs():
    for program in list(Program._live):
        try:
            program.cleanup()
        except Exception:  # noqa: BLE001 - the run is ending; the next one goes on
            pass


class ProgramOnServer:
    """A test class's one program on a loopback server, shared by its tests.

    setUpClass makes cls.server (and any other servers) and calls
    cls.start_program(...): the program runs with --server and the arguments, and
    cls.page is a session on its loaded main page. tearDownClass ends the program
    and closes cls.server and the other servers named at the start. The main
    page's navigation helpers work on self.page."""

    program = None
    page = None

    @classmethod
    def start_program(cls, *args, servers=(), **program_args):
        cls.servers = [cls.server, *servers]
        cls.program = Program(["--server", cls.server.origin, *args], **program_args).start()
        cls.page = cls.program.loaded_page(cls.server.origin)

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.program.cleanup()
        for server in cls.servers:
            server.close()

    def href(self):
        return self.page.evaluate("location.href")

    def go(self, url):
        """Loads a URL in the main window and waits until it is there."""
        if self.href() != url:
            self.page.evaluate(f"(location.href = {json.dumps(url)}, true)")
            self.wait_at(url)
        self.program.wait_loaded(self.page)

    def wait_at(self, url):
        def there():
            try:
                return self.href() == url and self.page.evaluate("document.readyState") == "complete"
            except cdp.CdpError:
                return False
        self.program.wait_for(there, what=f"main window at {url}")
