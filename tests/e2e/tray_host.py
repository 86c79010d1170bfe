"""The tray host of tools/tray_host on an X display, for tests and screenshots
that need the program's tray icon on screen (a bare Xvfb has no tray)."""
import os
import queue
import subprocess
import threading


def default_path(binary):
    """tools/tray_host beside app/ in the same build folder as the program."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))), "tools", "tray_host")


class TrayHost:
    def __init__(self, display, path):
        env = dict(os.environ, DISPLAY=display)
        self.proc = subprocess.Popen([path], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.lines.get(timeout=10)
        if first != "ready":
            raise RuntimeError(f"tray host did not start: {first!r} {self.proc.stderr.read()}")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def wait_docked(self, timeout=30):
        """The frame (x, y, width, height) of the next icon that docks."""
        while True:
            line = self.lines.get(timeout=timeout)
            if line.startswith("docked "):
                return tuple(int(v) for v in line.split()[1:5])

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
