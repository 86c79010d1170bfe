"""End-to-end tests of recording from the page: the audio commands, the frames that
arrive on the page's channel, the recording flag with keep-awake, and the guard on
quitting while recording."""
import base64
import json
import math
import os
import struct
import time
import unittest

import cdp
from fixture_server import FixtureServer
from harness import Program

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


def tone(samples, rate_hz):
    rms = math.sqrt(sum(x * x for x in samples) / len(samples))
    rising = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
    return rms, rising / (len(samples) / rate_hz)


class Recording(unittest.TestCase):
    """One program on a loopback server whose main page records."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.server.page("/", RECORDER)
        cls.server.route("/befund.txt", lambda req: (200, {
            "Content-Type": "application/octet-stream",
            "Content-Disposition": 'attachment; filename="befund.txt"'}, b"Befund\n"))
        cls.program = Program(["--server", cls.server.origin]).start()
        cls.page = cls.program.page_at(cls.server.origin)
        cls.program.wait_loaded(cls.page)
        # Before any capture: the capture permission is not known yet.
        cls.first_capabilities = cls.page.evaluate("window.invokeText('desktop_audio_capabilities')")

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.program.cleanup()
        cls.server.close()

    def tearDown(self):
        self.invoke("desktop_audio_stop")
        self.invoke("desktop_set_recording_active", {"active": False})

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
                         '{"perProcess":true,"endpoint":true,"osVersion":"macOS 15.4.0","permission":"unknown"}')
        # Once a process tap was made, the capture permission counts as granted.
        self.start({"sourceId": "endpoint", "sampleRate": 16000})
        self.assertEqual(self.invoke("desktop_audio_capabilities"),
                         '{"perProcess":true,"endpoint":true,"osVersion":"macOS 15.4.0","permission":"granted"}')

    def test_the_system_wide_source_is_listed_last(self):
        sources = json.loads(self.invoke("desktop_audio_list_sources"))
        self.assertEqual(sources[-1], {"id": "endpoint", "kind": "endpoint", "name": "", "pids": [],
                                       "isRendering": sources[-1]["isRendering"], "preselect": False})
        self.assertEqual(list(sources[-1].keys()),
                         ["id", "kind", "name", "pids", "isRendering", "preselect"])

    def test_frames_arrive_numbered_and_stop_answers_their_count(self):
        answer = self.start({"sourceId": "endpoint", "sampleRate": 16000})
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

    def test_the_recording_flag_keeps_the_computer_awake_once(self):
        on_before = self.log_count(f"{KEEP_AWAKE} keep-awake on")
        off_before = self.log_count(f"{KEEP_AWAKE} keep-awake off")
        self.assertEqual(self.invoke("desktop_set_recording_active", {"active": True}), "null")
        self.assertEqual(self.invoke("desktop_set_recording_active", {"active": True}), "null")
        self.program.wait_for(lambda: self.log_count(f"{KEEP_AWAKE} keep-awake on") == on_before + 1,
                              what="keep-awake on")
        self.invoke("desktop_set_recording_active", {"active": False})
        self.program.wait_for(lambda: self.log_count(f"{KEEP_AWAKE} keep-awake off") == off_before + 1,
                              what="keep-awake off")
        self.assertEqual(self.log_count(f"{KEEP_AWAKE} keep-awake on"), on_before + 1)

    # The framework still reports these loads as load starts.
    @unittest.expectedFailure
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

    # The framework still reports these loads as load starts.
    @unittest.expectedFailure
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


class QuitWhileRecording(unittest.TestCase):
    """The system's quit request while the page records asks first."""

    def setUp(self):
        self.server = FixtureServer()
        self.server.page("/", RECORDER)

    def tearDown(self):
        self.server.close()

    def run_program(self, answer):
        program = Program(["--server", self.server.origin], env={"PELU_DIALOG_ANSWER": answer})
        self.addCleanup(program.cleanup)
        program.start()
        page = program.page_at(self.server.origin)
        self.addCleanup(page.close)
        program.wait_loaded(page)
        page.evaluate("window.invokeText('desktop_set_recording_active', {active: true})")
        return program, page

    def dialogs(self, program):
        try:
            with open(program.dialog_log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def test_a_cancelled_quit_keeps_the_program_recording(self):
        program, page = self.run_program("cancel")
        program.proc.send_signal(15)
        program.wait_for(lambda: len(self.dialogs(program)) == 1, what="the quit dialog")
        self.assertEqual(self.dialogs(program)[0], {
            "type": "confirm", "title": "Aufnahme läuft",
            "message": "Eine Aufnahme läuft noch. Wenn Sie Pelu-Med jetzt beenden, bricht die Aufnahme an "
                       "dieser Stelle ab. Bitte beenden Sie zuerst die Aufnahme.",
            "ok": "Trotzdem beenden", "cancel": "Weiter aufnehmen"})
        program.wait_for(lambda: "close/quit requested while recording: asking first" in program.log_text(),
                         what="the guard's log line")
        self.assertEqual(json.loads(page.evaluate("window.invokeText('desktop_probe')"))["protocolVersion"], 1)
        self.assertIsNone(program.proc.poll())
        # Once the page no longer records, the quit goes ahead without a dialog.
        page.evaluate("window.invokeText('desktop_set_recording_active', {active: false})")
        self.assertEqual(program.stop(), 0)
        self.assertEqual(len(self.dialogs(program)), 1)

    def test_a_confirmed_quit_ends_the_program_and_the_keep_awake(self):
        program, page = self.run_program("confirm")
        page.evaluate("window.startCapture({sourceId: 'endpoint', sampleRate: 16000})")
        program.proc.send_signal(15)
        self.assertEqual(program.proc.wait(timeout=30), 0)
        log = program.log_text()
        self.assertIn("quit confirmed while recording", log)
        self.assertIn("capture ended: reason=Shutdown", log)
        self.assertIn("recording active: false (Shutdown)", log)
        self.assertIn("keep-awake off", log)


if __name__ == "__main__":
    unittest.main()
