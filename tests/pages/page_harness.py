"""Hosts one local page in the real engine (page_host) and drives it through the
DevTools protocol: evaluate scripts, press keys, emulate media features, take
screenshots, and read the commands the page sent to the shell."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import cdp  # noqa: E402
from harness import reserve_port  # noqa: E402

HOST = os.environ.get("PELU_PAGE_HOST", "")
# A command call that the page's IPC rejected; .value holds the rejection.
Rejected = cdp.Rejected


class HostedPage:
    def __init__(self, page, label, size="480x500", glass=False, display=None):
        self.home = tempfile.mkdtemp(prefix="pelu-page-")
        self._port_held = reserve_port()
        self.port = self._port_held.getsockname()[1]
        args = [HOST, "--label", label, "--page", page, "--size", size]
        if glass:
            args.append("--glass")
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_RUNTIME_DIR": self.home,
                    "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.port}",
                    "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --disable-background-networking"})
        if display:
            env["DISPLAY"] = display
            env.pop("QT_QPA_PLATFORM", None)
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.PIPE, text=True)
        self.commands = []
        self.barriers = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.session = None
        try:
            target = cdp.wait_for_target(self.port, lambda t: t.get("url", "").startswith("pelu://"))
            self.session = cdp.Session(target["webSocketDebuggerUrl"])
            self.wait_ready()
        except BaseException:
            self.close()
            raise

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if line.startswith("{"):
                entry = json.loads(line)
                if "barrier" in entry:
                    self.barriers.append(entry["barrier"])
                else:
                    self.commands.append(entry)

    def wait_ready(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                # The engine's first, empty document is complete too: wait for the page's own.
                if self.evaluate("location.protocol === 'pelu:' && document.readyState === 'complete'"):
                    return
            except cdp.CdpError:
                pass
            time.sleep(0.05)
        raise cdp.CdpError("page did not load")

    def evaluate(self, js):
        return self.session.evaluate(js)

    def invoke(self, command, args=None):
        """Calls a command through the page's own IPC; raises cdp.Rejected when refused."""
        return self.evaluate(f"window.__PELU_IPC__.invoke({json.dumps(command)}, "
                             f"{json.dumps(args if args is not None else {})})")

    def call(self, method, **params):
        """A raw DevTools call; events that arrive meanwhile are kept for events()."""
        return self.session.call(method, **params)

    def events(self, method):
        """The DevTools events of this method received so far (after a round trip)."""
        self.session.call("Runtime.evaluate", expression="0")
        return [e["params"] for e in self.session.events if e.get("method") == method]

    def wait_event(self, method, timeout=20):
        """Waits for an event of this method (one kept from earlier calls counts), takes it
        from the kept events and returns its params."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            for e in self.session.events[seen:]:
                if e.get("method") == method:
                    self.session.events.remove(e)
                    return e["params"]
            seen = len(self.session.events)
            left = deadline - time.monotonic()
            if left <= 0:
                raise cdp.CdpError(f"no {method} event")
            self.session.sock.settimeout(left)
            try:
                self.session.events.append(self.session._recv())
            except TimeoutError:
                raise cdp.CdpError(f"no {method} event") from None
            finally:
                self.session.sock.settimeout(30)

    def reload(self):
        """Loads the page again (a fresh document from the asset service)."""
        self.session.call("Page.enable")
        self.session.events = [e for e in self.session.events if e.get("method") != "Page.loadEventFired"]
        self.session.call("Page.reload", ignoreCache=True)
        self.wait_event("Page.loadEventFired")
        self.wait_ready()

    def inline_scripts(self):
        """The texts of the document's inline script elements, in document order."""
        return self.evaluate("[...document.scripts].filter(s => !s.src).map(s => s.text)")

    def freeze_animations(self, at_ms):
        """Pauses every running animation of the document at the given time, so that a
        screenshot shows one fixed frame."""
        return self.evaluate("document.getAnimations().map(a => { a.pause(); "
                             f"a.currentTime = {float(at_ms)}; return a.animationName; }})")

    def key(self, key, code=None, key_code=0, repeat=False):
        """A key press (down and up) as the user's keyboard would send it."""
        params = {"key": key, "code": code or key, "windowsVirtualKeyCode": key_code,
                  "autoRepeat": repeat}
        self.session.call("Input.dispatchKeyEvent", type="keyDown", **params)
        self.session.call("Input.dispatchKeyEvent", type="keyUp", **params)

    def key_down(self, key, code=None, key_code=0, repeat=False):
        self.session.call("Input.dispatchKeyEvent", type="keyDown", key=key, code=code or key,
                          windowsVirtualKeyCode=key_code, autoRepeat=repeat)

    def key_up(self, key, code=None, key_code=0):
        self.session.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code or key,
                          windowsVirtualKeyCode=key_code)

    def click(self, selector):
        self.session.click(selector)

    def type_text(self, text):
        self.session.call("Input.insertText", text=text)

    def emulate(self, **features):
        """Emulated media features, e.g. emulate(prefers_color_scheme='dark')."""
        self.session.call("Emulation.setEmulatedMedia", features=[
            {"name": k.replace("_", "-"), "value": v} for k, v in features.items()])

    def screenshot(self, path, transparent=False):
        """A PNG of the viewport; transparent=True keeps the areas the page leaves clear
        transparent instead of the engine's white default ground."""
        if transparent:
            self.session.call("Emulation.setDefaultBackgroundColorOverride",
                              color={"r": 0, "g": 0, "b": 0, "a": 0})
        data = self.session.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def sent(self, command):
        """The arguments of every call of command that reached the shell so far.

        Makes a marker call of the same command first and waits until the shell has
        seen it: calls reach the shell in order, so every earlier call is counted."""
        self._marker = getattr(self, "_marker", 0) + 1
        marker = {"__marker__": self._marker}
        self.invoke(command, marker)
        deadline = time.monotonic() + 20
        while not any(c["args"] == marker for c in self.commands):
            if time.monotonic() > deadline:
                raise cdp.CdpError(f"marker call of {command} did not reach the shell")
            time.sleep(0.01)
        return [c["args"] for c in self.commands
                if c["command"] == command and "__marker__" not in c["args"]]

    def barrier(self):
        """Waits until every command line that the host wrote before now has been
        read: the host answers a line on its standard input after them."""
        self._barrier = getattr(self, "_barrier", 0) + 1
        token = str(self._barrier)
        self.proc.stdin.write(token + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + 20
        while token not in self.barriers:
            if time.monotonic() > deadline:
                raise cdp.CdpError("the host did not answer the barrier")
            time.sleep(0.01)

    def commands_named(self, name):
        """The calls of the command that reached the shell before every call the page
        has had answered so far."""
        self.barrier()
        return [c for c in self.commands if c["command"] == name]

    def computed(self, selector, *properties, pseudo=None):
        """Computed style values of the first element matching selector."""
        return self.evaluate(
            f"(() => {{ const s = getComputedStyle(document.querySelector({json.dumps(selector)}), "
            f"{json.dumps(pseudo)}); return Object.fromEntries({json.dumps(list(properties))}"
            ".map(p => [p, s.getPropertyValue(p)])); })()")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.session is not None:
            self.session.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdin.close()
        self.proc.stdout.close()
        self._port_held.close()
        shutil.rmtree(self.home, ignore_errors=True)


def script_hash(text):
    """The policy's source expression for an inline script: 'sha256-<base64 digest>'."""
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"
