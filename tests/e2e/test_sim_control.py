"""End-to-end tests of the simulated Mac's run-time face: the scenario file
(PELU_SIM_SCENARIO) and the control socket (PELU_SIM_CONTROL) of the real program."""
import os
import random
import stat
import subprocess
import sys
import unittest

from fixture_server import FixtureServer
from harness import Program, ProgramOnServer
from sim_control import SimControl, SimError

TOOLS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
sys.path.insert(0, TOOLS)
import demo_server  # noqa: E402

SINE = {"kind": "sine", "hz": 440, "amp": 0.3}
SCENARIO = [
    {"op": "audio.process.add", "pid": 4242, "bundle": "com.microsoft.teams2", "output": True, "signal": SINE},
    {"op": "os.version", "major": 15, "minor": 4},
    {"op": "audio.process.add", "pid": 5151, "bundle": "com.google.Chrome", "at_ms": 200},
]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class RunningProgram(ProgramOnServer, unittest.TestCase):
    """One program on the demo page with a scenario and the control socket."""

    @classmethod
    def setUpClass(cls):
        cls.server = demo_server.serve(FixtureServer())
        cls.start_program(scenario=SCENARIO)
        cls.sim = cls.program.sim()

    def process(self, pid):
        for p in self.sim.ok("audio.processes")["processes"]:
            if p["pid"] == pid:
                return p
        return None

    def test_scenario_process_plays_a_sine_and_set_changes_it(self):
        self.assertEqual(self.process(4242), {"pid": 4242, "bundle": "com.microsoft.teams2", "output": True,
                                              "input": False, "signal": {"kind": "sine", "hz": 440.0, "amp": 0.3}})
        self.sim.ok("audio.process.set", pid=4242, input=True, signal={"kind": "constant", "value": 0.1})
        self.assertEqual(self.process(4242)["input"], True)
        self.assertEqual(self.process(4242)["signal"], {"kind": "constant", "value": 0.1})
        self.sim.ok("audio.process.set", pid=4242, input=False, signal=SINE)
        self.assertEqual(self.process(4242)["signal"]["hz"], 440.0)

    def test_microphone_signal_and_permission_answer_through_the_socket(self):
        device = self.sim.ok("mic.signal", signal={"kind": "sine", "hz": 300, "amp": 0.2})["device"]
        self.assertEqual(device["uid"], "SimInput")
        self.assertEqual(device["signal"], {"kind": "sine", "hz": 300.0, "amp": 0.2})
        state = self.sim.ok("mic.permission", status=9)
        self.assertEqual(state["status"], 9)
        # The answer goes to the prompts the program opened; without one the status stays.
        state = self.sim.ok("mic.permission", status="not_determined", answer=True)
        self.assertEqual(state["status"], "authorized" if state["answered"] else "not_determined")
        self.assertEqual(state["pending"], 0)
        self.sim.ok("mic.signal", signal={"kind": "silence"})

    def test_timed_scenario_entry_arrives_later(self):
        self.program.wait_for(lambda: self.process(5151) is not None, what="the timed entry")
        self.assertEqual(self.process(5151)["bundle"], "com.google.Chrome")

    def test_help_link_of_the_demo_page_is_handed_to_the_opener(self):
        before = len(self.program.opened())
        self.page.click("#open")
        self.program.wait_for(lambda: len(self.program.opened()) > before, what="the help link in opener.log")
        self.assertEqual(self.program.opened()[before:], ["https://example.org/"])

    def test_ui_faces_answer(self):
        windows = self.sim.ok("windows")["windows"]
        main = [w for w in windows if w["label"] == "main"]
        self.assertEqual(len(main), 1)
        self.assertTrue(main[0]["visible"])
        self.assertEqual(sorted(main[0]["frame"]), ["height", "width", "x", "y"])
        # The tray and the menus as they are now; an empty tray is an answer too.
        tray = self.sim.ok("tray.get")["icons"]
        self.assertIsInstance(tray, list)
        for icon in tray:
            self.assertEqual(sorted(icon), ["id", "menu", "title", "tooltip"])
        self.assertIsInstance(self.sim.ok("menu.get")["menus"], list)
        self.assertEqual(self.sim.ok("dialogs.list")["dialogs"], [])
        with self.assertRaises(SimError) as ctx:
            self.sim.ok("dialogs.answer", button="OK")
        self.assertEqual(ctx.exception.reply["error"], "no dialog is open")
        with self.assertRaises(SimError):
            self.sim.ok("tray.click", id="nothing-of-that-name")

    def test_windows_deactivate_leaves_no_window_focused(self):
        self.sim.ok("windows.deactivate")
        self.assertFalse(any(w["focused"] for w in self.sim.ok("windows")["windows"]))

    def test_socket_is_private(self):
        mode = os.lstat(self.program.control_path).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o600)

    def test_several_clients_and_a_bad_one_in_between(self):
        with SimControl.connect(self.program.control_path) as a, SimControl.connect(self.program.control_path) as b:
            a.send_raw(b'{"op": "audio.pro')
            self.assertTrue(b.ok("audio.live")["ok"])
            a.send_raw(b'cesses"}\n')
            self.assertIn("processes", a.reply())
            self.assertEqual(b.call("audio.process.add", pid="4242"),
                             {"ok": False, "error": "field `pid` must be a whole number"})

    def test_garbage_leaves_the_program_answering_and_its_memory_flat(self):
        rng = random.Random(11)
        kinds = [
            lambda: bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000))).replace(b"\n", b" "),
            lambda: b"{" * rng.randrange(1, 5000),
            lambda: b"[" * 200000,
            lambda: b'{"op": "audio.process.add", "pid": "' + b"x" * 200000 + b'"}',
            lambda: b'{"op": "' + bytes([0xff, 0xfe]) + b'"}',
            lambda: b'{"op": "no.such.op", "pid": 1}',
            lambda: b'{"op": "audio.process.add", "pid": 1e999}',   # beyond a double
            lambda: b'{"op": "audio.process.set", "pid": 99999, "signal": {"kind": "wav", "path": "/dev/zero"}}',
            lambda: b"x" * (1 << 20) + b"y" * 1000,   # longer than a line may be
            lambda: b"",
        ]

        def spray(sim, n):
            for i in range(n):
                sim.send_raw(kinds[i % len(kinds)]() + b"\n")
                reply = sim.reply()
                self.assertIsNotNone(reply, f"no reply to garbage line {i}")
                self.assertIs(reply["ok"], False)

        pid = self.program.proc.pid
        with SimControl.connect(self.program.control_path) as sim:
            spray(sim, 200)  # the buffers reach their working size
            before = rss_kib(pid)
            spray(sim, 1000)
            after = rss_kib(pid)
            self.assertTrue(sim.ok("audio.processes")["ok"])
        print(f"RSS before {before} KiB, after 1000 garbage lines {after} KiB", file=sys.stderr)
        self.assertLess(after - before, 8 * 1024, f"RSS grew from {before} KiB to {after} KiB")
        self.assertIsNone(self.program.proc.poll())


