"""Draws the tray menu as the program shows it after a left click on its icon.

Run under an X server (scripts/screenshot_tray.sh starts Xvfb):
    python3 scripts/screenshot_tray.py build/ci/app/pelu-med-desktop docs/tray-menu.png

The program runs on a stored own server (a small page on loopback), docked into
the tray host of tools/tray_host; xdotool clicks the icon and ImageMagick takes
the picture of the menu and the tray strip.
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import harness  # noqa: E402
from fixture_server import FixtureServer  # noqa: E402
from tray_host import TrayHost, default_path  # noqa: E402

PAGE = "<!doctype html><html lang='de'><meta charset='utf-8'><title>Pelu-Med</title>" \
       "<body style='font: 15px system-ui; margin: 40px'><h1>Praxis</h1></body></html>"


def popup_frame(timeout=10):
    """The frame of the first mapped override-redirect window that is not the tray strip."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
        for line in tree.splitlines():
            m = re.search(r'\("pelu-med-desktop" "[^"]*"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
            if m:
                w, h, x, y = (int(v) for v in m.groups())
                if w < 1000 and h > 100:
                    return x, y, w, h
        time.sleep(0.1)
    raise RuntimeError("the tray menu did not open")


def main():
    binary, out = sys.argv[1], sys.argv[2]
    harness.BINARY = binary
    display = os.environ["DISPLAY"]
    server = FixtureServer()
    server.page("/", PAGE)
    host = TrayHost(display, default_path(binary))
    program = harness.Program([], display=display)
    os.makedirs(program.data_dir, exist_ok=True)
    with open(os.path.join(program.data_dir, "settings.json"), "w") as f:
        json.dump({"server_url": server.url("/").rstrip("/")}, f)
    try:
        program.start()
        x, y, w, h = host.wait_docked()
        page = program.page_at(server.url("/"))
        program.wait_loaded(page)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
        mx, my, mw, mh = popup_frame()
        # The menu and the icon strip above it, with a small margin.
        left = max(0, min(mx, x) - 8)
        right = max(mx + mw, x + w) + 8
        bottom = my + mh + 8
        subprocess.run(["import", "-window", "root", "-crop", f"{right - left}x{bottom}+{left}+0", "+repage",
                        "-define", "png:exclude-chunks=date,time", out], check=True)
        page.close()
    finally:
        program.cleanup()
        host.close()
        server.close()
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
