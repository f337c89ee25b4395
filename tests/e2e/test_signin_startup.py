#!/usr/bin/python3
"""The start-up hand-off of the real binary: a stored shared record signs the
panel in through a ticket; every other case opens the start address."""

import json
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shared_record import RECORD, REFRESH, store_record, stored_record, SigninCase  # noqa: E402
from harness import PANEL_URL  # noqa: E402
from stamp_reads import StampReads  # noqa: E402

HANDOFF = "start: shared session \u2192 ticket hand-off"


class StartupHandoff(SigninCase):
    def start(self, args=(), env=None):
        e = dict(self.env)
        e.update(env or {})
        return self.start_program(args=args, env=e)

    def signin_lines(self, prog):
        return [l for l in prog.stderr_lines() if l.startswith("[vesko-signin] ")]

    def test_stored_record_opens_the_panel_signed_in(self):
        store_record()
        self.platform.route("/api/auth/refresh",
                            json_body={"token": "access-renewed-0001", "refreshToken": "refresh-renewed-0123456789"})
        self.platform.route("/api/sso/ticket", json_body={"ticket": "ticket-abcdef0123456789"})
        start = "https://app.vesko.io/app/sleep?standalone=1&x=%C3%A9#part"
        prog = self.start(args=(start,))
        load = self.platform.wait_for_load(path="/app/sleep")

        session = self.platform.requests("/api/sso/session", "GET")
        self.assertEqual(len(session), 1)
        query = urllib.parse.parse_qs(session[0]["query"])
        self.assertEqual(query["ticket"], ["ticket-abcdef0123456789"])
        self.assertEqual(query["next"], ["/app/sleep?standalone=1&x=%C3%A9#part"])
        self.assertEqual(session[0]["host"], "app.vesko.io")

        self.assertIn("vesko_session=", load["data"]["cookie"])
        # The page globals keep the start address, not the hand-off address.
        self.assertEqual(load["data"]["panel_url"], start)

        ticket = self.platform.requests("/api/sso/ticket", "POST")
        self.assertEqual(ticket[0]["headers"].get("Authorization"), "Bearer access-renewed-0001")
        renewed = json.loads(stored_record())
        self.assertEqual((renewed["user_id"], renewed["refresh_token"]), ("user-1", "refresh-renewed-0123456789"))

        prog.wait_for_stderr("ticket hand-off")
        self.assertEqual(self.signin_lines(prog), ["[vesko-signin] " + HANDOFF])
        err = prog.stderr()
        for secret in ("ticket-abcdef0123456789", "access-renewed-0001", "refresh-renewed", REFRESH, "sso/session"):
            self.assertNotIn(secret, err)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_loose_start_address_hands_off_to_its_own_page(self):
        # The webview reads both forms as https://app.vesko.io/app/sleep?x=1;
        # so must the hand-off's next value.
        store_record()
        self.platform.route("/api/auth/refresh",
                            json_body={"token": "access-renewed-0001", "refreshToken": "refresh-renewed-0123456789"})
        self.platform.route("/api/sso/ticket", json_body={"ticket": "ticket-abcdef0123456789"})
        for start in ("https:///app.vesko.io/app/sleep?x=1", "https:app.vesko.io/app/sleep?x=1"):
            with self.subTest(start=start):
                store_record()
                self.platform.clear()
                prog = self.start(args=(start,))
                self.platform.wait_for_load(path="/app/sleep")
                session = self.platform.requests("/api/sso/session", "GET")
                self.assertEqual(len(session), 1)
                self.assertEqual(urllib.parse.parse_qs(session[0]["query"])["next"], ["/app/sleep?x=1"])
                prog.stop()

    def own_signin(self, outcome, env=None):
        prog = self.start(env=env)
        load = self.platform.wait_for_load(path="/app/sleep")
        self.assertEqual(load["href"], PANEL_URL)
        self.assertEqual(load["data"]["cookie"], "")
        prog.wait_for_stderr(r"start: ")
        self.assertEqual(self.signin_lines(prog), ["[vesko-signin] start: own sign-in (%s)" % outcome])
        self.assertEqual(self.platform.requests("/api/sso/session"), [])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))
        return prog

    def test_no_record(self):
        self.own_signin("no-record")
        self.assertEqual(self.platform.requests("/api/auth/refresh"), [])

    def test_refused_refresh_deletes_the_record(self):
        store_record()
        self.platform.route("/api/auth/refresh", status=401, body="no")
        self.own_signin("refused")
        self.assertIsNone(stored_record())
        self.assertEqual(self.platform.requests("/api/sso/ticket"), [])

    def test_refused_ticket_deletes_the_renewed_record(self):
        store_record()
        self.platform.route("/api/sso/ticket", status=403, body="no")
        self.own_signin("refused")
        self.assertIsNone(stored_record())

    def test_unreachable_platform_keeps_the_record(self):
        store_record()
        self.platform.route("/api/auth/refresh", drop=True)
        self.own_signin("offline")
        self.assertEqual(stored_record(), RECORD)

    def test_lock_held_elsewhere(self):
        store_record()
        os.makedirs(self.dir, mode=0o700)
        with open(os.path.join(self.dir, "device.lock"), "w") as f:
            f.write("4242\n")
        started = time.monotonic()
        prog = self.start()
        prog.wait_for_stderr(r"start: own sign-in \(busy\)")
        self.assertGreaterEqual(time.monotonic() - started, 2.9)
        load = self.platform.wait_for_load(path="/app/sleep")
        self.assertEqual(load["href"], PANEL_URL)
        self.assertEqual(stored_record(), RECORD)
        # The other program's lock file is left alone.
        self.assertTrue(os.path.exists(os.path.join(self.dir, "device.lock")))


