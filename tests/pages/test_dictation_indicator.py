"""The dictation indicator page in the real engine: the mark of each kind in both
looks, the two-line text, reduced motion, and a window that may call nothing."""
import json
import unittest

from page_harness import HostedPage, Rejected

SIZE = "340x44"
CLEAR = "rgba(0, 0, 0, 0)"

# The mark as drawn: size, ground, the kind of gradient it is filled with, its border,
# its mask, and its animation's timing (null when it stands still). The size is the
# mark's layout box: the spinner's bounding rectangle grows and shrinks as it turns,
# so it depends on the moment of the cycle at which it is read.
MARK_JS = """(() => {
  const m = document.querySelector('.mark');
  const s = getComputedStyle(m);
  return {
    size: [m.offsetWidth, m.offsetHeight],
    fill: s.backgroundColor,
    gradient: s.backgroundImage.split('(')[0],
    border: s.borderTopWidth === '0px' ? null :
      [s.borderTopWidth, s.borderTopColor, s.borderRightColor, s.borderBottomColor, s.borderLeftColor],
    mask: s.webkitMaskImage.split('(')[0],
    timing: m.getAnimations().length === 0 ? null :
      [s.animationDuration, s.animationTimingFunction, s.animationIterationCount],
  };
})()"""

# The mark's animated value at moments of its cycle (the animation paused there):
# opacity, shadow, or the spinner's angle in degrees.
SAMPLE_JS = """((property, times) => {
  const m = document.querySelector('.mark');
  const value = () => {
    const s = getComputedStyle(m);
    if (property !== 'angle') return s[property];
    const t = new DOMMatrix(s.transform);
    return (Math.round(Math.atan2(t.b, t.a) * 180 / Math.PI) + 360) %% 360;
  };
  return times.map(t => { m.getAnimations().forEach(a => { a.pause(); a.currentTime = t; }); return value(); });
})(%s, %s)"""


def dot(size, colour):
    return {"size": [size, size], "fill": colour, "gradient": "none", "border": None, "mask": "none",
            "timing": None}


def plain(muted, listening, working, problem):
    return {
        "info": dot(10, muted),
        "listening": dict(dot(10, listening), timing=["1.2s", "ease-in-out", "infinite"]),
        "working": dict(dot(10, CLEAR), border=["2px", CLEAR, working, working, working],
                        timing=["0.8s", "linear", "infinite"]),
        "problem": dot(10, problem),
        "dictating": dot(10, muted),
    }


GLASS_MUTED = "rgb(220, 235, 234)"
LOOKS = {
    ("plain", "light"): plain("rgb(142, 142, 147)", "rgb(217, 45, 32)", "rgb(11, 92, 173)", "rgb(181, 71, 8)"),
    ("plain", "dark"): plain("rgb(161, 161, 166)", "rgb(255, 107, 94)", "rgb(76, 157, 245)", "rgb(253, 176, 34)"),
    ("glass", "light"): {
        "info": dot(12, GLASS_MUTED),
        "listening": dict(dot(12, CLEAR), gradient="radial-gradient", timing=["1.8s", "ease-in-out", "infinite"]),
        "working": dict(dot(14, CLEAR), gradient="conic-gradient", mask="radial-gradient",
                        timing=["0.8s", "linear", "infinite"]),
        "problem": dot(12, "rgb(253, 176, 34)"),
        "dictating": dot(12, GLASS_MUTED),
    },
}
LOOKS[("glass", "dark")] = LOOKS[("glass", "light")]

GLOW = {"start": "rgba(224, 122, 181, 0.22) 0px 0px 0px 3px, rgba(224, 122, 181, 0.45) 0px 0px 8px 0px",
        "half": "rgba(224, 122, 181, 0.1) 0px 0px 0px 5px, rgba(224, 122, 181, 0.85) 0px 0px 16px 0px"}
# (look, kind): animated value, moments in ms, the values there.
CYCLES = {
    ("plain", "listening"): ("opacity", [0, 600, 1200, 12600], ["1", "0.35", "1", "0.35"]),
    ("plain", "working"): ("angle", [0, 200, 400, 600, 8200], [0, 90, 180, 270, 90]),
    ("glass", "listening"): ("boxShadow", [0, 900, 1800, 18900],
                             [GLOW["start"], GLOW["half"], GLOW["start"], GLOW["half"]]),
    ("glass", "working"): ("angle", [0, 200, 400, 600, 8200], [0, 90, 180, 270, 90]),
}


def indicator(glass):
    return HostedPage("dictation-indicator.html", "dictation-indicator", size=SIZE, glass=glass)


