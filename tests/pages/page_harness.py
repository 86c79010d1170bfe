"""Hosts one local page in the real engine (page_host) and drives it through the
DevTools protocol: evaluate scripts, press keys, emulate media features, take
screenshots, and read the commands the page sent to the shell."""
import base64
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
from harness import free_port  # noqa: E402

HOST = os.environ.get("PELU_PAGE_HOST", "")


class HostedPage:
    def __init__(self, page, label, size="480x500", glass=False, display=None):
        self.home = tempfile.mkdtemp(prefix="pelu-page-")
        self.port = free_port()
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
                                     stdin=subprocess.DEVNULL, text=True)
        self.commands = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        target = cdp.wait_for_target(self.port, lambda t: t.get("url", "").startswith("pelu://"))
        self.session = cdp.Session(target["webSocketDebuggerUrl"])
        self.wait_ready()

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if line.startswith("{"):
                self.commands.append(json.loads(line))

    def wait_ready(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.evaluate("document.readyState") == "complete":
                    return
            except cdp.CdpError:
                pass
            time.sleep(0.05)
        raise cdp.CdpError("page did not load")

    def evaluate(self, js):
        return self.session.evaluate(js)

    def key(self, key, code=None, key_code=0, repeat=False):
        """A key press (down and up) as the user's keyboard would send it."""
        params = {"key": key, "code": code or key, "windowsVirtualKeyCode": key_code,
                  "autoRepeat": repeat}
        self.session.call("Input.dispatchKeyEvent", type="keyDown", **params)
        self.session.call("Input.dispatchKeyEvent", type="keyUp", **params)

    def key_down(self, key, code=None, key_code=0, repeat=False):
        self.session.call("Input.dispatchKeyEvent", type="keyDown", key=key, code=code or key,
                          windowsVirtualKeyCode=key_code, autoRepeat=repeat)

    def click(self, selector):
        box = self.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                            ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.session.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left",
                              clickCount=1)

    def type_text(self, text):
        self.session.call("Input.insertText", text=text)

    def emulate(self, **features):
        """Emulated media features, e.g. emulate(prefers_color_scheme='dark')."""
        self.session.call("Emulation.setEmulatedMedia", features=[
            {"name": k.replace("_", "-"), "value": v} for k, v in features.items()])

    def screenshot(self, path):
        data = self.session.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def commands_named(self, name, settle=0.3):
        time.sleep(settle)
        return [c for c in self.commands if c["command"] == name]

    def close(self):
        self.session.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.home, ignore_errors=True)
