#!/usr/bin/python3
"""The window commands from the panel page: the calling window's size and
state, further panel windows with their labels, sizes, titles and grants,
and a further instance of the program."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import E2ETestCase, PANEL_HOST, PANEL_URL, main, wait_until, x11  # noqa: E402

PERSIAN_NAME = "\u0648\u0633\u06a9\u0648"


class WindowCommands(E2ETestCase):
    def start_on_panel(self):
        prog = self.start_program()
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        wid = self.main_window(prog)
        return prog, wid

    def ok(self, name, args=None, path="/app/sleep"):
        rec = self.platform.call(name, args, path=path)
        self.assertTrue(rec["ok"], "%s %r failed: %r" % (name, args, rec))
        return rec["value"]

    def error(self, name, args=None, path="/app/sleep"):
        rec = self.platform.call(name, args, path=path)
        self.assertFalse(rec["ok"], "%s %r should have failed: %r" % (name, args, rec))
        return rec["error"]

    def inner_size(self, path="/app/sleep"):
        v = self.ok("window.inner_size", path=path)
        return v["width"], v["height"]

    def labels(self, path="/app/sleep"):
        # Physical pixels equal logical ones on this display (scale 1).
        return sorted(w if isinstance(w, str) else w.get("label") for w in self.ok("window.get_all_windows", path=path))

    def titles(self, prog):
        return [x11.title(w) for w in x11.windows(pid=prog.pid) if x11.title(w) is not None]

    def open_window(self, path, **args):
        args["url"] = "https://%s%s" % (PANEL_HOST, path)
        self.assertIsNone(self.ok("vesko_open_window", args))
        return self.platform.wait_for_load(host=PANEL_HOST, path=path)["data"]

    def test_size_leaves_maximized_and_full_screen_first(self):
        prog, wid = self.start_on_panel()
        wait_until(lambda: self.ok("window.is_maximized"), what="the main window maximized")

        sw, sh = x11.screen_size()

        def centered():
            x, y, w, h = x11.geometry(wid)
            # The title bar and frame shift the client area a little.
            return abs((x + w / 2) - sw / 2) <= 40 and abs((y + h / 2) - sh / 2) <= 60

        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "size"}))
        wait_until(lambda: self.inner_size() == (1280, 800), what="1280x800 (now %r)" % (self.inner_size(),))
        self.assertFalse(self.ok("window.is_maximized"))
        wait_until(centered, what="the window centered (now %r)" % (x11.geometry(wid),))

        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "fullscreen"}))
        wait_until(lambda: self.ok("window.is_fullscreen"), what="full screen")
        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "size", "width": 1000, "height": 700}))
        wait_until(lambda: not self.ok("window.is_fullscreen") and self.inner_size() == (1000, 700),
                   what="1000x700 out of full screen (now %r)" % (self.inner_size(),))
        # Centered afterwards for the new size, not the full-screen one.
        wait_until(centered, what="the window centered (now %r)" % (x11.geometry(wid),))

        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "maximize"}))
        wait_until(lambda: self.ok("window.is_maximized"), what="maximized again")

    def test_frame_and_unknown_ops(self):
        self.start_on_panel()
        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "frameless"}))
        wait_until(lambda: self.ok("window.is_decorated") is False, what="no frame")
        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "framed", "width": 5, "height": 5}))
        wait_until(lambda: self.ok("window.is_decorated") is True, what="a frame again")
        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "front"}))

        for op in ("Size", "size ", "FRONT", "", "unmaximize", "close "):
            with self.subTest(op=op):
                self.assertEqual(self.error("vesko_window_ctl", {"op": op}), "vesko_window_ctl: unknown op")
        self.assertTrue(self.ok("window.is_maximized"))
        self.assertEqual(self.error("vesko_window_ctl", {}),
                         "invalid args `op` for command `vesko_window_ctl`: "
                         "command vesko_window_ctl missing required key op")

    def test_refused_addresses_open_nothing(self):
        self.start_on_panel()
        cases = [
            ("http://app.vesko.io/app/sleep", "vesko_open_window: foreign host refused"),
            ("https://api.vesko.io/app/sleep", "vesko_open_window: foreign host refused"),
            ("https://sub.vesko.io/app/sleep", "vesko_open_window: foreign host refused"),
            ("https://vesko.io/app/sleep", "vesko_open_window: foreign host refused"),
            ("https://other.test/app/sleep", "vesko_open_window: foreign host refused"),
            ("no address", "vesko_open_window: bad address"),
        ]
        for address, text in cases:
            with self.subTest(address=address):
                self.assertEqual(self.error("vesko_open_window", {"url": address, "label": "private-x"}), text)
        self.assertEqual(self.labels(), ["main"])

    def test_addresses_open_as_webkit_reads_them(self):
        # (address asked for, address the new window loads)
        self.start_on_panel()
        cases = [
            ("https://app.vesko.io/app/pct?x=%zz", "https://app.vesko.io/app/pct?x=%zz"),
            ("https://app.vesko.io/app/sl%65ep", "https://app.vesko.io/app/sl%65ep"),
            ("https:app.vesko.io/app/noslash", "https://app.vesko.io/app/noslash"),
        ]
        for n, (address, loaded) in enumerate(cases):
            with self.subTest(address=address):
                self.assertIsNone(self.ok("vesko_open_window", {"url": address, "label": "private-%d" % n}))
                path = loaded.split(PANEL_HOST, 1)[1].split("?")[0]
                load = self.platform.wait_for_load(host=PANEL_HOST, path=path)["data"]
                self.assertEqual(load["href"], loaded)

    def test_open_twice_without_label_gives_one_window(self):
        prog, _ = self.start_on_panel()
        load = self.open_window("/app/first")
        self.assertEqual(load["panel_url"], PANEL_URL)
        self.assertEqual(load["boot_lang_type"], "undefined")
        self.assertEqual(self.labels(), ["main", "vesko-game"])
        # The default title; the page itself may not ask (its label has no grant).
        wait_until(lambda: PERSIAN_NAME in self.titles(prog), what="a window titled %r" % PERSIAN_NAME)

        # Another address, same (default) label: only brought to the front.
        self.assertIsNone(self.ok("vesko_open_window", {"url": "https://app.vesko.io/app/second"}))
        self.assertIsNone(self.ok("vesko_open_window", {"url": "https://app.vesko.io/app/third", "label": "!?"}))
        self.assertIsNone(self.ok("vesko_open_window", {"url": "https://app.vesko.io/app/fourth", "label": "main"}))
        self.assertEqual(self.labels(), ["main", "vesko-game"])
        self.assertEqual(self.platform.requests("/app/second") + self.platform.requests("/app/third")
                         + self.platform.requests("/app/fourth"), [])
        self.assertEqual(len(self.titles(prog)), 2)

    def test_two_calls_at_once_for_one_label_both_succeed(self):
        prog, _ = self.start_on_panel()
        script = ("Promise.all(['/app/one', '/app/two'].map(function (p) {"
                  " return window.__t.call('vesko_open_window', {url: 'https://app.vesko.io' + p, label: 'private-race'});"
                  " }))")
        rep = self.platform.run_in_page(script, path="/app/sleep")
        self.assertTrue(rep["ok"], rep)
        self.assertEqual([r["ok"] for r in rep["value"]], [True, True], rep["value"])
        self.assertEqual(self.labels(), ["main", "private-race"])

    def test_default_label_is_not_granted_but_battle_and_private_are(self):
        self.start_on_panel()
        self.open_window("/app/game")
        self.assertEqual(self.error("vesko_window_ctl", {"op": "front"}, path="/app/game"),
                         "Command vesko_window_ctl not allowed by ACL")
        self.assertEqual(self.error("tts_available", path="/app/game"),
                         "Command tts_available not allowed by ACL")

        for label, path in (("vesko-battle-x", "/app/battle"), ("private-x", "/app/private")):
            with self.subTest(label=label):
                self.open_window(path, label=label)
                self.assertIn(self.ok("tts_available", path=path), (True, False))
                self.assertIsNone(self.ok("vesko_window_ctl", {"op": "front"}, path=path))
        self.assertEqual(self.labels(), ["main", "private-x", "vesko-battle-x", "vesko-game"])

    def test_new_window_sizes_titles_and_size_bounds(self):
        self.start_on_panel()
        self.open_window("/app/small", label="vesko-battle-small", width=200, height=100, title="")
        wait_until(lambda: self.inner_size("/app/small") == (480, 360),
                   what="480x360 (now %r)" % (self.inner_size("/app/small"),))
        self.assertEqual(self.ok("window.title", path="/app/small"), "")
        self.assertFalse(self.ok("window.is_maximized", path="/app/small"))

        self.open_window("/app/plain", label="private-plain", title="Battle")
        wait_until(lambda: self.inner_size("/app/plain") == (1280, 800),
                   what="1280x800 (now %r)" % (self.inner_size("/app/plain"),))
        self.assertEqual(self.ok("window.title", path="/app/plain"), "Battle")

        # A further window has no minimum size, so the size op's own bounds show.
        self.assertIsNone(self.ok("vesko_window_ctl", {"op": "size", "width": 100, "height": 100},
                                  path="/app/plain"))
        wait_until(lambda: self.inner_size("/app/plain") == (320, 240),
                   what="320x240 (now %r)" % (self.inner_size("/app/plain"),))
        # The page goes with its window, so nobody is left to report the answer.
        self.platform.eval("window.__t.call('vesko_window_ctl', {op: 'close'})", path="/app/small")
        wait_until(lambda: "vesko-battle-small" not in self.labels(), what="the small window closed")

    def test_open_app_window_starts_a_second_instance(self):
        prog, _ = self.start_on_panel()
        for address, text in (("https://other.test/app/sleep", "foreign host refused"),
                              ("http://app.vesko.io/app/sleep", "foreign host refused"),
                              ("nothing", "bad address")):
            with self.subTest(address=address):
                self.assertEqual(self.error("vesko_open_app_window", {"url": address}), text)

        self.assertIsNone(self.ok("vesko_open_app_window", {"url": "HTTPS://APP.VESKO.IO/app/Second?x=1"}))
        load = self.platform.wait_for_load(host=PANEL_HOST, path="/app/Second")["data"]
        self.assertEqual(load["href"], "https://app.vesko.io/app/Second?x=1")
        second = [p for p in prog.children() if _exe_is(p, prog.binary)]
        self.assertEqual(len(second), 1, second)
        with open("/proc/%d/cmdline" % second[0], "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual(argv[1:], [b"https://app.vesko.io/app/Second?x=1"])
        # The new instance is a whole program with a main window of its own.
        self.assertEqual(self.labels(path="/app/Second"), ["main"])
        self.assertEqual(self.labels(), ["main"])

    def test_open_app_window_hands_on_addresses_as_webkit_reads_them(self):
        prog, _ = self.start_on_panel()
        self.assertIsNone(self.ok("vesko_open_app_window", {"url": "https:app.vesko.io/app/Third?x=%zz"}))
        load = self.platform.wait_for_load(host=PANEL_HOST, path="/app/Third")["data"]
        self.assertEqual(load["href"], "https://app.vesko.io/app/Third?x=%zz")
        second = [p for p in prog.children() if _exe_is(p, prog.binary)]
        self.assertEqual(len(second), 1, second)
        with open("/proc/%d/cmdline" % second[0], "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:-1], [b"https://app.vesko.io/app/Third?x=%zz"])


def _exe_is(pid, binary):
    try:
        return os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(binary)
    except OSError:
        return False


if __name__ == "__main__":
    main()
