"""End-to-end tests of the first start: the connect window and its page in the
real engine, driven with mouse clicks, typing and keys, against loopback servers."""
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import cdp
from fixture_server import FixtureServer, html, json_reply
from harness import VERSION, Program, page_targets, reserve_port

PAGE = "pelu://localhost/index.html"
MESSAGES = {
    "empty": "Bitte geben Sie die Adresse Ihres Servers ein.",
    "invalid": "Diese Adresse ist ungültig. Beispiel: pelu.praxis.example",
    "not_https": "Pelu-Med verbindet sich nur über eine sichere Verbindung (https://).",
    "unreachable": "Der Server ist nicht erreichbar. Bitte prüfen Sie die Adresse und ob dieser Rechner "
                   "den Server im Praxisnetz erreicht.",
    "certificate": "Das Zertifikat des Servers ist auf diesem Rechner nicht als vertrauenswürdig eingerichtet. "
                   "Ihre IT richtet das Stammzertifikat Ihres Pelu-Med-Servers ein (Installationsanleitung, "
                   "Schritt 5: Geräte einrichten).",
    "timeout": "Der Server antwortet nicht. Bitte versuchen Sie es später erneut.",
    "not_pelu": "Unter dieser Adresse antwortet kein Pelu-Med-Server. Bitte prüfen Sie die Adresse.",
}
# Short probe time-outs, so that the servers that never answer end soon.
FAST_PROBE = {"PELU_PROBE_TIMEOUTS_MS": "1500,1500"}


class User:
    """Drives a page as a person would: mouse clicks, typed text and keys."""

    def __init__(self, session):
        self.s = session

    def click(self, selector):
        self.s.click(selector)

    def type(self, text):
        self.s.call("Input.insertText", text=text)

    def key(self, key, code, vk, text=None):
        down = {"type": "keyDown", "key": key, "code": code, "windowsVirtualKeyCode": vk}
        if text:
            down["text"] = text
        self.s.call("Input.dispatchKeyEvent", **down)
        try:
            self.s.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code, windowsVirtualKeyCode=vk)
        except cdp.CdpError:
            # The key press may already have restarted the program, page and all.
            pass

    def enter(self):
        self.key("Enter", "Enter", 13, "\r")

    def escape(self):
        self.key("Escape", "Escape", 27)

    def clear_field(self, selector):
        self.click(selector)
        self.s.evaluate(f"document.querySelector({json.dumps(selector)}).select()")
        self.key("Backspace", "Backspace", 8)


def state(session):
    return session.evaluate("""(() => {
        const $ = (id) => document.getElementById(id);
        return {
            selected: document.querySelector('input[name=target]:checked').value,
            highlighted: [...document.querySelectorAll('.option.selected input[type=radio]')].map(r => r.value),
            label: $('connect').textContent,
            busy: [$('connect').disabled, $('cancel').disabled, $('address').disabled],
            cancel_hidden: $('cancel').hidden,
            current_hidden: $('current').hidden,
            error_hidden: $('error').hidden,
            error: $('error').textContent,
            focus: document.activeElement ? document.activeElement.id : null,
            address: $('address').value,
            cloud_host: $('cloud-host').textContent,
        };
    })()""")


def wait_idle(session, timeout=30):
    session.evaluate(f"""new Promise((resolve, reject) => {{
        const end = Date.now() + {timeout * 1000};
        (function poll() {{
            if (!document.getElementById('connect').disabled) return resolve(true);
            if (Date.now() > end) return reject('still busy');
            setTimeout(poll, 20);
        }})();
    }})""")


