"""End-to-end tests of recording from the page: the audio commands, the frames that
arrive on the page's channel, the recording flag with keep-awake, and the guard on
quitting while recording."""
import base64
import json
import math
import os
import struct
import sys
import unittest

import cdp
from fixture_server import FixtureServer
from harness import Program, ProgramOnServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import demo_server  # noqa: E402

TEAMS_PID = 4100
CHROME_PID = 4200
TEAMS = {"op": "audio.process.add", "pid": TEAMS_PID, "bundle": "com.microsoft.teams2", "output": True,
         "signal": {"kind": "sine", "hz": 440, "amp": 0.5}}
CHROME = {"op": "audio.process.add", "pid": CHROME_PID, "bundle": "com.google.Chrome", "output": True,
          "signal": {"kind": "sine", "hz": 1000, "amp": 0.5}}
SCENARIO = [TEAMS, CHROME, {"op": "os.version", "major": 15, "minor": 4, "patch": 1}]
TEAMS_ID = "app:com.microsoft.teams2"
KEEP_AWAKE_OPTIONS = 0xFF00FFFFFF

SUPERVISOR = "[pelu_audio_capture::supervisor]"
KEEP_AWAKE = "[pelu_med_desktop_lib::recording_state::keep_awake]"

# The web application's recording side: captures into page-side records that the
# tests read back. Each capture keeps its messages' types, the frames' seq and pts,
# and the samples of its first frames.
RECORDER = """<!doctype html><html><head><meta charset="utf-8"><title>Aufnahme</title></head>
<body><h1>Aufnahme</h1>
<p><a id="outside" href="https://example.org/hilfe">Hilfe</a></p>
<p><a id="download" href="/befund.txt">Befund</a></p>
<script>
window.captures = [];
window.startCapture = async (args, keep) => {
  const record = {seqs: [], pts: [], pcm: [], others: [], frames: 0, gaps: 0};
  const channel = new window.__PELU_IPC__.Channel();
  channel.onmessage = (m) => {
    if (m.type !== 'frame') { record.others.push(m); return; }
    if (record.frames > 0 && m.seq !== record.seqs[record.seqs.length - 1] + 1) record.gaps += 1;
    record.frames += 1;
    if (record.seqs.length < 2000) { record.seqs.push(m.seq); record.pts.push(m.pts); }
    else { record.seqs[record.seqs.length - 1] = m.seq; }
    if (record.pcm.length < (keep || 0)) record.pcm.push(m.pcm);
  };
  window.captures.push(record);
  const answer = await window.__PELU_IPC__.invoke('desktop_audio_start', Object.assign({onEvent: channel}, args));
  return JSON.stringify(answer);
};
window.invokeText = (command, args) => window.__PELU_IPC__.invoke(command, args || {}).then(JSON.stringify);
</script></body></html>"""


