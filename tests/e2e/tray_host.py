"""The tray host of tools/tray_host on an X display, for tests and screenshots
that need the program's tray icon on screen (a bare Xvfb has no tray)."""
import os
import queue
import re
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


class VirtualDisplay:
    """An Xvfb server on the first free display number."""

    def __init__(self, size="1280x800x24"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def popup_windows(display):
    """Frames (x, y, width, height) of the program's mapped top-level windows."""
    tree = subprocess.run(["xwininfo", "-root", "-children", "-display", display],
                          capture_output=True, text=True).stdout
    frames = []
    for line in tree.splitlines():
        m = re.search(r'\("pelu-med-desktop" "[^"]*"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if m:
            w, h, x, y = (int(v) for v in m.groups())
            frames.append((x, y, w, h))
    return frames


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True)
