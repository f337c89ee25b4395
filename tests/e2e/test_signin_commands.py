#!/usr/bin/python3
"""The page's sign-in commands in the real binary: mint and share store the
shared record, the caller check, the lock and the error texts."""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shared_record import ATTRS, SigninCase  # noqa: E402
from harness import E2ETestCase, run_program  # noqa: E402

ACCESS = "access-0123456789abcdef"
TICKET = "ticket-0123456789abcdef"
SESSION_REFRESH = "refresh-session-0123456789"
PAGE = "/app/sleep"


def stored_record():
    r = subprocess.run(["secret-tool", "lookup"] + ATTRS, capture_output=True, timeout=20)
    return json.loads(r.stdout.decode()) if r.returncode == 0 else None


class Commands(SigninCase):
    def setUp(self):
        super().setUp()
        self.platform.route("/api/sso/client-session",
                            json_body={"user": {"id": "user-7"}, "token": "access-session-0001",
                                       "refreshToken": SESSION_REFRESH})
        self.prog = self.start_program(env=self.env)
        self.platform.wait_for_load(path=PAGE)
        self.platform.clear()

    def call(self, name, args=None, path=PAGE, host=None):
        return self.platform.call(name, args or {}, path=path, host=host)

    def state_mode(self):
        return run_program(args=("--vesko-signin-state",), env=self.env)[1]

    def signin_lines(self):
        return [l for l in self.prog.stderr_lines() if l.startswith("[vesko-signin] ")]

    def expect_no_secret_logged(self):
        err = self.prog.stderr()
        for secret in (ACCESS, TICKET, SESSION_REFRESH, "access-session-0001"):
            self.assertNotIn(secret, err)

    def test_mint_stores_the_shared_record(self):
        self.assertEqual(self.call("vesko_signin_state")["value"], {"signed_in": False})
        rep = self.call("vesko_signin_mint", {"access": ACCESS})
        self.assertEqual((rep["ok"], rep["value"]), (True, True))
        self.assertEqual(self.call("vesko_signin_state")["value"], {"signed_in": True})
        self.assertEqual(self.state_mode(), "shared sign-in: signed in\n")
        record = stored_record()
        self.assertEqual((record["user_id"], record["refresh_token"]), ("user-7", SESSION_REFRESH))
        ticket = self.platform.requests("/api/sso/ticket", "POST")
        self.assertEqual(ticket[0]["headers"].get("Authorization"), "Bearer " + ACCESS)
        self.assertIn("[vesko-signin] mint: shared record written", self.signin_lines())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))
        self.expect_no_secret_logged()

    def test_share_adopts_a_ticket(self):
        rep = self.call("vesko_signin_share", {"ticket": TICKET})
        self.assertEqual((rep["ok"], rep["value"]), (True, True))
        self.assertEqual(self.state_mode(), "shared sign-in: signed in\n")
        self.assertEqual(self.platform.requests("/api/sso/ticket"), [])
        session = self.platform.requests("/api/sso/client-session", "POST")
        self.assertEqual(json.loads(session[0]["body"]), {"ticket": TICKET})
        self.assertIn("[vesko-signin] adopt: shared record written", self.signin_lines())
        self.expect_no_secret_logged()

    def test_error_texts(self):
        cases = [
            ("vesko_signin_mint", {"access": " \t "}, None, "bad-token", "mint: bad-token"),
            ("vesko_signin_share", {"ticket": ""}, None, "bad-ticket", "adopt: bad-ticket"),
            ("vesko_signin_mint", {"access": ACCESS}, ("/api/sso/ticket", 401), "refused", "mint: refused"),
            ("vesko_signin_mint", {"access": ACCESS}, ("/api/sso/ticket", 500), "unavailable", "mint: unavailable"),
            ("vesko_signin_share", {"ticket": TICKET}, ("/api/sso/client-session", 403), "refused",
             "adopt: refused"),
        ]
        for name, args, route, error, line in cases:
            with self.subTest(name=name, error=error):
                if route:
                    self.platform.route(route[0], status=route[1], body="x", times=1)
                rep = self.call(name, args)
                self.assertEqual((rep["ok"], rep["error"]), (False, error))
                self.assertIn("[vesko-signin] " + line, self.signin_lines())
                self.assertIsNone(stored_record())
                self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_busy_lock_does_not_hold_up_quick_commands(self):
        os.makedirs(self.dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.dir, "device.lock"), "w") as f:
            f.write("4242\n")
        started = time.monotonic()
        # The mint reaches the shell first and waits 3 s for the lock; the
        # state call sent right behind it answers before it.
        rep = self.platform.run_in_page("""
            var order = [];
            Promise.all([
              window.__t.call('vesko_signin_mint', {access: %s}, 'waiting').then(function (r) { order.push('mint'); return r; }),
              window.__t.call('vesko_signin_state', {}, 'quick').then(function (r) { order.push('state'); return r; })
            ]).then(function (answers) { return {order: order, answers: answers}; })""" % json.dumps(ACCESS),
                                        path=PAGE)
        self.assertTrue(rep.get("ok"), rep)
        mint, state = rep["value"]["answers"]
        self.assertEqual(rep["value"]["order"], ["state", "mint"], "state answered while mint waits for the lock")
        self.assertEqual(state["value"], {"signed_in": False})
        self.assertEqual((mint["ok"], mint["error"]), (False, "busy"))
        self.assertGreaterEqual(time.monotonic() - started, 2.9)
        self.assertIn("[vesko-signin] mint: busy", self.signin_lines())
        self.assertEqual(self.platform.requests("/api/sso/ticket"), [])
        self.assertTrue(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_concurrent_mints_take_turns(self):
        self.platform.route("/api/sso/ticket", json_body={"ticket": TICKET}, delay_headers_ms=800)
        for tag in ("first", "second"):
            self.platform.eval("window.__t.call('vesko_signin_mint', {access: %s}, %s); null"
                               % (json.dumps(ACCESS), json.dumps(tag)), path=PAGE)
        for tag in ("first", "second"):
            rep = self.platform.wait_for_call("vesko_signin_mint", tag=tag)
            self.assertEqual((rep["ok"], rep.get("value")), (True, True), rep)
        # The lock kept the two request pairs apart.
        order = [e["path"] for e in self.platform.log() if e["path"].startswith("/api/sso/")]
        self.assertEqual(order, ["/api/sso/ticket", "/api/sso/client-session"] * 2)
        self.assertEqual(self.signin_lines().count("[vesko-signin] mint: shared record written"), 2)

    def expect_refused_here(self, path, host=None):
        for name, args in (("vesko_signin_state", {}), ("vesko_signin_mint", {"access": ACCESS}),
                           ("vesko_signin_share", {"ticket": TICKET}), ("vesko_signin_forget_here", {})):
            with self.subTest(name=name, host=host, path=path):
                rep = self.call(name, args, path=path, host=host)
                self.assertEqual((rep["ok"], rep.get("error")), (False, "no"))
        # The plain forget has no caller check of its own. Its sign-out sends
        # the main window back to the panel once the watcher sees the stamp,
        # which can end the page before a wrapping eval reports: read the
        # call's own report.
        self.platform.eval("window.__t.call('vesko_signin_forget', {}, 'plain-forget')", path=path, host=host)
        rep = self.platform.wait_for_call("vesko_signin_forget", tag="plain-forget")
        self.assertEqual((rep["ok"], rep.get("value")), (True, False))
        self.assertEqual(self.platform.requests("/api/sso/ticket"), [])
        self.assertEqual(self.platform.requests("/api/sso/client-session"), [])
        self.assertIsNone(stored_record())
        lines = self.signin_lines()
        self.assertNotIn("[vesko-signin] forget: this app clears its cookies now", lines)
        self.assertFalse([l for l in lines if l.startswith(("[vesko-signin] mint", "[vesko-signin] adopt"))])

    def test_slow_mint_keeps_its_lock_past_the_stale_age(self):
        # Each part of the two replies comes late but well within the
        # client's 8 s limits, and the last one is held until a sign-out has
        # tried its luck: the mint holds the lock longer than a dead
        # holder's lock lasts (20 s).
        slow = dict(delay_headers_ms=6000, delay_body_ms=6000)
        self.platform.route("/api/sso/ticket", json_body={"ticket": TICKET}, **slow)
        self.platform.route("/api/sso/client-session",
                            json_body={"user": {"id": "user-7"}, "token": "access-session-0001",
                                       "refreshToken": SESSION_REFRESH},
                            delay_headers_ms=6000, hold_body="session")
        self.platform.eval("window.__t.call('vesko_signin_mint', %s, 'slow')" % json.dumps({"access": ACCESS}))
        lock = os.path.join(self.dir, "device.lock")
        harness.wait_until(lambda: os.path.exists(lock), interval=0.01, what="the mint's lock file")
        taken = time.monotonic()
        self.platform.wait_for_held("session", timeout=60)
        # Past the stale age of the lock the mint took: real time must pass.
        time.sleep(max(0.0, 20.5 - (time.monotonic() - taken)))
        self.assertLess(time.time() - os.stat(lock).st_mtime, 10, "the holder keeps its lock fresh")
        # A sign-out now must wait for the mint, not break its lock.
        status, out, err = run_program(args=("--vesko-signout",), env=self.env)
        self.assertEqual((status, out, err), (2, "", "shared sign-in: sign-out failed (busy)\n"))
        self.platform.release("session")
        rep = self.platform.wait_for_call("vesko_signin_mint", "slow")
        self.assertEqual((rep["ok"], rep["value"]), (True, True))
        self.assertGreater(time.monotonic() - taken, 20.5)
        self.assertEqual(self.state_mode(), "shared sign-in: signed in\n")
        self.assertFalse(os.path.exists(lock))
        # Once it is done, a sign-out goes through and stays done.
        self.assertEqual(run_program(args=("--vesko-signout",), env=self.env)[:2],
                         (0, "shared sign-in: signed out (record removed)\n"))
        self.assertEqual(self.state_mode(), "shared sign-in: signed out\n")

    def test_no_for_a_further_window(self):
        rep = self.call("vesko_open_window", {"url": "https://app.vesko.io/app/second", "label": "private-1"})
        self.assertTrue(rep["ok"], rep)
        self.platform.wait_for_load(path="/app/second")
        self.expect_refused_here("/app/second")

    def test_no_for_another_host_in_the_main_window(self):
        self.platform.eval("location.href = 'https://sub.vesko.io/elsewhere'", path=PAGE)
        self.platform.wait_for_load(host="sub.vesko.io", path="/elsewhere")
        self.expect_refused_here("/elsewhere", host="sub.vesko.io")


class StoreUnreachable(E2ETestCase):
    """No session bus for the program: the store fails, the commands say so."""

    def test_commands_without_a_credential_store(self):
        d = os.path.join(tempfile.mkdtemp(prefix="signin-", dir=os.environ.get("TMPDIR")), "signin")
        # No bus at that socket; its folder exists, as WebKit's sandbox needs.
        bus = "unix:path=" + os.path.join(os.environ["TMPDIR"], "no-bus")
        prog = self.start_program(env={"VESKO_SIGNIN_DIR": d, "DBUS_SESSION_BUS_ADDRESS": bus})
        self.platform.wait_for_load(path=PAGE)
        self.assertIn("[vesko-signin] start: own sign-in (no-vault)", prog.stderr_lines())
        self.assertEqual(self.platform.call("vesko_signin_state", path=PAGE)["value"], {"signed_in": False})
        for name, args, line in (("vesko_signin_mint", {"access": ACCESS}, "mint: no-vault"),
                                 ("vesko_signin_forget", {}, "forget: no-vault")):
            with self.subTest(name=name):
                rep = self.platform.call(name, args, path=PAGE)
                self.assertEqual((rep["ok"], rep.get("error")), (False, "no-vault"))
                self.assertIn("[vesko-signin] " + line, prog.stderr_lines())
        self.assertFalse(os.path.exists(os.path.join(d, "signed-out-at")))


if __name__ == "__main__":
    harness.main()
