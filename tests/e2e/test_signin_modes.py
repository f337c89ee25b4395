#!/usr/bin/python3
"""The command-line sign-in modes (--vesko-signin-state, --vesko-signout) of
the real binary, against the sandbox's keyring and fake platform."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shared_record import RECORD, REFRESH, clear_record, store_record, stored_record, SigninCase  # noqa: E402
from harness import run_program, x11  # noqa: E402


class Modes(SigninCase):
    def run_mode(self, *args, env=None, unset=()):
        e = dict(self.env)
        e.update(env or {})
        return run_program(args=args, env=e, unset=unset)

    def timed_mode(self, *args):
        """(status, stdout, stderr) and the seconds the run took beyond a
        run of the state mode just after it (start-up and a look into the
        store): what the obstacle added, on a machine however busy."""
        started = time.monotonic()
        result = self.run_mode(*args)
        took = time.monotonic() - started
        started = time.monotonic()
        self.assertEqual(self.run_mode("--vesko-signin-state")[0], 0)
        return result, took - (time.monotonic() - started)

    def stamp(self):
        try:
            with open(os.path.join(self.dir, "signed-out-at")) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def hold_lock(self):
        os.makedirs(self.dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.dir, "device.lock"), "w") as f:
            f.write("4242\n")

    # -- state --------------------------------------------------------------

    def test_state_reports_a_stored_record(self):
        store_record()
        self.assertEqual(self.run_mode("--vesko-signin-state"), (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(stored_record(), RECORD)
        self.assertEqual(self.platform.log(), [], "the state mode sends nothing")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_state_without_a_valid_record(self):
        for stored in (None, "not a record", json.dumps({"v": 1, "user_id": "u", "refresh_token": "short",
                                                         "updated_at": 1})):
            with self.subTest(stored=stored):
                clear_record()
                if stored is not None:
                    store_record(stored)
                self.assertEqual(self.run_mode("--vesko-signin-state"), (0, "shared sign-in: signed out\n", ""))

    def test_state_when_the_store_cannot_be_reached(self):
        store_record()
        status, out, err = self.run_mode("--vesko-signin-state",
                                         env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
        self.assertEqual((status, out), (0, "shared sign-in: signed out\n"))

    # -- sign-out -----------------------------------------------------------

    def test_signout_removes_the_record_everywhere(self):
        store_record()
        before = int(time.time() * 1000)
        self.assertEqual(self.run_mode("--vesko-signout"),
                         (0, "shared sign-in: signed out (record removed)\n", ""))
        self.assertIsNone(stored_record())
        logout = self.platform.requests("/api/auth/logout", "POST")
        self.assertEqual(len(logout), 1)
        self.assertEqual(json.loads(logout[0]["body"]), {"refreshToken": REFRESH, "everywhere": True})
        stamp = self.stamp()
        self.assertRegex(stamp, r"^\d+\n$")
        self.assertGreaterEqual(int(stamp), before)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_signout_without_a_record_still_advances_the_stamp(self):
        os.makedirs(self.dir, mode=0o700)
        future = int(time.time() * 1000) + 10 ** 9
        with open(os.path.join(self.dir, "signed-out-at"), "w") as f:
            f.write("%d\n" % future)
        self.assertEqual(self.run_mode("--vesko-signout"), (0, "shared sign-in: signed out (no record)\n", ""))
        self.assertEqual(self.stamp(), "%d\n" % (future + 1))
        self.assertEqual(self.platform.requests("/api/auth/logout"), [])

    def test_signout_deletes_an_invalid_entry(self):
        store_record("garbage")
        self.assertEqual(self.run_mode("--vesko-signout"), (0, "shared sign-in: signed out (no record)\n", ""))
        self.assertIsNone(stored_record())

    def test_signout_when_the_platform_refuses(self):
        store_record()
        self.platform.route("/api/auth/logout", status=401, body="no")
        self.assertEqual(self.run_mode("--vesko-signout"),
                         (0, "shared sign-in: signed out (record removed)\n", ""))
        self.assertIsNone(stored_record())

    def test_signout_while_another_program_holds_the_lock(self):
        store_record()
        self.hold_lock()
        started = time.monotonic()
        self.assertEqual(self.run_mode("--vesko-signout"), (2, "", "shared sign-in: sign-out failed (busy)\n"))
        self.assertGreaterEqual(time.monotonic() - started, 2.9)
        self.assertEqual(stored_record(), RECORD)
        self.assertIsNone(self.stamp())

    def test_signout_when_the_store_cannot_be_reached(self):
        self.assertEqual(self.run_mode("--vesko-signout", env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}),
                         (2, "", "shared sign-in: sign-out failed (no-vault)\n"))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_signout_that_other_programs_cannot_see_says_so(self):
        for what in ("folder", "fifo"):
            with self.subTest(what=what):
                store_record()
                os.makedirs(self.dir, mode=0o700, exist_ok=True)
                stamp = os.path.join(self.dir, "signed-out-at")
                if what == "folder":
                    os.mkdir(stamp)
                else:
                    os.mkfifo(stamp)
                result, added = self.timed_mode("--vesko-signout")
                self.assertEqual(result, (2, "shared sign-in: signed out (record removed)\n",
                                          "shared sign-in: other programs were not told: signed-out-at is not a regular file\n"))
                # Not the lock's 3 s wait, nor anything longer.
                self.assertLess(added, 2.5, "nothing there may hold the sign-out up")
                self.assertIsNone(stored_record())
                self.assertEqual(sorted(os.listdir(self.dir)), ["signed-out-at"])
                (os.rmdir if what == "folder" else os.unlink)(stamp)

    def test_fifo_at_the_lock_fails_at_once(self):
        store_record()
        os.makedirs(self.dir, mode=0o700)
        os.mkfifo(os.path.join(self.dir, "device.lock"))
        result, added = self.timed_mode("--vesko-signout")
        self.assertEqual(result, (2, "", "shared sign-in: sign-out failed (busy)\n"))
        # At once, not after the lock's 3 s wait.
        self.assertLess(added, 2.5)
        self.assertEqual(stored_record(), RECORD)
        self.assertEqual(os.listdir(self.dir), ["device.lock"])

    def test_signout_after_a_dead_holder_takes_its_lock(self):
        store_record()
        self.hold_lock()
        lock = os.path.join(self.dir, "device.lock")
        old = time.time() - 30
        os.utime(lock, (old, old))
        self.assertEqual(self.run_mode("--vesko-signout"), (0, "shared sign-in: signed out (record removed)\n", ""))
        self.assertEqual(os.listdir(self.dir), ["signed-out-at"])

    # -- the switch scan ----------------------------------------------------

    def test_both_switches_report_the_state_only(self):
        store_record()
        for args in (("--vesko-signout", "--vesko-signin-state"), ("--vesko-signin-state", "--vesko-signout")):
            with self.subTest(args=args):
                self.assertEqual(self.run_mode(*args), (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(stored_record(), RECORD)
        self.assertIsNone(self.stamp())

    def test_switch_anywhere_and_twice(self):
        store_record()
        self.assertEqual(self.run_mode(harness.PANEL_URL, "--vesko-signin-state", "--vesko-signin-state"),
                         (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(self.run_mode(harness.PANEL_URL, "--vesko-signout", "x", "--vesko-signout"),
                         (0, "shared sign-in: signed out (record removed)\n", ""))

    def test_modes_ignore_the_shared_signin_switch(self):
        for value in ("0", " 0 "):
            with self.subTest(value=value):
                store_record()
                env = {"VESKO_SHARED_SIGNIN": value}
                self.assertEqual(self.run_mode("--vesko-signin-state", env=env),
                                 (0, "shared sign-in: signed in\n", ""))
                self.assertEqual(self.run_mode("--vesko-signout", env=env),
                                 (0, "shared sign-in: signed out (record removed)\n", ""))

    def test_modes_need_no_display(self):
        store_record()
        self.assertEqual(self.run_mode("--vesko-signin-state", unset=("DISPLAY", "WAYLAND_DISPLAY")),
                         (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(self.run_mode("--vesko-signout", unset=("DISPLAY", "WAYLAND_DISPLAY")),
                         (0, "shared sign-in: signed out (record removed)\n", ""))

    def test_near_switches_start_the_program(self):
        store_record()
        for arg in ("--vesko-signout=1", "--VESKO-SIGNOUT", "--vesko-signin"):
            with self.subTest(arg=arg):
                self.platform.reset()
                prog = self.start_program(args=(arg,), env=self.env)
                load = self.platform.wait_for_load(path="/app/sleep")
                # Such an argument is no start address either.
                self.assertEqual(load["data"]["panel_url"], harness.PANEL_URL)
                self.assertTrue(prog.running())
                prog.stop()
                self.assertNotIn("shared sign-in:", prog.stdout() + prog.stderr())
                self.assertIsNotNone(stored_record())


if __name__ == "__main__":
    harness.main()
