"""End-to-end tests of the main window: the page global and window.open filter of
the shell script, the navigation policy, downloads and the kept login."""
import json
import os
import re
import unittest

import cdp
from fixture_server import ACCOUNT_PATH, FixtureServer, IdentityServer
from harness import VERSION, Program, ProgramOnServer, host_rules, page_targets

NAV = "[pelu_med_desktop_lib::navigation]"
COOKIE = "[pelu_med_desktop_lib::login_cookie]"
KEPT = "login cookie kept until the SSO session ends"
KEEPER_THREAD = "pelu-login-keep"  # the thread of each keeper pass

LINKS = """<!doctype html><html><head><meta charset="utf-8"><title>Links</title></head><body>
<p><a id="mail" href="mailto:praxis@example.org">Mail</a></p>
<p><a id="tel" href="tel:+49301234567">Telefon</a></p>
<p><a id="file" href="file:///etc/hostname">Datei</a></p>
</body></html>"""


def click(session, selector):
    session.click(selector)


class MainWindow(ProgramOnServer, unittest.TestCase):
    """One program on a loopback server with a loopback identity server."""

    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.server.page("/links", LINKS)
        cls.server.page("/second", "<!doctype html><title>Zweite</title><p>second</p>")
        cls.identity = IdentityServer()
        cls.start_program("--auth", cls.identity.origin, servers=[cls.identity])

    def setUp(self):
        self.go(self.server.url("/"))

    def wait_opened(self, url):
        self.program.wait_for(lambda: url in self.program.opened(), what=f"{url} handed to the opener")

    def test_server_page_sees_the_frozen_desktop_global(self):
        self.assertEqual(self.page.evaluate("JSON.stringify(window.__PELU_DESKTOP__)"),
                         json.dumps({"protocolVersion": 1, "platform": "macos", "appVersion": VERSION,
                                     "serverOrigin": self.server.origin}, separators=(",", ":")))
        self.assertEqual(self.page.evaluate(
            "(() => { const d = Object.getOwnPropertyDescriptor(window, '__PELU_DESKTOP__');"
            " return [d.writable, d.configurable, d.enumerable, Object.isFrozen(d.value),"
            " Object.keys(window).includes('__PELU_DESKTOP__')]; })()"),
            [False, False, False, True, False])
        self.assertEqual(self.page.evaluate(
            "(() => { 'use strict'; const out = [];"
            " try { window.__PELU_DESKTOP__ = {}; out.push('assigned'); } catch (e) { out.push('assign refused'); }"
            " try { Object.defineProperty(window, '__PELU_DESKTOP__', {value: 1}); out.push('redefined'); }"
            " catch (e) { out.push('redefine refused'); }"
            " try { window.__PELU_DESKTOP__.platform = 'x'; out.push('changed'); } catch (e) { out.push('change refused'); }"
            " out.push(window.__PELU_DESKTOP__.platform); return out; })()"),
            ["assign refused", "redefine refused", "change refused", "macos"])

    def test_identity_page_in_the_same_window_has_no_global(self):
        self.go(self.identity.url("/realms/pelu/"))
        self.assertEqual(self.page.evaluate("['__PELU_DESKTOP__' in window, typeof window.__PELU_DESKTOP__]"),
                         [False, "undefined"])

    def test_window_open_of_the_two_origins_loads_in_the_main_window(self):
        for url, expected in [("/second?from=open", self.server.url("/second?from=open")),
                              (self.identity.url("/realms/pelu/"), self.identity.url("/realms/pelu/"))]:
            with self.subTest(url=url):
                self.go(self.server.url("/"))
                self.page.evaluate(f"(window.open({json.dumps(url)}), true)")
                self.wait_at(expected)
        targets = page_targets(self.program.debug_port)
        self.assertEqual(len(targets), 1)
        self.assertNotIn(self.server.url("/second?from=open"), self.program.opened())

    def test_window_open_of_another_url_returns_null_and_opens_outside(self):
        for url in ["https://example.org/hilfe", "http://127.0.0.1:1/elsewhere", "mailto:praxis@example.org"]:
            with self.subTest(url=url):
                self.assertIsNone(self.page.evaluate(f"window.open({json.dumps(url)}, '_blank')"))
                self.wait_opened(url)
        self.assertEqual(self.href(), self.server.url("/"))

    def test_window_open_of_no_url_returns_null_and_warns(self):
        self.page.call("Runtime.enable")
        try:
            before = len(self.program.opened())
            self.assertIsNone(self.page.evaluate("window.open('http://[kein url')"))
            self.page.evaluate("1")  # collects the console event that came with the call
            warnings = [e["params"]["args"][0].get("value") for e in self.page.events
                        if e.get("method") == "Runtime.consoleAPICalled" and e["params"]["type"] == "warning"]
            self.assertIn("Pelu-Med desktop: window.open blocked", warnings)
            self.assertEqual(len(self.program.opened()), before)
        finally:
            self.page.call("Runtime.disable")
            self.page.events.clear()

    def test_refused_navigations_open_outside_and_the_page_stays(self):
        other_port = f"http://127.0.0.1:{self.server.port + 1 if self.server.port < 65535 else 1}/x"
        cases = [
            other_port,                                     # the server's host on another port
            "http://login.microsoftonline.com/common",      # a sign-in host without https
            "https://tenant.login.microsoftonline.com/",    # a subdomain of a sign-in host
            "https://login.microsoftonline.com:8443/",      # a sign-in host with another port
            "https://example.org/",
        ]
        for url in cases:
            with self.subTest(url=url):
                self.page.evaluate(f"(location.href = {json.dumps(url)}, true)")
                self.wait_opened(url)
                self.assertEqual(self.href(), self.server.url("/"))

    def test_clicked_mailto_goes_to_the_mail_program(self):
        self.go(self.server.url("/links"))
        click(self.page, "#mail")
        self.wait_opened("mailto:praxis@example.org")
        self.assertEqual(self.href(), self.server.url("/links"))

    def test_other_schemes_open_nothing_and_name_the_scheme(self):
        self.go(self.server.url("/links"))
        before = len(self.program.opened())
        click(self.page, "#tel")
        self.program.wait_for(lambda: f"{NAV} blocked navigation to tel: scheme" in self.program.log_text(),
                              what="the blocked-scheme warning")
        # A file URL is refused before it reaches the shell: the engine does not let
        # a web page load local files, and says so in the page's console.
        self.page.call("Log.enable")
        refused = lambda e: e["method"] == "Log.entryAdded" and \
            "Not allowed to load local resource: file:///etc/hostname" in e["params"]["entry"].get("text", "")
        self.page.events.clear()
        click(self.page, "#file")
        self.page.wait_event(refused, what="the engine's refusal of the clicked file link")
        self.page.events.clear()
        self.page.evaluate("(location.href = 'file:///etc/hostname', true)")
        self.page.wait_event(refused, what="the engine's refusal of the file URL")
        self.page.call("Log.disable")
        self.assertEqual(self.href(), self.server.url("/links"))
        self.assertEqual(len(self.program.opened()), before)


