"""End-to-end tests of start-up, server choice and the page commands of the shell."""
import json
import os
import re
import subprocess
import time
import unittest

import cdp
from fixture_server import FixtureServer, html
from harness import VERSION, Program, ProgramOnServer, page_targets

PROBE = json.dumps({"protocolVersion": 1, "platform": "macos", "appVersion": VERSION}, separators=(",", ":"))


class ServerWindow(ProgramOnServer, unittest.TestCase):
    """One program on a loopback server, shared by the tests of this class."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.identity = FixtureServer()
        cls.identity.page("/realms/pelu/", "<!doctype html><title>Anmeldung</title><p>login</p>")
        cls.start_program("--auth", cls.identity.origin, servers=[cls.identity])

    def invoke(self, command, args="{}"):
        return self.page.evaluate(f"window.__PELU_IPC__.invoke({json.dumps(command)}, {args})")

    def rejection(self, command, args="{}"):
        with self.assertRaises(cdp.Rejected) as ctx:
            self.invoke(command, args)
        return ctx.exception.value

    def test_one_window_of_the_configured_size_on_the_server(self):
        targets = page_targets(self.program.debug_port)
        self.assertEqual(len(targets), 1)
        self.assertEqual(self.page.evaluate("[window.innerWidth, window.innerHeight]"), [1280, 860])

    def test_probe_answers_its_three_members_in_order(self):
        text = self.page.evaluate("window.__PELU_IPC__.invoke('desktop_probe', {}).then(JSON.stringify)")
        self.assertEqual(text, PROBE)

    def test_open_external_refuses_file_urls_and_opens_https(self):
        self.assertEqual(self.rejection("desktop_open_external", '{"url": "file:///etc/passwd"}'),
                         {"code": "scheme_not_allowed", "message": "scheme file is not allowed"})
        self.assertEqual(self.rejection("desktop_open_external", '{"url": "kein url"}'),
                         {"code": "invalid_url", "message": "not a URL"})
        self.assertIsNone(self.invoke("desktop_open_external", '{"url": "HTTPS://example.org/a"}'))
        self.program.wait_for(lambda: "https://example.org/a" in self.program.opened(), what="opener")

    def test_refused_and_malformed_calls_reject_without_effect(self):
        cases = [
            ("desktop_nothing", "{}"),                      # unknown name
            ("desktop_probe ", "{}"),                       # trailing blank
            ("Desktop_probe", "{}"),                        # capital letter
            ("desktop_prob", "{}"),                         # one short
            ("desktop_open_external", "{}"),                # missing argument
            ("desktop_open_external", '{"url": 5}'),        # wrong type
            ("desktop_open_external", "[1, 2]"),            # not an object
            ("desktop_open_external", "'x'.repeat(5000000)"),  # huge
            ("desktop_connect", '{"target": {"kind": "cloud"}}'),  # not granted here
            ("desktop_connect_info", "{}"),
        ]
        before = len(self.program.opened())
        for command, args in cases:
            with self.subTest(command=command, args=args[:40]):
                self.rejection(command, args)
        self.assertEqual(len(self.program.opened()), before)

    def test_channel_argument_of_a_command_that_takes_none_is_ignored(self):
        text = self.page.evaluate(
            "window.__PELU_IPC__.invoke('desktop_probe', {c: new window.__PELU_IPC__.Channel()})"
            ".then(JSON.stringify)")
        self.assertEqual(text, PROBE)

    def test_a_page_of_another_origin_in_the_window_can_call_nothing(self):
        other = self.identity.url("/realms/pelu/")
        self.page.evaluate(f"(location.href = {json.dumps(other)}, true)")
        try:
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                try:
                    if self.page.evaluate("location.href") == other and \
                            self.page.evaluate("document.readyState") == "complete":
                        break
                except cdp.CdpError:
                    pass
                time.sleep(0.05)
            self.program.wait_loaded(self.page)
            self.rejection("desktop_probe")
            self.rejection("desktop_open_external", '{"url": "https://example.org/"}')
        finally:
            served = len(self.server.requests_to("/"))
            self.page.evaluate(f"(location.href = {json.dumps(self.server.url('/'))}, true)")
            self.program.wait_for(lambda: len(self.server.requests_to("/")) > served,
                                  what="the fixture serving the way back")

            def back():
                try:
                    return self.page.evaluate("location.href") == self.server.url("/")
                except cdp.CdpError:
                    return False
            self.program.wait_for(back, what="the server page in the window again")
            self.program.wait_loaded(self.page)
        self.assertEqual(self.page.evaluate(
            "window.__PELU_IPC__.invoke('desktop_probe', {}).then(JSON.stringify)"), PROBE)

    def test_log_starts_with_the_start_up_line(self):
        first = self.program.log_text().splitlines()[0]
        self.assertRegex(first, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[pelu_med_desktop_lib\] "
                                r"pelu-med desktop 0\.12\.0 \([0-9a-f]{8}\) starting; server host: 127\.0\.0\.1 "
                                r"\(command_line\)$")
        self.assertIn(first, self.program.stdout_text())


class StartUpFailures(unittest.TestCase):
    def run_failing(self, args, managed=None):
        program = Program(args, managed=managed)
        try:
            status = program.run_to_end(timeout=60)
            return status, program.stderr_text(), program
        finally:
            program.cleanup()

    def test_invalid_command_line_stops_before_any_window(self):
        cases = [
            (["--server", "ftp://praxis.example"], "server URL must be https (got ftp)"),
            (["--server", "http://praxis.example"], "server URL must be https (got http)"),
            (["--server", "https://praxis.example/app?x=1"],
             "server URL must be an origin without path, query or fragment"),
            (["--server="], "invalid server URL: "),
            (["--server", "praxis.example"], "invalid server URL: "),
            (["--server", "https://praxis.example", "--auth", "https://auth.example/realms"],
             "auth URL must be an origin without path, query or fragment"),
            (["--server", "https://praxis.example", "--auth", "::"], "invalid auth URL: "),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                status, stderr, _ = self.run_failing(args)
                self.assertNotEqual(status, 0)
                self.assertIn(text, stderr)

    def test_accepted_managed_server_hides_an_invalid_command_line(self):
        server = FixtureServer()
        program = Program(["--server", "ftp://nothing.example"], managed={"server_url": server.origin}).start()
        try:
            session = program.loaded_page(server.origin)
            session.close()
            self.assertIn("server host: 127.0.0.1 (managed)", program.log_text())
        finally:
            program.cleanup()
            server.close()

    def test_rejected_managed_value_is_logged_and_skipped(self):
        server = FixtureServer()
        for managed, warning in [({"server_url": "ftp://x.example"}, "managed server URL rejected: not_https"),
                                 ({"server_url": 17}, "managed server_url is not a string; ignored")]:
            with self.subTest(managed=managed):
                program = Program(["--server", server.origin], managed=managed).start()
                try:
                    session = program.loaded_page(server.origin)
                    session.close()
                    log = program.log_text()
                    self.assertIn(warning, log)
                    self.assertIn("(command_line)", log)
                finally:
                    program.cleanup()
        server.close()


class StoredServerAndSingleInstance(unittest.TestCase):
    def test_stored_server_is_used_and_a_second_start_leaves_one_process(self):
        server = FixtureServer()
        first = Program([])
        os.makedirs(first.data_dir, exist_ok=True)
        with open(os.path.join(first.data_dir, "settings.json"), "w") as f:
            json.dump({"server_url": server.origin}, f)
        first.start()
        try:
            session = first.loaded_page(server.origin)
            self.assertIn("(stored)", first.log_text())
            second = Program(["--server", "https://other.example"], home=first.home)
            try:
                status = second.run_to_end(timeout=30)
            finally:
                second.cleanup()
            self.assertEqual(status, 0)
            self.assertIsNone(first.proc.poll())
            targets = page_targets(first.debug_port)
            self.assertEqual([t["url"] for t in targets], [server.url("/")])
            session.close()
            self.assertEqual(first.stop(), 0)
        finally:
            first.cleanup()
            server.close()

    def test_many_starts_at_once_leave_exactly_one_instance(self):
        server = FixtureServer()
        first = Program(["--server", server.origin])
        starts = [first] + [Program(["--server", server.origin], home=first.home) for _ in range(5)]
        try:
            for program in starts:
                program.start()
            # Every start but one hands over to the instance and ends at once.
            ended = []
            deadline = time.monotonic() + 60
            while len(ended) < len(starts) - 1 and time.monotonic() < deadline:
                ended = [p for p in starts if p.proc.poll() is not None]
                time.sleep(0.05)
            self.assertEqual(len(ended), len(starts) - 1)
            self.assertEqual([p.proc.returncode for p in ended], [0] * len(ended))
            survivors = [p for p in starts if p.proc.poll() is None]
            self.assertEqual(len(survivors), 1)
            session = survivors[0].loaded_page(server.origin)
            session.close()
            self.assertEqual(survivors[0].stop(), 0)
        finally:
            for program in starts[1:]:
                program.cleanup()
            first.cleanup()
            server.close()


if __name__ == "__main__":
    unittest.main()
