"""A small client of the engine's DevTools protocol, over a plain WebSocket.

Only the standard library: the tests run on a fresh machine without extra
Python packages. Used against the program's own page targets on loopback.
"""
import base64
import json
import os
import socket
import struct
import time
import urllib.request


class CdpError(Exception):
    pass


def list_targets(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
        return json.loads(r.read().decode())


def wait_for_target(port, predicate, timeout=30.0):
    """Waits until a page target matches predicate(target) and returns it."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            for t in list_targets(port):
                last = t
                if t.get("type") == "page" and predicate(t):
                    return t
        except OSError:
            pass
        time.sleep(0.1)
    raise CdpError(f"no matching page target (last seen: {last})")


class Session:
    """One WebSocket connection to a page target."""

    def __init__(self, ws_url, timeout=30.0):
        assert ws_url.startswith("ws://")
        hostport, path = ws_url[5:].split("/", 1)
        host, port = hostport.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        req = (f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(req.encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise CdpError("websocket handshake failed")
            response += chunk
        if b" 101 " not in response.split(b"\r\n", 1)[0]:
            raise CdpError(f"websocket handshake refused: {response[:200]!r}")
        self.buffer = response.split(b"\r\n\r\n", 1)[1]
        self.next_id = 1
        self.events = []

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _send(self, text):
        data = text.encode()
        header = bytearray([0x81])
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header.append(0x80 | 126)
            header += struct.pack(">H", n)
        else:
            header.append(0x80 | 127)
            header += struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(bytes(header) + mask + masked)

    def _read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise CdpError("websocket closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _recv(self):
        message = b""
        while True:
            b0, b1 = self._read_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read_exact(8))[0]
            payload = self._read_exact(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise CdpError("websocket closed by the engine")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return json.loads(message.decode())

    def call(self, method, **params):
        cid = self.next_id
        self.next_id += 1
        self._send(json.dumps({"id": cid, "method": method, "params": params}))
        while True:
            msg = self._recv()
            if msg.get("id") == cid:
                if "error" in msg:
                    raise CdpError(f"{method}: {msg['error']}")
                return msg.get("result", {})
            self.events.append(msg)

    def wait_event(self, predicate, timeout=15.0, what="an event"):
        """Waits for a protocol event (a dict with "method" and "params") that the
        predicate accepts, among those received so far and those still to come."""
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if "method" in event and predicate(event):
                    return event
            if time.monotonic() > deadline:
                raise CdpError(f"timed out waiting for {what}")
            # Any call reads the events that arrived before its answer.
            self.call("Runtime.evaluate", expression="0")
            time.sleep(0.02)

    def click(self, selector):
        """A real primary-button click in the middle of the element (a user gesture)."""
        # The engine drops input that arrives before the page's first frames are drawn.
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
        x, y = self.evaluate(
            "(() => { const r = document.querySelector(%s).getBoundingClientRect();"
            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def evaluate(self, expression, await_promise=True):
        """Evaluates JavaScript in the page; returns the value, raises on exceptions.

        A rejected promise raises CdpError with the rejection value as JSON text in
        .args[0] after 'rejected: '."""
        wrapped = ("(async () => { try { return {ok: true, value: await (" + expression +
                   ")}; } catch (e) { return {ok: false, error: (e instanceof Error) ? String(e) : e}; } })()")
        result = self.call("Runtime.evaluate", expression=wrapped, awaitPromise=await_promise,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise CdpError(f"exception: {result['exceptionDetails']}")
        value = result["result"].get("value")
        if not value["ok"]:
            raise Rejected(value.get("error"))
        return value.get("value")


class Rejected(CdpError):
    """The evaluated promise was rejected; .value holds the rejection value."""

    def __init__(self, value):
        super().__init__(f"rejected: {json.dumps(value)}")
        self.value = value
