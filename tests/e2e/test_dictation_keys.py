"""End-to-end tests of the key chords: the simulated keyboard of the control
socket holds Fn, the key watcher sees it and the dictation page gets "start";
Fn+Space makes a hands-free run and the key guard keeps the Space out of the
frontmost application's field, which still gets the keys typed outside a chord.

The fixture server serves the dictation page of dictation_pages.py; the field
belongs to a simulated application (ax.focus)."""
import time
import unittest

from dictation_pages import start_dictation_program, stop_dictation_program

FIELD_PID = 4711


class DictationKeysTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_dictation_program(cls, armed=True)

    @classmethod
    def tearDownClass(cls):
        stop_dictation_program(cls)

    def setUp(self):
        self.sim = self.program.sim()
        # The text of an earlier run has been pasted before this test's run.
        self.program.wait_for(
            lambda: self.program.log_text().count(" inserted ") >= self.program.log_text().count("outcome=Text"),
            what="the earlier runs' texts pasted")
        self.sim.ok("keys.access", accessibility=True)
        self.sim.ok("ax.trusted", on=True)
        self.sim.ok("ax.focus", pid=FIELD_PID, name="TextEdit", value="", selection=[0, 0])
        self.addCleanup(self.sim.ok, "keys.up", key="fn")
        # A chord pressed within 30 ms of a typed key does not count.
        time.sleep(0.1)

    def events(self, kind=None):
        events = self.page.evaluate("window.__events")
        return [e for e in events if kind is None or e.get("type") == kind]

    def wait_for_event(self, kind, count):
        try:
            self.program.wait_for(lambda: len(self.events(kind)) >= count, what="%d %s message(s)" % (count, kind))
        except AssertionError:
            seen = [(e.get("type"), e.get("run"), e.get("kind")) for e in self.events() if e.get("type") != "frame"]
            lines = [l for l in self.program.log_text().splitlines() if "dictation" in l]
            raise AssertionError("no %s message; page saw %s; log:\n%s" % (kind, seen, "\n".join(lines[-12:])))

    def field(self):
        return self.sim.ok("ax.get", pid=FIELD_PID)["value"]

    def guard_tap(self):
        taps = self.sim.ok("keys.taps")["taps"]
        return taps[0] if taps else None

    def test_holding_fn_starts_a_run_and_releasing_it_stops_it(self):
        starts, stops = len(self.events("start")), len(self.events("stop"))
        self.sim.ok("keys.down", key="fn")
        self.wait_for_event("start", starts + 1)
        start = self.events("start")[-1]
        self.assertEqual(start["kind"], "push_to_talk")
        # While the chord is held the key guard's tap is on.
        self.assertTrue(self.guard_tap()["enabled"])
        time.sleep(0.3)
        self.sim.ok("keys.up", key="fn")
        self.wait_for_event("stop", stops + 1)
        self.assertEqual(self.events("stop")[-1]["run"], start["run"])
        self.program.wait_for(lambda: not self.guard_tap()["enabled"], what="the tap switched off")

    def test_fn_space_is_hands_free_and_the_field_gets_no_space(self):
        self.sim.ok("keys.tap", key="a")
        time.sleep(0.1)
        starts, stops = len(self.events("start")), len(self.events("stop"))
        self.sim.ok("keys.down", key="fn")
        self.wait_for_event("start", starts + 1)
        # The key guard's tap comes on with the chord; a user's Space comes later
        # than a slow machine may take to switch it on.
        self.program.wait_for(lambda: (self.guard_tap() or {}).get("enabled"), what="the tap switched on")
        self.sim.ok("keys.down", key="space")
        self.sim.ok("keys.repeat", key="space", count=3)
        time.sleep(0.1)
        self.sim.ok("keys.up", key="space")
        self.sim.ok("keys.up", key="fn")
        # Released: the hands-free run goes on.
        time.sleep(0.5)
        self.assertEqual(len(self.events("stop")), stops)
        self.assertEqual(self.field(), "a")
        swallowed = self.guard_tap()["swallowed"]
        self.assertGreaterEqual(swallowed, 5)  # the Space's key-down, its repeats and its key-up
        # Pressed and released again, the chord ends the run.
        self.sim.ok("keys.down", key="fn")
        time.sleep(0.1)
        self.sim.ok("keys.up", key="fn")
        self.wait_for_event("stop", stops + 1)
        self.assertEqual(self.events("stop")[-1]["kind"], "hands_free")
        # The run's text is pasted into the field; afterwards, outside a chord, the
        # Space reaches the field.
        self.program.wait_for(lambda: self.field() != "a", what="the pasted text")
        self.program.wait_for(lambda: not self.guard_tap()["enabled"], what="the tap switched off")
        before = self.field()
        self.sim.ok("keys.tap", key="space")
        self.program.wait_for(lambda: self.field() == before + " ", what="the typed space")

    def test_the_system_switching_the_tap_off_is_undone(self):
        starts, stops = len(self.events("start")), len(self.events("stop"))
        self.sim.ok("keys.down", key="fn")
        self.wait_for_event("start", starts + 1)
        time.sleep(0.5)
        self.sim.ok("keys.taps.disable", reason="timeout")
        self.program.wait_for(
            lambda: "dictation: key guard was switched off by the system, on again" in self.program.log_text(),
            what="the guard's log line")
        self.assertTrue(self.guard_tap()["enabled"])
        self.sim.ok("keys.up", key="fn")
        self.wait_for_event("stop", stops + 1)


if __name__ == "__main__":
    unittest.main()
