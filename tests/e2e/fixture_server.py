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
    def __init__(self, host="127.0.0.1"):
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
        self.origin = f"http://{host}:{self.port}"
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