def set_indicator(page, kind, text="Diktat läuft"):
    page.evaluate(f"window.setIndicator({json.dumps({'kind': kind, 'text': text})})")


class Marks(unittest.TestCase):
    def test_mark_of_each_kind_in_both_looks(self):
        for look in ("plain", "glass"):
            with indicator(look == "glass") as page:
                self.assertEqual(page.evaluate("[document.body.dataset.kind, document.documentElement.className]"),
                                 ["info", "glass" if look == "glass" else ""])
                for scheme in ("light", "dark"):
                    page.emulate(prefers_color_scheme=scheme)
                    for kind, expected in LOOKS[(look, scheme)].items():
                        with self.subTest(look=look, scheme=scheme, kind=kind):
                            set_indicator(page, kind)
                            self.assertEqual(page.evaluate("document.body.dataset.kind"), kind)
                            self.assertEqual(page.evaluate(MARK_JS), expected)

    def test_animated_marks_run_their_cycle_without_end(self):
        for (look, kind), (prop, times, values) in CYCLES.items():
            with self.subTest(look=look, kind=kind), indicator(look == "glass") as page:
                set_indicator(page, kind)
                self.assertEqual(page.evaluate(SAMPLE_JS % (json.dumps(prop), json.dumps(times))), values)

    def test_reduced_motion_stops_every_mark(self):
        for look in ("plain", "glass"):
            with indicator(look == "glass") as page:
                page.emulate(prefers_reduced_motion="reduce")
                for kind in ("listening", "working"):
                    with self.subTest(look=look, kind=kind):
                        set_indicator(page, kind)
                        self.assertIsNone(page.evaluate(MARK_JS)["timing"])
                        self.assertEqual(page.computed(".mark", "transform", "opacity"),
                                         {"transform": "none", "opacity": "1"})
                page.emulate(prefers_reduced_motion="no-preference")
                self.assertIsNotNone(page.evaluate(MARK_JS)["timing"])


TEXT_JS = """(() => {
  const t = document.getElementById('text');
  const s = getComputedStyle(t);
  const r = t.getBoundingClientRect();
  return {
    shown: t.getClientRects().length > 0,
    text: t.textContent,
    lines: t.getClientRects().length ? Math.round(r.height / parseFloat(s.lineHeight)) : 0,
    cut: t.scrollHeight > t.clientHeight,
    clamp: [s.display, s.webkitBoxOrient, s.webkitLineClamp, s.overflow],
    inside: r.top >= 0 && r.bottom <= innerHeight,
    markShown: document.querySelector('.mark').getClientRects().length > 0,
    pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
  };
})()"""

CLAMPED = ["-webkit-box", "vertical", "2", "hidden"]
LONG = ("Bitte sprechen Sie weiter, die Aufnahme läuft noch und wird gleich verarbeitet, "
        "sobald Sie die Taste loslassen und der Text fertig erkannt worden ist.")


class Text(unittest.TestCase):
    CASES = [
        # text, shown, lines, cut off
        ("Diktat läuft", True, 1, False),
        (LONG, True, 2, True),
        (LONG * 3, True, 2, True),
        ("", False, 0, False),
    ]

    def test_one_or_two_lines_the_rest_cut_off_with_an_ellipsis(self):
        for look in ("plain", "glass"):
            with indicator(look == "glass") as page:
                for text, shown, lines, cut in self.CASES:
                    with self.subTest(look=look, text=text[:30]):
                        set_indicator(page, "listening", text)
                        got = page.evaluate(TEXT_JS)
                        self.assertEqual(got["text"], text)
                        self.assertEqual([got["shown"], got["lines"], got["cut"]], [shown, lines, cut])
                        self.assertTrue(got["markShown"])
                        self.assertFalse(got["pageScrolls"])
                        if shown:
                            self.assertEqual(got["clamp"], CLAMPED)
                            self.assertTrue(got["inside"])


class Commands(unittest.TestCase):
    def test_window_may_call_no_command(self):
        # Among them the commands that other local windows are granted.
        commands = [("desktop_call_prompt", {"action": "dismiss"}), ("desktop_dictation_answer", {"action": "close"}),
                    ("desktop_connect_info", {}), ("desktop_dictation_status", {}), ("desktop_probe", {})]
        with indicator(True) as page:
            for command, args in commands:
                with self.subTest(command=command), self.assertRaises(Rejected):
                    page.invoke(command, args)
            self.assertEqual(page.commands_named("desktop_call_prompt"), [])
            self.assertEqual(page.commands, [])


if __name__ == "__main__":
    unittest.main()