class DemoScenario(unittest.TestCase):
    def test_demo_scenario_plays_chrome_and_starts_a_teams_call_later(self):
        # The spoken phrase is made at set-up; make it here when set-up has not run.
        subprocess.run(["bash", os.path.join(TOOLS, "make_demo_audio.sh")], check=True)
        server = demo_server.serve(FixtureServer())
        program = Program(["--server", server.origin],
                          env={"PELU_SIM_SCENARIO": os.path.join(TOOLS, "demo-scenario.json")}).start()
        try:
            processes = {p["pid"]: p for p in program.sim().ok("audio.processes")["processes"]}
            self.assertEqual(processes[5151]["bundle"], "com.google.Chrome")
            self.assertTrue(processes[5151]["output"])
            teams = processes[4242]
            self.assertEqual(teams["bundle"], "com.microsoft.teams2")
            self.assertEqual(teams["signal"]["kind"], "wav")
            self.assertTrue(teams["signal"]["path"].endswith("/build/demo/sprache-de.wav"))

            def in_call():
                p = {p["pid"]: p for p in program.sim().ok("audio.processes")["processes"]}[4242]
                return p["output"] and p["input"]
            program.wait_for(in_call, timeout=30, what="the Teams call five seconds after the start")
        finally:
            program.cleanup()
            server.close()


class StartUpFailures(unittest.TestCase):
    def run_failing(self, program):
        try:
            status = program.run_to_end(timeout=60)
            return status, program.stderr_text()
        finally:
            program.cleanup()

    def test_broken_scenario_stops_the_start_up_with_its_message(self):
        cases = [
            ([{"op": "audio.processes"}, {"op": "audio.process.add", "output": True}],
             ", index 1 (audio.process.add): missing field `pid`"),
            ([{"op": "audio.process.add", "pid": 1, "signal": {"kind": "sine", "hz": 440, "amp": 3}}],
             ", index 0 (audio.process.add): field `signal.amp` must be a number from 0.0 to 1.0"),
            ([{"op": "audio.play", "at_ms": 5000}], ", index 0 (audio.play): unknown op `audio.play`"),
            ({"op": "audio.processes"}, ": must be a JSON array of requests"),
        ]
        for scenario, reason in cases:
            with self.subTest(reason=reason):
                program = Program([], scenario=scenario)
                path = program.scenario_path
                status, stderr = self.run_failing(program)
                self.assertNotEqual(status, 0)
                self.assertIn(f"error: PELU_SIM_SCENARIO: scenario file {path}{reason}", stderr)

    def test_control_path_that_is_no_socket_is_refused_and_left_alone(self):
        program = Program([])
        with open(program.control_path, "w") as f:
            f.write("keep me")
        path = program.control_path
        status, stderr = self.run_failing_keep(program)
        self.assertNotEqual(status, 0)
        self.assertIn(f"error: PELU_SIM_CONTROL: control socket {path}: the path exists and is not a socket", stderr)

    def run_failing_keep(self, program):
        status = program.run_to_end(timeout=60)
        with open(program.control_path) as f:
            self.assertEqual(f.read(), "keep me")
        stderr = program.stderr_text()
        program.cleanup()
        return status, stderr

    def test_socket_is_removed_at_exit(self):
        server = FixtureServer()
        program = Program(["--server", server.origin]).start()
        try:
            session = program.loaded_page(server.origin)
            session.close()
            program.sim().ok("audio.live")
            self.assertTrue(os.path.exists(program.control_path))
            program._sim.close()
            program._sim = None
            self.assertEqual(program.stop(), 0)
            self.assertFalse(os.path.exists(program.control_path))
        finally:
            program.cleanup()
            server.close()

    def test_without_the_variables_there_is_no_socket_and_the_world_is_the_default(self):
        server = FixtureServer()
        program = Program(["--server", server.origin], env={"PELU_SIM_CONTROL": ""}).start()
        try:
            session = program.loaded_page(server.origin)
            session.close()
            self.assertFalse(os.path.exists(program.control_path))
            self.assertEqual([n for n in os.listdir(program.home) if n.endswith(".sock")], [])
        finally:
            program.cleanup()
            server.close()


if __name__ == "__main__":
    unittest.main()
