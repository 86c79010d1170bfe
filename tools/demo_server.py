"""A demo of the web application on loopback, for trying the program without a
Pelu-Med server: a page that uses the shell's page commands.

    python3 tools/demo_server.py PORT_FILE   (writes the chosen port into PORT_FILE)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from fixture_server import FixtureServer, html  # noqa: E402

PAGE = """<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Pelu-Med Demo</title>
<style>
 body { font: 15px/1.5 system-ui, sans-serif; margin: 40px; color: #1d2939; }
 h1 { font-size: 22px; } pre { background: #f2f4f7; padding: 12px; border-radius: 8px; }
 button { font: inherit; padding: 6px 14px; margin-right: 8px; }
</style></head>
<body>
<h1>Pelu-Med Demo-Praxis</h1>
<p>Diese Seite spielt die Webanwendung auf diesem Rechner.</p>
<button id="probe">Desktop prüfen</button>
<button id="open">Hilfe im Browser öffnen</button>
<pre id="out">–</pre>
<script>
const out = document.getElementById('out');
const show = (v) => { out.textContent = JSON.stringify(v, null, 2); };
document.getElementById('probe').onclick = () =>
  window.__PELU_IPC__.invoke('desktop_probe', {}).then(show, show);
document.getElementById('open').onclick = () =>
  window.__PELU_IPC__.invoke('desktop_open_external', {url: 'https://example.org/'}).then(show, show);
if (window.__PELU_DESKTOP__) show(window.__PELU_DESKTOP__);
</script>
</body></html>
"""


def serve(server):
    """Adds the demo's pages to a fixture server."""
    server.page("/", PAGE)
    return server


if __name__ == "__main__":
    demo = serve(FixtureServer())
    with open(sys.argv[1], "w") as f:
        f.write(str(demo.port))
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
