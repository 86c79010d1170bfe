"""Captures the call prompt panel of the running program (run through
tools/screenshot_call_prompt.sh, which starts the display, the desktop picture and
the compositor).

Each shot: the program on a small fixture server, a simulated application that
starts using the microphone while the user is in another application, the panel
at the top right of the screen, captured from the screen with a margin of desktop
around it. The glass shots are the program's glass look; the plain shots are the
opaque panel that the program falls back to when the system offers neither
effect."""
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from fixture_server import FixtureServer  # noqa: E402

MARGIN = 24
SHOTS = [
    # (file, bundle of the application, the page's key, both effects fail)
    ("call-prompt-teams-glass.png", "com.microsoft.teams2", "teams", False),
    ("call-prompt-chrome-glass.png", "com.google.Chrome", "chrome", False),
    ("call-prompt-teams-light.png", "com.microsoft.teams2", "teams", True),
    ("call-prompt-chrome-light.png", "com.google.Chrome", "chrome", True),
]


def panel_frame(program):
    for w in program.sim().ok("windows")["windows"]:
        if w["label"] == "call-prompt":
            return w["frame"]
    return None


def shoot(program, bundle, key, pid, out):
    sim = program.sim()
    sim.ok("windows.deactivate")
    sim.ok("audio.process.add", pid=pid, bundle=bundle)
    sim.ok("audio.process.set", pid=pid, input=True)
    program.wait_for(lambda: panel_frame(program) is not None, timeout=30, what="call prompt panel")
    page = program.page_at(f"pelu://localhost/call-prompt.html?app={key}")
    program.wait_loaded(page)
    page.evaluate("document.fonts.ready.then(() => new Promise(r => requestAnimationFrame(() => "
                  "requestAnimationFrame(() => r(true)))))")
    # The compositor draws the new window a moment after the page's frame.
    time.sleep(0.5)
    f = panel_frame(program)
    crop = f"{f['width'] + 2 * MARGIN}x{f['height'] + 2 * MARGIN}+{f['x'] - MARGIN}+{f['y'] - MARGIN}"
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", out], check=True)
    try:
        page.evaluate("(setTimeout(() => document.getElementById('dismiss').click(), 0), true)")
    except harness.cdp.CdpError:
        pass  # the panel closed before the answer came back
    program.wait_for(lambda: panel_frame(program) is None, what="panel closed")
    page.close()
    print(f"wrote {out}")


def main():
    binary, out_dir = sys.argv[1], sys.argv[2]
    harness.BINARY = binary
    os.makedirs(out_dir, exist_ok=True)
    server = FixtureServer()
    try:
        for opaque in (False, True):
            scenario = [{"op": "glass.fail", "glass": True, "vibrancy": True}] if opaque else []
            program = harness.Program(["--server", server.origin], display=os.environ["DISPLAY"],
                                      scenario=scenario).start()
            try:
                main_page = program.page_at(server.origin)
                program.wait_loaded(main_page)
                main_page.close()
                pid = 8000
                for name, bundle, key, fails in SHOTS:
                    if fails != opaque:
                        continue
                    pid += 1
                    shoot(program, bundle, key, pid, os.path.join(out_dir, name))
            finally:
                program.cleanup()
    finally:
        server.close()


if __name__ == "__main__":
    main()
