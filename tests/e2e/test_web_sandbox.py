#!/usr/bin/python3
"""WebKit's web-process sandbox: the panel's pages run in a mount namespace
of their own, out of sight of the user's files, and still sign in, call
commands and install programs; where the sandbox cannot start, the program
says why on standard error and opens no window."""

import base64
import json
import os
import stat
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PANEL_HOST, Program, main, program_path, wait_until  # noqa: E402
from shared_record import SigninCase, store_record  # noqa: E402
import test_bridge_korvel as korvel  # noqa: E402

MIB = 1 << 20
SHELL_FAULT = "error while running vesko desktop shell: the web content sandbox cannot start: "
NAMESPACE_REMEDY = ("; bubblewrap needs unprivileged user namespaces: set the sysctl user.max_user_namespaces "
                    "above 0 (and kernel.unprivileged_userns_clone to 1 where the kernel has it)")

# Runs the rest of its arguments with /usr/bin replaced by a copy that
# lacks one program ($1: the copy, $2: where the real one stays visible).
WITHOUT_PROGRAM = 'mount --bind /usr/bin "$2" && mount --bind "$1" /usr/bin && shift 2 && exec "$@"'
# Runs the rest with a stand-in ($1) in place of /usr/bin/bwrap.
BWRAP_STAND_IN = 'mount --bind "$1" /usr/bin/bwrap && shift && exec "$@"'
# As user 1000 in a user namespace that may make $1 more of them.
AS_USER = ('echo "$1" > /proc/sys/user/max_user_namespaces && shift && '
           'exec setpriv --inh-caps=-all --ambient-caps=-all --bounding-set=-all -- "$@"')


def namespace(pid, kind):
    return os.readlink("/proc/%d/ns/%s" % (pid, kind))


class WebSandbox(SigninCase):
    def test_the_panel_works_in_a_web_process_of_its_own(self):
        private = os.path.join(os.environ["HOME"], "private-notes.txt")
        with open(private, "w") as f:
            f.write("only for the user\n")
        store_record()
        self.platform.page("/app/korvel-desktop/", html=korvel.KORVEL_PAGE % {"body": ""})
        package = os.urandom(3 * MIB)
        self.platform.route("/pkg/Tool-2.0.0.AppImage", body_b64=base64.b64encode(package).decode())

        prog = self.start_program(args=[korvel.KORVEL_URL], env=self.env)
        load = self.platform.wait_for_load(path="/app/korvel-desktop/")

        # The hand-off signed the page in.
        session = self.platform.requests("/api/sso/session", "GET")
        self.assertEqual(len(session), 1)
        self.assertEqual(urllib.parse.parse_qs(session[0]["query"])["next"], ["/app/korvel-desktop/"])
        self.assertIn("vesko_session=", load["data"]["cookie"])

        # A further window shares the program's web context and its sandbox.
        rec = self.platform.call("vesko_open_window", {"url": "https://%s/app/game" % PANEL_HOST,
                                                       "label": "private-game"}, path="/app/korvel-desktop/")
        self.assertTrue(rec["ok"], rec)
        self.platform.wait_for_load(path="/app/game")

        # Every web process, one per window, has its own mount, PID and network
        # namespaces, and the user's files are not in its view of the file system.
        web = wait_until(lambda: len(prog.web_processes()) >= 2 and prog.web_processes(), what="two web processes")
        for pid in web:
            for kind in ("mnt", "pid", "net"):
                self.assertNotEqual(namespace(pid, kind), namespace(prog.pid, kind), (pid, kind))
            self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, private)))
        self.assertTrue(os.path.exists("/proc/%d/root%s" % (prog.pid, private)))

        # A command.
        rec = self.platform.call("vesko_signin_state", path="/app/korvel-desktop/")
        self.assertEqual((rec["ok"], rec["value"]), (True, {"signed_in": True}))

        # A Korvel install: the download streams through the page into the shell.
        script = "window.postMessage(%s, location.origin); true" % json.dumps(
            {"veskoKorvel": 1, "op": "install", "key": "tool",
             "url": "https://%s/pkg/Tool-2.0.0.AppImage" % PANEL_HOST, "size": len(package)})
        self.assertTrue(self.platform.run_in_page(script, path="/app/korvel-desktop/")["ok"])

        def final_state():
            for r in self.platform.reports():
                m = ((r.get("data") or {}).get("msg") or {})
                if m.get("key") == "tool" and m.get("state") in korvel.FINAL_STATES:
                    return m
            return None
        final = wait_until(final_state, timeout=60, what="the install's final state")
        target = os.path.join(korvel.applications_dir(), "Tool-2.0.0.AppImage")
        self.assertEqual((final["state"], final.get("path")), ("installed", target))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), package)
        self.assertTrue(os.stat(target).st_mode & stat.S_IXUSR)
        self.assertFalse([l for l in prog.stderr_lines() if "ERROR" in l or "CRITICAL" in l], prog.stderr())


