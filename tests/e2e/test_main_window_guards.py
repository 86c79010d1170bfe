"""End-to-end tests of what the main window keeps out: frames of another origin,
schemes other than the web's, about:blank and the local pages, a crashed page
and download names too long for a file; and the opener's and the dialogs' page
scripts on the server's pages."""
import json
import os
import unittest
import urllib.parse

import cdp
from fixture_server import FixtureServer, html
from harness import Program, ProgramOnServer, is_dictation_window, page_targets

NAV = "[pelu_med_desktop_lib::navigation]"
ROW = 40  # height of each row of the foreign frame's page, in pixels

# The foreign frame's page: one full-width row per link, so that a click at a
# known point of the frame hits it.
FOREIGN_ROWS = ["foo", "tel", "vscode", "mailto", "open", "top"]
FOREIGN = """<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; } a, button { display: block; box-sizing: border-box; width: 100%; height: 40px;
  margin: 0; padding: 0; border: 0; font: 14px sans-serif; }
</style></head><body>
<a id="foo" href="foo:bar">foo</a>
<a id="tel" href="tel:+49301234567">tel</a>
<a id="vscode" href="vscode://file/etc/passwd">vscode</a>
<a id="mailto" href="mailto:werbung@example.org">mailto</a>
<button id="open" onclick="window.open('https://example.org/from-frame')">open</button>
<a id="top" href="pelu://localhost/index.html" target="_top">top</a>
<script>
for (let i = 0; i < 50; ++i) window.open('https://example.org/spam' + i);
try { top.location.href = 'pelu://localhost/index.html'; } catch (e) {}
// Ready once drawn: input that arrives earlier is dropped.
requestAnimationFrame(() => requestAnimationFrame(() => parent.postMessage('frame ready', '*')));
</script></body></html>"""

FRAMED = """<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; } iframe { display: block; border: 0; width: 600px; height: %dpx; }
</style></head><body><iframe id="f" src="%s"></iframe>
<script>window.addEventListener('message', e => { if (e.data === 'frame ready') window.__frameReady = true; });</script>
</body></html>"""

LINKS = """<!doctype html><html><head><meta charset="utf-8"><title>Links</title></head><body>
<p><a id="blank" href="https://example.org/neu" target="_blank">neu</a></p>
<p><a id="own-blank" href="/second" target="_blank">eigene Seite, neues Fenster</a></p>
<p><a id="own" href="/second">eigene Seite</a></p>
<p><a id="handled" href="https://example.org/handled" target="_blank"
      onclick="event.preventDefault(); window.__handled = true;">behandelt</a></p>
<p><a id="tel-blank" href="tel:+49301234567" target="_blank">Telefon</a></p>
</body></html>"""


def animation_frames(session):
    # The engine drops input that arrives before the page's first frames are drawn.
    session.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")


def click_at(session, x, y, modifiers=0):
    """A real primary-button click at a point of the page (a user gesture)."""
    animation_frames(session)
    for kind in ("mousePressed", "mouseReleased"):
        session.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1,
                     modifiers=modifiers)


