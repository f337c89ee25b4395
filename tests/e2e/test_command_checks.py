#!/usr/bin/python3
"""Who may call what, with the main window sent to different pages: the
caller check of the gate and ready commands, and the permission check for
hosts of the platform domain, the bare domain and plain http."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import E2ETestCase, PANEL_HOST, main  # noqa: E402

GATE = "gate: not the application's own page"
READY = "ready: not the application's own page"


class CommandChecks(E2ETestCase):
    def go(self, address):
        """Sends the main window from its current page to `address`."""
        scheme, rest = address.split("://", 1)
        host, _, path = rest.partition("/")
        self.platform.eval("location.href = %r; null" % address, host=self.here[0], path=self.here[1])
        self.platform.wait_for_load(host=host, path="/" + path)
        self.here = (host, "/" + path)

    def call(self, name, args=None):
        return self.platform.call(name, args, host=self.here[0], path=self.here[1])

    def test_gate_and_ready_only_for_the_panel_host(self):
        self.start_program(env={"VESKO_SHARED_SIGNIN": "0"})
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        self.here = (PANEL_HOST, "/app/sleep")
        for name in ("vesko_gate_open", "vesko_gate_show", "vesko_app_ready"):
            rec = self.call(name)
            self.assertTrue(rec["ok"], rec)
            self.assertIsNone(rec["value"])

        # Other hosts of the platform domain pass the permission check
        # (tts_available answers) but not the caller check.
        for host in ("sub.vesko.io", "api.vesko.io"):
            self.go("https://%s/app/sleep" % host)
            self.assertTrue(self.call("tts_available")["ok"])
            self.assertEqual(self.call("vesko_gate_open")["error"], GATE)
            self.assertEqual(self.call("vesko_gate_show")["error"], GATE)
            self.assertEqual(self.call("vesko_app_ready")["error"], READY)

    def test_bare_domain_and_plain_http_are_refused(self):
        self.start_program(env={"VESKO_SHARED_SIGNIN": "0"})
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        self.here = (PANEL_HOST, "/app/sleep")
        for address in ("https://vesko.io/app/sleep", "http://app.vesko.io/app/sleep"):
            self.go(address)
            for name in ("tts_available", "vesko_app_ready", "event.listen"):
                rec = self.call(name, {"event": "x", "handler": 1} if name == "event.listen" else {})
                self.assertFalse(rec["ok"], (address, rec))
                self.assertEqual(rec["error"], "Command %s not allowed by ACL" % name)

    def test_grants_hold_on_addresses_with_a_lone_percent(self):
        # WebKit keeps a "%" that starts no escape; the checks read the
        # address as it does. (how the page gets there, the address)
        self.start_program(env={"VESKO_SHARED_SIGNIN": "0"})
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        steps = [
            ("load", "https://app.vesko.io/app/sleep?d=100%"),
            ("load", "https://app.vesko.io/app/sleep#off50%"),
            ("replaceState", "/app/sleep?d=100%&r=1"),
        ]
        for how, address in steps:
            with self.subTest(how=how, address=address):
                if how == "load":
                    self.platform.clear()
                    self.platform.eval("location.href = %s; null" % json.dumps(address), host=PANEL_HOST,
                                       path="/app/sleep")
                    load = self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
                    self.assertEqual(load["data"]["href"], address)
                else:
                    rep = self.platform.run_in_page("history.replaceState(null, '', %s); location.href"
                                                    % json.dumps(address), host=PANEL_HOST, path="/app/sleep")
                    self.assertEqual(rep["value"], "https://" + PANEL_HOST + address)
                for name in ("tts_available", "vesko_app_ready", "vesko_gate_open"):
                    rec = self.platform.call(name, host=PANEL_HOST, path="/app/sleep")
                    self.assertTrue(rec["ok"], (name, rec))


if __name__ == "__main__":
    main()
