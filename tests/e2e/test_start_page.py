#!/usr/bin/python3
"""What the first page sees: the start address chosen from the command line,
the page globals of the injected script, and the environment defaults that
the program hands on to WebKit's processes and to the programs it starts."""

import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (E2ETestCase, PANEL_HOST, PANEL_URL, main, records,  # noqa: E402
                     wait_for_records, wait_until)


class StartPage(E2ETestCase):
    def first_load(self, args=(), env=None, unset=()):
        prog = self.start_program(args=args, env=env, unset=unset)
        load = self.platform.wait_for_load(host=PANEL_HOST)
        return prog, load["data"]

    def test_start_address_from_the_command_line(self):
        # (argument, address the window opens, value of __QX_PANEL_URL)
        accepted = "https://app.vesko.io/app/sleep?x=1#y"
        capitals = "HTTPS://APP.VESKO.IO/app/sleep?caps=1"
        with_port = "https://app.vesko.io:443/app/sleep?port=1"
        cases = [
            ([], PANEL_URL, PANEL_URL),
            ([accepted], accepted, accepted),
            # Capitals pass the test and still open the panel, not the
            # placeholder page.
            ([capitals], "https://app.vesko.io/app/sleep?caps=1", capitals),
            (["https://APP.vesko.io/app/sleep?host=1"], "https://app.vesko.io/app/sleep?host=1",
             "https://APP.vesko.io/app/sleep?host=1"),
            ([with_port], "https://app.vesko.io/app/sleep?port=1", with_port),
            # Addresses as WebKit reads them: a "%" that starts no escape is
            # kept, an escape of a plain letter stays escaped, and the
            # slashes after "https:" may be left out.
            (["https://app.vesko.io/app/sleep?x=%zz"], "https://app.vesko.io/app/sleep?x=%zz",
             "https://app.vesko.io/app/sleep?x=%zz"),
            (["https://app.vesko.io/app/sl%65ep?esc=1"], "https://app.vesko.io/app/sl%65ep?esc=1",
             "https://app.vesko.io/app/sl%65ep?esc=1"),
            (["https:app.vesko.io/app/sleep?noslash=1"], "https://app.vesko.io/app/sleep?noslash=1",
             "https:app.vesko.io/app/sleep?noslash=1"),
            (["http://app.vesko.io/app/sleep?plain=1"], PANEL_URL, PANEL_URL),
            (["https://api.vesko.io/app/sleep"], PANEL_URL, PANEL_URL),
            (["https://app.vesko.io.other.test/app/sleep"], PANEL_URL, PANEL_URL),
            (["/app/sleep"], PANEL_URL, PANEL_URL),
            (["app.vesko.io/app/sleep", accepted], PANEL_URL, PANEL_URL),
        ]
        for args, opened, panel_url in cases:
            with self.subTest(args=args):
                self.platform.reset()
                prog, load = self.first_load(args=args)
                # The fragment stays in the page; WebKit reports it in href.
                self.assertEqual(load["href"], opened)
                self.assertEqual(load["panel_url"], panel_url)
                self.assertEqual(load["panel_url_type"], "string")
                prog.stop()

    def test_start_address_with_quote_and_backslash(self):
        arg = 'https://app.vesko.io/app/sleep?q="x\\y\'z'
        prog, load = self.first_load(args=[arg])
        self.assertEqual(load["panel_url"], arg)
        parsed = urllib.parse.urlsplit(load["href"])
        self.assertEqual((parsed.hostname, parsed.path), (PANEL_HOST, "/app/sleep"))
        # The program's own page globals are intact: the literal did not end early.
        self.assertEqual(load["boot_lang"], "")
        self.assertEqual(load["shell"], "object")

    def test_boot_language(self):
        cases = [
            ({}, ""),
            ({"LANG": "fa_IR.UTF-8"}, "fa"),
            ({"LC_ALL": "C", "LANG": "fa_IR.UTF-8"}, "fa"),
            ({"LC_ALL": "en_US.UTF-8", "LANG": "fa_IR.UTF-8"}, "en"),
            ({"LANG": "pt-BR"}, "pt"),
            ({"LANG": "fil_PH"}, ""),
            # The title may say Persian while the page language says English.
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "fa"}, "en"),
        ]
        for env, lang in cases:
            with self.subTest(env=env):
                self.platform.reset()
                prog, load = self.first_load(env=env)
                self.assertEqual(load["boot_lang"], lang)
                self.assertEqual(load["boot_lang_type"], "string")
                self.assertEqual(load["panel_url"], PANEL_URL)
                prog.stop()

    def test_webkit_defaults_reach_the_processes_it_starts(self):
        names = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")
        cases = [
            ({}, {names[0]: "1", names[1]: "1"}),
            ({names[0]: "0", names[1]: ""}, {names[0]: "0", names[1]: ""}),
            ({names[0]: "yes"}, {names[0]: "yes", names[1]: "1"}),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.platform.reset()
                self.platform.page("/app/sleep", script="__t.call('tts_stop', {}, 'stop')")
                before = len(records("spd-say"))
                prog, _ = self.first_load(env=given, unset=names)
                web_env = wait_until(lambda: prog.child_environ("WebKitWebProces"),
                                     what="WebKit's web process")
                for k, v in expected.items():
                    self.assertEqual(web_env.get(k), v, k)
                rec = self.platform.wait_for_call("tts_stop", tag="stop")
                self.assertTrue(rec["ok"], rec)
                said = wait_for_records("spd-say", before + 1)[-1]
                self.assertEqual(said["argv"], ["spd-say", "-C"])
                for k, v in expected.items():
                    self.assertEqual(said["env"].get(k), v, k)
                prog.stop()


if __name__ == "__main__":
    main()
