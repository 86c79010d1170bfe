"""A client of the simulated Mac's control socket (PELU_SIM_CONTROL).

Each request is one JSON line {"op": "area.verb", ...}; each gets one reply line
{"ok": true, ...} or {"ok": false, "error": "..."}.

    with SimControl.connect(path) as sim:
        sim.call("audio.processes")            # the reply, whatever it says
        sim.ok("audio.process.set", pid=4242, output=False)   # raises SimError unless ok
"""
import json
import os
import socket
import time


class SimError(Exception):
    """A request that the program answered with ok: false."""

    def __init__(self, op, reply):
        super().__init__(f"{op}: {reply.get('error')}")
        self.op = op
        self.reply = reply


class SimControl:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    @classmethod
    def connect(cls, path, timeout=30, alive=lambda: True):
        """Connects once the program has made the socket; `alive` ends the wait early."""
        deadline = time.monotonic() + timeout
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.settimeout(timeout)
            try:
                sock.connect(path)
                return cls(sock)
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if time.monotonic() >= deadline or not alive():
                    raise
                time.sleep(0.05)

    def send_raw(self, data):
        """Sends bytes as they are (for tests of what the socket refuses)."""
        self.sock.sendall(data)

    def reply(self):
        """The next reply line, parsed; None when the program closed the socket."""
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, request):
        """Sends one request object and returns its reply."""
        self.send_raw(json.dumps(request).encode() + b"\n")
        return self.reply()

    def call(self, op, **fields):
        return self.request({"op": op, **fields})

    def ok(self, op, **fields):
        reply = self.call(op, **fields)
        if not reply or reply.get("ok") is not True:
            raise SimError(op, reply or {"error": "no reply"})
        return reply

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def connect_from_environment(timeout=5):
    path = os.environ.get("PELU_SIM_CONTROL")
    if not path:
        raise SystemExit("PELU_SIM_CONTROL is not set: start the program with it (scripts/run.sh does)")
    return SimControl.connect(path, timeout=timeout)
