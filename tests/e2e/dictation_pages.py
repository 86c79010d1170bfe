"""Fixture pages of the web application's dictation: the hidden dictation page
(/desktop/dictation) and the dictation editor (/desktop/editor). Both speak the
page protocol: they register their listener, report themselves ready with their
German texts, keep every message they receive in window.__events, count the
audio samples of each run, and answer a stop with a text result saying how much
audio arrived (a command run's answer waits for its selection, which follows
the stop). The editor has a record button (press and hold) and a text area
that collects add_text messages.

`add_dictation_pages(server, page_texts=..., editor_texts=...)` serves both;
`start_dictation_program(cls, ...)` and `stop_dictation_program(cls)` run a test
class's program on a server with them."""
import json

from fixture_server import FixtureServer
from harness import Program

PAGE_TEXTS = {
    "listening": "Diktat hört zu",
    "listening_hands_free": "",
    "listening_command": "Befehl hört zu",
    "working": "",
    "transcribing": "Diktat schreibt",
    "empty": "Nichts verstanden",
    "cancelled": "Diktat abgebrochen",
    "reasons": {"failed": "Das hat nicht geklappt", "quota_exceeded": "Kontingent erschöpft"},
    "notices": {"insert_failed": "Einfügen misslungen", "result_ready": "Text liegt bereit"},
    "answer": {"copy": "Kopieren", "insert": "Einfügen", "editor": "Im Editor", "close": "Schließen"},
}

EDITOR_TEXTS = dict(PAGE_TEXTS, listening="Editor hört zu", transcribing="Editor schreibt",
                    cancelled="Editor: abgebrochen")

SCRIPT = r"""
(function () {
  'use strict';
  var TEXTS = %(texts)s;
  var ROLE = %(role)s;
  window.__events = [];
  window.__samples = {};
  window.__results = [];
  window.__awaiting = {};
  function reply(run) {
    var samples = window.__samples[run] || 0;
    var ms = Math.round(samples / 16);
    var text = samples ? 'Ich habe ' + ms + ' Millisekunden Audio empfangen.' : '';
    var result = {run: run, outcome: text ? 'text' : 'empty', text: text};
    window.__results.push(result);
    return window.__PELU_IPC__.invoke('desktop_dictation_result', {result: result});
  }
  var channel = new window.__PELU_IPC__.Channel();
  channel.onmessage = function (m) {
    window.__events.push(m);
    if (m.type === 'start') window.__samples[m.run] = 0;
    if (m.type === 'frame') window.__samples[m.run] = (window.__samples[m.run] || 0) + atob(m.pcm).length / 2;
    // A command run's selection follows its stop: the answer waits for it.
    if (m.type === 'stop' && m.kind !== 'command') reply(m.run);
    if (m.type === 'stop' && m.kind === 'command') window.__awaiting[m.run] = true;
    if (m.type === 'selection' && window.__awaiting[m.run]) {
      delete window.__awaiting[m.run];
      reply(m.run);
    }
    if (m.type === 'add_text') {
      var area = document.getElementById('text');
      if (area) area.value += m.text;
    }
  };
  window.__ready = window.__PELU_IPC__.invoke('desktop_dictation_listen', {onEvent: channel})
    .then(function () {
      return window.__PELU_IPC__.invoke('desktop_dictation_status', {status: 'ready', texts: TEXTS});
    })
    .then(function () { document.getElementById('state').textContent = 'bereit'; return true; });
  if (ROLE === 'editor') {
    var button = document.getElementById('record');
    var record = function (active) {
      window.__PELU_IPC__.invoke('desktop_dictation_record', {active: active});
    };
    button.addEventListener('pointerdown', function () { record(true); });
    button.addEventListener('pointerup', function () { record(false); });
  }
})();
"""

DICTATION_PAGE = """<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Diktat</title></head>
<body><p id="state">lädt</p><script>%s</script></body></html>
"""

EDITOR_PAGE = """<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Diktat-Editor</title></head>
<body><p id="state">lädt</p>
<button id="record" type="button" style="width:200px;height:60px">Aufnehmen (gedrückt halten)</button>
<textarea id="text" rows="10" cols="60"></textarea>
<script>%s</script></body></html>
"""


def dictation_page(texts=None):
    return DICTATION_PAGE % (SCRIPT % {"texts": json.dumps(texts or PAGE_TEXTS), "role": json.dumps("page")})


def editor_page(texts=None):
    return EDITOR_PAGE % (SCRIPT % {"texts": json.dumps(texts or EDITOR_TEXTS), "role": json.dumps("editor")})


def add_dictation_pages(server, page_texts=None, editor_texts=None):
    server.page("/desktop/dictation", dictation_page(page_texts))
    server.page("/desktop/editor", editor_page(editor_texts))


INDICATOR_URL = "pelu://localhost/dictation-indicator.html"


def start_dictation_program(cls, scenario=None, indicator=False, armed=False):
    """Starts a fixture server with the dictation pages and the program on it, and
    waits until the main page and the dictation page (its script ready) are
    loaded; with `indicator` also the indicator panel's page, with `armed` until
    the program logs that dictation is armed. Sets cls.server, cls.program,
    cls.main, cls.page and (with `indicator`) cls.indicator."""
    cls.server = FixtureServer()
    add_dictation_pages(cls.server)
    cls.program = Program(["--server", cls.server.origin], scenario=scenario).start()
    cls.main = cls.program.page(lambda t: t.get("url") == cls.server.url("/"))
    cls.program.wait_loaded(cls.main)
    cls.page = cls.program.page_at(cls.server.url("/desktop/dictation"))
    cls.program.wait_loaded(cls.page)
    cls.page.evaluate("window.__ready")
    cls.sessions = [cls.page, cls.main]
    if indicator:
        cls.indicator = cls.program.page(lambda t: t.get("url", "").startswith(INDICATOR_URL),
                                         dictation_windows=True)
        cls.program.wait_loaded(cls.indicator)
        cls.sessions.insert(1, cls.indicator)
    if armed:
        cls.program.wait_for(lambda: "dictation: armed=true" in cls.program.log_text(), what="armed")


def stop_dictation_program(cls):
    """Closes the DevTools sessions of start_dictation_program, stops the program
    and closes the fixture server."""
    for session in cls.sessions:
        session.close()
    cls.program.stop()
    cls.program.cleanup()
    cls.server.close()