def samples_of(pcm_frames):
    out = []
    for text in pcm_frames:
        data = base64.b64decode(text)
        out.extend(v / 32767.0 for v in struct.unpack("<%dh" % (len(data) // 2), data))
    return out


def level_at(samples, rate_hz, hz):
    """The amplitude of the samples' component at one frequency (Goertzel)."""
    k = 2 * math.cos(2 * math.pi * hz / rate_hz)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / len(samples)


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples))


class Recording(ProgramOnServer, unittest.TestCase):
    """One program on a loopback server whose main page records."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.server.page("/", RECORDER)
        cls.server.route("/befund.txt", lambda req: (200, {
            "Content-Type": "application/octet-stream",
            "Content-Disposition": 'attachment; filename="befund.txt"'}, b"Befund\n"))
        cls.start_program(scenario=SCENARIO)
        cls.sim = cls.program.sim()
        # Before any capture: the capture permission is not known yet.
        cls.first_capabilities = cls.page.evaluate("window.invokeText('desktop_audio_capabilities')")

    def tearDown(self):
        self.invoke("desktop_audio_stop")
        self.invoke("desktop_set_recording_active", {"active": False})
        self.expect_nothing_live()

    def expect_nothing_live(self):
        """No process tap, aggregate device or I/O proc is left."""
        def clean():
            live = self.sim.ok("audio.live")
            return (live["taps"], live["aggregate_devices"], live["io_procs"]) == (0, 0, 0)
        self.program.wait_for(clean, what="no CoreAudio object left")

    def invoke(self, command, args=None):
        return self.page.evaluate(f"window.invokeText({json.dumps(command)}, {json.dumps(args or {})})")

    def start(self, args, keep=0):
        return self.page.evaluate(f"window.startCapture({json.dumps(args)}, {keep})")

    def capture(self, index=-1):
        return self.page.evaluate(f"window.captures.at({index})")

    def wait_frames(self, n, index=-1, timeout=20):
        self.program.wait_for(lambda: self.capture(index)["frames"] >= n, timeout=timeout, what=f"{n} frames")
        return self.capture(index)

    def log_count(self, text):
        return self.program.log_text().count(text)

    def test_capabilities_answer_the_backends_record(self):
        self.assertEqual(self.first_capabilities,
                         '{"perProcess":true,"endpoint":true,"osVersion":"macOS 15.4.1","permission":"unknown"}')
        # Once a process tap was made, the capture permission counts as granted.
        self.start({"sourceId": "endpoint", "sampleRate": 16000})
        self.assertEqual(self.invoke("desktop_audio_capabilities"),
                         '{"perProcess":true,"endpoint":true,"osVersion":"macOS 15.4.1","permission":"granted"}')

    def test_sources_list_teams_preselected_chrome_and_the_system_last(self):
        self.assertEqual(self.invoke("desktop_audio_list_sources"), (
            '[{"id":"app:com.google.Chrome","kind":"app","name":"Google Chrome","wellKnown":"chrome",'
            '"pids":[4200],"isRendering":true,"preselect":false},'
            '{"id":"app:com.microsoft.teams2","kind":"app","name":"Microsoft Teams","wellKnown":"teams",'
            '"pids":[4100],"isRendering":true,"preselect":true},'
            '{"id":"endpoint","kind":"endpoint","name":"","pids":[],"isRendering":true,"preselect":false}]'))

    def test_teams_is_captured_alone_as_a_440_hz_tone(self):
        answer = self.start({"sourceId": TEAMS_ID, "sampleRate": 16000}, keep=12)
        self.assertEqual(answer, '{"sampleRate":16000,"frameLen":1600,"encoding":"pcm16-base64"}')
        record = self.wait_frames(12)
        self.assertEqual(record["seqs"][:12], list(range(12)))
        self.assertEqual(record["pts"][:12], [1600 * i for i in range(12)])
        # Past the resampler's start: a 0.5 sine at 440 Hz and nothing of Chrome's 1 kHz.
        samples = samples_of(record["pcm"][2:12])
        self.assertAlmostEqual(rms(samples), 0.5 / math.sqrt(2), delta=0.02)
        self.assertAlmostEqual(level_at(samples, 16000, 440), 0.5, delta=0.03)
        self.assertLess(level_at(samples, 16000, 1000), 0.01)

    def test_the_system_wide_capture_holds_both_applications(self):
        self.start({"sourceId": "endpoint", "sampleRate": 16000}, keep=12)
        record = self.wait_frames(12)
        samples = samples_of(record["pcm"][2:12])
        self.assertGreater(level_at(samples, 16000, 440), 0.3)
        self.assertGreater(level_at(samples, 16000, 1000), 0.3)

    def test_teams_quitting_ends_the_capture_with_an_ended_message(self):
        self.start({"sourceId": TEAMS_ID, "sampleRate": 16000})
        self.wait_frames(2)
        self.sim.ok("audio.process.remove", pid=TEAMS_PID)
        try:
            self.program.wait_for(lambda: self.capture()["others"] != [], what="the ended message")
            self.assertEqual(self.capture()["others"], [{"type": "ended", "reason": "process_exited"}])
            self.program.wait_for(lambda: "capture ended: reason=SourceEnded" in self.program.log_text(),
                                  what="the capture's end")
            self.expect_nothing_live()
        finally:
            self.sim.ok(TEAMS["op"], **{k: v for k, v in TEAMS.items() if k != "op"})

    def test_a_failing_start_leaves_nothing_behind(self):
        self.sim.ok("audio.fail", call="AudioDeviceStart", status="nope")
        with self.assertRaises(cdp.Rejected) as ctx:
            self.start({"sourceId": TEAMS_ID, "sampleRate": 16000})
        self.assertEqual(ctx.exception.value, {"code": "capture_failed", "message": "capture failed"})
        self.expect_nothing_live()

    def test_the_tray_shows_a_running_capture(self):
        icons = {icon["id"]: icon for icon in self.sim.ok("tray.get")["icons"]}
        if "main" not in icons:
            self.skipTest("this program builds no tray icon yet")
        self.start({"sourceId": TEAMS_ID, "sampleRate": 16000})

        def tray():
            return {i["id"]: i for i in self.sim.ok("tray.get")["icons"]}["main"]
        self.program.wait_for(lambda: tray()["title"] == "\u25cf", what="the capture's title")
        self.assertEqual(tray()["tooltip"], "Pelu-Med \u2013 App-Audio wird aufgenommen")
        self.invoke("desktop_audio_stop")
        self.program.wait_for(lambda: tray()["title"] == "", what="no title")
        self.assertEqual(tray()["tooltip"], "Pelu-Med")

    def test_frames_arrive_numbered_and_stop_answers_their_count(self):
        answer = self.start({"sourceId": TEAMS_ID, "sampleRate": 16000})
        self.assertEqual(answer, '{"sampleRate":16000,"frameLen":1600,"encoding":"pcm16-base64"}')
        record = self.wait_frames(3)
        self.assertEqual(record["seqs"][:3], [0, 1, 2])
        self.assertEqual(record["pts"][:3], [0, 1600, 3200])
        stopped = json.loads(self.invoke("desktop_audio_stop"))
        self.assertEqual(list(stopped.keys()), ["frames", "droppedFrames"])
        self.assertGreaterEqual(stopped["frames"], 3)
        # The last, zero-padded frame may reach the page just after the answer.
        record = self.wait_frames(stopped["frames"])
        self.assertEqual(record["frames"], stopped["frames"])
        self.assertEqual(record["gaps"], 0)
        self.assertEqual(record["others"], [])
        self.assertIn(f"capture ended: reason=Requested frames={stopped['frames']}", self.program.log_text())
        self.assertEqual(self.invoke("desktop_audio_stop"), '{"frames":0,"droppedFrames":0}')

    def test_a_frame_length_of_two_to_the_forty_is_refused_and_the_program_lives(self):
        with self.assertRaises(cdp.Rejected) as ctx:
            self.start({"sourceId": "endpoint", "sampleRate": 48000, "frameLen": 2 ** 40})
        self.assertEqual(ctx.exception.value,
                         {"code": "unsupported_sample_rate", "message": "unsupported sample rate 48000"})
        with self.assertRaises(cdp.Rejected) as ctx:
            self.start({"sourceId": "endpoint", "sampleRate": 16000, "frameLen": 0})
        self.assertEqual(ctx.exception.value,
                         {"code": "unsupported_sample_rate", "message": "unsupported sample rate 16000"})
        self.assertIsNone(self.program.proc.poll())
        self.assertEqual(json.loads(self.invoke("desktop_probe"))["protocolVersion"], 1)
        self.expect_nothing_live()

    def test_the_recording_flag_keeps_the_computer_awake_once(self):
        on_before = self.log_count(f"{KEEP_AWAKE} keep-awake on")
        off_before = self.log_count(f"{KEEP_AWAKE} keep-awake off")
        self.assertEqual(self.invoke("desktop_set_recording_active", {"active": True}), "null")
        self.assertEqual(self.invoke("desktop_set_recording_active", {"active": True}), "null")
        self.program.wait_for(lambda: self.log_count(f"{KEEP_AWAKE} keep-awake on") == on_before + 1,
                              what="keep-awake on")
        activities = self.sim.ok("activities.list")
        self.assertEqual([(a["options"], a["reason"], a["idle_sleep_disabled"]) for a in activities["live"]],
                         [(KEEP_AWAKE_OPTIONS, "Pelu-Med: Aufnahme l\u00e4uft", True)])
        self.invoke("desktop_set_recording_active", {"active": False})
        self.assertEqual(self.sim.ok("activities.list")["live"], [])
        self.assertEqual(self.sim.ok("activities.list")["bad_ends"], 0)
        self.program.wait_for(lambda: self.log_count(f"{KEEP_AWAKE} keep-awake off") == off_before + 1,
                              what="keep-awake off")
        self.assertEqual(self.log_count(f"{KEEP_AWAKE} keep-awake on"), on_before + 1)

    def test_a_click_on_an_outside_link_does_not_end_the_capture(self):
        self.start({"sourceId": "endpoint", "sampleRate": 16000})
        self.wait_frames(1)
        ended_before = self.log_count("capture ended:")
        self.page.click("#outside")
        self.program.wait_for(lambda: "https://example.org/hilfe" in self.program.opened(), what="opener")
        before = self.capture()["frames"]
        self.wait_frames(before + 3)
        self.assertEqual(self.log_count("capture ended:"), ended_before)
        self.assertEqual(self.page.evaluate("location.pathname"), "/")

    def test_a_download_does_not_end_the_capture(self):
        self.start({"sourceId": "endpoint", "sampleRate": 16000})
        self.wait_frames(1)
        ended_before = self.log_count("capture ended:")
        self.page.click("#download")
        target = os.path.join(self.program.downloads, "befund.txt")
        self.program.wait_for(lambda: os.path.exists(target), what="the download")
        before = self.capture()["frames"]
        self.wait_frames(before + 3)
        self.assertEqual(self.log_count("capture ended:"), ended_before)

    def test_zz_a_reload_of_the_main_page_stops_the_capture(self):
        self.start({"sourceId": "endpoint", "sampleRate": 16000})
        self.wait_frames(1)
        self.invoke("desktop_set_recording_active", {"active": True})
        self.page.evaluate("(location.reload(), true)")
        self.program.wait_for(lambda: "capture ended: reason=PageUnloaded" in self.program.log_text(),
                              what="the capture ended by the load")
        self.program.wait_for(lambda: "recording active: false (PageUnloaded)" in self.program.log_text(),
                              what="the recording flag cleared by the load")
        self.program.wait_loaded(self.page)
        self.assertEqual(self.invoke("desktop_audio_stop"), '{"frames":0,"droppedFrames":0}')
        self.assertEqual(self.sim.ok("activities.list")["live"], [])
        self.expect_nothing_live()


QUIT_DIALOG = {
    "kind": "warning", "title": "Aufnahme l\u00e4uft",
    "message": "Eine Aufnahme l\u00e4uft noch. Wenn Sie Pelu-Med jetzt beenden, bricht die Aufnahme an "
               "dieser Stelle ab. Bitte beenden Sie zuerst die Aufnahme.",
    "buttons": ["Trotzdem beenden", "Weiter aufnehmen"]}


class QuitWhileRecording(unittest.TestCase):
    """The system's quit request while the page records asks first."""

    def setUp(self):
        self.server = FixtureServer()
        self.server.page("/", RECORDER)
        self.program = Program(["--server", self.server.origin], scenario=SCENARIO)
        self.addCleanup(self.server.close)
        self.addCleanup(self.program.cleanup)
        self.program.start()
        self.page = self.program.page_at(self.server.origin)
        self.addCleanup(self.page.close)
        self.program.wait_loaded(self.page)
        self.page.evaluate("window.invokeText('desktop_set_recording_active', {active: true})")
        self.addCleanup(self.stop_recording_flag)
        self.page.evaluate(f"window.startCapture({{sourceId: '{TEAMS_ID}', sampleRate: 16000}})")

    def stop_recording_flag(self):
        """So that the program can be quit at the end of the test."""
        if self.program.proc.poll() is None:
            self.page.evaluate("window.invokeText('desktop_set_recording_active', {active: false})")

    def quit_asks(self):
        self.program.proc.send_signal(15)
        self.program.wait_for(lambda: len(self.program.dialogs()) == 1, what="the quit dialog")
        self.assertEqual(self.program.dialogs(), [QUIT_DIALOG])

    def test_a_cancelled_quit_keeps_recording_and_a_second_quit_opens_no_second_dialog(self):
        self.quit_asks()
        # A second quit and a reload while the dialog is open do nothing.
        self.program.proc.send_signal(15)
        self.program.wait_for(
            lambda: self.program.log_text().count("close/quit requested while recording: asking first") == 2,
            what="the second quit request")
        reloads_before = self.program.log_text().count("reload requested while recording")
        self.assertEqual(len(self.program.dialogs()), 1)
        self.program.answer_dialog("Weiter aufnehmen")
        self.program.wait_for(lambda: self.program.dialogs() == [], what="the dialog closed")
        self.assertIsNone(self.program.proc.poll())
        self.assertEqual(json.loads(self.page.evaluate("window.invokeText('desktop_probe')"))["protocolVersion"], 1)
        frames = self.page.evaluate("window.captures.at(-1).frames")
        self.program.wait_for(lambda: self.page.evaluate("window.captures.at(-1).frames") > frames,
                              what="frames after the cancelled quit")
        self.assertEqual(self.program.log_text().count("reload requested while recording"), reloads_before)
        self.assertEqual(len([a for a in self.program.sim().ok("activities.list")["live"] if a["idle_sleep_disabled"]]), 1)
        # Once the page no longer records, the quit goes ahead without a dialog.
        self.page.evaluate("window.invokeText('desktop_set_recording_active', {active: false})")
        self.assertEqual(self.program.stop(), 0)

    def test_a_reload_from_the_menu_while_the_quit_dialog_is_open_does_nothing(self):
        try:
            menus = self.program.sim().ok("menu.get")["menus"]
        except Exception:  # noqa: BLE001
            menus = []
        ids = json.dumps(menus)
        if '"pelu-reload"' not in ids:
            self.skipTest("this program has no application menu yet")
        self.quit_asks()
        self.program.sim().ok("menu.click", id="pelu-reload")
        self.assertEqual(len(self.program.dialogs()), 1)
        self.assertIn("reload requested while recording: asking first", self.program.log_text())
        self.program.answer_dialog("Weiter aufnehmen")
        self.assertEqual(self.page.evaluate("window.captures.length"), 1)

    def test_a_confirmed_quit_ends_the_program_the_capture_and_the_keep_awake(self):
        self.quit_asks()
        self.program.answer_dialog("Trotzdem beenden")
        self.assertEqual(self.program.proc.wait(timeout=30), 0)
        log = self.program.log_text()
        self.assertIn("quit confirmed while recording", log)
        self.assertIn("capture ended: reason=Shutdown", log)
        self.assertIn("recording active: false (Shutdown)", log)
        self.assertIn("keep-awake off", log)


class DemoRecordPanel(unittest.TestCase):
    """The demo page's record panel, as a new user tries it."""

    def test_list_start_see_frames_and_the_guard_then_stop(self):
        server = demo_server.serve(FixtureServer())
        self.addCleanup(server.close)
        program = Program(["--server", server.origin], scenario=SCENARIO)
        self.addCleanup(program.cleanup)
        program.start()
        page = program.page_at(server.origin)
        self.addCleanup(page.close)
        program.wait_loaded(page)
        status = lambda: page.evaluate("document.getElementById('rec-status').textContent")  # noqa: E731
        page.click("#rec-sources")
        program.wait_for(lambda: status() == "3 Quellen.", what="the sources")
        # Teams is preselected.
        self.assertEqual(page.evaluate("document.getElementById('rec-source').value"), TEAMS_ID)
        page.click("#rec-start")
        program.wait_for(lambda: status().startswith("Frames: 3"), what="frames arriving")
        self.assertIn("dBFS", status())
        # The keep-awake one (dictation's armed activity lets the system sleep).
        self.assertEqual(len([a for a in program.sim().ok("activities.list")["live"] if a["idle_sleep_disabled"]]), 1)
        # The panel set the recording flag: quitting asks.
        program.proc.send_signal(15)
        program.wait_for(lambda: len(program.dialogs()) == 1, what="the quit dialog")
        program.answer_dialog("Weiter aufnehmen")
        page.click("#rec-stop")
        program.wait_for(lambda: status().startswith("Gestoppt: "), what="the stop")
        self.assertRegex(status(), r"^Gestoppt: \d+ Frames, 0 verloren\.$")
        program.wait_for(lambda: not [a for a in program.sim().ok("activities.list")["live"] if a["idle_sleep_disabled"]],
                         what="keep-awake off")
        self.assertEqual(program.stop(), 0)


if __name__ == "__main__":
    unittest.main()
