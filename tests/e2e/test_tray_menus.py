"""End-to-end tests of the tray menu and the server switch, the application menu
and the main window's close, and the diagnostics export: the real executable,
read and clicked through the simulated Mac's control socket."""
import json
import os
import re
import shutil
import subprocess
import time
import unittest
import zipfile

import cdp
from fixture_server import FixtureServer
from harness import VERSION, Program

CLOUD = "https://cloud.pelu-med.example"
TEST = "https://test.pelu-med.example"
TRAY = "[pelu_med_desktop_lib::tray]"

# The engine resolves no name beyond loopback: the built-in servers fail at
# once instead of asking a name server.
OFFLINE = ["--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"]

SEP = {"separator": True}


def item(id_, label, enabled=True, checked=False):
    return {"id": id_, "label": label, "enabled": enabled, "checked": checked}


def expected_tray(version, info, servers_enabled, cloud=False, test=False, call_prompt=True):
    menu = [item("tray-show", "Pelu-Med anzeigen"),
            item("tray-dictation-editor", "Diktat-Editor öffnen", enabled=False),
            SEP]
    if info:
        menu.append(item(None, info, enabled=False))
    menu += [item("tray-server-cloud", "Pelu-Med Cloud", servers_enabled, cloud),
             item("tray-server-test", "Testsystem (test.pelu-med.example)", servers_enabled, test),
             item("tray-server-other", "Anderen Server\u2026", servers_enabled),
             SEP,
             item("tray-call-prompt", "Anrufe erkennen (Teams, Zoom, Webex, Browser)", True, call_prompt),
             SEP,
             item(None, "Über Pelu-Med"),
             item(None, f"Version {version}", enabled=False),
             item("tray-diagnostics", "Diagnosedaten exportieren\u2026"),
             SEP,
             item("tray-quit", "Pelu-Med beenden")]
    return menu


def plain(menu):
    """The tray's items without fields a test does not fix (the About item's check state)."""
    out = []
    for entry in menu:
        entry = dict(entry)
        if entry.get("label") == "Über Pelu-Med":
            entry["checked"] = False
        out.append(entry)
    return out


