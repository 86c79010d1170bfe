"""The call prompt page in the real engine: texts per application, its buttons and
the Escape key, the plain and the glass look, and what its window may call."""
import unittest

from page_harness import HostedPage, Rejected

SIZE = "440x112"
DEFAULT_HINT = "Gespräch mit Pelu-Med dokumentieren? Die Aufnahme starten Sie selbst."
PRIMARY_LIGHT = "rgb(11, 92, 173)"
ESCAPE = {"key": "Escape", "key_code": 27}

# The visible buttons in screen order, each as (label, filled with the primary colour).
BUTTONS_JS = """[...document.querySelectorAll('button')]
  .filter(b => b.getClientRects().length > 0)
  .sort((a, b) => a.getBoundingClientRect().x - b.getBoundingClientRect().x)
  .map(b => [b.textContent, getComputedStyle(b).backgroundColor === '%s'])""" % PRIMARY_LIGHT

BROWSER_BUTTONS = [["Nicht jetzt", False], ["Pelu-Med öffnen", True]]


def prompt(query="", glass=False):
    return HostedPage("call-prompt.html" + query, "call-prompt", size=SIZE, glass=glass)


class Texts(unittest.TestCase):
    CASES = [
        # query, title, hint, visible buttons
        ("?app=teams", "Anruf in Microsoft Teams erkannt", "Nimmt den Ton aus Teams und Ihr Mikrofon auf.",
         [["Nicht jetzt", False], ["Pelu-Med öffnen", False], ["Teams aufzeichnen", True]]),
        ("?app=zoom", "Anruf in Zoom erkannt", "Nimmt den Ton aus Zoom und Ihr Mikrofon auf.",
         [["Nicht jetzt", False], ["Pelu-Med öffnen", False], ["Zoom aufzeichnen", True]]),
        ("?app=webex", "Anruf in Webex erkannt", "Nimmt den Ton aus Webex und Ihr Mikrofon auf.",
         [["Nicht jetzt", False], ["Pelu-Med öffnen", False], ["Webex aufzeichnen", True]]),
        ("?app=chrome", "Google Chrome nutzt das Mikrofon", DEFAULT_HINT, BROWSER_BUTTONS),
        ("?app=edge", "Microsoft Edge nutzt das Mikrofon", DEFAULT_HINT, BROWSER_BUTTONS),
        ("?app=safari", "Safari nutzt das Mikrofon", DEFAULT_HINT, BROWSER_BUTTONS),
        ("?app=firefox", "Anruf erkannt", DEFAULT_HINT, BROWSER_BUTTONS),
        # Keys are exact, and names that every object carries are no keys.
        ("?app=Teams", "Anruf erkannt", DEFAULT_HINT, BROWSER_BUTTONS),
        ("?app=constructor", "Anruf erkannt", DEFAULT_HINT, BROWSER_BUTTONS),
        ("?app=", "Anruf erkannt", DEFAULT_HINT, BROWSER_BUTTONS),
        ("", "Anruf erkannt", DEFAULT_HINT, BROWSER_BUTTONS),
    ]

    def test_title_hint_buttons_and_escape_per_application(self):
        for query, title, hint, buttons in self.CASES:
            with self.subTest(query=query), prompt(query) as page:
                self.assertEqual(page.evaluate("document.getElementById('title').textContent"), title)
                self.assertEqual(page.evaluate("document.getElementById('hint').textContent"), hint)
                self.assertEqual(page.evaluate(BUTTONS_JS), buttons)
                page.key(**ESCAPE)
                self.assertEqual(page.sent("desktop_call_prompt"), [{"action": "dismiss"}])


