#!/usr/bin/python3
"""The shared sign-in of the real binary when the desktop fails in ordinary
ways: a keyring daemon that hangs, a lock holder that is paused, files left
by killed runs, and a platform reply far too large."""

import fcntl
import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from shared_record import RECORD, store_record, stored_record, SigninCase  # noqa: E402
from harness import run_program, wait_until  # noqa: E402
from secret_service import (PromptCalls, keyring_pid, lock_default_collection,  # noqa: E402
                            unlock_default_collection)

PAGE = "/app/sleep"
# Far above the program's own 5 s bound on a store call, and below the 25 s
# of D-Bus's default time-out that a hung store used to cost per call.
STORE_BOUND = 20


class FailureEdges(SigninCase):
    def setUp(self):
        super().setUp()
        self.resume = []
        self.locked = False
        self.lock_path = os.path.join(self.dir, "device.lock")

    def tearDown(self):
        # Stopped processes go on, and the keyring is open again, before the
        # clean-up needs it.
        for pid in self.resume:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        if self.locked:
            unlock_default_collection()
        super().tearDown()

    def pause(self, pid):
        self.resume.append(pid)
        os.kill(pid, signal.SIGSTOP)

    def lock_keyring(self):
        self.locked = True
        lock_default_collection()

    def mode(self, *args, timeout=30):
        return run_program(args=args, env=self.env, timeout=timeout)

    def signin_lines(self, prog):
        return [l for l in prog.stderr_lines() if l.startswith("[vesko-signin] ")]

    def test_a_hung_keyring_holds_neither_the_window_nor_the_modes(self):
        store_record()
        keyring = keyring_pid()
        self.pause(keyring)

        prog = self.start_program(env=self.env)
        prog.wait_for_stderr(r"start: own sign-in \(no-vault\)", timeout=STORE_BOUND)
        self.platform.wait_for_load(path=PAGE, timeout=STORE_BOUND)
        self.main_window(prog, timeout=STORE_BOUND)
        self.assertEqual(self.platform.requests("/api/auth/refresh"), [])

        self.assertEqual(self.mode("--vesko-signin-state", timeout=STORE_BOUND),
                         (0, "shared sign-in: signed out\n", ""))
        status, out, err = self.mode("--vesko-signout", timeout=STORE_BOUND)
        self.assertEqual((status, out, err), (2, "", "shared sign-in: sign-out failed (no-vault)\n"))

        os.kill(keyring, signal.SIGCONT)
        self.assertEqual(self.mode("--vesko-signin-state"), (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(stored_record(), RECORD)

    def test_quick_commands_are_answered_while_the_state_waits_for_a_hung_keyring(self):
        prog = self.start_program(env=self.env)
        self.platform.wait_for_load(path=PAGE)
        self.pause(keyring_pid())
        # The state call starts first and waits on the stopped store for up to
        # its bound; a call made after it, on the main thread (event.emit) and
        # on the speech queue (tts_available), is answered meanwhile. A trial
        # in which the machine was too slow to answer them before the store's
        # bound ran out proves nothing and is run again.
        script = """(async () => {
          const S = window.__VESKO_SHELL__;
          let state = null;
          const asked = S.invoke('vesko_signin_state', {}).then(v => { state = v; return v; });
          const quick = await Promise.all([S.invoke('tts_available', {}), S.event.emit('e2e://ping', 1)]);
          const while_waiting = state;
          return {quick_answered: typeof quick[0] === 'boolean', while_waiting, state: await asked};
        })()"""
        for trial in range(3):
            rep = self.platform.run_in_page(script, path=PAGE, timeout=STORE_BOUND)
            self.assertTrue(rep["ok"], rep)
            value = rep["value"]
            self.assertEqual((value["quick_answered"], value["state"]), (True, {"signed_in": False}))
            if value["while_waiting"] is None:
                break
        else:
            self.fail("the quick calls waited for the state call: %s" % json.dumps(value))
        self.assertEqual(self.signin_lines(prog), ["[vesko-signin] start: own sign-in (no-record)"])

    def test_a_locked_keyring_is_never_asked_to_unlock_for_the_state(self):
        store_record()
        prompts = PromptCalls()
        self.addCleanup(prompts.close)
        self.lock_keyring()

        # A locked record is out of reach, for the hand-off as for the state.
        prog = self.start_program(env=self.env)
        prog.wait_for_stderr(r"start: own sign-in \(no-vault\)", timeout=STORE_BOUND)
        self.platform.wait_for_load(path=PAGE)
        for _ in range(3):
            rep = self.platform.call("vesko_signin_state", path=PAGE, timeout=STORE_BOUND)
            self.assertEqual((rep["ok"], rep.get("value")), (True, {"signed_in": False}))
        self.assertEqual(self.mode("--vesko-signin-state", timeout=STORE_BOUND),
                         (0, "shared sign-in: signed out\n", ""))
        self.assertEqual(prompts.count(), 0)

        # Unlocked, the same record counts again: the lock was the reason.
        unlock_default_collection()
        rep = self.platform.call("vesko_signin_state", path=PAGE)
        self.assertEqual((rep["ok"], rep.get("value")), (True, {"signed_in": True}))
        self.assertEqual(stored_record(), RECORD)

    def test_a_paused_lock_holder_keeps_its_lock(self):
        store_record()
        # The sign-out holds the lock while it waits for the platform.
        self.platform.route("/api/auth/logout", json_body={}, hold_headers="logout")
        holder = self.start_program(args=("--vesko-signout",), env=self.env)
        self.platform.wait_for_held("logout")
        self.pause(holder.pid)
        # As a laptop's suspend would leave it: stopped, its file long unrenewed.
        held = os.stat(self.lock_path).st_ino
        old = time.time() - 3600
        os.utime(self.lock_path, (old, old))

        prog = self.start_program(env=self.env)
        prog.wait_for_stderr(r"start: own sign-in \(busy\)", timeout=30)
        self.assertEqual(self.platform.requests("/api/auth/refresh"), [])
        self.assertEqual(os.stat(self.lock_path).st_ino, held)

        os.kill(holder.pid, signal.SIGCONT)
        self.platform.release("logout")
        self.assertEqual(holder.wait(timeout=30), 0)
        self.assertEqual(holder.stdout(), "shared sign-in: signed out (record removed)\n")
        self.assertIsNone(stored_record())
        self.assertFalse(os.path.exists(self.lock_path))

    def test_files_left_by_killed_runs_go_once_nobody_uses_them(self):
        os.makedirs(self.dir, mode=0o700)
        old = time.time() - 3600

        def plant(name, when=old):
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write("1\n")
            os.utime(path, (when, when))
            return path

        abandoned = [plant("device.lock.stale-4242-1"), plant("signed-out-at.new-0123456789abcdef")]
        young = plant("signed-out-at.new-fedcba9876543210", when=time.time())
        in_use = plant("device.lock.stale-4242-2")
        with open(in_use) as f:
            # A live process (this test) uses it, as a waiter would.
            fcntl.lockf(f, fcntl.LOCK_SH)
            self.assertEqual(self.mode("--vesko-signout"), (0, "shared sign-in: signed out (no record)\n", ""))
            for path in abandoned:
                self.assertFalse(os.path.exists(path), path)
            self.assertTrue(os.path.exists(young))
            self.assertTrue(os.path.exists(in_use))
        self.assertEqual(self.mode("--vesko-signout"), (0, "shared sign-in: signed out (no record)\n", ""))
        self.assertFalse(os.path.exists(in_use))
        self.assertEqual(sorted(os.listdir(self.dir)), ["signed-out-at", "signed-out-at.new-fedcba9876543210"])

    def test_a_huge_reply_is_refused_without_reading_it(self):
        prog = self.start_program(env=self.env)
        self.platform.wait_for_load(path=PAGE)
        self.platform._request("POST", "/route", {
            "path": "/api/sso/ticket", "status": 200, "size": 32 << 20, "fill": "[", "chunked": True,
            "chunk_size": 65536, "send_buffer": 65536, "headers": {"Content-Type": "application/json"}})
        rep = self.platform.call("vesko_signin_mint", {"access": "access-0123456789abcdef"}, path=PAGE, timeout=30)
        self.assertEqual((rep["ok"], rep.get("error")), (False, "bad-reply"))
        prog.wait_for_stderr(r"mint: bad-reply")
        ticket = wait_until(lambda: [r for r in self.platform.requests("/api/sso/ticket") if r.get("done")],
                            what="the platform's answer to end")[0]
        self.assertLess(ticket["sent"], 4 << 20, "the client read on past the cap")
        self.assertEqual(self.platform.requests("/api/sso/client-session"), [])


if __name__ == "__main__":
    harness.main()
