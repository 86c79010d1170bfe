"""End-to-end tests of dictation runs from the editor's record button: the
microphone's frames reach the editor page as the simulated microphone plays
them, the answer lands in the editor, a short press cancels, and a recording of
the main page is muted during a run and unmuted after it, also when the program
quits in the middle of a run.

The simulated microphone plays a constant level of 0.25, which arrives as the
16-bit value 8192 in every sample once the resampler has settled."""
import base64
import struct
import time
import unittest

from dictation_pages import add_dictation_pages
from fixture_server import FixtureServer
from harness import Program

QUIT_BUTTON = "Trotzdem beenden"

SCENARIO = [
    {"op": "mic.permission", "status": "authorized"},
    {"op": "mic.signal", "signal": {"kind": "constant", "value": 0.25}},
]

# The main page's side of the mute protocol: it records, listens, and confirms
# every mute and unmute at once.
MAIN_LISTENER = """(async () => {
  window.__mutes = [];
  const channel = new window.__PELU_IPC__.Channel();
  channel.onmessage = m => {
    window.__mutes.push(m);
    window.__PELU_IPC__.invoke('desktop_recording_muted',
                               {request: m.request, muted: m.type === 'mute', refusal: null});
  };
  await window.__PELU_IPC__.invoke('desktop_set_recording_active', {active: true});
  await window.__PELU_IPC__.invoke('desktop_recording_listen', {onEvent: channel});
  return true;
})()"""


def samples(frame):
    raw = base64.b64decode(frame["pcm"])
    return struct.unpack("<%dh" % (len(raw) // 2), raw)


class DictationRunTest(unittest.TestCase):
    def setUp(self):
        self.server = FixtureServer()
        add_dictation_pages(self.server)
        self.program = Program(["--server", self.server.origin], scenario=SCENARIO).start()
        self.addCleanup(self.server.close)
        self.addCleanup(self.program.cleanup)
        self.addCleanup(self.program.stop)
        self.main = self.program.page(lambda t: t.get("url") == self.server.url("/"))
        self.addCleanup(self.main.close)
        self.program.wait_loaded(self.main)
        self.program.wait_for(lambda: "dictation: armed=true" in self.program.log_text(), what="armed")
        self.program.sim().ok("tray.click", id="tray-dictation-editor")
        self.editor = self.program.page_at(self.server.url("/desktop/editor"))
        self.addCleanup(self.editor.close)
        self.program.wait_loaded(self.editor)
        self.editor.evaluate("window.__ready")

    def events(self, kind=None):
        return [e for e in self.editor.evaluate("window.__events") if kind is None or e["type"] == kind]

    def record(self, active):
        self.editor.evaluate("window.__PELU_IPC__.invoke('desktop_dictation_record', {active: %s})"
                             % ("true" if active else "false"))

    def test_frames_as_the_microphone_plays_them_and_the_text_result_arrives(self):
        # A text field of another application has the focus; the program may insert.
        sim = self.program.sim()
        sim.ok("ax.focus", pid=5100, name="TextEdit")
        sim.ok("ax.trusted", on=True)
        sim.ok("keys.access", accessibility=True, post_events=True)
        self.record(True)
        self.program.wait_for(lambda: len(self.events("frame")) >= 40, timeout=20, what="frames")
        self.record(False)
        self.program.wait_for(lambda: self.events("stop"), what="stop")
        time.sleep(0.5)
        events = self.events()
        start = next(e for e in events if e["type"] == "start")
        self.assertEqual(start["kind"], "push_to_talk")
        stop_at = next(i for i, e in enumerate(events) if e["type"] == "stop")
        self.assertFalse([e for e in events[stop_at:] if e["type"] == "frame"], "no frame after the stop")
        self.assertEqual(events[stop_at]["kind"], "hands_free")
        frames = [e for e in events if e["type"] == "frame"]
        self.assertEqual([f["seq"] for f in frames], list(range(len(frames))))
        for f in frames:
            self.assertEqual(len(samples(f)), 320)
            self.assertEqual(f["run"], start["run"])
        settled = [s for f in frames[5:-1] for s in samples(f)]
        self.assertTrue(all(abs(s - 8192) <= 2 for s in settled), "a constant 0.25 arrives as 8192")
        # The last frame, cut at the stop, is filled up with silence at its end.
        last = samples(frames[-1])
        heard = last[:len(last) - len([s for s in last if s == 0])]
        self.assertTrue(all(abs(s - 8192) <= 2 for s in heard))
        self.assertTrue(all(s == 0 for s in last[len(heard):]))
        # The page's text result reaches the supervisor, which hands a text result
        # to the insertion into the front application.
        expected = self.editor.evaluate("window.__results")[0]["text"]
        self.assertRegex(expected, r"^Ich habe \d+ Millisekunden Audio empfangen\.$")
        self.program.wait_for(lambda: f"dictation: run={start['run']} outcome=Text chars={len(expected)}"
                              in self.program.log_text(), what="the text result")

    def test_a_press_shorter_than_the_minimum_cancels(self):
        self.record(True)
        self.record(False)
        self.program.wait_for(lambda: self.events("cancel"), what="cancel")
        time.sleep(0.5)
        self.assertFalse(self.events("stop"))

    def test_the_main_pages_recording_is_muted_during_a_run(self):
        self.main.evaluate(MAIN_LISTENER)
        self.program.wait_for(lambda: "dictation: main window listening" in self.program.log_text(),
                              what="main listener")
        self.record(True)
        self.program.wait_for(lambda: self.main.evaluate("window.__mutes.length") >= 1, what="mute")
        mute = self.main.evaluate("window.__mutes")[0]
        self.assertEqual(mute["type"], "mute")
        self.assertEqual(mute["leaseMs"], 3000)
        self.program.wait_for(lambda: len(self.events("frame")) >= 10, timeout=20, what="frames")
        self.record(False)
        self.program.wait_for(lambda: any(m["type"] == "unmute" for m in self.main.evaluate("window.__mutes")),
                              what="unmute")
        unmute = [m for m in self.main.evaluate("window.__mutes") if m["type"] == "unmute"][0]
        self.assertEqual(unmute, {"type": "unmute", "request": mute["request"], "afterMs": 300})
        self.main.evaluate("window.__PELU_IPC__.invoke('desktop_set_recording_active', {active: false})")

    def test_a_quit_during_a_run_unmutes_the_main_page(self):
        self.main.evaluate(MAIN_LISTENER)
        self.program.wait_for(lambda: "dictation: main window listening" in self.program.log_text(),
                              what="main listener")
        self.record(True)
        self.program.wait_for(lambda: self.main.evaluate("window.__mutes.length") >= 1, what="mute")
        request = self.main.evaluate("window.__mutes")[0]["request"]
        # The quit while recording asks first; confirmed, the program ends.
        self.program.proc.send_signal(15)
        self.program.wait_for(lambda: len(self.program.dialogs()) == 1, what="the quit dialog")
        self.program.answer_dialog(QUIT_BUTTON)
        self.program.proc.wait(timeout=20)
        self.assertIn(f"dictation: run={request} unmute", self.program.log_text())


if __name__ == "__main__":
    unittest.main()