class Actions(unittest.TestCase):
    def setUp(self):
        self.page = prompt("?app=teams")

    def tearDown(self):
        self.page.close()

    def test_each_button_sends_its_action(self):
        for button in ("record", "open", "dismiss"):
            self.page.click("#" + button)
        self.assertEqual(self.page.sent("desktop_call_prompt"),
                         [{"action": "record"}, {"action": "open"}, {"action": "dismiss"}])

    def test_escape_sends_dismiss_once_per_press(self):
        self.page.key_down(**ESCAPE)
        for _ in range(3):
            self.page.key_down(**ESCAPE, repeat=True)
        self.page.key_up(**ESCAPE)
        self.assertEqual(self.page.sent("desktop_call_prompt"), [{"action": "dismiss"}])
        # A second press, now with the keyboard focus on a button, sends again.
        self.page.evaluate("document.getElementById('open').focus()")
        self.page.key(**ESCAPE)
        self.assertEqual(self.page.sent("desktop_call_prompt"), [{"action": "dismiss"}] * 2)

    def test_window_may_call_no_other_command(self):
        for command, args in (("desktop_connect", {"target": {"kind": "cloud"}}),
                              ("desktop_dictation_answer", {"action": "close"}),
                              ("desktop_probe", {})):
            with self.subTest(command=command):
                with self.assertRaises(Rejected):
                    self.page.invoke(command, args)
        self.page.sent("desktop_call_prompt")
        self.assertEqual({c["command"] for c in self.page.commands}, {"desktop_call_prompt"})


LOOK_JS = """(() => {
  const logo = document.querySelector('img');
  const root = getComputedStyle(document.documentElement);
  const veil = getComputedStyle(document.body, '::before');
  return {
    rootClass: document.documentElement.className,
    ground: root.backgroundColor,
    text: getComputedStyle(document.getElementById('title')).color,
    hint: getComputedStyle(document.getElementById('hint')).color,
    logoDrawn: logo.getClientRects().length > 0,
    logoSize: [logo.getBoundingClientRect().width, logo.getBoundingClientRect().height],
    logoLoaded: logo.complete && logo.naturalWidth === 128 && logo.naturalHeight === 128,
    veil: veil.content === 'none' ? null :
      [veil.position, veil.zIndex, veil.borderTopLeftRadius, veil.backgroundImage.startsWith('linear-gradient')],
    bodyGround: getComputedStyle(document.body).backgroundColor,
    selectable: getComputedStyle(document.body).userSelect,
    scrolls: document.scrollingElement.scrollHeight > innerHeight,
  };
})()"""

CLEAR = "rgba(0, 0, 0, 0)"
PLAIN_LIGHT = {"rootClass": "", "ground": "rgb(255, 255, 255)", "text": "rgb(28, 28, 30)",
               "hint": "rgb(110, 110, 115)", "logoDrawn": False, "logoSize": [0, 0], "logoLoaded": True,
               "veil": None, "bodyGround": CLEAR, "selectable": "none", "scrolls": False}
PLAIN_DARK = dict(PLAIN_LIGHT, ground="rgb(44, 44, 46)", text="rgb(245, 245, 247)", hint="rgb(161, 161, 166)")
GLASS = {"rootClass": "glass", "ground": CLEAR, "text": "rgb(255, 255, 255)", "hint": "rgb(220, 235, 234)",
         "logoDrawn": True, "logoSize": [36, 36], "logoLoaded": True,
         "veil": ["fixed", "-1", "24px", True], "bodyGround": CLEAR, "selectable": "none", "scrolls": False}


class Looks(unittest.TestCase):
    def test_plain_look_follows_the_system_appearance(self):
        with prompt("?app=teams") as page:
            self.assertEqual(page.evaluate(LOOK_JS), PLAIN_LIGHT)
            page.emulate(prefers_color_scheme="dark")
            self.assertEqual(page.evaluate(LOOK_JS), PLAIN_DARK)

    def test_glass_look_whatever_the_appearance_until_the_shell_removes_it(self):
        with prompt("?app=teams", glass=True) as page:
            for scheme in ("light", "dark"):
                page.emulate(prefers_color_scheme=scheme)
                self.assertEqual(page.evaluate(LOOK_JS), GLASS, scheme)
            primary = page.computed("#record", "background-color", "color", "border-radius")
            self.assertEqual(primary, {"background-color": "rgb(255, 255, 255)", "color": "rgb(4, 41, 48)",
                                       "border-radius": "999px"})
            page.emulate(prefers_color_scheme="light")
            page.evaluate("document.documentElement.classList.remove('glass')")
            self.assertEqual(page.evaluate(LOOK_JS), PLAIN_LIGHT)


if __name__ == "__main__":
    unittest.main()