class Downloads(unittest.TestCase):
    def setUp(self):
        self.server = FixtureServer()
        for name in ["report.pdf", "archive.tar.gz", ".profile"]:
            self.server.route(f"/files/{name}", lambda req, n=name: (
                200, {"Content-Type": "application/octet-stream",
                      "Content-Disposition": f'attachment; filename="{n}"'}, b"content of " + n.encode()))
        self.program = Program(["--server", self.server.origin])
        self.program.environment()  # makes the Downloads folder
        for name in ["report.pdf", "report (2).pdf", "archive.tar.gz", ".profile", "download"]:
            with open(os.path.join(self.program.downloads, name), "w") as f:
                f.write("already here")
        self.program.start()
        self.page = self.program.loaded_page(self.server.origin)

    def tearDown(self):
        self.page.close()
        self.program.cleanup()
        self.server.close()

    def finished(self):
        return self.program.log_text().count(f"{NAV} download finished: success=true")

    def download(self, script):
        before = self.finished()
        self.page.evaluate(script)
        self.program.wait_for(lambda: self.finished() == before + 1, what="the download to finish")

    def test_downloads_land_under_free_names_in_the_downloads_folder(self):
        for name in ["report.pdf", "archive.tar.gz", ".profile"]:
            self.download(f"(location.href = '/files/{name}', true)")
        # Downloads without a name of their own: a data URL with an empty download attribute.
        nameless = ("(() => { const a = document.createElement('a'); a.href = 'data:application/octet-stream,abc';"
                    " a.download = ''; document.body.appendChild(a); a.click(); a.remove(); return true; })()")
        os.remove(os.path.join(self.program.downloads, "download"))
        self.download(nameless)
        self.download(nameless)
        files = sorted(os.listdir(self.program.downloads))
        self.assertEqual(files, sorted(["report.pdf", "report (2).pdf", "report (3).pdf", "archive.tar.gz",
                                        "archive.tar (2).gz", ".profile", ".profile (2)", "download",
                                        "download (2)"]))
        with open(os.path.join(self.program.downloads, "report (3).pdf"), "rb") as f:
            self.assertEqual(f.read(), b"content of report.pdf")
        with open(os.path.join(self.program.downloads, "report.pdf")) as f:
            self.assertEqual(f.read(), "already here")
        log = self.program.log_text()
        self.assertEqual(log.count(f"{NAV} download requested"), 5)
        self.assertNotIn("report", log)
        self.assertEqual(self.page.evaluate("location.href"), self.server.url("/"))


