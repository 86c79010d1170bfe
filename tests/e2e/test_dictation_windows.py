"""End-to-end tests of dictation's windows: the hidden dictation page, the
indicator and answer panels, the editor; the armed state with its activity; the
indicator showing the page's own texts for each notice, and going again.

The fixture server serves the dictation page and the editor page of
dictation_pages.py; the indicator's text is read from its page over DevTools."""
import time
import unittest

from dictation_pages import (EDITOR_TEXTS, INDICATOR_URL, PAGE_TEXTS, add_dictation_pages,
                             start_dictation_program, stop_dictation_program)
from fixture_server import FixtureServer
from harness import Program

ANSWER_URL = "pelu://localhost/dictation-answer.html"


def windows(program):
    return {w["label"]: w for w in program.sim().ok("windows")["windows"]}


class DictationWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_dictation_program(cls, indicator=True)

    @classmethod
    def tearDownClass(cls):
        stop_dictation_program(cls)

    def wait_for(self, predicate, what, timeout=15):
        try:
            self.program.wait_for(predicate, timeout=timeout, what=what if isinstance(what, str) else "condition")
        except AssertionError:
            raise AssertionError(f"timed out waiting for {what() if callable(what) else what}") from None

    def indicator_text(self):
        return self.indicator.evaluate("document.getElementById('text').textContent")

    def test_the_three_windows_with_their_titles_and_pages(self):
        w = windows(self.program)
        self.assertEqual(w["dictation"]["title"], "Pelu-Med Diktat")
        self.assertFalse(w["dictation"]["visible"])
        self.assertEqual(w["dictation-indicator"]["title"], "Pelu-Med")
        self.assertTrue(w["dictation-indicator"]["always_on_top"])
        self.assertEqual(w["dictation-answer"]["title"], "Pelu-Med")
        # The server's page sees the shell's page global.
        self.assertEqual(self.page.evaluate("window.__PELU_DESKTOP__.platform"), "macos")
        # The answer panel's local page is loaded too.
        answer = self.program.page(lambda t: t.get("url", "").startswith(ANSWER_URL), dictation_windows=True)
        answer.close()

    def test_armed_exactly_once_with_its_activity(self):
        self.wait_for(lambda: "dictation: armed=true" in self.program.log_text(), "armed")
        time.sleep(0.3)
        self.assertEqual(self.program.log_text().count("dictation: armed=true"), 1)
        live = self.program.sim().ok("activities.list")["live"]
        self.assertIn("Pelu-Med: Diktat bereit", [a["reason"] for a in live])
        self.assertTrue(self.program.sim().ok("tray.get"))

    def test_the_editor_record_button_shows_the_editors_texts(self):
        self.wait_for(lambda: "dictation: armed=true" in self.program.log_text(), "armed")
        self.program.sim().ok("tray.click", id="tray-dictation-editor")
        self.wait_for(lambda: "dictation-editor" in windows(self.program), "editor window")
        self.assertEqual(windows(self.program)["dictation-editor"]["title"], "Pelu-Med – Diktat-Editor")
        editor = self.program.page_at(self.server.url("/desktop/editor"))
        self.addCleanup(editor.close)
        self.program.wait_loaded(editor)
        editor.evaluate("window.__ready")
        # A press: the indicator shows the editor's own listening text.
        editor.evaluate("window.__PELU_IPC__.invoke('desktop_dictation_record', {active: true})")
        self.wait_for(lambda: self.indicator_text() == EDITOR_TEXTS["listening"],
                      lambda: f"listening text, shown: {self.indicator_text()!r}")
        self.wait_for(lambda: windows(self.program)["dictation-indicator"]["visible"], "indicator shown")
        self.assertEqual(self.indicator.evaluate("document.body.getAttribute('data-kind')"), "listening")
        # A release at once is shorter than a run may be: cancelled, then gone.
        editor.evaluate("window.__PELU_IPC__.invoke('desktop_dictation_record', {active: false})")
        self.wait_for(lambda: any(e["type"] == "cancel" for e in editor.evaluate("window.__events")), "cancel")
        self.assertFalse(any(e["type"] == "stop" for e in editor.evaluate("window.__events")))
        self.wait_for(lambda: not windows(self.program)["dictation-indicator"]["visible"], "indicator hidden",
                      timeout=10)


class MainWindowCloseTest(unittest.TestCase):
    def test_closing_the_main_window_while_dictation_is_ready_hides_it(self):
        server = FixtureServer()
        self.addCleanup(server.close)
        add_dictation_pages(server)
        program = Program(["--server", server.origin]).start()
        self.addCleanup(program.cleanup)
        self.addCleanup(program.stop)
        main = program.page(lambda t: t.get("url") == server.url("/"))
        self.addCleanup(main.close)
        program.wait_loaded(main)
        program.wait_for(lambda: "dictation: armed=true" in program.log_text(), what="armed")
        main.evaluate("window.close(), true")
        program.wait_for(lambda: "main window hidden; dictation keeps the app running" in program.log_text(),
                         what="hidden")
        self.assertFalse(windows(program)["main"]["visible"])
        self.assertIsNone(program.proc.poll())
        self.assertFalse(program.sim().ok("dialogs.list")["dialogs"])
        # The tray brings it back.
        program.sim().ok("tray.click", id="tray-show")
        program.wait_for(lambda: windows(program)["main"]["visible"], what="shown again")


if __name__ == "__main__":
    unittest.main()
