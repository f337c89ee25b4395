#!/usr/bin/python3
"""Signed out elsewhere: a shared sign-out by another process (or by this
program's plain forget) signs the main window out; forget_here does it itself
and the watcher then stays quiet."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shared_record import store_record, stored_record, SigninCase  # noqa: E402
from harness import PANEL_URL, run_program, wait_until, x11  # noqa: E402
from stamp_reads import StampReads  # noqa: E402

ELSEWHERE = "[vesko-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
FOCUS_ACTED = "[vesko-signin] focus check: a newer signed-out stamp"
START = "https://app.vesko.io/app/sleep?standalone=1&from=e2e"
# The watcher's period; the bound for its effect is far above it.
WATCH_PERIOD = 1.5
WATCH_BOUND = 10 * WATCH_PERIOD


class Watcher(SigninCase):
    def elsewhere_lines(self, prog):
        return [l for l in prog.stderr_lines() if l == ELSEWHERE]

    def focus_lines(self, prog):
        return [l for l in prog.stderr_lines() if l == FOCUS_ACTED]

    def watch_reads(self):
        reads = StampReads(self.dir)
        self.addCleanup(reads.close)
        return reads

    def checks_done(self, reads, checks=1):
        """Wait until the watcher has checked the stamp `checks` more times
        from start to end: the read after those is the next round's."""
        reads.wait_for(reads.count() + checks + 1, (checks + 1) * WATCH_BOUND)

    def focus_elsewhere(self, wid):
        """Another window takes the focus; gives it, to be killed."""
        other = subprocess.Popen(["xmessage", "-name", "other", "elsewhere"])
        self.addCleanup(lambda: (other.kill(), other.wait()))
        wait_until(lambda: x11.active_window() not in (None, wid), what="focus elsewhere")
        return other

    def start_signed_in(self):
        """The program on START, signed in through the hand-off, with a
        value in the page's local storage."""
        store_record()
        prog = self.start_program(args=(START,), env=self.env)
        load = self.platform.wait_for_load(path="/app/sleep")
        self.assertIn("vesko_session=", load["data"]["cookie"])
        rep = self.platform.run_in_page("localStorage.setItem('kept', 'yes'); localStorage.getItem('kept')",
                                        path="/app/sleep")
        self.assertEqual(rep.get("value"), "yes")
        self.platform.clear()
        return prog

    def expect_signed_out_page(self, address):
        load = self.platform.wait_for_load(path="/app/sleep")
        self.assertEqual(load["data"]["href"], address)
        self.assertEqual(load["data"]["cookie"], "")
        rep = self.platform.run_in_page("localStorage.getItem('kept')", path="/app/sleep")
        self.assertIsNone(rep.get("value"))

    def write_stamp(self, value):
        os.makedirs(self.dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.dir, "signed-out-at"), "w") as f:
            f.write("%d\n" % value)

    def test_signout_by_another_process(self):
        prog = self.start_signed_in()
        reads = self.watch_reads()
        status, out, _ = run_program(args=("--vesko-signout",), env=self.env)
        self.assertEqual((status, out), (0, "shared sign-in: signed out (record removed)\n"))
        # The watcher looks every 1.5 s; the window kept its focus, so it was
        # the watcher that acted.
        prog.wait_for_stderr("signed out elsewhere", timeout=WATCH_BOUND)
        self.assertEqual(self.focus_lines(prog), [])
        # Back on the start address, not the hand-off or the built-in address.
        self.expect_signed_out_page(START)
        # The same stamp is acted on once: the next check does nothing.
        self.checks_done(reads)
        self.assertEqual(len(self.elsewhere_lines(prog)), 1)

    def test_focus_checks_at_once(self):
        # A stamp from before the start, for the checks to read.
        self.write_stamp(int(time.time() * 1000))
        prog = self.start_program(env=self.env)
        self.platform.wait_for_load(path="/app/sleep")
        wid = self.main_window(prog)
        reads = self.watch_reads()
        # Each trial writes a stamp right after a watcher check, so that the
        # next one is 1.5 s away, and gives the window the focus. The check
        # that acts on the stamp says which it was; a trial in which the
        # watcher still came first proves nothing and is run again. Whichever
        # acted, the page comes back without its cookie.
        acted, trials = 0, 0
        while acted < 3:
            trials += 1
            self.assertLessEqual(trials, 10, "the focus check acted in only %d trials" % acted)
            other = self.focus_elsewhere(wid)
            self.platform.run_in_page("document.cookie = 'own=1; Secure; Path=/'", path="/app/sleep")
            self.platform.clear()
            seen, focus_seen = len(self.elsewhere_lines(prog)), len(self.focus_lines(prog))
            reads.wait_for(reads.count() + 1, WATCH_BOUND)
            self.write_stamp(int(time.time() * 1000) + trials)
            x11.activate(wid)
            wait_until(lambda: len(self.elsewhere_lines(prog)) > seen, WATCH_BOUND, 0.01, "the signed-out line")
            # The focus check writes its line before the usual one.
            if len(self.focus_lines(prog)) > focus_seen:
                acted += 1
            load = self.platform.wait_for_load(path="/app/sleep")
            self.assertEqual(load["data"]["cookie"], "")
            other.kill()
            other.wait()

    def test_stamp_from_before_start_is_ignored(self):
        self.write_stamp(int(time.time() * 1000))
        reads = self.watch_reads()
        prog = self.start_program(env=self.env)
        self.platform.wait_for_load(path="/app/sleep")
        wid = self.main_window(prog)
        # A whole check of the watcher ...
        self.checks_done(reads)
        # ... and a focus check, queued before a command answered on the
        # main thread after the focus came; a line it wrote late would still
        # fail the test below or the next one's.
        self.focus_elsewhere(wid)
        x11.activate(wid)
        self.platform.call("window.is_maximized", path="/app/sleep")
        self.checks_done(reads)
        self.assertEqual(self.elsewhere_lines(prog), [])
        self.assertEqual(self.focus_lines(prog), [])

    def test_forget_here_signs_out_itself_only_once(self):
        prog = self.start_signed_in()
        reads = self.watch_reads()
        # The page is sent away before the answer comes back: on a busy
        # machine the new page can win, and the call's report is lost with
        # the old one. The answer is checked when it gets through.
        self.platform.eval("window.__t.call('vesko_signin_forget_here', {})", path="/app/sleep")
        prog.wait_for_stderr(r"\[vesko-signin\] forget: this app clears its cookies now")
        self.expect_signed_out_page(PANEL_URL)
        for rep in self.platform.reports():
            data = rep.get("data") or {}
            if data.get("kind") == "call" and data.get("name") == "vesko_signin_forget_here":
                self.assertEqual((data["ok"], data["value"]), (True, True))
        lines = [l for l in prog.stderr_lines() if l.startswith("[vesko-signin] forget:")]
        self.assertEqual(lines, ["[vesko-signin] forget: record removed",
                                 "[vesko-signin] forget: this app clears its cookies now"])
        self.assertIsNone(stored_record())
        with open(os.path.join(self.dir, "signed-out-at")) as f:
            self.assertRegex(f.read(), r"^\d+\n$")
        # The watcher's next whole check leaves it alone.
        self.checks_done(reads)
        self.assertEqual(self.elsewhere_lines(prog), [])

    def test_forget_here_with_the_shared_signin_off(self):
        prog = self.start_program(args=(START,), env=dict(self.env, VESKO_SHARED_SIGNIN="0"))
        self.platform.wait_for_load(path="/app/sleep")
        self.platform.run_in_page("document.cookie = 'own=1; Secure; Path=/'; localStorage.setItem('kept', 'yes')",
                                  path="/app/sleep")
        self.platform.clear()
        self.platform.eval("window.__t.call('vesko_signin_forget_here', {})", path="/app/sleep")
        rep = self.platform.wait_for_call("vesko_signin_forget_here")
        self.assertEqual((rep["ok"], rep["value"]), (True, False))
        # This window is still signed out, on the built-in panel address.
        self.expect_signed_out_page(PANEL_URL)
        self.assertIn("[vesko-signin] forget: this app clears its cookies now", prog.stderr_lines())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))
        self.assertEqual(self.platform.requests("/api/auth/logout"), [])

    def test_plain_forget_is_noticed_by_the_watcher(self):
        prog = self.start_signed_in()
        rep = self.platform.call("vesko_signin_forget", path="/app/sleep")
        self.assertEqual((rep["ok"], rep["value"]), (True, True))
        prog.wait_for_stderr("signed out elsewhere", timeout=WATCH_BOUND)
        self.expect_signed_out_page(START)
        self.assertNotIn("[vesko-signin] forget: this app clears its cookies now", prog.stderr_lines())

    def test_forget_here_while_busy_changes_nothing(self):
        prog = self.start_signed_in()
        os.makedirs(self.dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.dir, "device.lock"), "w") as f:
            f.write("4242\n")
        started = time.monotonic()
        rep = self.platform.call("vesko_signin_forget_here", path="/app/sleep")
        self.assertEqual((rep["ok"], rep["error"]), (False, "busy"))
        self.assertGreaterEqual(time.monotonic() - started, 2.9)
        self.assertIn("[vesko-signin] forget: busy", prog.stderr_lines())
        self.assertNotIn("[vesko-signin] forget: this app clears its cookies now", prog.stderr_lines())
        rep = self.platform.run_in_page("[location.href, document.cookie]", path="/app/sleep")
        self.assertEqual(rep["value"][0], START)
        self.assertIn("vesko_session=", rep["value"][1])
        self.assertIsNotNone(stored_record())


if __name__ == "__main__":
    harness.main()
