"""What a child of the shell inherits: a program launched while a sign-in
request to the platform is in flight gets only its standard streams, and the
request's own connection is close-on-exec."""

import json
import os
import stat
import textwrap

from harness import PANEL_HOST, main, wait_until
from shared_record import SigninCase

ACCESS = "access-0123456789abcdef"
O_CLOEXEC = 0o2000000
HTTPS_PORT = 443

# Writes the descriptors it was started with (number -> target) to a file.
# readlink opens nothing, so the list holds only what was inherited.
LISTER = textwrap.dedent("""\
    #!/usr/bin/python3
    import json, os
    fds = {}
    for fd in range(0, 1024):
        try:
            fds[fd] = os.readlink("/proc/self/fd/%%d" %% fd)
        except OSError:
            pass
    with open(%r + ".tmp", "w") as f:
        json.dump(fds, f)
    os.rename(%r + ".tmp", %r)
    """)


def socket_inodes_to(pid, port):
    """Inodes of the process's TCP connections to `port` (any address)."""
    inodes = set()
    for table in ("tcp", "tcp6"):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if int(cols[2].rsplit(":", 1)[1], 16) == port:
                inodes.add(cols[9])
    return inodes


def read_listing(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def descriptor_flags(pid, fd):
    with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
        for line in f:
            if line.startswith("flags:"):
                return int(line.split()[1], 8)
    return 0


class ChildDescriptors(SigninCase):
    def test_launched_program_inherits_only_its_standard_streams(self):
        prog = self.start_program(env=self.env)
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")

        apps = os.path.join(os.environ["HOME"], "Applications")
        os.makedirs(apps, exist_ok=True)
        listing = os.path.join(os.environ["TMPDIR"], "launched-fds.json")
        program = os.path.join(apps, "Vesko-Fds-1.0.0-x86_64.AppImage")
        with open(program, "w") as f:
            f.write(LISTER % (listing, listing, listing))
        os.chmod(program, stat.S_IRWXU)

        # The ticket request waits for its answer, its connection open.
        self.platform.route("/api/sso/ticket", json_body={"ticket": "t" * 24}, hold_headers="ticket")
        self.platform.eval("window.__t.call('vesko_signin_mint', {access: %s}, 'in-flight'); null"
                           % json.dumps(ACCESS), host=PANEL_HOST, path="/app/sleep")
        self.platform.wait_for_held("ticket")

        # The shell's own connection to the platform is close-on-exec.
        def platform_sockets():
            inodes = socket_inodes_to(prog.pid, HTTPS_PORT)
            found = []
            for fd in os.listdir("/proc/%d/fd" % prog.pid):
                try:
                    target = os.readlink("/proc/%d/fd/%s" % (prog.pid, fd))
                except OSError:
                    continue
                if target.startswith("socket:[") and target[8:-1] in inodes:
                    found.append(fd)
            return found
        sockets = wait_until(platform_sockets, interval=0.05, what="the shell's connection to the platform")
        for fd in sockets:
            self.assertTrue(descriptor_flags(prog.pid, fd) & O_CLOEXEC, "socket fd %s lacks close-on-exec" % fd)

        rep = self.platform.call("vesko_korvel_launch", {"path": program}, host=PANEL_HOST)
        self.assertTrue(rep["ok"], rep)
        fds = wait_until(lambda: read_listing(listing), interval=0.05,
                         what="the launched program's descriptor list")
        self.assertEqual(sorted(int(fd) for fd in fds), [0, 1, 2], fds)
        # The mint was in flight all along.
        self.assertEqual([r for r in self.platform.reports()
                          if (r.get("data") or {}).get("tag") == "in-flight"], [])


if __name__ == "__main__":
    main()
