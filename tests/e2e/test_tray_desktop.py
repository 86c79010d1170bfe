"""The tray icon and the application menu on a real X desktop: Xvfb with the tray
host of tools/tray_host, clicks and keys through xdotool."""
import unittest

from fixture_server import FixtureServer
from harness import BINARY, Program
from tray_host import TrayHost, VirtualDisplay, default_path, popup_windows, xdotool


class TrayOnTheDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FixtureServer()
        cls.server.page("/", "<!doctype html><title>Praxis</title><p>Praxis</p>")
        cls.display = VirtualDisplay()
        cls.host = TrayHost(cls.display.name, default_path(BINARY))

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.display.close()
        cls.server.close()

    def start(self):
        program = Program(["--server", self.server.origin], display=self.display.name).start()
        self.addCleanup(program.cleanup)
        page = program.page_at(self.server.origin)
        self.addCleanup(page.close)
        program.wait_loaded(page)
        return program, page

    def test_a_left_click_on_the_icon_opens_the_menu(self):
        program, _ = self.start()
        x, y, w, h = self.host.wait_docked()
        windows = popup_windows(self.display.name)
        xdotool(self.display.name, "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        # The menu is a new window of the program below the icon.
        program.wait_for(lambda: len(popup_windows(self.display.name)) > len(windows), what="the tray menu")
        menu = [f for f in popup_windows(self.display.name) if f not in windows][0]
        self.assertGreater(menu[3], 200)  # fifteen rows
        xdotool(self.display.name, "key", "Escape")
        program.wait_for(lambda: len(popup_windows(self.display.name)) == len(windows), what="the menu to close")

    def test_ctrl_r_reloads_and_ctrl_q_quits(self):
        program, page = self.start()
        self.host.wait_docked()
        page.evaluate("window.__marker = 1")
        before = len(self.server.requests_to("/"))
        xdotool(self.display.name, "key", "--clearmodifiers", "ctrl+r")
        program.wait_for(lambda: len(self.server.requests_to("/")) > before, what="the reload")
        program.wait_for(lambda: page.evaluate("typeof window.__marker") == "undefined", what="a new document")
        program.wait_loaded(page)
        xdotool(self.display.name, "key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(program.proc.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
