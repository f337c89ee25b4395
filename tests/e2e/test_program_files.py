#!/usr/bin/python3
"""The program's files: the executable finds its private libraries at the
same relative place in the build tree and in an installed layout
(<prefix>/bin, <prefix>/lib/vesko-sleep/), also through a symbolic link; a
missing library is a fatal fault with a clear line; the command-line modes
load neither GTK nor WebKit, and the state mode no HTTP client."""

import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Program, program_path  # noqa: E402
from shared_record import RECORD, SigninCase, store_record, stored_record  # noqa: E402

LIBRARY_DIR = os.path.join("lib", "vesko-sleep")
LIBRARIES = ("vesko-sleep-window.so", "vesko-sleep-signout.so")
PANEL_HOST = "app.vesko.io"


def build_library_dir():
    return os.path.normpath(os.path.join(os.path.dirname(program_path()), "..", LIBRARY_DIR))


class ProgramFiles(SigninCase):
    def layout(self, libraries=LIBRARIES):
        """A prefix with bin/vesko-sleep and the given libraries; gives the executable."""
        prefix = tempfile.mkdtemp(prefix="prefix-", dir=os.environ.get("TMPDIR"))
        self.addCleanup(shutil.rmtree, prefix, True)
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, LIBRARY_DIR))
        exe = os.path.join(prefix, "bin", "vesko-sleep")
        shutil.copy2(program_path(), exe)
        for name in libraries:
            shutil.copy2(os.path.join(build_library_dir(), name), os.path.join(prefix, LIBRARY_DIR, name))
        return exe

    def run_binary(self, binary, *args, env=None, timeout=30):
        e = dict(self.env)
        e.update(env or {})
        p = Program(args=args, env=e, binary=binary)
        self._programs.append(p)
        status = p.wait(timeout)
        return status, p.stdout(), p.stderr()

    def loaded_files(self, *args):
        status, _, err = self.run_binary(program_path(), *args, env={"LD_DEBUG": "files"})
        names = {line.split("file=", 1)[1].split()[0] for line in err.splitlines() if "file=" in line}
        return status, names

    # -- the installed layout ------------------------------------------------

    def test_installed_layout_runs_both_modes_through_a_link(self):
        exe = self.layout()
        link_dir = tempfile.mkdtemp(prefix="link-", dir=os.environ.get("TMPDIR"))
        self.addCleanup(shutil.rmtree, link_dir, True)
        link = os.path.join(link_dir, "vesko-sleep")
        os.symlink(exe, link)
        store_record()
        self.assertEqual(self.run_binary(link, "--vesko-signin-state"), (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(self.run_binary(link, "--vesko-signout"),
                         (0, "shared sign-in: signed out (record removed)\n", ""))
        self.assertIsNone(stored_record())

    def test_installed_layout_opens_the_panel(self):
        exe = self.layout()
        p = Program(env=self.env, binary=exe)
        self._programs.append(p)
        load = self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        self.assertEqual(load["data"]["shell"], "object")

    # -- missing libraries ---------------------------------------------------

    def test_a_missing_window_library_is_a_fatal_fault(self):
        exe = self.layout(libraries=("vesko-sleep-signout.so",))
        status, out, err = self.run_binary(exe)
        self.assertEqual(status, -signal.SIGABRT)
        self.assertEqual(out, "")
        wanted = os.path.join(os.path.dirname(os.path.dirname(exe)), LIBRARY_DIR, "vesko-sleep-window.so")
        self.assertIn("unable to load the program's library: " + wanted, err)
        self.assertIn("No such file or directory", err)

    def test_the_state_mode_needs_no_library_and_sign_out_only_its_own(self):
        store_record()
        bare = self.layout(libraries=())
        self.assertEqual(self.run_binary(bare, "--vesko-signin-state"), (0, "shared sign-in: signed in\n", ""))
        status, out, err = self.run_binary(bare, "--vesko-signout")
        self.assertEqual((status, out), (-signal.SIGABRT, ""))
        self.assertIn("unable to load the program's library: ", err)
        self.assertIn("vesko-sleep-signout.so", err)
        self.assertEqual(stored_record(), RECORD)

        signout_only = self.layout(libraries=("vesko-sleep-signout.so",))
        self.assertEqual(self.run_binary(signout_only, "--vesko-signout"),
                         (0, "shared sign-in: signed out (record removed)\n", ""))

    # -- what the modes load -------------------------------------------------

    def test_the_modes_load_no_window_library(self):
        for mode in ("--vesko-signin-state", "--vesko-signout"):
            with self.subTest(mode=mode):
                status, files = self.loaded_files(mode)
                self.assertEqual(status, 0)
                self.assertTrue(any("libsecret" in f for f in files), files)
                for f in files:
                    self.assertNotIn("libgtk", f)
                    self.assertNotIn("libwebkit2gtk", f)
                    self.assertNotIn("vesko-sleep-window", f)
        _, files = self.loaded_files("--vesko-signin-state")
        self.assertFalse([f for f in files if "libcurl" in f or "vesko-sleep-signout" in f], files)


if __name__ == "__main__":
    harness.main()