def click(session, selector, modifiers=0):
    animation_frames(session)
    x, y = session.evaluate(
        "(() => { const r = document.querySelector(%s).getBoundingClientRect();"
        " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
    click_at(session, x, y, modifiers)


CTRL, SHIFT = 2, 8


class Guards(ProgramOnServer, unittest.TestCase):
    """One program on a loopback server; a second origin plays a foreign frame."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.foreign = FixtureServer()
        cls.foreign.page("/frame", FOREIGN)
        cls.server.page("/framed", FRAMED % (ROW * len(FOREIGN_ROWS), cls.foreign.url("/frame")))
        cls.server.page("/links", LINKS)
        cls.server.page("/second", "<!doctype html><title>Zweite</title><p>second</p>")
        cls.server.route("/to-connect", lambda req: (302, {"Location": "pelu://localhost/index.html"}, b""))
        cls.start_program(servers=[cls.foreign])

    def setUp(self):
        self.go(self.server.url("/"))

    def wait_logged(self, text):
        self.program.wait_for(lambda: text in self.program.log_text(), what=repr(text))

    def open_framed(self):
        self.go(self.server.url("/framed"))
        self.program.wait_for(lambda: self.page.evaluate("window.__frameReady === true"), what="the foreign frame")

    def click_in_frame(self, row, done, what):
        """Clicks the row of the foreign frame until `done` holds: the engine routes
        input to a frame of another origin only once it has the frame's drawn
        layers, a moment after the frame itself has drawn."""
        for _ in range(20):
            click_at(self.page, 300, FOREIGN_ROWS.index(row) * ROW + ROW // 2)
            try:
                self.program.wait_for(done, timeout=1, what=what)
                return
            except AssertionError:
                pass
        raise AssertionError(f"timed out waiting for {what}")

    def no_local_page(self):
        return not [t for t in cdp.list_targets(self.program.debug_port)
                    if t.get("url", "").startswith("pelu:") and not is_dictation_window(t)]

    def test_a_foreign_frame_hands_no_scheme_to_the_desktop(self):
        self.open_framed()
        before = list(self.program.opened())
        for row, scheme in [("foo", "foo"), ("tel", "tel"), ("vscode", "vscode"), ("mailto", "mailto")]:
            with self.subTest(scheme=scheme):
                click_in = self.program.log_text().count(f"{NAV} blocked navigation to {scheme}: scheme")
                self.click_in_frame(
                    row,
                    lambda: self.program.log_text().count(f"{NAV} blocked navigation to {scheme}: scheme") > click_in,
                    f"the {scheme} warning")
        self.assertEqual(self.program.opened(), before)
        self.assertEqual(self.href(), self.server.url("/framed"))

    def test_a_foreign_frame_opens_windows_only_on_a_click(self):
        self.open_framed()
        # The frame's fifty window.open calls at load time opened nothing.
        self.assertFalse([u for u in self.program.opened() if "/spam" in u])
        self.click_in_frame("open", lambda: "https://example.org/from-frame" in self.program.opened(),
                            "the clicked window.open handed to the opener")
        self.assertFalse([u for u in self.program.opened() if "/spam" in u])
        self.assertEqual(self.href(), self.server.url("/framed"))

    def test_a_foreign_frame_cannot_put_the_connect_page_on_top(self):
        self.open_framed()
        before = self.program.log_text().count(f"{NAV} blocked navigation to pelu: scheme")
        self.click_in_frame(
            "top", lambda: self.program.log_text().count(f"{NAV} blocked navigation to pelu: scheme") > before,
            "the pelu warning")
        self.assertEqual(self.href(), self.server.url("/framed"))
        self.assertTrue(self.no_local_page())

    def test_about_blank_and_the_local_pages_never_replace_the_server_page(self):
        for url, scheme in [("about:blank", "about"), ("pelu://localhost/index.html", "pelu")]:
            with self.subTest(url=url):
                before = self.program.log_text().count(f"{NAV} blocked navigation to {scheme}: scheme")
                self.page.evaluate(f"(location.href = {json.dumps(url)}, true)")
                self.program.wait_for(
                    lambda: self.program.log_text().count(f"{NAV} blocked navigation to {scheme}: scheme") > before,
                    what=f"the {scheme} warning")
                self.wait_at(self.server.url("/"))
                self.program.wait_loaded(self.page)
        self.assertTrue(self.no_local_page())
        # A redirect of the server to the connect page leaves the page where it was.
        self.page.evaluate("(window.__before_redirect = true, location.href = '/to-connect', true)")
        self.program.wait_for(lambda: self.server.requests_to("/to-connect"), what="the redirect")
        self.go(self.server.url("/second"))
        self.assertTrue(self.no_local_page())
        self.assertEqual(self.program.opened().count("pelu://localhost/index.html"), 0)

    def test_clicks_on_blank_targets_and_with_control_or_shift_go_to_the_opener(self):
        self.go(self.server.url("/links"))
        cases = [("#blank", 0, "https://example.org/neu"),
                 ("#own-blank", 0, self.server.url("/second")),
                 ("#own", CTRL, self.server.url("/second")),
                 ("#own", SHIFT, self.server.url("/second"))]
        for selector, modifiers, url in cases:
            with self.subTest(selector=selector, modifiers=modifiers):
                before = self.program.opened().count(url)
                click(self.page, selector, modifiers)
                self.program.wait_for(lambda: self.program.opened().count(url) > before,
                                      what=f"{url} handed to the opener")
                self.assertEqual(self.href(), self.server.url("/links"))
        # A link that the page handled itself stays the page's.
        click(self.page, "#handled")
        self.program.wait_for(lambda: self.page.evaluate("window.__handled === true"), what="the page's handler")
        # tel goes to the one opener, whose rule blocks it.
        click(self.page, "#tel-blank")
        self.wait_logged(f"{NAV} blocked navigation to tel: scheme")
        self.assertNotIn("https://example.org/handled", self.program.opened())
        self.assertNotIn("tel:+49301234567", self.program.opened())
        # A plain click on the server's own link still loads it in the window.
        click(self.page, "#own")
        self.wait_at(self.server.url("/second"))
        targets = page_targets(self.program.debug_port)
        self.assertEqual(len(targets), 1)

    def test_alert_and_confirm_use_the_native_dialogs(self):
        self.assertEqual(self.program.dialogs(), [])
        self.page.evaluate("(confirm('Aufnahme l\\u00f6schen?').then(v => { window.__c = {v: v}; }), true)")
        self.program.wait_for(lambda: len(self.program.dialogs()) == 1, what="the confirm dialog")
        self.assertEqual(self.program.dialogs(), [
            {"kind": "info", "title": "Pelu-Med", "message": "Aufnahme l\u00f6schen?",
             "buttons": ["OK", "Abbrechen"]},
        ])
        self.program.answer_dialog("Abbrechen")
        self.program.wait_for(lambda: self.page.evaluate("window.__c") == {"v": False}, what="confirm's answer")

        self.page.evaluate("(alert('Gespeichert').then(() => { window.__a = true; }), true)")
        self.program.wait_for(lambda: len(self.program.dialogs()) == 1, what="the alert dialog")
        self.assertEqual(self.program.dialogs(), [
            {"kind": "info", "title": "Pelu-Med", "message": "Gespeichert", "buttons": ["OK"]},
        ])
        self.program.answer_dialog("OK")
        self.program.wait_for(lambda: self.page.evaluate("window.__a") is True, what="alert's answer")
        self.assertEqual(self.program.dialogs(), [])


class CrashedPage(unittest.TestCase):
    def setUp(self):
        self.server = FixtureServer()
        self.program = Program(["--server", self.server.origin]).start()

    def tearDown(self):
        self.program.cleanup()
        self.server.close()

    def test_a_crashed_main_page_is_logged_and_loaded_again(self):
        page = self.program.loaded_page(self.server.origin)
        loads = len(self.server.requests_to("/"))
        page.evaluate("(window.__old = true, true)")
        # The engine's crash address ends the renderer with a segmentation fault, as
        # a real crash does, and only once. (The protocol's Page.crash stays pending
        # in the engine and is sent again to the next renderer: the page loaded
        # again would crash a second time while the test reads it.)
        page.call("Page.navigate", url="chrome://crash")
        page.close()
        self.program.wait_for(
            lambda: "main page renderer ended: status=crashed" in self.program.log_text(), what="the warning")
        self.program.wait_for(lambda: len(self.server.requests_to("/")) > loads, what="the server page again")
        page = self.program.loaded_page(self.server.origin)
        self.assertEqual(page.evaluate("[location.href, window.__old === undefined]"), [self.server.url("/"), True])
        page.close()
        lines = [l for l in self.program.log_text().splitlines() if "renderer ended" in l]
        self.assertEqual(len(lines), 1, lines)
        line = lines[0]
        self.assertIn("[WARN]", line)
        self.assertTrue(line.endswith("loading the server page again"), line)


class LongDownloadName(unittest.TestCase):
    """A file name over 255 bytes once froze the program for good."""

    def setUp(self):
        self.server = FixtureServer()
        self.name = "\u00e4" * 150 + ".pdf"  # 304 bytes in UTF-8
        quoted = urllib.parse.quote(self.name)
        self.server.route("/files/long", lambda req: (
            200, {"Content-Type": "application/pdf",
                  "Content-Disposition": f"attachment; filename*=UTF-8''{quoted}"}, b"long content"))
        self.program = Program(["--server", self.server.origin]).start()
        self.page = self.program.loaded_page(self.server.origin)

    def tearDown(self):
        self.page.close()
        self.program.cleanup()
        self.server.close()

    def test_an_over_long_name_is_shortened_and_the_program_answers(self):
        for n in (1, 2):
            self.page.evaluate("(location.href = '/files/long', true)")
            self.program.wait_for(
                lambda: self.program.log_text().count(f"{NAV} download finished: success=true") == n,
                what="the download to finish")
        self.assertEqual(self.page.evaluate("1 + 1"), 2)
        files = sorted(os.listdir(self.program.downloads), key=len)
        self.assertEqual(len(files), 2, files)
        for name in files:
            self.assertLessEqual(len(name.encode()), 255)
            self.assertTrue(name.endswith(".pdf"), name)
            self.assertTrue(self.name.startswith(name[:-len(".pdf")].removesuffix(" (2)")))
            with open(os.path.join(self.program.downloads, name), "rb") as f:
                self.assertEqual(f.read(), b"long content")
        self.assertTrue(files[1].endswith(" (2).pdf"), files)


if __name__ == "__main__":
    unittest.main()
