"""End-to-end tests of noticing a call: a simulated application starts using the
microphone, the call prompt panel opens over the top right corner of the primary
monitor, and its answer reaches the main window and the server's page.

The program runs offscreen, where its main window starts active; each test first
turns to another application (windows.deactivate), as a user in a call would have."""
import json
import os
import shutil
import tempfile
import time
import unittest

import cdp
from fixture_server import FixtureServer, IdentityServer
from harness import ProgramOnServer

PANEL = "call-prompt"
PANEL_URL = "pelu://localhost/call-prompt.html"
TARGET = "pelu_med_desktop_lib::call_watch"
# Catches the shell's record-call events in the main page.
LISTEN = ("(window.__calls = [], window.__listening || window.addEventListener('pelu-desktop:record-call',"
          " e => window.__calls.push(e.detail)), window.__listening = true)")


def click_closing(panel, selector):
    """A real click on a button that closes its own window: the page may be gone
    before the engine answers the button's release."""
    panel.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
    x, y = panel.evaluate(
        "(() => { const r = document.querySelector(%s).getBoundingClientRect();"
        " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
    panel.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left", clickCount=1)
    try:
        panel.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left", clickCount=1)
    except cdp.CdpError:
        pass


def window(program, label):
    for w in program.sim().ok("windows")["windows"]:
        if w["label"] == label:
            return w
    return None



def panels_but_dictation(glass):
    """The labels of the glass panels, without the dictation panels of a program
    with dictation on."""
    return [label for label in glass if not label.startswith("dictation-")]

class Running(ProgramOnServer):
    """Helpers for a test class with one running program."""

    @classmethod
    def start_program(cls, *args, **program_args):
        super().start_program(*args, **program_args)
        cls.sim = cls.program.sim()
        cls.next_pid = 7000

    def start_call(self, bundle):
        """An application of this bundle starts using the microphone, while the
        user works in another application."""
        self.sim.ok("windows.deactivate")
        self.program.wait_for(lambda: not window(self.program, "main")["focused"], what="main window inactive")
        type(self).next_pid += 1
        self.sim.ok("audio.process.add", pid=self.next_pid, bundle=bundle)
        self.sim.ok("audio.process.set", pid=self.next_pid, input=True)

    def wait_panel(self, app):
        self.program.wait_for(lambda: window(self.program, PANEL) is not None, timeout=30, what="call prompt panel")
        panel = self.program.loaded_page(f"{PANEL_URL}?app={app}")
        self.addCleanup(panel.close)
        return panel

    def wait_panel_gone(self, timeout=15):
        self.program.wait_for(lambda: window(self.program, PANEL) is None, timeout=timeout,
                              what="call prompt panel closed")

    def log_has(self, line, timeout=10):
        self.program.wait_for(lambda: line in self.program.log_text(), timeout=timeout, what=line)


class CallPromptPanel(Running, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.identity = IdentityServer()
        cls.start_program("--auth", cls.identity.origin, servers=[cls.identity])

    def setUp(self):
        self.go(self.server.url("/"))
        self.page.evaluate(LISTEN)

    def test_a_zoom_call_opens_the_panel_at_the_top_right_and_record_signals_the_page(self):
        self.start_call("us.zoom.xos")
        panel = self.wait_panel("zoom")
        w = window(self.program, PANEL)
        screen_width = self.page.evaluate("screen.width")
        self.assertEqual(w["title"], "Pelu-Med")
        self.assertEqual(w["frame"], {"x": screen_width - 440 - 16, "y": 40, "width": 440, "height": 112})
        self.assertTrue(w["always_on_top"])
        self.assertFalse(window(self.program, "main")["focused"])
        self.assertEqual(panel.evaluate("document.getElementById('title').textContent"), "Anruf in Zoom erkannt")
        self.assertEqual(panel.evaluate("document.getElementById('record').textContent"), "Zoom aufzeichnen")
        self.assertIn(f"[INFO][{TARGET}] call detected: app=zoom", self.program.log_text())
        # The glass look before macOS 26: the vibrancy view with the panel's radius,
        # on this window only.
        glass = self.sim.ok("glass.get")["windows"]
        self.assertEqual(panels_but_dictation(glass), [PANEL])
        self.assertEqual(glass[PANEL]["effect"], "vibrancy")
        self.assertEqual(glass[PANEL]["vibrancy"], {"material": 6, "state": 1, "corner_radius": 24.0})
        self.assertEqual([glass[PANEL][k] for k in ("opaque", "has_shadow", "corner_radius", "masks_to_bounds")],
                         [False, False, 24.0, True])
        self.assertEqual(panel.evaluate("document.documentElement.className"), "glass")

        click_closing(panel, "#record")
        self.wait_panel_gone()
        self.program.wait_for(lambda: window(self.program, "main")["focused"], what="main window forward")
        self.program.wait_for(lambda: self.page.evaluate("window.__calls.length") == 1,
                              what="record-call event; log:\n" + self.program.log_text())
        self.assertEqual(self.page.evaluate("window.__calls"), [{"app": "zoom"}])
        self.log_has(f"[INFO][{TARGET}] call prompt answered: action=record")

    def test_not_now_only_closes_the_panel(self):
        self.start_call("com.microsoft.teams2")
        panel = self.wait_panel("teams")
        self.assertEqual(panel.evaluate("document.getElementById('title').textContent"),
                         "Anruf in Microsoft Teams erkannt")
        click_closing(panel, "#dismiss")
        self.wait_panel_gone()
        self.log_has(f"[INFO][{TARGET}] call prompt answered: action=dismiss")
        self.assertFalse(window(self.program, "main")["focused"], "the main window stays where it is")
        self.assertEqual(self.page.evaluate("window.__calls"), [])

    def test_a_browser_offers_to_open_the_program(self):
        self.start_call("com.google.Chrome")
        panel = self.wait_panel("chrome")
        self.assertEqual(panel.evaluate("document.getElementById('title').textContent"),
                         "Google Chrome nutzt das Mikrofon")
        self.assertTrue(panel.evaluate("document.getElementById('record').hidden"))
        click_closing(panel, "#open")
        self.wait_panel_gone()
        self.program.wait_for(lambda: window(self.program, "main")["focused"], what="main window forward")
        self.log_has(f"[INFO][{TARGET}] call prompt answered: action=open")
        self.assertEqual(self.page.evaluate("window.__calls"), [])

    def test_on_the_identity_servers_page_record_only_opens_the_main_window(self):
        sign_in = self.identity.url("/realms/pelu/")
        self.page.evaluate(f"(location.href = {json.dumps(sign_in)}, true)")
        self.program.wait_for(lambda: self.page.evaluate("location.href") == sign_in, what="sign-in page")
        self.program.wait_loaded(self.page)
        self.page.evaluate(LISTEN)
        self.start_call("com.cisco.webexmeetingsapp")
        panel = self.wait_panel("webex")
        click_closing(panel, "#record")
        self.wait_panel_gone()
        self.program.wait_for(lambda: window(self.program, "main")["focused"], what="main window forward")
        self.log_has(f"[INFO][{TARGET}] record call: page not on the server origin, opened only")
        self.assertEqual(self.page.evaluate("window.__calls"), [])


class SwitchedOff(Running, unittest.TestCase):
    """With the call prompt switched off, a call opens nothing."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.home = tempfile.mkdtemp(prefix="pelu-e2e-home-")
        data = os.path.join(cls.home, ".local", "share", "de.pelumed.desktop")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"call_prompt_enabled": False}, f)
        cls.start_program(home=cls.home)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_nothing_opens(self):
        self.start_call("us.zoom.xos")
        # The watcher ticks once a second and would prompt after three: several
        # ticks with nothing to show.
        time.sleep(6)
        self.assertIsNone(window(self.program, PANEL))
        self.assertNotIn("call detected", self.program.log_text())


class TraySwitch(Running, unittest.TestCase):
    """The tray's call-prompt switch: off closes an open panel, stores the choice,
    and no call opens one until it is on again."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.start_program()

    def test_switched_off_from_the_tray_nothing_opens(self):
        self.start_call("us.zoom.xos")
        self.wait_panel("zoom")
        self.sim.ok("tray.click", id="tray-call-prompt")
        self.wait_panel_gone()
        self.log_has(f"[INFO][{TARGET}] call prompt enabled: false")
        settings = os.path.join(self.program.data_dir, "settings.json")
        def stored():
            try:
                with open(settings) as f:
                    return json.load(f).get("call_prompt_enabled") is False
            except (OSError, ValueError):
                return False
        self.program.wait_for(stored, what="the switch stored")
        self.start_call("com.microsoft.teams2")
        # Several ticks of the watcher, which would prompt after three seconds.
        time.sleep(6)
        self.assertIsNone(window(self.program, PANEL))
        self.assertNotIn("call detected: app=teams", self.program.log_text())


class GlassOnMacOS26(Running, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.start_program(scenario=[{"op": "os.version", "major": 26, "minor": 0}])

    def test_the_panel_gets_the_glass_effect(self):
        self.start_call("us.zoom.xos")
        self.wait_panel("zoom")
        self.program.wait_for(lambda: PANEL in self.sim.ok("glass.get")["windows"], what="glass applied")
        glass = self.sim.ok("glass.get")["windows"]
        self.assertEqual(panels_but_dictation(glass), [PANEL])
        self.assertEqual(glass[PANEL]["effect"], "glass")
        self.assertEqual(glass[PANEL]["glass"], {"corner_radius": 24.0, "tint_color": None, "style": "regular"})
        self.assertEqual(glass[PANEL]["vibrancy"], None)


class GlassUnavailable(Running, unittest.TestCase):
    """Both effects fail: the panel is opaque in every document it shows, and it
    closes itself after 45 seconds without an answer."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.start_program(scenario=[{"op": "glass.fail", "glass": True, "vibrancy": True}])

    def test_the_page_ends_without_the_glass_class_and_the_panel_closes_itself(self):
        self.start_call("us.zoom.xos")
        panel = self.wait_panel("zoom")
        opened = time.monotonic()
        self.log_has("[WARN][pelu_med_desktop_lib::glass] glass: not available, opaque panel instead: "
                     "visual effect view could not be made")
        # The dictation indicator, a glass panel too, may have said it before.
        opaque_lines = self.program.log_text().count("opaque panel instead")
        self.program.wait_for(lambda: panel.evaluate("document.documentElement.className") == "",
                              what="glass class removed")
        self.assertEqual(panel.evaluate("window.__PELU_GLASS__"), "glass")
        self.assertEqual(panel.evaluate("getComputedStyle(document.documentElement).backgroundColor"), "rgb(255, 255, 255)")
        # A later document of the same panel is opaque from its start.
        panel.evaluate("(window.__earlier = true, location.reload(), true)")
        self.program.wait_for(lambda: panel.evaluate("typeof window.__earlier") == "undefined",
                              what="the panel's page loaded again")
        self.program.wait_loaded(panel)
        self.assertEqual(panel.evaluate("document.documentElement.className"), "")
        self.assertEqual(self.program.log_text().count("opaque panel instead"), opaque_lines)
        self.assertEqual(self.sim.ok("glass.get")["windows"][PANEL]["effect"], None)

        self.wait_panel_gone(timeout=70)
        # Nothing else closes it here: the call goes on and nobody answers.
        self.assertGreater(time.monotonic() - opened, 40, "closed by its own 45-second auto-close")
        self.assertNotIn("call prompt answered", self.program.log_text())
        self.assertEqual(window(self.program, "main")["visible"], True)


if __name__ == "__main__":
    unittest.main()