class SandboxCannotStart(SigninCase):
    def setUp(self):
        super().setUp()
        self.work = os.path.join(os.environ["TMPDIR"], "sandbox-case-%s" % self.id().rsplit(".", 1)[-1])
        os.makedirs(self.work, exist_ok=True)
        os.chmod(self.work, 0o755)

    def usr_bin_without(self, name):
        """A copy of /usr/bin (links to the real one) that lacks `name`."""
        copy = os.path.join(self.work, "bin-without-" + name)
        real = os.path.join(self.work, "real-bin")
        os.makedirs(copy)
        os.makedirs(real, exist_ok=True)
        for entry in os.listdir("/usr/bin"):
            if entry != name:
                os.symlink(os.path.join(real, entry), os.path.join(copy, entry))
        return ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", WITHOUT_PROGRAM, "sh",
                copy, real]

    def failing_bwrap(self):
        stand_in = os.path.join(self.work, "bwrap")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n")
        os.chmod(stand_in, 0o755)
        return ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", BWRAP_STAND_IN, "sh", stand_in]

    @staticmethod
    def as_user(more_namespaces):
        return ["unshare", "--user", "--map-user=1000", "--map-group=1000", "--keep-caps", "/bin/sh", "-c",
                AS_USER, "sh", str(more_namespaces)]

    def run_wrapped(self, wrapper, env=None):
        """The program started through `wrapper`, which execs it in place."""
        e = dict(self.env)
        e["VESKO_SHARED_SIGNIN"] = "0"
        e.update(env or {})
        if wrapper:
            prog = Program(args=wrapper[1:] + [program_path()], env=e, binary="/usr/bin/" + wrapper[0])
        else:
            prog = Program(env=e)
        self._programs.append(prog)
        return prog

    def test_says_why_on_standard_error(self):
        no_bus_folder = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
        cases = (
            ("bwrap missing", lambda: self.usr_bin_without("bwrap"), {},
             "/usr/bin/bwrap is missing; install the bubblewrap package"),
            ("xdg-dbus-proxy missing", lambda: self.usr_bin_without("xdg-dbus-proxy"), {},
             "/usr/bin/xdg-dbus-proxy is missing; install the xdg-dbus-proxy package"),
            ("bwrap fails", self.failing_bwrap, {},
             "bwrap: setting up uid map: Permission denied" + NAMESPACE_REMEDY),
            ("no user namespaces", lambda: self.as_user(0), {},
             "bwrap: Creating new namespace failed: nesting depth or /proc/sys/user/max_*_namespaces exceeded "
             "(ENOSPC)" + NAMESPACE_REMEDY),
            # WebKit's D-Bus proxy needs the folder of the session bus socket.
            ("bus folder missing", lambda: [], no_bus_folder,
             "DBUS_SESSION_BUS_ADDRESS names a socket in /nonexistent, a folder that does not exist; "
             "correct the address or unset it"),
        )
        for name, wrapper, env, cause in cases:
            with self.subTest(case=name):
                self.platform.clear()
                prog = self.run_wrapped(wrapper(), env)
                status = prog.wait(timeout=60)
                err = prog.stderr()
                self.assertEqual([l for l in err.splitlines() if "sandbox" in l], [SHELL_FAULT + cause])
                # Its own fault, before any page or web process: not WebKit's.
                self.assertEqual(status, -6, err)
                self.assertNotIn("ERROR **", err)
                self.assertEqual(self.platform.requests("/app/sleep"), [])
                self.assertEqual([l for l in err.splitlines() if l.startswith("[vesko-signin]")], [])

    def test_starts_where_the_sandbox_can(self):
        # A normal user with user namespaces; and WebKit's own switch, which
        # runs the pages without the sandbox although bwrap would fail.
        cases = (
            ("normal user", lambda: self.as_user(100), {}, True),
            ("sandbox switched off", self.failing_bwrap, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}, False),
        )
        for name, wrapper, env, sandboxed in cases:
            with self.subTest(case=name):
                self.platform.clear()
                prog = self.run_wrapped(wrapper(), env)
                self.platform.wait_for_load(path="/app/sleep")
                ui = prog.pid
                self.assertEqual(os.readlink("/proc/%d/exe" % ui), os.path.realpath(program_path()))
                web = wait_until(prog.web_processes, what="a web process")[0]
                # bwrap made the user namespace that a normal user needs.
                for kind in ("mnt", "user"):
                    self.assertEqual(namespace(web, kind) != namespace(ui, kind), sandboxed, kind)
                self.assertNotIn("sandbox", prog.stderr())
                prog.stop()


if __name__ == "__main__":
    main()
