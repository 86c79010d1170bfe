"""A loopback HTTP server that plays the web application for end-to-end tests.

Each FixtureServer listens on 127.0.0.1 on a free port (one origin). The
default routes are the web application's main page and its health probe;
tests add or replace routes with `route(path, handler)`, where handler takes
the request (a BaseHTTPRequestHandler) and returns (status, headers, body).
Every request is recorded (method, path, headers).
"""
import http.server
import json
import threading
import urllib.parse

MAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Pelu-Med Fixture</title></head>
<body><h1>Praxis</h1><p id="state">ready</p></body></html>
"""


def html(body, status=200, headers=None):
    h = {"Content-Type": "text/html; charset=utf-8"}
    h.update(headers or {})
    return status, h, body.encode() if isinstance(body, str) else body


def json_reply(value, status=200):
    return status, {"Content-Type": "application/json"}, json.dumps(value).encode()


class FixtureServer:
    def __init__(self, host="127.0.0.1", name=None):
        """Listens on host; `name` is the host name in the origin, for a page
        reached by a name that the engine maps to the address."""
        self.requests = []
        self.routes = {
            "/": lambda req: html(MAIN_PAGE),
            "/api/health/providers": lambda req: json_reply({"onprem_mode": False}),
        }
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _handle(self):
                path = self.path.split("?", 1)[0]
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                server.requests.append({"method": self.command, "path": self.path,
                                        "headers": dict(self.headers), "body": body})
                route = server.routes.get(path)
                if route is None:
                    status, headers, payload = html("<!doctype html><title>404</title>", 404)
                else:
                    status, headers, payload = route(self)
                self.send_response(status)
                for k, v in (headers or {}).items():
                    if isinstance(v, list):
                        for item in v:
                            self.send_header(k, item)
                    else:
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(payload)

            do_GET = do_POST = do_HEAD = _handle

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.origin = f"http://{name or host}:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return self.origin + path

    def route(self, path, handler):
        self.routes[path] = handler

    def page(self, path, body):
        self.routes[path] = lambda req: html(body)

    def requests_to(self, path):
        return [r for r in self.requests if r["path"].split("?", 1)[0] == path]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


SIGN_IN_PATH = "/realms/pelu/protocol/openid-connect/auth"
LOGOUT_PATH = "/realms/pelu/protocol/openid-connect/logout"
ACCOUNT_PATH = "/realms/pelu/account"


class IdentityServer(FixtureServer):
    """A second loopback origin playing the identity server of realm "pelu".

    GET LOGOUT_PATH?redirect_uri=… clears both cookies and redirects.
    GET SIGN_IN_PATH?redirect_uri=… signs the user in: it sets KEYCLOAK_IDENTITY
    without an expiry and KEYCLOAK_SESSION expiring in eight hours (both on the
    realm path), then redirects to redirect_uri. Query switches change the
    cookies: identity_expires=1 gives the identity cookie an expiry of its own,
    session=0 sets no session cookie. ACCOUNT_PATH is a page whose requests show
    which cookies reached the server (`cookies_at_account`).
    """

    SESSION_SECONDS = 8 * 3600

    def __init__(self, identity_value="identity-value-7f3a", session_value="session-value-91c2", name=None):
        super().__init__(name=name)
        self.identity_value = identity_value
        self.session_value = session_value
        self.route(SIGN_IN_PATH, self._sign_in)
        self.route(LOGOUT_PATH, self._log_out)
        self.page(ACCOUNT_PATH, "<!doctype html><title>Konto</title><p>account</p>")
        self.page("/realms/pelu/", "<!doctype html><title>Anmeldung</title><p>login</p>")

    def sign_in_url(self, redirect_uri, **switches):
        query = urllib.parse.urlencode({"redirect_uri": redirect_uri, **switches})
        return self.url(SIGN_IN_PATH + "?" + query)

    def _sign_in(self, req):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(req.path).query)
        target = query.get("redirect_uri", ["/"])[0]
        identity = f"KEYCLOAK_IDENTITY={self.identity_value}; Path=/realms/pelu/; HttpOnly; SameSite=Lax"
        if query.get("identity_expires") == ["1"]:
            identity += "; Max-Age=3600"
        cookies = [identity]
        if query.get("session") != ["0"]:
            cookies.append(f"KEYCLOAK_SESSION={self.session_value}; Path=/realms/pelu/; "
                           f"Max-Age={self.SESSION_SECONDS}; SameSite=Lax")
        return 302, {"Location": target, "Set-Cookie": cookies, "Cache-Control": "no-store"}, b""

    def logout_url(self, redirect_uri):
        return self.url(LOGOUT_PATH + "?" + urllib.parse.urlencode({"redirect_uri": redirect_uri}))

    def _log_out(self, req):
        """Clears both cookies, as the identity server's logout does, and redirects."""
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(req.path).query)
        target = query.get("redirect_uri", ["/"])[0]
        cookies = [f"{name}=; Path=/realms/pelu/; Max-Age=0" for name in ("KEYCLOAK_IDENTITY", "KEYCLOAK_SESSION")]
        return 302, {"Location": target, "Set-Cookie": cookies, "Cache-Control": "no-store"}, b""

    def cookies_at_account(self):
        """The Cookie header of each request of the account page, parsed."""
        out = []
        for r in self.requests_to(ACCOUNT_PATH):
            jar = {}
            for part in (r["headers"].get("Cookie") or "").split(";"):
                if "=" in part:
                    k, v = part.strip().split("=", 1)
                    jar[k] = v
            out.append(jar)
        return out
