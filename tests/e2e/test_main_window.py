#!/usr/bin/python3
"""The main window as the desktop sees it: maximized and shown on the panel,
its restored and minimum size, and its title by the user's language."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import E2ETestCase, PANEL_HOST, PANEL_URL, main, wait_until, x11  # noqa: E402

PERSIAN_TITLE = "\u062e\u0648\u0627\u0628"


class MainWindow(E2ETestCase):
    def start_on_panel(self, args=(), env=None):
        prog = self.start_program(args=args, env=env)
        load = self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        wid = self.main_window(prog)
        return prog, load["data"], wid

    def test_opens_maximized_and_visible_on_the_panel(self):
        prog, load, wid = self.start_on_panel()
        self.assertEqual(load["href"], PANEL_URL)
        self.assertEqual(load["shell"], "object")

        wait_until(lambda: x11.is_maximized(wid), what="the window to be maximized")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", x11.state(wid))
        sw, sh = x11.screen_size()
        _, _, w, h = x11.geometry(wid)
        self.assertGreater(w, 1280)
        self.assertGreater(h, 800)
        self.assertLessEqual(w, sw)
        self.assertLessEqual(h, sh)

        # The shell's own view of its window agrees.
        for name, expected in (("window.is_maximized", True), ("window.is_visible", True),
                               ("window.is_minimized", False), ("window.is_resizable", True),
                               ("window.is_decorated", True)):
            with self.subTest(query=name):
                rec = self.platform.call(name)
                self.assertEqual(rec, {"kind": "call", "name": name, "tag": None, "ok": True,
                                       "value": expected})

    def test_restored_size_and_minimum(self):
        prog, _, wid = self.start_on_panel()
        wait_until(lambda: x11.is_maximized(wid), what="the window to be maximized")
        self.assertEqual(x11.size_hints(wid).get("min"), (480, 360))

        x11.set_maximized(wid, False)
        wait_until(lambda: not x11.is_maximized(wid), what="the window to be restored")
        wait_until(lambda: x11.geometry(wid)[2:] == (1280, 800),
                   what="the restored size 1280x800 (now %r)" % (x11.geometry(wid)[2:],))
        self.assertEqual(self.platform.call("window.is_maximized")["value"], False)

        x11.resize(wid, 200, 100)
        wait_until(lambda: x11.geometry(wid)[2:] == (480, 360),
                   what="the minimum size 480x360 (now %r)" % (x11.geometry(wid)[2:],))

    def test_title_follows_the_language(self):
        cases = [
            ({}, "Sleep"),
            ({"LANG": "fa_IR.UTF-8"}, PERSIAN_TITLE),
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "fa:en"}, PERSIAN_TITLE),
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "en:fa"}, "Sleep"),
            ({"LC_ALL": "C", "LANG": "fa_IR.UTF-8"}, "Sleep"),
            ({"LANG": "C.UTF-8", "LANGUAGE": "fa"}, "Sleep"),
            ({"LC_MESSAGES": "fa_IR", "LANG": "en_US.UTF-8"}, PERSIAN_TITLE),
        ]
        for env, title in cases:
            with self.subTest(env=env):
                self.platform.reset()
                prog, _, wid = self.start_on_panel(env=env)
                wait_until(lambda: x11.net_wm_name(wid) == title,
                           what="_NET_WM_NAME %r (now %r)" % (title, x11.net_wm_name(wid)))
                if title == "Sleep":
                    self.assertEqual(x11.wm_name(wid), "Sleep")
                self.assertEqual(self.platform.call("window.title")["value"], title)
                prog.stop()


if __name__ == "__main__":
    main()