class TrayCase(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.server.page("/", "<!doctype html><title>Praxis</title><p>Praxis</p>")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def start(self, args=(), stored=None, managed=None, scenario=None):
        program = Program(list(args), managed=managed, engine_args=OFFLINE, scenario=scenario)
        if stored is not None:
            os.makedirs(program.data_dir, exist_ok=True)
            with open(os.path.join(program.data_dir, "settings.json"), "w") as f:
                json.dump(stored, f)
        program.start()
        self.addCleanup(program.cleanup)
        program.wait_for(lambda: "starting;" in program.log_text(), timeout=30, what="start-up")
        return program

    def main_page(self, program, recording=False):
        """A session on the program's loaded main page, closed at the end of the
        test; with `recording`, the page has marked a recording as running."""
        page = program.page_at(self.server.origin)
        self.addCleanup(page.close)
        program.wait_loaded(page)
        if recording:
            page.evaluate("window.__PELU_IPC__.invoke('desktop_set_recording_active', {active: true})")
        return page

    def tray(self, program):
        def built():
            icons = program.sim().ok("tray.get")["icons"]
            return icons[0] if icons else None
        program.wait_for(lambda: built() is not None, what="the tray icon")
        return built()

    def version(self, program):
        m = re.search(r"pelu-med desktop (\S+ \([0-9a-f]{8}\)) starting", program.log_text())
        self.assertIsNotNone(m)
        return m.group(1)

    def settings(self, program):
        with open(os.path.join(program.data_dir, "settings.json")) as f:
            return json.load(f)


class TrayBySource(TrayCase):
    def test_command_line_server(self):
        program = self.start(["--server", self.server.origin])
        icon = self.tray(program)
        self.assertEqual(icon["id"], "main")
        self.assertEqual(icon["tooltip"], "Pelu-Med")
        self.assertEqual(plain(icon["menu"]), expected_tray(self.version(program),
                                                            "Server: 127.0.0.1 (Startparameter)", False))

    def test_managed_server(self):
        program = self.start(managed={"server_url": self.server.origin})
        self.assertEqual(plain(self.tray(program)["menu"]),
                         expected_tray(self.version(program), "Server: 127.0.0.1 (vom Administrator festgelegt)",
                                       False))

    def test_stored_own_server(self):
        program = self.start(stored={"server_url": self.server.origin})
        self.assertEqual(plain(self.tray(program)["menu"]),
                         expected_tray(self.version(program), "Server: 127.0.0.1", True))

    def test_stored_cloud(self):
        program = self.start(stored={"server_url": CLOUD})
        self.assertEqual(plain(self.tray(program)["menu"]),
                         expected_tray(self.version(program), None, True, cloud=True))


class ServerSwitch(TrayCase):
    def marks(self, program):
        menu = {e.get("id"): e for e in self.tray(program)["menu"]}
        return menu["tray-server-cloud"]["checked"], menu["tray-server-test"]["checked"]

    def open_dialogs(self, program, count=1):
        program.wait_for(lambda: len(program.sim().ok("dialogs.list")["dialogs"]) >= count, what="a dialog")
        return program.sim().ok("dialogs.list")["dialogs"]

    def test_confirming_stores_the_test_server_and_starts_again_on_it(self):
        program = self.start(stored={"server_url": CLOUD})
        self.tray(program)
        program.sim().ok("tray.click", id="tray-server-test")
        dialogs = self.open_dialogs(program)
        self.assertEqual(dialogs, [{"kind": "info", "title": "Server wechseln",
                                    "message": "Zu das Testsystem wechseln? Pelu-Med startet dazu neu, danach "
                                               "melden Sie sich dort an.",
                                    "buttons": ["Wechseln und neu starten", "Abbrechen"]}])
        self.assertEqual(self.marks(program), (True, False))
        program.sim().ok("dialogs.answer", button="Wechseln und neu starten")
        program.wait_for(lambda: "server host: test.pelu-med.example (stored)" in program.log_text(),
                         timeout=60, what="the restart on the test server")
        log = program.log_text()
        self.assertIn(f"{TRAY} server switched, restarting", log)
        self.assertLess(log.index("server switched, restarting"), log.index("test.pelu-med.example (stored)"))
        self.assertEqual(self.settings(program)["server_url"], TEST)
        # The same process runs on: a new control socket of the new start.
        program._sim.close()
        program._sim = None
        self.assertEqual(self.marks(program), (False, True))
        self.assertIsNone(program.proc.poll())

    def test_cancelling_changes_nothing(self):
        program = self.start(stored={"server_url": CLOUD})
        self.tray(program)
        program.sim().ok("tray.click", id="tray-server-test")
        self.open_dialogs(program)
        program.sim().ok("dialogs.answer", button="Abbrechen")
        program.wait_for(lambda: program.sim().ok("dialogs.list")["dialogs"] == [], what="the dialog to close")
        self.assertEqual(self.marks(program), (True, False))
        self.assertEqual(self.settings(program), {"server_url": CLOUD})
        self.assertNotIn("server switched", program.log_text())
        self.assertEqual(program.log_text().count("starting;"), 1)

    def test_the_current_server_again_keeps_its_mark_and_asks_nothing(self):
        program = self.start(stored={"server_url": CLOUD})
        self.tray(program)
        program.sim().ok("tray.click", id="tray-server-cloud")
        self.assertEqual(self.marks(program), (True, False))
        self.assertEqual(program.sim().ok("dialogs.list")["dialogs"], [])

    def test_disabled_server_items_of_a_command_line_server_cannot_be_clicked(self):
        program = self.start(["--server", self.server.origin])
        self.tray(program)
        for id_ in ("tray-server-cloud", "tray-server-test", "tray-server-other"):
            self.assertFalse(program.sim().call("tray.click", id=id_)["ok"])
        self.assertEqual(program.sim().ok("dialogs.list")["dialogs"], [])
    def test_refused_while_recording(self):
        program = self.start(stored={"server_url": self.server.origin})
        self.tray(program)
        page = self.main_page(program, recording=True)
        program.sim().ok("tray.click", id="tray-server-test")
        self.assertEqual(self.open_dialogs(program),
                         [{"kind": "info", "title": "Aufnahme läuft",
                           "message": "Während einer Aufnahme kann der Server nicht gewechselt werden.",
                           "buttons": ["OK"]}])
        self.assertEqual(self.marks(program), (False, False))
        program.sim().ok("dialogs.answer", button="OK")
        self.assertEqual(self.settings(program), {"server_url": self.server.origin})
        page.evaluate("window.__PELU_IPC__.invoke('desktop_set_recording_active', {active: false})")


class CallPromptSwitch(TrayCase):
    def test_off_is_stored_and_logged(self):
        program = self.start(["--server", self.server.origin])
        self.tray(program)
        program.sim().ok("tray.click", id="tray-call-prompt")
        program.wait_for(lambda: "call prompt enabled: false" in program.log_text(), what="the log line")
        self.assertIn("[pelu_med_desktop_lib::call_watch] call prompt enabled: false", program.log_text())
        self.assertIs(self.settings(program)["call_prompt_enabled"], False)
        menu = {e.get("id"): e for e in self.tray(program)["menu"]}
        self.assertFalse(menu["tray-call-prompt"]["checked"])


class AppMenu(TrayCase):
    def test_submenus_items_and_accelerators(self):
        program = self.start(["--server", self.server.origin])
        program.wait_for(lambda: program.sim().ok("menu.get")["menus"], what="the application menu")
        menus = program.sim().ok("menu.get")["menus"]
        labels = [[m["label"], [e.get("label") if "label" in e else "-" for e in m["items"]]] for m in menus]
        self.assertEqual(labels, [
            ["Pelu-Med", ["Über Pelu-Med", "-", "Pelu-Med ausblenden", "Andere ausblenden", "Alle einblenden", "-",
                          "Pelu-Med beenden"]],
            ["Bearbeiten", ["Widerrufen", "Wiederholen", "-", "Ausschneiden", "Kopieren", "Einsetzen",
                            "Alles auswählen"]],
            ["Darstellung", ["Neu laden", "-", "Vollbild"]],
            ["Fenster", ["Im Dock ablegen", "Zoomen", "-", "Fenster schließen"]],
        ])
        own = {e["id"]: e for m in menus for e in m["items"] if e.get("id")}
        self.assertEqual(sorted(own), ["pelu-quit", "pelu-reload"])
        self.assertEqual(own["pelu-quit"]["accelerator"], "Ctrl+Q")
        self.assertEqual(own["pelu-reload"]["accelerator"], "Ctrl+R")
        self.assertTrue(own["pelu-quit"]["enabled"] and own["pelu-reload"]["enabled"])

    def test_reload_loads_the_main_page_again(self):
        program = self.start(["--server", self.server.origin])
        page = self.main_page(program)
        page.evaluate("window.__marker = 1")
        before = len(self.server.requests_to("/"))
        program.sim().ok("menu.click", id="pelu-reload")
        program.wait_for(lambda: len(self.server.requests_to("/")) > before, what="the page to load again")
        program.wait_for(lambda: page.evaluate("typeof window.__marker") == "undefined", what="a new document")

    def test_quit_item_ends_with_status_zero(self):
        program = self.start(["--server", self.server.origin])
        program.wait_for(lambda: program.sim().ok("menu.get")["menus"], what="the application menu")
        program.sim().ok("menu.click", id="pelu-quit")
        self.assertEqual(program.proc.wait(timeout=30), 0)

    def test_closing_the_main_window_while_idle_quits_with_status_zero(self):
        program = self.start(["--server", self.server.origin])
        page = program.loaded_page(self.server.origin)
        page.evaluate("window.close(), true")
        self.assertEqual(program.proc.wait(timeout=30), 0)
        page.close()
    def test_closing_the_main_window_while_recording_asks(self):
        program = self.start(["--server", self.server.origin])
        page = self.main_page(program, recording=True)
        page.evaluate("window.close(), true")
        program.wait_for(lambda: program.sim().ok("dialogs.list")["dialogs"], what="the quit question")
        dialog = program.sim().ok("dialogs.list")["dialogs"][0]
        self.assertEqual(dialog["kind"], "warning")
        self.assertEqual(dialog["title"], "Aufnahme läuft")
        self.assertEqual(dialog["buttons"], ["Trotzdem beenden", "Weiter aufnehmen"])
        self.assertIsNone(program.proc.poll())
        self.assertIn("main", [w["label"] for w in program.sim().ok("windows")["windows"]])
        program.sim().ok("dialogs.answer", button="Trotzdem beenden")
        self.assertEqual(program.proc.wait(timeout=30), 0)


class Diagnostics(TrayCase):
    def archives(self, program):
        return sorted(n for n in os.listdir(program.downloads) if n.endswith(".zip"))

    def test_export_writes_the_archive_reveals_it_and_tells_its_name(self):
        program = self.start(["--server", self.server.origin],
                             scenario=[{"op": "os.version", "major": 14, "minor": 2, "patch": 1}])
        self.tray(program)
        logs_dir = os.path.dirname(program.log_path)
        rotated = "Pelu-Med_2026-12-15_08-00-00.log"
        with open(os.path.join(logs_dir, rotated), "w") as f:
            f.write("rotated\n" * 1000)
        with open(os.path.join(logs_dir, "other.log"), "w") as f:
            f.write("other\n")
        with open(os.path.join(logs_dir, "notes.txt"), "w") as f:
            f.write("notes\n")

        program.sim().ok("tray.click", id="tray-diagnostics")
        program.wait_for(lambda: "diagnostics exported: log_files=3" in program.log_text(), what="the export")
        names = self.archives(program)
        self.assertEqual(len(names), 1)
        self.assertRegex(names[0], r"^Pelu-Med-Diagnose-\d{4}-\d{2}-\d{2}_\d{4}\.zip$")
        path = os.path.join(program.downloads, names[0])
        self.assertEqual(subprocess.run(["unzip", "-tqq", path]).returncode, 0)
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos],
                             ["info.txt", "logs/Pelu-Med.log", f"logs/{rotated}", "logs/other.log"])
            for i in infos:
                self.assertEqual(i.compress_type, zipfile.ZIP_DEFLATED, i.filename)
                self.assertEqual(i.date_time, (1980, 1, 1, 0, 0, 0), i.filename)
            with open(os.path.join(logs_dir, rotated), "rb") as f:
                self.assertEqual(z.read(f"logs/{rotated}"), f.read())
            with open(program.log_path, "rb") as f:
                current = f.read()
            archived = z.read("logs/Pelu-Med.log")
            self.assertTrue(current.startswith(archived) and archived, "the current log as it was")
            info = z.read("info.txt").decode()
        lines = info.split("\n")
        self.assertEqual(len(lines), 12)
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[0], "Pelu-Med desktop diagnostics")
        self.assertEqual(lines[1], "app_version: " + VERSION)
        self.assertRegex(lines[2], r"^commit: [0-9a-f]{8}$")
        self.assertEqual(lines[3:10], ["os: macOS 14.2.1 (x86_64)", "server_host: 127.0.0.1",
                                       "server_source: command_line", "recording_active: false",
                                       "app_audio_capture_running: false", "capture_per_process: true",
                                       "capture_endpoint: true"])
        self.assertRegex(lines[10], r"^exported_utc: \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
        stamp = lines[10][len("exported_utc: "):]
        self.assertEqual(names[0], "Pelu-Med-Diagnose-" + stamp[:10] + "_" + stamp[11:13] + stamp[14:16] + ".zip")

        dialogs = program.sim().ok("dialogs.list")["dialogs"]
        self.assertEqual(dialogs, [{
            "kind": "info", "title": "Diagnosedaten gespeichert",
            "message": f"\u201E{names[0]}\u201C liegt im Download-Ordner. Bitte schicken Sie die Datei an das "
                       "Pelu-Med-Team. Sie enthält nur technische Protokolle der Desktop-App \u2013 keine "
                       "Gesprächsinhalte, Transkripte oder Patientendaten.",
            "buttons": ["OK"]}])
        self.assertIn("reveal:" + os.path.realpath(path), program.opened())
        program.sim().ok("dialogs.answer", button="OK")

        # A second export gets a free name of its own.
        program.sim().ok("tray.click", id="tray-diagnostics")
        program.wait_for(lambda: len(self.archives(program)) == 2, what="the second archive")
        second = [n for n in self.archives(program) if n != names[0]][0]
        if second[:len("Pelu-Med-Diagnose-YYYY-MM-DD_HHMM")] == names[0][:-4]:
            self.assertEqual(second, names[0][:-4] + " (2).zip")

    def test_the_info_text_reports_a_running_recording(self):
        program = self.start(["--server", self.server.origin])
        self.tray(program)
        page = self.main_page(program, recording=True)
        program.sim().ok("tray.click", id="tray-diagnostics")
        program.wait_for(lambda: self.archives(program), what="the archive")
        with zipfile.ZipFile(os.path.join(program.downloads, self.archives(program)[0])) as z:
            info = z.read("info.txt").decode()
        self.assertIn("\nrecording_active: true\n", info)
        self.assertIn("\napp_audio_capture_running: false\n", info)
        page.evaluate("window.__PELU_IPC__.invoke('desktop_set_recording_active', {active: false})")

    def test_unwritable_downloads_gives_the_failure_dialog_and_no_archive(self):
        program = self.start(["--server", self.server.origin])
        self.tray(program)
        # A plain file where the folder should be (root would ignore a read-only mode).
        shutil.rmtree(program.downloads)
        with open(program.downloads, "w") as f:
            f.write("not a folder")
        program.sim().ok("tray.click", id="tray-diagnostics")
        program.wait_for(lambda: program.sim().ok("dialogs.list")["dialogs"], what="the failure dialog")
        self.assertEqual(program.sim().ok("dialogs.list")["dialogs"],
                         [{"kind": "error", "title": "Diagnosedaten",
                           "message": "Die Diagnosedaten konnten nicht gespeichert werden.", "buttons": ["OK"]}])
        self.assertRegex(program.log_text(), r"\[WARN\]\[pelu_med_desktop_lib::tray\] diagnostics export failed: ")
        self.assertNotIn("diagnostics exported", program.log_text())
        with open(program.downloads) as f:
            self.assertEqual(f.read(), "not a folder")
        self.assertFalse([p for p in program.opened() if p.startswith("reveal:")])


if __name__ == "__main__":
    unittest.main()
