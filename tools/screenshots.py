"""Makes the screenshots of the local panel pages in docs/screenshots/.

Run through tools/screenshots.sh, which starts a virtual display with a compositor
(the glass panels are transparent windows) and sets PELU_PAGE_HOST. Each page is
hosted in the real engine by the page test host, filled as the shell would fill it,
its animations paused at a fixed moment, and captured with a clear ground where the
page draws none (the corners of the glass panels)."""
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "pages"))
from page_harness import HostedPage  # noqa: E402

OUT = os.path.join(ROOT, "docs", "screenshots")
DISPLAY = os.environ.get("DISPLAY")

ANSWER = {
    "text": ("Zusammenfassung des Gesprächs:\n"
             "• Die Patientin berichtet seit drei Tagen über Kopfschmerzen im Stirnbereich, "
             "vor allem morgens.\n"
             "• Kein Fieber, keine Übelkeit; Blutdruck heute 128/82 mmHg.\n"
             "• Vereinbart: Kopfschmerztagebuch führen, Wiedervorstellung in zwei Wochen."),
    "model": "pelu-med-large",
    "canInsert": True,
    "labels": {"note": "Antwort auf Ihre Frage", "close": "Schließen", "editor": "Im Editor öffnen",
               "copy": "Kopieren", "insert": "Einfügen"},
}

INDICATOR = [
    ("info", "Diktat bereit"),
    ("listening", "Ich höre zu … Lassen Sie die Taste los, wenn Sie fertig sind."),
    ("working", "Text wird erkannt …"),
    # Longer than two lines: the indicator cuts it off with an ellipsis.
    ("problem", "Kein Mikrofon gefunden. Bitte prüfen Sie in den Systemeinstellungen unter "
                "Datenschutz, ob Pelu-Med das Mikrofon verwenden darf."),
]

# The moment at which running marks are shown: the glow at its height, the pulse on its
# way back, the spinner turned by an eighth.
FROZEN_AT_MS = 900


def shoot(name, page, label, size, glass=False, scheme="light", script=None):
    with HostedPage(page, label, size=size, glass=glass, display=DISPLAY) as hosted:
        hosted.emulate(prefers_color_scheme=scheme)
        if script:
            hosted.evaluate(script)
        hosted.freeze_animations(FROZEN_AT_MS)
        path = os.path.join(OUT, name + ".png")
        hosted.screenshot(path, transparent=glass)
        print(path)


def main():
    os.makedirs(OUT, exist_ok=True)
    # The call prompt's glass and light pictures come from the running program
    # (tools/screenshot_call_prompt.sh); the dark look is the page's alone.
    for app in ("teams", "chrome"):
        for look, glass, scheme in (("dark", False, "dark"),):
            shoot(f"call-prompt-{app}-{look}", f"call-prompt.html?app={app}", "call-prompt", "440x112",
                  glass=glass, scheme=scheme)
    for scheme in ("light", "dark"):
        shoot(f"dictation-answer-{scheme}", "dictation-answer.html", "dictation-answer", "440x260",
              scheme=scheme, script=f"window.setAnswer({json.dumps(ANSWER)})")
    for kind, text in INDICATOR:
        width = max(124, min(340, 7 * len(text) + 60))  # as the shell sizes the panel to its text
        for look, glass in (("plain", False), ("glass", True)):
            shoot(f"dictation-indicator-{kind}-{look}", "dictation-indicator.html", "dictation-indicator",
                  f"{width}x44", glass=glass,
                  script=f"window.setIndicator({json.dumps({'kind': kind, 'text': text})})")


if __name__ == "__main__":
    main()
