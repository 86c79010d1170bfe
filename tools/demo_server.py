"""A demo of the web application on loopback, for trying the program without a
Pelu-Med server: a page that uses the shell's page commands, and the dictation
page and editor (/desktop/dictation, /desktop/editor).

    python3 tools/demo_server.py PORT_FILE   (writes the chosen port into PORT_FILE)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from dictation_pages import add_dictation_pages  # noqa: E402
from fixture_server import FixtureServer, html  # noqa: E402

PAGE = """<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Pelu-Med Demo</title>
<style>
 body { font: 15px/1.5 system-ui, sans-serif; margin: 40px; color: #1d2939; }
 h1 { font-size: 22px; } pre { background: #f2f4f7; padding: 12px; border-radius: 8px; }
 button { font: inherit; padding: 6px 14px; margin-right: 8px; }
 section { border: 1px solid #d0d5dd; border-radius: 10px; padding: 4px 16px 12px; margin: 20px 0; max-width: 720px; }
 h2 { font-size: 17px; } select { font: inherit; padding: 4px; margin-right: 8px; }
 .meter { height: 10px; background: #eaecf0; border-radius: 5px; overflow: hidden; margin: 8px 0; }
 .meter > div { height: 100%; width: 0; background: #12b76a; transition: width 80ms linear; }
</style></head>
<body>
<h1>Pelu-Med Demo-Praxis</h1>
<p>Diese Seite spielt die Webanwendung auf diesem Rechner.</p>
<button id="probe">Desktop prüfen</button>
<button id="open">Hilfe im Browser öffnen</button>
<pre id="out">–</pre>
<section id="record">
<h2>Aufnahme</h2>
<p>Nimmt den Ton eines anderen Programms auf (zum Beispiel eines Teams-Anrufs) und zeigt die Frames,
die hier ankommen. Während der Aufnahme fragt Pelu-Med vor dem Beenden und vor dem Neuladen nach.</p>
<button id="rec-sources">Quellen anzeigen</button>
<select id="rec-source"></select>
<select id="rec-rate"><option value="16000">16 kHz</option><option value="48000">48 kHz</option></select>
<button id="rec-start" disabled>Aufnahme starten</button>
<button id="rec-stop" disabled>Stoppen</button>
<div class="meter"><div id="rec-meter"></div></div>
<div id="rec-status">Keine Aufnahme.</div>
</section>
<script>
const out = document.getElementById('out');
const show = (v) => { out.textContent = JSON.stringify(v, null, 2); };
document.getElementById('probe').onclick = () =>
  window.__PELU_IPC__.invoke('desktop_probe', {}).then(show, show);
document.getElementById('open').onclick = () =>
  window.__PELU_IPC__.invoke('desktop_open_external', {url: 'https://example.org/'}).then(show, show);
if (window.__PELU_DESKTOP__) show(window.__PELU_DESKTOP__);

// The record panel: sources, a capture into this page, its frames and level.
(() => {
  const ipc = window.__PELU_IPC__;
  const $ = (id) => document.getElementById(id);
  const status = (text) => { $('rec-status').textContent = text; };
  const rec = { frames: 0, level: 0, running: false };
  const label = (s) => s.kind === 'endpoint' ? 'Ganzes System' : s.name + (s.isRendering ? ' (spielt)' : '');
  // RMS level of one frame, from its 16-bit little-endian samples.
  const level = (pcm) => {
    const bytes = atob(pcm);
    let sum = 0;
    const n = bytes.length >> 1;
    for (let i = 0; i < n; i++) {
      let v = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
      if (v >= 32768) v -= 65536;
      sum += (v / 32767) * (v / 32767);
    }
    return n ? Math.sqrt(sum / n) : 0;
  };
  const ended = (text) => {
    rec.running = false;
    $('rec-stop').disabled = true;
    $('rec-start').disabled = false;
    $('rec-meter').style.width = '0';
    status(text);
    ipc.invoke('desktop_set_recording_active', {active: false});
  };
  const showFrames = () => {
    $('rec-meter').style.width = Math.min(100, rec.level * 200) + '%';
    const db = rec.level > 0 ? (20 * Math.log10(rec.level)).toFixed(1) + ' dBFS' : 'Stille';
    status('Frames: ' + rec.frames + ' · Pegel: ' + db);
  };
  $('rec-sources').onclick = async () => {
    try {
      const sources = await ipc.invoke('desktop_audio_list_sources', {});
      const select = $('rec-source');
      select.textContent = '';
      for (const s of sources) {
        const option = document.createElement('option');
        option.value = s.id;
        option.textContent = label(s);
        option.selected = s.preselect;
        select.appendChild(option);
      }
      $('rec-start').disabled = rec.running || sources.length === 0;
      status(sources.length + ' Quellen.');
    } catch (e) { status('Fehler: ' + JSON.stringify(e)); }
  };
  $('rec-start').onclick = async () => {
    const channel = new ipc.Channel();
    rec.frames = 0;
    rec.level = 0;
    channel.onmessage = (m) => {
      if (m.type === 'frame') {
        if (!rec.running) return;  // the last frame of a stopped capture
        rec.frames += 1;
        rec.level = level(m.pcm);
        showFrames();
      } else if (m.type === 'ended') {
        ended('Das Programm wurde beendet; die Aufnahme ist zu Ende (' + rec.frames + ' Frames).');
      } else if (m.type === 'error') {
        ended('Fehler: ' + m.code + ' (' + m.message + ')');
      } else if (m.type === 'silence_suspected') {
        status('Seit ' + m.seconds + ' s nur Stille.');
      } else if (m.type === 'overrun') {
        status('Verloren: ' + m.dropped_frames);
      }
    };
    rec.running = true;
    try {
      const started = await ipc.invoke('desktop_audio_start', {
        sourceId: $('rec-source').value, sampleRate: Number($('rec-rate').value), onEvent: channel});
      $('rec-start').disabled = true;
      $('rec-stop').disabled = false;
      await ipc.invoke('desktop_set_recording_active', {active: true});
      status('Aufnahme läuft: ' + started.sampleRate + ' Hz, ' + started.frameLen + ' Samples je Frame.');
    } catch (e) {
      rec.running = false;
      status('Fehler: ' + JSON.stringify(e));
    }
  };
  $('rec-stop').onclick = async () => {
    rec.running = false;
    const counts = await ipc.invoke('desktop_audio_stop', {});
    ended('Gestoppt: ' + counts.frames + ' Frames, ' + counts.droppedFrames + ' verloren.');
  };
})();
</script>
</body></html>
"""


def serve(server):
    """Adds the demo's pages to a fixture server: the main page, and the dictation
    page and editor, which answer each run with a short German text saying how
    much audio they received."""
    server.page("/", PAGE)
    add_dictation_pages(server)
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
