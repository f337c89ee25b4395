#!/usr/bin/python3
"""The sandbox's start-up, run from outside it: each service is awaited by
its own readiness signal, however long it takes within the ceiling, and a
service that cannot start is reported with its exit status and its own log."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.join(HERE, "sandbox.sh")
SLOW_XVFB = os.path.join(HERE, "sandbox_standins", "slow-xvfb")


class SandboxStart(unittest.TestCase):
    def run_sandbox(self, command, **env):
        """Runs the sandbox with a TMPDIR of its own; gives (status, stderr, seconds)."""
        tmp = tempfile.mkdtemp(prefix="sandbox-start-")
        self.addCleanup(shutil.rmtree, tmp, True)
        e = dict(os.environ, TMPDIR=tmp)
        for k in ("VESKO_SANDBOX_KEEP", "VESKO_SANDBOX_XVFB", "VESKO_SANDBOX_SCREEN",
                  "VESKO_SANDBOX_START_TIMEOUT"):
            e.pop(k, None)
        e.update(env)
        began = time.monotonic()
        r = subprocess.run([SANDBOX] + command, env=e, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=280)
        took = time.monotonic() - began
        # The sandbox's folder is gone, its logs reported or not.
        self.assertEqual(os.listdir(tmp), [], r.stderr)
        return r.returncode, r.stdout, r.stderr, took

    def test_a_display_server_slow_to_start_is_awaited(self):
        status, out, err, took = self.run_sandbox(["xdpyinfo"], VESKO_SANDBOX_XVFB=SLOW_XVFB,
                                                  VESKO_SLOW_XVFB_SECONDS="25")
        self.assertEqual(status, 0, err)
        self.assertIn("name of display:", out)
        self.assertGreaterEqual(took, 25)

    def test_a_display_server_that_exits_at_once_is_reported_with_its_message(self):
        status, out, err, _ = self.run_sandbox(["sh", "-c", "echo ran"], VESKO_SANDBOX_SCREEN="garbage")
        self.assertEqual(status, 125, err)
        self.assertEqual(out, "")
        self.assertIn("sandbox: Xvfb ended before it was ready (exit status 1)", err)
        # Xvfb's own words, from its log.
        self.assertIn("Invalid screen configuration garbage for -screen 0", err)

    def test_the_ceiling_ends_a_start_that_never_comes(self):
        status, out, err, _ = self.run_sandbox(["sh", "-c", "echo ran"], VESKO_SANDBOX_XVFB=SLOW_XVFB,
                                               VESKO_SLOW_XVFB_SECONDS="3600",
                                               VESKO_SANDBOX_START_TIMEOUT="2")
        self.assertEqual(status, 125, err)
        self.assertEqual(out, "")
        self.assertIn("sandbox: Xvfb did not come up within 2s (still running)", err)
        self.assertIn("the last lines of Xvfb's log", err)

    def test_a_ceiling_that_is_not_a_number_is_refused(self):
        status, out, err, _ = self.run_sandbox(["sh", "-c", "echo ran"], VESKO_SANDBOX_START_TIMEOUT="soon")
        self.assertEqual((status, out), (125, ""), err)
        self.assertIn("VESKO_SANDBOX_START_TIMEOUT", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
