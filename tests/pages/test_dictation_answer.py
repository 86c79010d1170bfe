"""The dictation answer page in the real engine: what setAnswer shows, its four
buttons, the Escape key and what its window may call."""
import json
import unittest

from page_harness import HostedPage, Rejected

ESCAPE = {"key": "Escape", "key_code": 27}
LABELS = {"note": "Antwort auf Ihre Frage", "close": "Schließen", "editor": "Im Editor öffnen",
          "copy": "Kopieren", "insert": "Einfügen"}
OTHER = {"note": "Antwort", "close": "Zu", "editor": "Editor", "copy": "Kopie", "insert": "Rein"}

STATE_JS = """(() => ({
  text: document.getElementById('text').textContent,
  note: document.getElementById('note').textContent,
  buttons: ['close', 'editor', 'copy', 'insert'].map(id => {
    const b = document.getElementById(id);
    return [b.textContent, b.getClientRects().length > 0];
  }),
}))()"""


def buttons(labels, insert):
    return [[labels.get(i) or "", True] for i in ("close", "editor", "copy")] + [[labels.get("insert") or "", insert]]


def answer(text="Der Befund ist unauffällig.", **rest):
    return dict({"text": text, "labels": LABELS}, **rest)


class SetAnswer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = HostedPage("dictation-answer.html", "dictation-answer", size="440x260")

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def show(self, data):
        self.page.evaluate(f"window.setAnswer({json.dumps(data)})")

    def state(self):
        return self.page.evaluate(STATE_JS)

    def test_empty_at_load(self):
        fresh = HostedPage("dictation-answer.html", "dictation-answer", size="440x260")
        try:
            self.assertEqual(fresh.evaluate(STATE_JS), {"text": "", "note": "", "buttons": buttons({}, True)})
        finally:
            fresh.close()

    def test_note_labels_and_insert_button(self):
        cases = [
            # (answer, note, buttons)
            (answer(model="pelu-large", canInsert=True), "Antwort auf Ihre Frage · pelu-large",
             buttons(LABELS, True)),
            (answer(model="", canInsert=False), "Antwort auf Ihre Frage", buttons(LABELS, False)),
            (answer(model="pelu-large", canInsert=True), "Antwort auf Ihre Frage · pelu-large",
             buttons(LABELS, True)),
            (answer(labels=dict(LABELS, note=""), model="pelu-small"), "pelu-small", buttons(LABELS, False)),
            (answer(labels={"note": None, "close": None, "copy": "Kopieren"}, canInsert=True), "",
             buttons({"copy": "Kopieren"}, True)),
            (answer(labels={}, model=""), "", buttons({}, False)),
        ]
        for data, note, expected_buttons in cases:
            with self.subTest(answer=data):
                self.show(data)
                self.assertEqual(self.state(), {"text": data["text"], "note": note, "buttons": expected_buttons})

    def test_null_clears_text_and_note_and_keeps_labels_and_insert_state(self):
        for can_insert in (True, False):
            with self.subTest(canInsert=can_insert):
                self.show(answer(model="pelu-large", canInsert=can_insert))
                self.page.evaluate("window.setAnswer(null)")
                self.assertEqual(self.state(), {"text": "", "note": "", "buttons": buttons(LABELS, can_insert)})
        self.show(answer(labels=OTHER, canInsert=True))
        self.assertEqual(self.state()["buttons"], buttons(OTHER, True))

    def test_every_answer_starts_at_the_top(self):
        long_text = "\n".join(f"Absatz {i}: Patient berichtet über Beschwerden." for i in range(60))
        scroll = ("(() => { const t = document.getElementById('text'); t.scrollTop = 1e6; "
                  "return t.scrollTop; })()")
        # A follow-up as long as the first, so that only the page can bring it to the top.
        for follow_up in (answer(long_text.replace("Absatz", "Abschnitt")), None):
            with self.subTest(follow_up=follow_up and follow_up["text"][:20]):
                self.show(answer(long_text))
                self.assertGreater(self.page.evaluate(scroll), 0)
                self.page.evaluate(f"window.setAnswer({json.dumps(follow_up)})")
                self.assertEqual(self.page.evaluate("document.getElementById('text').scrollTop"), 0)
                self.assertEqual(self.page.evaluate("document.scrollingElement.scrollTop"), 0)

    def test_line_breaks_and_spaces_kept_and_long_words_wrap(self):
        # Lines the text takes on screen, and whether it runs out to the side.
        lines_js = """(() => {
          const t = document.getElementById('text');
          const r = document.createRange(); r.selectNodeContents(t);
          const lh = parseFloat(getComputedStyle(t).lineHeight);
          return [Math.round(r.getBoundingClientRect().height / lh), t.scrollWidth > t.clientWidth,
                  t.innerText];
        })()"""
        cases = [("Erste Zeile\nZweite Zeile\n\nVierte   Zeile", 4, False),
                 ("Überweisung" * 30, None, False)]
        for text, lines, overflows in cases:
            with self.subTest(text=text[:20]):
                self.show(answer(text))
                got_lines, got_overflow, shown = self.page.evaluate(lines_js)
                self.assertEqual(shown, text)
                if lines is None:
                    self.assertGreater(got_lines, 1)
                else:
                    self.assertEqual(got_lines, lines)
                self.assertEqual(got_overflow, overflows)


class Actions(unittest.TestCase):
    def setUp(self):
        self.page = HostedPage("dictation-answer.html", "dictation-answer", size="440x260")
        self.page.evaluate(f"window.setAnswer({json.dumps(answer(canInsert=True))})")

    def tearDown(self):
        self.page.close()

    def test_each_button_sends_its_action(self):
        for button in ("close", "editor", "copy", "insert"):
            self.page.click("#" + button)
        self.assertEqual(self.page.sent("desktop_dictation_answer"),
                         [{"action": a} for a in ("close", "editor", "copy", "insert")])

    def test_hidden_insert_button_cannot_be_clicked(self):
        self.page.evaluate(f"window.setAnswer({json.dumps(answer(canInsert=False))})")
        self.page.click("#insert")
        self.assertEqual(self.page.sent("desktop_dictation_answer"), [])

    def test_escape_sends_close_once_per_press(self):
        self.page.key_down(**ESCAPE)
        for _ in range(3):
            self.page.key_down(**ESCAPE, repeat=True)
        self.page.key_up(**ESCAPE)
        self.assertEqual(self.page.sent("desktop_dictation_answer"), [{"action": "close"}])
        # A second press from the focused answer text sends again.
        self.page.evaluate("document.getElementById('text').focus()")
        self.page.key(**ESCAPE)
        self.assertEqual(self.page.sent("desktop_dictation_answer"), [{"action": "close"}] * 2)

    def test_window_may_call_no_other_command(self):
        for command, args in (("desktop_call_prompt", {"action": "dismiss"}),
                              ("desktop_connect", {"target": {"kind": "cloud"}})):
            with self.subTest(command=command), self.assertRaises(Rejected):
                self.page.invoke(command, args)
        self.page.sent("desktop_dictation_answer")
        self.assertEqual({c["command"] for c in self.page.commands}, {"desktop_dictation_answer"})


if __name__ == "__main__":
    unittest.main()