class SelfSignedServer:
    """A loopback HTTPS server with a certificate that nobody trusts."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pelu-e2e-tls-")
        cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = b'{"onprem_mode": true}'
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # the client refuses the certificate

        self.httpd = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FirstStart(unittest.TestCase):
    """One program with an empty home folder, shared by the tests of this class."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program([], env=FAST_PROBE).start()
        cls.page = cls.program.loaded_page(PAGE)
        # The answer of desktop_connect_info has arrived.
        cls.page.evaluate("window.__PELU_IPC__.invoke('desktop_connect_info', {})")
        cls.user = User(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.program.cleanup()

    def attempt(self, address):
        self.user.clear_field("#address")
        if address:
            self.user.type(address)
        self.user.enter()
        wait_idle(self.page)
        return state(self.page)

    def test_01_the_connect_window_is_the_only_window(self):
        pages = [t for t in cdp.list_targets(self.program.debug_port) if t["type"] == "page"]
        self.assertEqual([t["url"] for t in pages], [PAGE])
        self.assertEqual(self.page.evaluate("[innerWidth, innerHeight, document.title, document.documentElement.lang]"),
                         [480, 500, "Mit Server verbinden", "de"])
        s = state(self.page)
        self.assertEqual(s["selected"], "cloud")
        self.assertEqual(s["highlighted"], ["cloud"])
        self.assertEqual(s["label"], "Verbinden")
        self.assertTrue(s["cancel_hidden"])
        self.assertTrue(s["current_hidden"])
        self.assertTrue(s["error_hidden"])
        self.assertEqual(s["cloud_host"], "cloud.pelu-med.example")
        self.assertIn("no server chosen yet", self.program.log_text())

    def test_02_escape_does_nothing_on_the_first_start(self):
        self.user.click("h1")
        self.user.escape()
        # Commands are answered in order: once this one is back, a close request
        # made by the Escape key would have been handled.
        self.page.evaluate("window.__PELU_IPC__.invoke('desktop_connect_info', {})")
        self.page.evaluate("new Promise(r => setTimeout(r, 300))")
        pages = [t for t in cdp.list_targets(self.program.debug_port) if t["type"] == "page"]
        self.assertEqual([t["url"] for t in pages], [PAGE])

    def test_03_focusing_the_field_selects_the_own_server(self):
        self.user.click(".option:first-of-type .name")
        self.assertEqual(state(self.page)["selected"], "cloud")
        self.user.click("#address")
        s = state(self.page)
        self.assertEqual(s["selected"], "custom")
        self.assertEqual(s["highlighted"], ["custom"])
        self.assertEqual(s["focus"], "address")

    def test_04_each_refusal_shows_its_german_message(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        refusing = reserve_port()  # bound, never listening: connections are refused
        tls = SelfSignedServer()
        # Servers that answer, but not as a Pelu-Med server does.
        answers = [(404, {}, b""), (302, {"Location": "/"}, b""), html("Willkommen"),
                   json_reply([{"onprem_mode": False}]), json_reply({"onprem_mode": "true"})]
        others = [FixtureServer() for _ in answers]
        try:
            cases = [
                ("", "empty"),
                ("   ", "empty"),
                ("ftp://praxis.example", "not_https"),
                ("http://praxis.example", "not_https"),
                ("https://arzt:geheim@praxis.example", "invalid"),
                ("praxis.invalid", "unreachable"),
                (f"http://127.0.0.1:{refusing.getsockname()[1]}", "unreachable"),
                (f"http://127.0.0.1:{silent.getsockname()[1]}", "timeout"),
                (tls.origin, "certificate"),
            ]
            for other, answer in zip(others, answers):
                other.route("/api/health/providers", lambda req, a=answer: a)
                cases.append((other.origin, "not_pelu"))
            for address, code in cases:
                with self.subTest(address=address):
                    s = self.attempt(address)
                    self.assertFalse(s["error_hidden"])
                    self.assertEqual(s["error"], MESSAGES[code])
                    self.assertEqual(s["label"], "Verbinden")
                    self.assertEqual(s["busy"], [False, False, False])
                    self.assertEqual(s["focus"], "address")
                    self.assertEqual(s["address"], address)
            log = self.program.log_text()
            for code in ("unreachable", "timeout", "certificate", "not_pelu"):
                self.assertIn(f"[INFO][pelu_med_desktop_lib::connect] server check failed: {code}", log)
            # Clicking into the field keeps the error; typing hides it.
            self.user.click("#address")
            self.assertFalse(state(self.page)["error_hidden"])
            self.user.type("x")
            self.assertTrue(state(self.page)["error_hidden"])
        finally:
            silent.close()
            refusing.close()
            tls.close()
            for other in others:
                other.close()

    def test_05_busy_state_disables_the_controls_with_the_option_label(self):
        server = FixtureServer()
        release = threading.Event()

        def slow(req):
            release.wait(30)
            return 404, {}, b""

        server.route("/api/health/providers", slow)
        try:
            self.user.clear_field("#address")
            self.user.type(server.origin)
            self.user.click("#connect")
            s = state(self.page)
            self.assertEqual(s["busy"], [True, True, True])
            self.assertEqual(s["label"], "Verbindung wird geprüft …")
            # The options stay usable; the label stays that of the submitted option.
            self.user.click(".option:first-of-type .name")
            s = state(self.page)
            self.assertEqual(s["selected"], "cloud")
            self.assertEqual(s["label"], "Verbindung wird geprüft …")
            release.set()
            wait_idle(self.page)
            s = state(self.page)
            self.assertEqual(s["label"], "Verbinden")
            self.assertEqual(s["error"], MESSAGES["not_pelu"])
            # The cloud option has a busy label of its own. Its check can end
            # before the page could be asked, so the labels are recorded as shown.
            self.page.evaluate("""(() => {
                const $ = (id) => document.getElementById(id);
                window.__labels = [];
                new MutationObserver(() => window.__labels.push(
                    [$('connect').textContent, $('connect').disabled, $('cancel').disabled, $('address').disabled]))
                    .observe($('connect'), {childList: true, characterData: true, subtree: true});
                return true;
            })()""")
            self.user.click("#connect")
            wait_idle(self.page)
            self.assertEqual(self.page.evaluate("window.__labels"),
                             [["Wird verbunden …", True, True, True], ["Verbinden", False, False, False]])
        finally:
            release.set()
            server.close()


class ChoosingAServer(unittest.TestCase):
    def test_a_working_server_is_stored_and_the_program_restarts_onto_it(self):
        server = FixtureServer()
        program = Program([]).start()
        try:
            page = program.loaded_page(PAGE)
            user = User(page)
            user.click("#address")
            user.type(server.origin + "/praxis")
            user.enter()
            main = program.loaded_page(server.origin, timeout=60)
            main.close()
            page.close()
            with open(os.path.join(program.data_dir, "settings.json")) as f:
                self.assertEqual(json.load(f)["server_url"], server.origin)
            pages = [t["url"] for t in page_targets(program.debug_port)]
            self.assertEqual(pages, [server.url("/")])
            log = program.log_text()
            self.assertIn("server check passed: host 127.0.0.1 onprem=false", log)
            self.assertIn("server chosen: host 127.0.0.1, restarting", log)
            self.assertIn("server host: 127.0.0.1 (stored)", log)
            self.assertEqual(len(server.requests_to("/api/health/providers")), 1)
            probe = server.requests_to("/api/health/providers")[0]
            self.assertEqual(probe["method"], "GET")
            self.assertEqual(probe["headers"].get("User-Agent"), "Pelu-Med-Desktop/" + VERSION)
            self.assertEqual(program.stop(), 0)
        finally:
            program.cleanup()
            server.close()


if __name__ == "__main__":
    unittest.main()
