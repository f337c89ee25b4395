#!/usr/bin/python3
"""A window whose web process is killed loads its page again: every window
of the program, a hand-off window on its start address rather than the
one-time ticket address, and after three deaths within a minute a plain
local page instead of another reload."""

import os
import signal
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PANEL_HOST, main, wait_until, x11  # noqa: E402
from shared_record import SigninCase, store_record  # noqa: E402

# Harness only, on white: whatever dark pixels the window shows later are
# the local page's text.
BLANK_PAGE = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>blank</title>"
              "<script src=\"/__harness.js\"></script></head>"
              "<body style=\"background:#fff;margin:0\"></body></html>")


def kill_web_processes(prog):
    pids = wait_until(lambda: prog.web_processes(), what="a web process")
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return pids


def dark_share(wid):
    """The share of the window's pixels that are dark (text on white)."""
    shot = subprocess.run(["import", "-window", str(wid), "ppm:-"], capture_output=True, check=True, timeout=30)
    out = subprocess.run(["convert", "ppm:-", "-colorspace", "Gray", "-threshold", "40%", "-format", "%[fx:1-mean]",
                          "info:"], input=shot.stdout, capture_output=True, check=True, timeout=30)
    return float(out.stdout.decode())


class RendererRecovery(SigninCase):
    def loads(self, path):
        return [r for r in self.platform.reports()
                if (r.get("data") or {}).get("kind") == "load"
                and urllib.parse.urlsplit(r["data"].get("href") or "").path == path]

    def wait_for_loads(self, path, count):
        return wait_until(lambda: len(self.loads(path)) >= count and self.loads(path),
                          what="%d load(s) of %s" % (count, path))

    def lines(self, prog, label):
        return [l for l in prog.stderr_lines() if l.startswith("window %s: " % label)]

    def test_every_window_loads_its_page_again(self):
        prog = self.start_program(env={"VESKO_SHARED_SIGNIN": "0"})
        self.wait_for_loads("/app/sleep", 1)
        rec = self.platform.call("vesko_open_window",
                                 {"url": "https://%s/app/game?level=2" % PANEL_HOST, "label": "private-game"},
                                 path="/app/sleep")
        self.assertTrue(rec["ok"], rec)
        self.wait_for_loads("/app/game", 1)
        game_requests = len(self.platform.requests("/app/game", "GET"))

        kill_web_processes(prog)
        self.assertEqual(self.wait_for_loads("/app/sleep", 2)[-1]["href"], "https://%s/app/sleep" % PANEL_HOST
                         + "?standalone=1&sv=1.0.0.9")
        self.assertEqual(self.wait_for_loads("/app/game", 2)[-1]["href"], "https://%s/app/game?level=2" % PANEL_HOST)
        # Loaded from the platform again, not from a cache of the dead process.
        self.assertGreater(len(self.platform.requests("/app/game", "GET")), game_requests)
        for label in ("main", "private-game"):
            prog.wait_for_stderr(r"^window %s: the web process crashed; loading the page again$" % label)
            self.assertEqual(len(self.lines(prog, label)), 1, prog.stderr())
        # The pages work: commands reach the shell again.
        rec = self.platform.call("window.title", path="/app/sleep")
        self.assertEqual((rec["ok"], rec["value"]), (True, "Sleep"))

        # A window that closes ends its web process; that is no crash.
        before = prog.web_processes()
        self.platform.eval("__t.call('vesko_window_ctl', {op: 'close'})", path="/app/game")
        wait_until(lambda: len(prog.web_processes()) < len(before), what="the closed window's web process to end")
        rec = self.platform.call("window.get_all_windows", path="/app/sleep")
        self.assertEqual(rec["value"], ["main"])
        self.assertEqual(len(self.lines(prog, "private-game")), 1, prog.stderr())

    def test_handoff_window_comes_back_on_the_start_address(self):
        start = "https://%s/app/sleep?standalone=1&from=start" % PANEL_HOST
        # The session endpoint leads on by a redirect, or shows a page of its
        # own: then the ticket address itself is the committed page.
        cases = (("redirect", None), ("page", BLANK_PAGE))
        for name, session_page in cases:
            with self.subTest(session=name):
                self.platform.reset()
                store_record()
                if session_page:
                    self.platform.route("/api/sso/session", body=session_page,
                                        headers={"Content-Type": "text/html; charset=utf-8"})
                prog = self.start_program(args=[start], env=self.env)
                first = "/api/sso/session" if session_page else "/app/sleep"
                self.wait_for_loads(first, 1)
                self.assertEqual(len(self.platform.requests("/api/sso/session", "GET")), 1)

                kill_web_processes(prog)
                back = self.wait_for_loads("/app/sleep", 2 if first == "/app/sleep" else 1)[-1]
                self.assertEqual(back["href"], start)
                # The one-time ticket is never sent twice.
                self.assertEqual(len(self.platform.requests("/api/sso/session", "GET")), 1)
                prog.wait_for_stderr(r"^window main: the web process crashed; loading the page again$")
                self.assertNotIn("ticket-", prog.stderr())
                prog.stop()

    def test_four_kills_in_a_row_show_the_local_page(self):
        self.platform.page("/app/sleep", html=BLANK_PAGE)
        prog = self.start_program(env={"VESKO_SHARED_SIGNIN": "0"})
        self.wait_for_loads("/app/sleep", 1)
        wid = self.main_window(prog)
        self.assertLess(dark_share(wid), 0.0002)

        # Two deaths: the page comes back each time.
        for n in (2, 3):
            kill_web_processes(prog)
            self.wait_for_loads("/app/sleep", n)
        # The third within a minute: the local page, no load of the panel.
        killed = kill_web_processes(prog)
        prog.wait_for_stderr(r"^window main: the web process crashed \(3 deaths within 60 s\); "
                             r"showing a local page instead of loading the page again$")
        wait_until(lambda: dark_share(wid) > 0.0008, what="the local page's text in the window")
        # A fourth: its own process is gone too, and the local page shows again.
        wait_until(lambda: [p for p in prog.web_processes() if p not in killed], what="the local page's process")
        killed += kill_web_processes(prog)
        prog.wait_for_stderr(r"^window main: the web process crashed; showing the local page again$")
        wait_until(lambda: [p for p in prog.web_processes() if p not in killed], what="a web process for the local page")
        wait_until(lambda: dark_share(wid) > 0.0008, what="the local page's text in the window")

        self.assertEqual(len(self.loads("/app/sleep")), 3)
        self.assertEqual(len(self.platform.requests("/app/sleep", "GET")), 3)
        self.assertEqual(len(self.lines(prog, "main")), 4, prog.stderr())
        self.assertTrue(prog.running())
        self.assertEqual(x11.title(wid), "Sleep")


if __name__ == "__main__":
    main()