class SharedSigninOff(SigninCase):
    """VESKO_SHARED_SIGNIN=0 (also with blanks) turns the windows' shared
    sign-in off: no hand-off, commands answer false, no watcher."""

    def test_off(self):
        for value in ("0", " 0 "):
            with self.subTest(value=value):
                self.platform.reset()
                store_record()
                prog = self.start_program(env={"VESKO_SIGNIN_DIR": self.dir, "VESKO_SHARED_SIGNIN": value})
                load = self.platform.wait_for_load(path="/app/sleep")
                self.assertEqual(load["data"]["cookie"], "")
                self.assertIn("[vesko-signin] start: off", prog.stderr_lines())
                self.assertFalse(os.path.exists(self.dir), "no sign-in folder is made")

                self.assertEqual(self.platform.call("vesko_signin_state", path="/app/sleep")["value"],
                                 {"signed_in": False})
                for name, args in (("vesko_signin_mint", {"access": "access-0123456789abcdef"}),
                                   ("vesko_signin_share", {"ticket": "ticket-0123456789abcdef"}),
                                   ("vesko_signin_forget", {})):
                    rep = self.platform.call(name, args, path="/app/sleep")
                    self.assertEqual((rep["ok"], rep["value"]), (True, False), name)
                self.assertEqual(stored_record(), RECORD)
                self.assertEqual([e["path"] for e in self.platform.log() if e["path"].startswith("/api/")], [])

                # No watcher: a sign-out elsewhere leaves this window alone,
                # and nothing even reads the stamp. There is no signal for a
                # thread that does not exist: two of its periods must pass.
                reads = StampReads(self.dir)
                try:
                    with open(os.path.join(self.dir, "signed-out-at"), "w") as f:
                        f.write("%d\n" % (int(time.time() * 1000) + 1000))
                    time.sleep(3.5)
                    self.assertEqual(reads.count(), 0)
                finally:
                    reads.close()
                self.assertFalse([l for l in prog.stderr_lines() if "signed out elsewhere" in l])
                prog.stop()
                subprocess.run(["rm", "-rf", self.dir])

    def test_other_values_keep_it_on(self):
        for value in ("", "00", "false"):
            with self.subTest(value=value):
                self.platform.reset()
                prog = self.start_program(env={"VESKO_SIGNIN_DIR": self.dir, "VESKO_SHARED_SIGNIN": value})
                prog.wait_for_stderr(r"start: ")
                self.assertIn("[vesko-signin] start: own sign-in (no-record)", prog.stderr_lines())
                prog.stop()


if __name__ == "__main__":
    harness.main()
