"""Every local page under its content security policy in the real engine: all of
its own inline scripts run, nothing is refused, and nothing added later runs."""
import glob
import os
import unittest

from page_harness import HostedPage, script_hash

PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "connect")
# The window each page is shown in; the connect page is the folder's index.
LABELS = {"index.html": "connect"}
SIZES = {"call-prompt.html": "440x112", "dictation-indicator.html": "340x44", "dictation-answer.html": "440x260"}

# Installed before the document's own scripts: records every refusal of the policy.
RECORDER = """window.__violations = [];
document.addEventListener('securitypolicyviolation', e => {
  window.__violations.push({directive: e.effectiveDirective, sample: e.sample});
}, true);"""

POLICY_JS = """(() => {
  const metas = [...document.querySelectorAll('meta[http-equiv="Content-Security-Policy" i]')];
  return {
    count: metas.length,
    firstInHead: document.head.firstElementChild === metas[0],
    policy: metas.length ? metas[0].content : '',
    styleNonces: [...document.querySelectorAll('style')].map(s => s.nonce),
    externals: document.querySelectorAll('script[src], link[rel~="stylesheet" i]').length,
    attributes: [...document.querySelectorAll('*')].flatMap(el => [...el.attributes]
      .filter(a => a.name === 'style' || a.name.startsWith('on')).map(a => el.tagName + '@' + a.name)),
  };
})()"""

WAIT_VIOLATIONS_JS = """(async () => {
  for (let i = 0; i < 500 && window.__violations.length < %d; i++) await new Promise(r => setTimeout(r, 10));
  return window.__violations;
})()"""

# What a page could try to add after load, how to try it, and the check (true when
# it took effect) with the directive that refuses it.
INJECTIONS = [
    ("script element", """(() => { const s = document.createElement('script');
       s.textContent = "window.__injected = 'script';"; document.head.appendChild(s); })()""",
     "window.__injected === 'script'", "script-src-elem"),
    ("changed copy of the page's own script", """(() => { const s = document.createElement('script');
       s.textContent = document.scripts[document.scripts.length - 1].text + "\\nwindow.__injected = 'copy';";
       document.body.appendChild(s); })()""",
     "window.__injected === 'copy'", "script-src-elem"),
    ("event-handler attribute", """(() => { document.body.setAttribute('onclick', "window.__injected = 'handler'");
       document.body.click(); })()""",
     "window.__injected === 'handler'", "script-src-attr"),
    ("style element without the nonce", """(() => { const s = document.createElement('style');
       s.textContent = 'body { outline-color: rgb(1, 2, 3) !important; }'; document.head.appendChild(s); })()""",
     "getComputedStyle(document.body).outlineColor === 'rgb(1, 2, 3)'", "style-src-elem"),
    ("style attribute", """(() => { document.body.setAttribute('style', 'outline-color: rgb(4, 5, 6) !important');
       })()""",
     "getComputedStyle(document.body).outlineColor === 'rgb(4, 5, 6)'", "style-src-attr"),
]


def directives(policy):
    out = {}
    for part in policy.split(";"):
        words = part.split()
        if words:
            out[words[0]] = words[1:]
    return out


class LocalPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pages = {}
        for path in sorted(glob.glob(os.path.join(PAGES_DIR, "*.html"))):
            name = os.path.basename(path)
            label = LABELS.get(name, name[:-len(".html")])
            page = HostedPage(name, label, size=SIZES.get(name, "480x500"))
            cls.pages[name] = page
            page.first_policy = page.evaluate(POLICY_JS)["policy"]
            # Load again with the recorder in place before the page's own scripts.
            page.call("Page.addScriptToEvaluateOnNewDocument", source=RECORDER)
            page.reload()
            page.call("Debugger.enable")
            # The document as loaded, before any test adds to it.
            page.loaded = page.evaluate(POLICY_JS)
            page.scripts = page.inline_scripts()

    @classmethod
    def tearDownClass(cls):
        for page in cls.pages.values():
            page.close()

    def test_every_local_page_is_checked_with_its_inline_scripts(self):
        # The glass pages have the head script that reads the glass global besides their own.
        expected = {"index.html": 1, "call-prompt.html": 2, "dictation-answer.html": 1, "dictation-indicator.html": 2}
        self.assertEqual({name: len(page.scripts) for name, page in self.pages.items()}, expected)

    def test_every_inline_script_runs_and_nothing_is_refused(self):
        for name, page in self.pages.items():
            with self.subTest(page=name):
                url = page.evaluate("location.href")
                compiled = [page.call("Debugger.getScriptSource", scriptId=s["scriptId"])["scriptSource"]
                            for s in page.events("Debugger.scriptParsed") if s["url"] == url]
                self.assertTrue(page.scripts)
                for text in page.scripts:
                    self.assertIn(text, compiled)
                self.assertEqual(page.evaluate("window.__violations"), [])

    def test_policy_admits_exactly_the_pages_scripts_and_a_fresh_style_nonce(self):
        for name, page in self.pages.items():
            with self.subTest(page=name):
                got = page.loaded
                self.assertEqual(got["count"], 1)
                self.assertTrue(got["firstInHead"])
                policy = directives(got["policy"])
                self.assertEqual(policy["default-src"], ["'self'"])
                self.assertEqual(policy["script-src"][0], "'self'")
                self.assertEqual(sorted(policy["script-src"][1:]), sorted({script_hash(t) for t in page.scripts}))
                self.assertEqual(len(policy["style-src"]), 2)
                self.assertEqual(policy["style-src"][0], "'self'")
                nonce = policy["style-src"][1]
                self.assertRegex(nonce, r"^'nonce-[A-Za-z0-9+/]{20,}={0,2}'$")
                self.assertTrue(got["styleNonces"])
                self.assertEqual(set(got["styleNonces"]), {nonce[len("'nonce-"):-1]})
                # Nothing on the network and nothing inline beyond what the policy lists.
                for sources in policy.values():
                    for source in sources:
                        self.assertNotRegex(source, r"^(https?|wss?):|^\*|'unsafe-")
                # Behaviour and style live only in the page's script and style elements.
                self.assertEqual(got["externals"], 0)
                self.assertEqual(got["attributes"], [])
                # The load before had its own nonce; everything else is the same.
                before = directives(page.first_policy)
                self.assertNotEqual(before["style-src"], policy["style-src"])
                self.assertEqual(dict(before, **{"style-src": None}), dict(policy, **{"style-src": None}))

    def test_the_glass_pages_share_their_first_script(self):
        first = {name: page.scripts[0] for name, page in self.pages.items()
                 if name in ("call-prompt.html", "dictation-indicator.html")}
        self.assertEqual(len(first), 2)
        self.assertEqual(len(set(first.values())), 1)
        self.assertIn("__PELU_GLASS__", next(iter(first.values())))

    def test_nothing_added_later_runs_or_applies(self):
        for name, page in self.pages.items():
            with self.subTest(page=name):
                for what, inject, took_effect, directive in INJECTIONS:
                    with self.subTest(what=what):
                        seen = len(page.evaluate("window.__violations"))
                        page.evaluate(inject)
                        violations = page.evaluate(WAIT_VIOLATIONS_JS % (seen + 1))
                        self.assertFalse(page.evaluate(took_effect))
                        self.assertEqual([v["directive"] for v in violations[seen:]], [directive])


if __name__ == "__main__":
    unittest.main()