# Real identity servers are reached by a host name ("auth.…"), where a cookie
# copied with a Domain attribute becomes a second, domain-wide cookie; by an
# address that difference would not show.
IDENTITY_HOST = "auth.praxis.pelu.test"


class KeptLogin(unittest.TestCase):
    def setUp(self):
        self.server = FixtureServer()
        self.identity = IdentityServer(name=IDENTITY_HOST)
        self.args = ["--server", self.server.origin, "--auth", self.identity.origin]
        self.engine_args = [host_rules(IDENTITY_HOST)]
        self.first = Program(self.args, engine_args=self.engine_args)
        self.second = None

    def tearDown(self):
        if self.second:
            self.second.stop()
        self.first.cleanup()
        self.server.close()
        self.identity.close()

    def sign_in(self, program, page, **switches):
        url = self.identity.sign_in_url(self.server.url("/"), **switches)
        requests = len(self.identity.requests)
        page.evaluate(f"(location.href = {json.dumps(url)}, true)")
        program.wait_for(lambda: len(self.identity.requests) > requests, what="the sign-in request")
        program.wait_for(lambda: page.evaluate("location.href") == self.server.url("/"),
                         what="the way back to the server")
        program.wait_loaded(page)

    def visit_account(self, program, session):
        visits = len(self.identity.requests_to(ACCOUNT_PATH))
        session.evaluate(f"(location.href = {json.dumps(self.identity.url(ACCOUNT_PATH))}, true)")
        program.wait_for(lambda: len(self.identity.requests_to(ACCOUNT_PATH)) > visits, what="the account page")
        return self.identity.cookies_at_account()[-1]

    def reload_served(self, program, session):
        """Reloads the server page and waits until the fixture has served it again
        and the new document has loaded."""
        served = len(self.server.requests_to("/"))
        session.evaluate("(window.__before_reload = true, location.reload(), true)")
        program.wait_for(lambda: len(self.server.requests_to("/")) > served, what="the fixture serving the reload")

        def new_document():
            try:
                return session.evaluate("typeof window.__before_reload") == "undefined"
            except cdp.CdpError:
                return False
        program.wait_for(new_document, what="the reloaded document")
        program.wait_loaded(session)

    def keeper_done(self, program, loads):
        """Waits until the login cookie keeper has read the cookies for each of the
        first `loads` server pages loaded in the main window (one pass each) and no
        pass is still running: what the passes kept is logged by then. A page left
        before the engine finished loading it gets no pass: call it after each load."""
        program.wait_for(lambda: program.cookie_reads("main") >= loads, what=f"{loads} keeper passes")
        program.wait_for(lambda: program.threads_named(KEEPER_THREAD) == 0, what="the keeper passes' end")

    def restart(self):
        self.assertEqual(self.first.stop(), 0)  # SIGTERM: the system's quit request
        self.second = Program(self.args, home=self.first.home, engine_args=self.engine_args).start()
        session = self.second.loaded_page(self.server.origin)
        return session

    def assert_no_secrets_logged(self, program):
        text = program.log_text() + program.stdout_text()
        for secret in (self.identity.identity_value, self.identity.session_value):
            self.assertNotIn(secret, text)
        for line in text.splitlines():
            if COOKIE in line:
                self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[pelu_med_desktop_lib::"
                                       r"login_cookie\] " + re.escape(KEPT) + "$")

    def test_signed_in_after_a_restart(self):
        self.first.start()
        session = self.first.loaded_page(self.server.origin)
        self.keeper_done(self.first, loads=1)
        self.sign_in(self.first, session)
        self.first.wait_for(lambda: KEPT in self.first.log_text(), what="the kept login cookie")
        self.keeper_done(self.first, loads=2)
        # Further server pages leave the kept cookie alone.
        self.reload_served(self.first, session)
        # A keeper pass that finds the kept copy in place logs nothing.
        self.keeper_done(self.first, loads=3)
        self.assertEqual(self.first.log_text().count(KEPT), 1)
        session.close()

        session = self.restart()
        cookies = self.visit_account(self.second, session)
        self.assertEqual(cookies.get("KEYCLOAK_IDENTITY"), self.identity.identity_value)
        self.assertEqual(cookies.get("KEYCLOAK_SESSION"), self.identity.session_value)
        session.close()
        self.assertEqual(self.second.log_text().count(KEPT), 1)
        self.assert_no_secrets_logged(self.second)

    def test_the_kept_login_ends_with_the_identity_servers_logout(self):
        self.first.start()
        session = self.first.loaded_page(self.server.origin)
        self.sign_in(self.first, session)
        self.first.wait_for(lambda: KEPT in self.first.log_text(), what="the kept login cookie")
        # The logout clears the cookie the identity server set; the kept copy is
        # that cookie, so it goes with it.
        url = self.identity.logout_url(self.server.url("/"))
        session.evaluate(f"(location.href = {json.dumps(url)}, true)")
        self.first.wait_for(lambda: self.identity.requests_to("/realms/pelu/protocol/openid-connect/logout"),
                            what="the logout request")
        self.first.wait_for(lambda: session.evaluate("location.href") == self.server.url("/"),
                            what="the way back to the server")
        self.first.wait_loaded(session)
        self.assertNotIn("KEYCLOAK_IDENTITY", self.visit_account(self.first, session))
        session.close()
        session = self.restart()
        self.assertNotIn("KEYCLOAK_IDENTITY", self.visit_account(self.second, session))
        session.close()
        self.assertEqual(self.first.log_text().count(KEPT), 1)

    def test_without_a_session_cookie_the_login_ends_with_the_program(self):
        self.first.start()
        session = self.first.loaded_page(self.server.origin)
        self.sign_in(self.first, session, session="0")
        self.assertEqual(self.visit_account(self.first, session).get("KEYCLOAK_IDENTITY"),
                         self.identity.identity_value)
        session.close()
        session = self.restart()
        self.assertNotIn("KEYCLOAK_IDENTITY", self.visit_account(self.second, session))
        session.close()
        self.assertNotIn(KEPT, self.second.log_text())

    def test_an_identity_cookie_with_an_expiry_is_never_rewritten(self):
        self.first.start()
        session = self.first.loaded_page(self.server.origin)
        self.keeper_done(self.first, loads=1)
        self.sign_in(self.first, session, identity_expires="1")
        self.keeper_done(self.first, loads=2)
        self.reload_served(self.first, session)
        # As above: a pass that keeps nothing logs nothing.
        self.keeper_done(self.first, loads=3)
        session.close()
        self.assertNotIn(COOKIE, self.first.log_text())


if __name__ == "__main__":
    unittest.main()
