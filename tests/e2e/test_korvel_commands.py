"""The Korvel commands called from the panel page in the real shell: a .deb
through the pkexec and apt-get stand-ins, an AppImage into Applications, the
listing of installed programs and the launch of one."""

import base64
import os

from harness import (E2ETestCase, PANEL_HOST, main, record_dir, records, set_standin,
                     wait_for_records, wait_until)


class KorvelCommands(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.prog = self.start_program()
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")

    def call(self, name, args=None):
        return self.platform.call(name, args or {}, host=PANEL_HOST)

    def ok(self, name, args=None):
        rep = self.call(name, args)
        self.assertTrue(rep["ok"], rep)
        return rep["value"]

    def download(self, name, content):
        path = self.ok("vesko_korvel_begin", {"filename": name, "total": len(content)})
        self.assertEqual(path, os.path.join(os.environ["TMPDIR"], "vesko-korvel", name))
        for at in range(0, len(content), 1000):
            data = base64.b64encode(content[at:at + 1000]).decode("ascii")
            self.ok("vesko_korvel_chunk", {"data": data})
        return path

    def test_deb_goes_through_pkexec_apt_get(self):
        for status in (0, 126):
            with self.subTest(status=status):
                if status:
                    set_standin("pkexec", exit=status)
                path = self.download("tool_1.0_amd64.deb", b"!<arch>\n" + b"d" * 2500)
                before = len(records("pkexec"))
                self.assertEqual(self.ok("vesko_korvel_install", {"kind": "deb"}), {"exit": status})
                rec = wait_for_records("pkexec", before + 1)[-1]
                # The download under its own name, moved into a folder of its
                # own beside the downloads for the install.
                given = rec["argv"][4]
                self.assertEqual(rec["argv"][:4], ["pkexec", "apt-get", "install", "-y"])
                self.assertEqual(os.path.basename(given), os.path.basename(path))
                self.assertEqual(os.path.dirname(os.path.dirname(given)), os.path.dirname(path))
                self.assertFalse(os.path.exists(path))
                self.assertFalse(os.path.exists(os.path.dirname(given)))
        self.assertEqual(records("apt-get")[0]["argv"][:3], ["apt-get", "install", "-y"])

    def test_appimage_installs_lists_and_launches(self):
        started = os.path.join(record_dir(), "korvel-app.started")
        content = ("#!/bin/sh\necho \"$#\" > '%s'\n#" % started).encode() + b"p" * 3000 + b"\n"
        path = self.download("Vesko-Tool-1.2.3-x86_64.AppImage", content)
        installed = os.path.join(os.environ["HOME"], "Applications", "Vesko-Tool-1.2.3-x86_64.AppImage")
        self.assertEqual(self.ok("vesko_korvel_install", {}), {"exit": 0, "path": installed})
        self.assertEqual(os.stat(installed).st_mode & 0o777, 0o755)
        self.assertFalse(os.path.exists(path))

        self.assertEqual(self.ok("vesko_korvel_installed"), [{
            "key": "Vesko-Tool-1.2.3-x86_64.AppImage", "location": installed,
            "name": "Vesko-Tool-1.2.3-x86_64", "version": "1.2.3"}])

        self.assertIsNone(self.ok("vesko_korvel_launch", {"path": '"%s"' % installed}))

        def start_line():
            with open(started) as f:
                return f.read()
        self.assertEqual(wait_until(start_line, what="program start"), "0\n")

        refused = self.call("vesko_korvel_launch", {"path": "/usr/bin/true"})
        self.assertEqual(refused.get("error"), "not a Vesko program")

    def test_an_incomplete_download_is_removed(self):
        path = self.ok("vesko_korvel_begin", {"filename": "x.AppImage", "total": 10})
        self.ok("vesko_korvel_chunk", {"data": base64.b64encode(b"12345").decode()})
        rep = self.call("vesko_korvel_install", {"kind": "appimage"})
        self.assertEqual(rep.get("error"), "incomplete download")
        self.assertFalse(os.path.exists(path))
        self.assertEqual(self.call("vesko_korvel_install", {}).get("error"), "no download in progress")


if __name__ == "__main__":
    main()
