#!/usr/bin/python3
"""The main window's permission policy, seen from pages: geolocation only for
the panel host, notifications never. (Camera and microphone requests cannot
be told apart here: with no capture device WebKit fails them before asking.)"""

import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import E2ETestCase, PANEL_HOST, main  # noqa: E402

# Reports the outcome of a geolocation request and of a notification request.
# A denied geolocation request fails with PERMISSION_DENIED (1); an allowed
# one succeeds or, with no location source in the sandbox, fails with
# POSITION_UNAVAILABLE (2) or TIMEOUT (3).
PROBE = r"""
(function () {
  function geo() {
    return new Promise(function (resolve) {
      if (!navigator.geolocation) { resolve({geo: "missing"}); return; }
      navigator.geolocation.getCurrentPosition(
        function () { resolve({geo: "position"}); },
        function (e) { resolve({geo: "error", code: e.code}); },
        {timeout: 8000, maximumAge: 0});
    });
  }
  function notify() {
    if (typeof Notification === "undefined") return Promise.resolve("missing");
    try {
      return Promise.resolve(Notification.requestPermission()).then(function (p) { return p; },
        function (e) { return "error: " + e; });
    } catch (e) { return Promise.resolve("error: " + e); }
  }
  geo().then(function (g) {
    return notify().then(function (n) {
      g.notification = n; g.kind = "permissions"; g.host = location.host;
      return __t.report(g);
    });
  });
})();
"""


class Permissions(E2ETestCase):
    def probe(self, host):
        return self.platform.wait_for_report(
            lambda r: r["host"] == host and r["data"].get("kind") == "permissions",
            what="permission results from %s" % host)["data"]

    def assert_location_allowed(self, res):
        self.assertIn(res["geo"], ("position", "error"), res)
        if res["geo"] == "error":
            self.assertIn(res["code"], (2, 3), res)

    def test_panel_host_gets_location_but_no_notifications(self):
        self.platform.page("/app/sleep", script=PROBE)
        self.start_program()
        res = self.probe(PANEL_HOST)
        self.assert_location_allowed(res)
        self.assertEqual(res["notification"], "denied", res)

    def test_pages_the_window_was_sent_to(self):
        # Only the host counts: the panel host on another port is the panel
        # host; every other host, of the platform domain or not, is not.
        cases = [
            ("https://app.vesko.io:8443/probe", True),
            # A "%" that starts no escape, kept by WebKit, is no reason to deny.
            ("https://app.vesko.io/probe?d=100%#off50%", True),
            ("https://other.test/probe", False),
            ("https://api.vesko.io/probe", False),
            ("https://vesko.io/probe", False),
        ]
        for address, allowed in cases:
            with self.subTest(address=address):
                self.platform.reset()
                host = urllib.parse.urlsplit(address).hostname
                self.platform.page("/app/sleep", host=PANEL_HOST,
                                   script="location.href = %s;" % json.dumps(address))
                self.platform.page("/probe", script=PROBE, host=host)
                prog = self.start_program()
                res = self.probe(host)
                if allowed:
                    self.assert_location_allowed(res)
                else:
                    self.assertEqual((res["geo"], res.get("code")), ("error", 1), res)
                self.assertEqual(res["notification"], "denied", res)
                prog.stop()


if __name__ == "__main__":
    main()
