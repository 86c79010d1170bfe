"""Draws the connect window of a first start (light appearance) into a PNG.

Run under an X server (scripts/screenshot_connect.sh starts Xvfb):
    python3 scripts/screenshot_connect.py build/ci/app/pelu-med-desktop docs/connect-window.png
"""
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import harness  # noqa: E402


def main():
    binary, out = sys.argv[1], sys.argv[2]
    harness.BINARY = binary
    program = harness.Program([], display=os.environ["DISPLAY"]).start()
    try:
        page = program.page_at("pelu://localhost/index.html")
        program.wait_loaded(page)
        page.evaluate("window.__PELU_IPC__.invoke('desktop_connect_info', {})")
        page.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": "light"}])
        # Fonts and layout settle before the picture is taken.
        page.evaluate("document.fonts.ready.then(() => new Promise(r => requestAnimationFrame(() => r(true))))")
        shot = page.call("Page.captureScreenshot", format="png")
        with open(out, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        page.close()
    finally:
        program.cleanup()
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
